#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include "support/paint_counter.h"
#include "widget_images.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

namespace {

using testsupport::PaintCounter;

void fillRates(QComboBox& box)
{
    for (const char* rate : {"100 Hz", "200 Hz", "400 Hz"})
        box.addItem(QString::fromLatin1(rate));
    box.setCurrentIndex(1);
}

bool sendWheelDown(QWidget& target)
{
    const QPointF local(target.width() / 2.0, target.height() / 2.0);
    QWheelEvent wheel(local, target.mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&target, &wheel);
    return wheel.isAccepted();
}

TEST(LmuFfbRateComboBox, TakesTheWheelOnlyWithFocus)
{
    QWidget page;
    auto* box = new LmuFfbRateComboBox(&page);
    fillRates(*box);
    auto* other = new QWidget(&page);
    other->setFocusPolicy(Qt::StrongFocus);
    other->move(0, 40);
    page.show();
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

    other->setFocus();
    ASSERT_FALSE(box->hasFocus());
    EXPECT_FALSE(sendWheelDown(*box));
    EXPECT_EQ(box->currentIndex(), 1);

    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    sendWheelDown(*box);
    EXPECT_EQ(box->currentIndex(), 2);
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
    EXPECT_GE(quiet.width(), plain.sizeHint().width() + box.iconSize().width());
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(box.focusPolicy(), Qt::StrongFocus);
}

TEST(LmuFfbRateComboBox, RepaintsOnlyWhenTheWarningChanges)
{
    LmuFfbRateComboBox box;
    fillRates(box);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage quiet = widgettest::render(box);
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
