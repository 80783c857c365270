// The start's reading of the tuning controls: each name finds the control findChild would find.

#include "app/init_math_params.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QWidget>

namespace {

// The parent owns the box. The values used here fit a new spin box's default range and two
// decimals, so setValue keeps them unchanged.
QDoubleSpinBox* spinBox(QWidget& parent, const char* name, double value)
{
    auto* box = new QDoubleSpinBox(&parent);
    box->setObjectName(QLatin1String(name));
    box->setValue(value);
    return box;
}

TEST(StartControls, EachNameFindsTheControlFindChildFinds)
{
    QWidget window;
    auto* page = new QWidget(&window);
    auto* deeper = new QWidget(page);
    spinBox(*deeper, "understeerGainDoubleSpinBox", 0.2);  // met first walking depth-first
    spinBox(window, "understeerGainDoubleSpinBox", 0.9);   // a direct child: findChild's answer
    auto* notASpinBox = new QCheckBox(&window);            // the name, of another type
    // A search by name alone would stop at this check box; the type has to match too, which leads
    // to the 0.6 box two levels down.
    notASpinBox->setObjectName(QStringLiteral("oversteerGainDoubleSpinBox"));
    spinBox(*deeper, "oversteerGainDoubleSpinBox", 0.6);
    auto* decrease = new QCheckBox(page);
    decrease->setObjectName(QStringLiteral("understeerDecreaseCheckBox"));
    decrease->setChecked(true);

    const fp::UnderOversteerConfig config = underOversteerConfigFromControls(window);
    // Confirms the premise with Qt itself: the direct child's 0.9 wins over the deeper 0.2,
    // although that box was created first.
    ASSERT_EQ(window.findChild<QDoubleSpinBox*>(QStringLiteral("understeerGainDoubleSpinBox"))->value(), 0.9);
    EXPECT_EQ(config.understeerStrength, 0.9);
    EXPECT_EQ(config.oversteerStrength, 0.6);
    EXPECT_TRUE(config.understeerLightens);
    // The window has no controls for the two values below, so a default-constructed config
    // supplies what to expect.
    const fp::UnderOversteerConfig defaults;
    EXPECT_EQ(config.slipReferenceDeg, defaults.slipReferenceDeg) << "a missing control keeps the default";
    EXPECT_EQ(config.speedRampMps, defaults.speedRampMps);
}

} // namespace
