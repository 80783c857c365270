#include "ui/widgets/spin_box_slider_pairing.h"

#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <memory>

namespace {

// One spin box and its slider as the window pairs them, with the window standing in as context.
template<typename SpinBox>
struct Pair
{
    SpinBox spin;
    QSlider slider{Qt::Horizontal};
    std::unique_ptr<QObject> window = std::make_unique<QObject>();
    SliderSyncs syncs;

    void pair(double scale, bool logarithmic)
    {
        if (logarithmic)
            slider.setProperty("logarithmicSlider", true);
        pairSpinBoxWithSlider(&spin, &slider, scale, syncs, window.get());
    }
};

std::unique_ptr<Pair<QDoubleSpinBox>> doublePair(double minimum, double maximum, int decimals, bool logarithmic,
                                                 double step = 0.01)
{
    auto pair = std::make_unique<Pair<QDoubleSpinBox>>();
    pair->spin.setDecimals(decimals);
    pair->spin.setRange(minimum, maximum);
    pair->spin.setSingleStep(step);
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    pair->pair(scale, logarithmic);
    return pair;
}

TEST(SpinBoxSliderPairing, LogarithmicSliderSpansTheRangeOnALogScale)
{
    auto pair = doublePair(0.1, 100.0, 2, true);
    EXPECT_EQ(pair->slider.minimum(), 0);
    EXPECT_EQ(pair->slider.maximum(), 1000);
    EXPECT_EQ(pair->slider.singleStep(), 1);

    const struct
    {
        int position;
        double value;
    } cases[] = {{0, 0.1}, {500, 3.16}, {1000, 100.0}, {10, 0.11}};
    for (const auto& c : cases) {
        pair->slider.setValue(c.position);
        EXPECT_DOUBLE_EQ(pair->spin.value(), c.value) << c.position;
        // The value the slider set maps back to the slider's own position at two decimals: it stays
        // put, where mapping the value back would have moved it (10 would become 14).
        EXPECT_EQ(pair->slider.value(), c.position);
    }

    // A typed value that the slider does not stand for moves it.
    pair->spin.setValue(0.5);
    EXPECT_EQ(pair->slider.value(), 233);
}

TEST(SpinBoxSliderPairing, LinearSliderCountsTheLastDecimal)
{
    auto pair = doublePair(0.0, 1.5, 2, false);
    EXPECT_EQ(pair->slider.minimum(), 0);
    EXPECT_EQ(pair->slider.maximum(), 150);
    EXPECT_EQ(pair->slider.singleStep(), 1);

    pair->slider.setValue(37);
    EXPECT_DOUBLE_EQ(pair->spin.value(), 0.37);
    pair->spin.setValue(1.23);
    EXPECT_EQ(pair->slider.value(), 123);

    // The range is taken once: a later change is not seen by the pair.
    pair->spin.setRange(0.0, 3.0);
    EXPECT_EQ(pair->slider.maximum(), 150);
}

TEST(SpinBoxSliderPairing, LogarithmicPropertyNeedsAPositiveMinimum)
{
    auto pair = doublePair(0.0, 100.0, 1, true, 0.1);
    EXPECT_EQ(pair->slider.maximum(), 1000);
    pair->slider.setValue(500);
    EXPECT_DOUBLE_EQ(pair->spin.value(), 50.0); // linear: the log scale would give far less
}

TEST(SpinBoxSliderPairing, IntegerSpinBoxTruncatesTheSliderValue)
{
    Pair<QSpinBox> pair;
    pair.spin.setRange(2, 2000);
    pair.pair(1.0, true);
    pair.slider.setValue(1000);
    EXPECT_EQ(pair.spin.value(), 1999); // 2 * exp(ln 1000) is just below 2000

    Pair<QSpinBox> linear;
    linear.spin.setRange(-50, 50);
    linear.spin.setSingleStep(5);
    linear.pair(1.0, false);
    EXPECT_EQ(linear.slider.minimum(), -50);
    EXPECT_EQ(linear.slider.singleStep(), 5);
    linear.spin.setValue(-7);
    EXPECT_EQ(linear.slider.value(), -7);
}

TEST(SpinBoxSliderPairing, EachSideChangesOnceAndNeverEchoes)
{
    for (const bool logarithmic : {false, true}) {
        auto pair = doublePair(0.1, 100.0, 2, logarithmic);
        QSignalSpy sliderMoves(&pair->slider, &QSlider::valueChanged);
        QSignalSpy spinChanges(&pair->spin, &QDoubleSpinBox::valueChanged);

        pair->slider.setValue(pair->slider.value() + 37);
        EXPECT_EQ(sliderMoves.count(), 1) << "log " << logarithmic;
        EXPECT_EQ(spinChanges.count(), 1) << "log " << logarithmic;

        pair->spin.setValue(42.0);
        EXPECT_EQ(sliderMoves.count(), 1) << "log " << logarithmic; // followed with its signals blocked
        EXPECT_EQ(spinChanges.count(), 2) << "log " << logarithmic;
    }
}

TEST(SpinBoxSliderPairing, ResyncBringsEverySliderBackToItsSpinBox)
{
    resyncAllSliders({}); // no pairs: nothing to do

    auto first = doublePair(0.0, 1.5, 2, false);
    auto second = doublePair(0.1, 100.0, 2, true);
    SliderSyncs all;
    all.insert(all.end(), first->syncs.begin(), first->syncs.end());
    all.insert(all.end(), second->syncs.begin(), second->syncs.end());
    ASSERT_EQ(all.size(), 2u);

    // A profile load writes spin boxes with their signals blocked.
    for (QDoubleSpinBox* spin : {&first->spin, &second->spin})
        spin->blockSignals(true);
    first->spin.setValue(0.5);
    second->spin.setValue(10.0);
    EXPECT_EQ(first->slider.value(), 0);

    QSignalSpy sliderMoves(&first->slider, &QSlider::valueChanged);
    resyncAllSliders(all);
    EXPECT_EQ(first->slider.value(), 50);
    EXPECT_EQ(second->slider.value(), 667);
    EXPECT_EQ(sliderMoves.count(), 0);
}

TEST(SpinBoxSliderPairing, TheSpinBoxSideEndsWithTheWindow)
{
    auto pair = doublePair(0.0, 1.5, 2, false);
    pair->window.reset();
    pair->spin.setValue(1.0);
    EXPECT_EQ(pair->slider.value(), 0);
    pair->slider.setValue(20); // the slider side lives as long as the spin box
    EXPECT_DOUBLE_EQ(pair->spin.value(), 0.2);
}

} // namespace
