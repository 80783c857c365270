#include "ui/catalog/widget_name_index.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QWidget* namedChild(const char* name, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// Names found more than once, at several depths and in several branches, and a non-widget of a
// widget's name: the index answers as findChild does for every name.
TEST(WidgetNameIndex, FindsWhatFindChildFinds)
{
    QWidget root;
    root.setObjectName(QStringLiteral("root"));
    QWidget* first = namedChild("first", &root);
    QWidget* second = namedChild("second", &root);
    namedChild("deep", namedChild("inner", first));
    namedChild("shared", namedChild("branch", first)); // deeper in the first branch ...
    namedChild("shared", second);                     // ... than in the second one
    namedChild("twice", first);
    namedChild("twice", &root); // a direct child made later still comes first
    namedChild("deep", second);
    auto* timer = new QTimer(&root);
    timer->setObjectName(QStringLiteral("timerName"));
    auto* label = new QLabel(second);
    label->setObjectName(QStringLiteral("timerName"));
    namedChild("", &root);

    const WidgetNameIndex index(&root);
    for (const char* name : {"first", "second", "inner", "branch", "deep", "shared", "twice", "timerName", "", "root",
                             "none"}) {
        const QString text = QLatin1String(name);
        EXPECT_EQ(index.find(text), root.findChild<QWidget*>(text)) << name;
    }
    EXPECT_EQ(index.find(QStringLiteral("timerName")), label) << "only widgets";
    EXPECT_EQ(index.find(QStringLiteral("root")), nullptr) << "the root is not its own descendant";
    EXPECT_EQ(WidgetNameIndex(nullptr).find(QStringLiteral("first")), nullptr);
}
