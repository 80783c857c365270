#include "ui/catalog/auto_tool_tip_helper.h"

#include <QCheckBox>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(AutoToolTipHelper, PutsResolvedTextsOnTheirWidgetsAndInventsNone)
{
    QWidget root;
    root.setObjectName("root");
    auto* box = new QCheckBox(&root);
    box->setObjectName("enableEqCheckBox");
    auto* spin = new QSpinBox(&root);
    spin->setObjectName("gainSpinBox");
    spin->setToolTip(QStringLiteral("own"));
    auto* unnamed = new QSpinBox(&root);

    EXPECT_TRUE(AutoToolTipHelper::applyCatalogToolTips(&root, ControlCatalog::toolTipEntries()).isEmpty());
    AutoToolTipHelper::applyGeneratedToolTips(&root, {{"root", "Root"}, {"enableEqCheckBox", "EQ"},
                                                      {"gainSpinBox", "Gain"}, {"", "nameless"}});
    EXPECT_EQ(root.toolTip(), QStringLiteral("Root"));
    EXPECT_EQ(box->toolTip(), QStringLiteral("EQ"));
    EXPECT_EQ(spin->toolTip(), QStringLiteral("Gain"));
    EXPECT_TRUE(unnamed->toolTip().isEmpty());

    AutoToolTipHelper::applyGeneratedToolTips(nullptr, {{"root", "Root"}});
}

} // namespace
