#include "ui/widgets/focused_wheel.h"

#include "support/shown_value.h"
#include "support/window_system_wheel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::MouseWheel;

// A page taller than its scroll area, with a control of each kind, the wheel delivered as the
// window system delivers it. Over a control without the focus the wheel scrolls the page, and
// gives the control no focus; once the user put the focus on it, the wheel changes it.
TEST(FocusedWheel, AWheelOverAPageScrollsItUntilTheUserFocusesAControl)
{
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* spinBox = new QSpinBox;
    spinBox->setValue(50);
    auto* doubleSpinBox = new QDoubleSpinBox;
    doubleSpinBox->setValue(50.0);
    auto* combo = new QComboBox;
    for (const char* item : {"A", "B", "C"})
        combo->addItem(QString::fromLatin1(item));
    combo->setCurrentIndex(1);
    const QList<QWidget*> controls{slider, spinBox, doubleSpinBox, combo};
    for (QWidget* control : controls) {
        layout->addWidget(control);
        layout->addSpacing(80);
    }
    area.setWidget(page);
    area.setWidgetResizable(true);
    takeWheelOnlyWithFocus(area);
    area.resize(200, 120);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    QScrollBar* bar = area.verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        area.setFocus();
        area.ensureWidgetVisible(control, 0, 0);
        const double before = shownValue(control);
        const int barBefore = bar->value();
        const int delta = barBefore < bar->maximum() ? -120 : 120;
        MouseWheel(control).notch(delta);
        EXPECT_EQ(shownValue(control), before);
        EXPECT_FALSE(control->hasFocus());
        EXPECT_NE(bar->value(), barBefore) << "the page scrolled";

        area.ensureWidgetVisible(control, 0, 0);
        control->setFocus(Qt::TabFocusReason);
        MouseWheel(control).notch(-120);
        EXPECT_NE(shownValue(control), before) << "with the focus";
    }
}

} // namespace
