/*
 * Checks that the combo box reserves room for its warning icon from the start, so toggling the
 * warning never moves the layout, and that it repaints only on a real change. The images compared
 * show that the warning is visible both with a rate selected and with the placeholder.
 */
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include "support/paint_counter.h"
#include "widget_images.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

using testsupport::PaintCounter;

void fillRates(QComboBox& box)
{
    for (const char* rate : {"100 Hz", "200 Hz", "400 Hz"})
        box.addItem(QString::fromLatin1(rate));
    box.setCurrentIndex(1);
}

TEST(LmuFfbRateComboBox, KeepsItsSizeWhetherTheWarningShowsOrNot)
{
    LmuFfbRateComboBox box;
    fillRates(box);
    const QSize quiet = box.sizeHint();
    box.setWarningShown(true);
    EXPECT_EQ(box.sizeHint(), quiet);
    EXPECT_EQ(box.minimumSizeHint(), quiet);

    QComboBox plain;
    fillRates(plain);
    // The icon's width is part of the hint even while the warning is off.
    EXPECT_GE(quiet.width(), plain.sizeHint().width() + box.iconSize().width());
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

TEST(LmuFfbRateComboBox, RepaintsOnlyWhenTheWarningChanges)
{
    LmuFfbRateComboBox box;
    fillRates(box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage quiet = widgettest::render(box);
    // Counting starts after the window is exposed and rendered, so the first paints are not taken
    // for the effect of a step.
    PaintCounter counter(&box);

    const struct
    {
        bool shown;
        bool repaint;
    } steps[] = {{false, false}, {true, true}, {true, false}, {false, true}};
    for (const auto& step : steps) {
        const int paints = counter.paintsCausedBy([&box, &step] { box.setWarningShown(step.shown); });
        EXPECT_EQ(paints > 0, step.repaint) << "set " << step.shown;
    }

    box.setWarningShown(true);
    EXPECT_NE(widgettest::render(box), quiet);
    // Without a rate the warning stands before the placeholder text.
    box.setPlaceholderText(QStringLiteral("Unknown rate"));
    box.setCurrentIndex(-1);
    const QImage placeholderWarning = widgettest::render(box);
    box.setWarningShown(false);
    EXPECT_NE(widgettest::render(box), placeholderWarning);
}

} // namespace
