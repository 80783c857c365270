/*
 * Checks how EqGraphView takes, edits and announces its band layout, and which engine it sets up
 * for the response preview. The topology tests put layouts in through setBands, applyTopology,
 * rebuildTopology, addBand and deleteBand, then compare centres, gains, types and Q, with a
 * QSignalSpy counting the announcements. The preview tests load one fp::EqEngine through the view
 * and another by hand and compare their responses, so a wrong sample rate or top frequency shows
 * up as different decibels. The interpolation helpers are checked on small curves that can be
 * worked out on paper.
 */
#include "runtime/eq/eq_band_layout.h"
#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "support/numbers.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {


using Changed = QStringList;

// The names listed by every topologyChanged the spy caught.
QList<Changed> changedLists(const QSignalSpy& spy)
{
    // topologyChanged carries the centres, the lowest and the highest frequency, and at index 3
    // the names of the changed properties.
    QList<Changed> lists;
    for (const QList<QVariant>& arguments : spy)
        lists.append(arguments.at(3).toStringList());
    return lists;
}

// Leaves the rate descriptor at its default, as these tests deal with ranges and rates and not
// with region labels.
EqPreviewTiming timing(int64_t periodNs, double cutHz, double maxHz, int source = 2)
{
    return {.periodNs = periodNs, .cutFrequencyHz = cutHz, .maxFrequencyHz = maxHz, .source = source};
}

// A period of 2.5 ms is 400 updates a second, and 192 Hz is 0.48 of that.
const EqPreviewTiming k400Hz = timing(2'500'000, 192.0, 192.0);

TEST(EqGraphViewTopology, ApplyPadsShortGainsAndTellsOfIt)
{
    EqGraphView view;
    // Four centres with two gains: the missing gains become 0 dB, and the notice keeps both
    // counts, given first and needed second.
    view.applyTopology({100.0, 200.0, 400.0, 800.0}, {3.0, -2.0}, view.propertySnapshot());
    EXPECT_EQ(view.gainsDb(), (QList<double>{3.0, -2.0, 0.0, 0.0}));
    EXPECT_EQ(view.bandTypes(), (QList<int>{0, 0, 0, 0}));
    EXPECT_EQ(view.bandQ(), (QList<double>{0.707, 0.707, 0.707, 0.707}));
    EXPECT_TRUE(view.bandCountNoticeShown());
    EXPECT_EQ(view.bandCountNoticeCounts(), std::make_pair(2, 4));

    const uint64_t generation = view.topologyGeneration();
    // Created after the first application, so only the clearing below could add to its count.
    QSignalSpy spy(&view, &EqGraphView::topologyChanged);
    view.applyTopology({}, {}, view.propertySnapshot());
    EXPECT_TRUE(view.centersHz().isEmpty());
    EXPECT_EQ(view.topologyGeneration(), generation + 1) << "clearing counts as an application";
    EXPECT_EQ(spy.count(), 0) << "and announces nothing";
}

TEST(EqGraphViewTopology, TopologyChangedListsExactlyTheChangedProperties)
{
    EqGraphView view;
    view.setBands({100.0, 1000.0, 5000.0}, {0.0, 0.0, 0.0});
    view.setEditBandsEnabled(true);
    QSignalSpy spy(&view, &EqGraphView::topologyChanged);

    // Three changes in a row show what is listed: new gains alone name one property, the same
    // values again still emit but with an empty list, and an added band names all four, because
    // types and Q grow along with centres and gains. The names come in alphabetical order.
    view.setBands({100.0, 1000.0, 5000.0}, {1.0, 2.0, 3.0});
    view.setBands({100.0, 1000.0, 5000.0}, {1.0, 2.0, 3.0});
    ASSERT_TRUE(view.addBand(2500.0, 0.0));
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(changedLists(spy), (QList<Changed>{{"eqGainsDb"},
                                                 {},
                                                 {"eqBandQ", "eqBandTypes", "eqCentersHz", "eqGainsDb"}}));
    const QList<QVariant>& last = spy.last();
    EXPECT_EQ(last.at(0).value<std::vector<double>>(), (std::vector<double>{100.0, 1000.0, 2500.0, 5000.0}));
    // With no preview timing the announced range is 20 Hz to 20 kHz.
    EXPECT_EQ(last.at(1).toDouble(), 20.0);
    EXPECT_EQ(last.at(2).toDouble(), 20000.0);
}

TEST(EqGraphViewTopology, PreviewRangeTakesLayoutsUpTo192HzUnclampedAndRefusesTheRest)
{
    EqGraphView view;
    view.setPreviewTiming(timing(10'000'000, 45.0, 48.0));
    ASSERT_EQ(view.fMaxHz(), 48.0);
    view.setBands({1.0, 10.0}, {0.0, 0.0});
    QSignalSpy spy(&view, &EqGraphView::topologyChanged);

    // One centre out of range refuses the whole layout: the old centres stay, nothing is clamped
    // and nothing is announced.
    view.setBands({1.0, 10.0, 200.0}, {0.0, 0.0, 0.0});
    EXPECT_EQ(view.centersHz(), (QList<double>{1.0, 10.0})) << "200 Hz is past every rate's range";
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(view.validatedCentersHz({1.0, 10.0, 200.0}));

    // 150 Hz lies above this timing's 48 Hz but under 192 Hz, so it is taken as it is. A layout
    // made for a faster rate thus survives being opened at a slower one.
    view.setBands({1.0, 10.0, 150.0}, {0.0, 0.0, 0.0});
    EXPECT_EQ(view.centersHz(), (QList<double>{1.0, 10.0, 150.0}));
    EXPECT_EQ(spy.count(), 1);
    const std::optional<QVariantList> validated = view.validatedCentersHz({1.0, 10.0, 150.0});
    ASSERT_TRUE(validated);
    EXPECT_EQ(validated->last().toDouble(), 150.0);
    EXPECT_EQ(spy.last().at(2).toDouble(), 192.0) << "announced with the top of any layout";
}

TEST(EqGraphViewTopology, AddBandFindsRoomBetweenItsNeighbours)
{
    EqGraphView view;
    view.setBands({100.0, 1000.0, 5000.0}, {0.0, 6.0, 0.0});
    EXPECT_FALSE(view.addBand(2000.0, 0.0)) << "outside Customize Bands";
    EXPECT_EQ(view.centersHz().size(), 3);
    view.setEditBandsEnabled(true);

    // 1000.05 Hz is closer than 0.1 Hz to the band at 1000, so the new band goes to the middle of
    // what is free between its neighbours, 1000.1 to 4999.9 Hz. On the log axis that is the
    // geometric mean, about 2236.2 Hz.
    ASSERT_TRUE(view.addBand(1000.05, 30.0));
    ASSERT_EQ(view.centersHz().size(), 4);
    EXPECT_NEAR(view.centersHz()[2], std::sqrt(1000.1 * 4999.9), 1e-9) << "middle of the free interval";
    EXPECT_EQ(view.gainsDb()[2], 24.0) << "clamped to the gain axis";
    EXPECT_EQ(view.gainsDb()[1], 6.0);

    view.setLogFrequencyAxis(false);
    // The free interval below the first band runs from the axis start at 20 Hz to 99.9 Hz, which
    // puts the band at 59.95 Hz.
    ASSERT_TRUE(view.addBand(99.99, 0.0));
    EXPECT_NEAR(view.centersHz()[0], (20.0 + 99.9) / 2.0, 1e-9) << "arithmetic middle on a linear axis";

    EqGraphView tight;
    tight.setEditBandsEnabled(true);
    // Keeping 0.1 Hz from both neighbours would need a centre above 100.1 and below 100.05 Hz, so
    // there is no free interval and the add is refused.
    tight.setBands({100.0, 100.15, 1000.0}, {});
    EXPECT_FALSE(tight.addBand(100.07, 0.0));
    EXPECT_EQ(tight.centersHz().size(), 3);

    EqGraphView full;
    full.setEditBandsEnabled(true);
    QList<double> sixteen;
    for (int i = 1; i <= 16; ++i)
        sixteen.append(100.0 * i);
    full.setBands(sixteen, {});
    // 150 Hz has ample room between 100 and 200 Hz; the refusal comes from the limit of sixteen
    // bands.
    EXPECT_FALSE(full.addBand(150.0, 0.0));
    EXPECT_FALSE(full.addBand(kNaN, 0.0));
    EXPECT_EQ(full.centersHz().size(), 16);
}

TEST(EqGraphViewTopology, DeleteBandKeepsTheOtherBandsWhole)
{
    EqGraphView view;
    view.setEditBandsEnabled(true);
    view.setBands({100.0, 1000.0, 5000.0}, {1.0, 2.0, 3.0});
    // Types and Q differ from band to band, so removing the wrong entry from any one of the four
    // lists would show.
    view.setEqBandTypes({1, 2, 3});
    view.setEqBandQ({0.5, 1.0, 2.0});

    // The last valid index is 2; an index past the end is refused and leaves the layout alone.
    EXPECT_FALSE(view.deleteBand(3));
    ASSERT_TRUE(view.deleteBand(1));
    EXPECT_EQ(view.centersHz(), (QList<double>{100.0, 5000.0}));
    EXPECT_EQ(view.gainsDb(), (QList<double>{1.0, 3.0}));
    EXPECT_EQ(view.bandTypes(), (QList<int>{1, 3}));
    EXPECT_EQ(view.bandQ(), (QList<double>{0.5, 2.0}));
    EXPECT_FALSE(view.deleteBand(0)) << "two bands are the least";

    view.resetBandShapes();
    EXPECT_EQ(view.bandTypes(), (QList<int>{0, 0}));
    EXPECT_EQ(view.bandQ(), (QList<double>{0.707, 0.707}));
}

TEST(EqGraphViewTopology, RebuildMakesTheDefaultLayoutUnlessAPreviewRangeHoldsIt)
{
    EqGraphView view;
    // An empty list of centres asks for the default layout of the given count and range.
    ASSERT_TRUE(view.rebuildTopology(8, 0.5, 48.0, {}));
    EXPECT_EQ(view.centersHz(), defaultEqBandCenters(8, 0.5, 48.0, false));
    // The centres sit in the middle of eight equal log steps. The range spans a factor of 96, half
    // a step is 96^(1/16) = 1.3301, so the first centre is 0.5 x 1.3301 = 0.6651 and the last 48 /
    // 1.3301 = 36.087.
    EXPECT_NEAR(view.centersHz()[0], 0.6651, 1e-4);
    EXPECT_NEAR(view.centersHz()[7], 36.0869, 1e-4);
    EXPECT_EQ(view.fMinHz(), 0.5);
    EXPECT_EQ(view.fMaxHz(), 48.0);
    EXPECT_EQ(view.gainsDb(), QList<double>(8, 0.0));
    // The view starts 2 % below the first centre, given as a multiple of the lowest frequency:
    // about 1.3035 x 0.5 Hz = 0.652 Hz.
    EXPECT_NEAR(view.viewStartFactor(), 0.66506 / 0.5 * 0.98, 1e-4);
    EXPECT_TRUE(view.isDefaultLayout());

    // Gains that rise from band to band let the next rebuild show that they are carried over: a
    // reset would leave the middle one of three at 0 dB.
    view.setEqGainsDb({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(view.rebuildTopology(3, 0.5, 48.0, {}));
    EXPECT_EQ(view.centersHz().size(), 3);
    EXPECT_GT(view.gainsDb()[1], 0.0) << "gains resampled from the old layout";

    EqGraphView previewed;
    previewed.setPreviewTiming(k400Hz);
    QSignalSpy spy(&previewed, &EqGraphView::topologyChanged);
    // While a preview range is active the default layout is refused without a change or a signal,
    // whereas explicit centres, as in the call further down, are accepted.
    EXPECT_FALSE(previewed.rebuildTopology(8, 0.5, 48.0, {}));
    EXPECT_TRUE(previewed.centersHz().isEmpty());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(previewed.rebuildTopology(3, 0.5, 192.0, {1.0, 10.0, 150.0}));
    EXPECT_EQ(previewed.centersHz(), (QList<double>{1.0, 10.0, 150.0}));
}

TEST(EqGraphViewTopology, DefaultLayoutIsRecognisedExactlyAndOnlyInAuto)
{
    EqGraphView view;
    view.rebuildTopology(4, 0.5, 48.0, {});
    EXPECT_TRUE(view.isDefaultLayout());
    EXPECT_EQ(view.bandCrossovers(), defaultEqCrossovers(4, 0.5, 48.0, false));

    // The centres have not moved: in Custom mode even the exact default positions do not count as
    // the default layout.
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    EXPECT_FALSE(view.isDefaultLayout());
    // Back to Auto, or the check after the nudge would be false because of the mode.
    view.setEqTopologyMode(EqGraphView::TopologyMode::Auto);

    QList<double> nudged = view.centersHz();
    nudged[2] = std::nextafter(nudged[2], 100.0);
    view.setBands(nudged, view.gainsDb());
    // Makes sure the view kept the nudged value; had it been snapped back, the next check would be
    // testing the untouched default.
    ASSERT_EQ(view.centersHz(), nudged);
    EXPECT_FALSE(view.isDefaultLayout()) << "one ulp off";
    // This comparison allows a tolerance where isDefaultLayout does not, so the two may disagree
    // about the same centres.
    EXPECT_TRUE(view.defaultCentersIfMatching(view.eqCentersHz(), 4, false)) << "although it matches";
}

TEST(EqGraphViewTopology, ResampleInterpolatesBetweenCentresAndHoldsBeyond)
{
    // 3.1623 is about the square root of 10, halfway from 1 to 10 on a log axis, hence 5 of 10 dB.
    // 0.5 and 20 lie beyond the ends and take the end values.
    const QList<double> log = resampleByFrequency({1.0, 10.0}, {0.0, 10.0}, {0.5, 3.1623, 20.0}, true);
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], 0.0);
    EXPECT_NEAR(log[1], 5.0, 1e-4);
    EXPECT_EQ(log[2], 10.0);
    // On a linear axis 4 Hz is (4 - 1) / (10 - 1) = 1/3 of the way, so 3 of 9 dB.
    EXPECT_NEAR(resampleByFrequency({1.0, 10.0}, {0.0, 9.0}, {4.0}, false)[0], 3.0, 1e-12);
    // Two centres with one gain cannot be paired up; the answer is 0 dB for each requested
    // frequency.
    EXPECT_EQ(resampleByFrequency({1.0, 10.0}, {1.0}, {4.0, 5.0}, true), (QList<double>{0.0, 0.0}));
}

TEST(EqGraphViewEditing, CustomizeBandsNeedsBandEditing)
{
    EqGraphView view;
    QSignalSpy spy(&view, &EqGraphView::editBandsEnabledChanged);
    view.setBandEditingAvailable(false);
    // Refused while band editing is unavailable, and silently: no signal for a mode that did not
    // change.
    view.setEditBandsEnabled(true);
    EXPECT_FALSE(view.editBandsEnabled());
    EXPECT_EQ(spy.count(), 0);

    view.setBandEditingAvailable(true);
    view.setEditBandsEnabled(true);
    // Withdrawing band editing also ends the mode and announces it, which makes the second signal,
    // carrying false.
    view.setBandEditingAvailable(false);
    EXPECT_FALSE(view.editBandsEnabled());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toBool(), false);
}

// The preview engine: what the view loads into a private engine, compared with an engine loaded
// by hand at the rate and top that the view should have chosen.
class EqGraphViewPreview : public testing::Test
{
protected:
    // Builds the reference engine from the view's own bands, with the rate, top and cut limit
    // given by the test. Rate and cut limit are set before configureBands. Without maxCutHz the
    // engine keeps its own limit, which is the case to compare with when the view has no timing.
    static std::vector<double> handMadeResponse(const EqGraphView& view, double rateHz, double topHz,
                                                std::optional<double> maxCutHz)
    {
        fp::EqEngine engine;
        engine.setSampleRate(rateHz);
        if (maxCutHz)
            engine.setMaxCutFrequency(*maxCutHz);
        const int n = static_cast<int>(view.centersHz().size());
        const QList<double> splits = view.bandCrossovers();
        // Zeroed and sized for the sixteen bands a layout may hold. The n bands are parted by n -
        // 1 crossovers.
        std::array<double, 16> gains{};
        for (int i = 0; i < n; ++i)
            gains[i] = view.gainsDb()[i];
        engine.configureBands(n, gains.data(), splits.constData(), n - 1, view.fMinHz(), topHz,
                              view.property("eqCutMaxFreq").toBool(), 0.0, nullptr, nullptr,
                              view.centersHz().constData());
        return responses(engine);
    }

    static std::vector<double> viewResponse(const EqGraphView& view)
    {
        fp::EqEngine engine;
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // cannot stand in a function that returns one.
        EXPECT_TRUE(view.configureEngine(engine));
        return responses(engine);
    }

    static std::vector<double> responses(const fp::EqEngine& engine)
    {
        std::vector<double> db;
        // The frequencies stay below 50 Hz, half of the lowest rate used here, 100 Hz.
        for (double hz : {0.7, 3.0, 12.0, 30.0, 45.0})
            db.push_back(engine.responseDb(hz));
        return db;
    }
};

TEST_F(EqGraphViewPreview, ATimingIsTakenOnlyWhenValidAndNew)
{
    EqGraphView view;
    QSignalSpy spy(&view, &EqGraphView::previewTimingChanged);
    // Three invalid timings: a cut above the maximum, a maximum no higher than the 0.5 Hz where
    // the preview range begins, and a period of zero. None of them may signal or move the range.
    view.setPreviewTiming(timing(10'000'000, 50.0, 48.0));
    view.setPreviewTiming(timing(10'000'000, 45.0, 0.5));
    view.setPreviewTiming(timing(0, 45.0, 48.0));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(view.previewRangeActive());
    EXPECT_EQ(view.fMaxHz(), 20000.0);

    view.setPreviewTiming(k400Hz);
    // The same timing again is not news, so the count stays at one.
    view.setPreviewTiming(k400Hz);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(view.previewRangeActive());
    EXPECT_EQ(view.fMinHz(), 0.5);
    EXPECT_EQ(view.fMaxHz(), 192.0);
}

TEST_F(EqGraphViewPreview, SampleRateFollowsTheTimingOrTheHighestFrequencyShown)
{
    EqGraphView view;
    view.setProperty("eqCutMaxFreq", true);
    ASSERT_TRUE(view.rebuildTopology(4, 0.5, 48.0, {}));
    // With flat gains the response would hardly tell one sample rate from another.
    view.setEqGainsDb({3.0, -4.0, 6.0, 2.0});
    view.setResponseCurveFrequencies({0.5, 10.0, 48.0});
    // A layout up to 48 Hz runs at 100 Hz, not at 2.2 x 48 = 105.6 Hz.
    EXPECT_EQ(viewResponse(view), handMadeResponse(view, 100.0, 48.0, std::nullopt));
    EXPECT_NE(viewResponse(view), handMadeResponse(view, 400.0, 48.0, std::nullopt)) << "the check can fail";

    ASSERT_TRUE(view.rebuildTopology(4, 0.5, 192.0, {}));
    EXPECT_EQ(viewResponse(view), handMadeResponse(view, 2.2 * 192.0, 192.0, std::nullopt)) << "422.4 Hz";

    EqGraphView low;
    ASSERT_TRUE(low.rebuildTopology(4, 0.4, 40.0, {}));
    // 2.2 x 45 = 99 Hz falls under the floor of 100 Hz. With a curve up to 60 Hz the same layout
    // runs at 132 Hz, though its top stays at 40 Hz.
    low.setResponseCurveFrequencies({0.4, 45.0});
    EXPECT_EQ(viewResponse(low), handMadeResponse(low, 100.0, 40.0, std::nullopt)) << "2.2 x 45 is below 100";
    low.setResponseCurveFrequencies({0.4, 60.0});
    EXPECT_EQ(viewResponse(low), handMadeResponse(low, 2.2 * 60.0, 40.0, std::nullopt));
}

// Without a timing the private engine's rate follows the curve as last sampled, which a hidden
// view samples only when it pays what it owes: once paid, its engine is the one a shown view has.
TEST_F(EqGraphViewPreview, AHiddenViewsEngineIsTheOneAShownViewHas)
{
    const auto live = [](double hz) { return 6.0 * std::sin(std::log10(hz) * 3.0); };
    const auto other = [](double hz) { return -2.0 - 0.01 * hz; };
    struct Case
    {
        const char* name;
        std::function<void(EqGraphView&)> steps;
        double rateHz; // the shown view's engine rate
    };
    const Case cases[] = {
        // The curve is not sampled once its provider is gone: it still reaches 192 Hz, and the
        // engine runs at 2.2 x 192 = 422.4 Hz with its top at 48 Hz.
        {"the provider removed between a 192 Hz and a 48 Hz layout",
         [&](EqGraphView& v) {
             v.setResponseProvider(live, 512);
             v.rebuildTopology(4, 0.5, 192.0, {});
             v.setResponseProvider({}, 0);
             v.rebuildTopology(4, 0.5, 48.0, {});
         },
         2.2 * 192.0},
        {"another provider between a 192 Hz and a 48 Hz layout",
         [&](EqGraphView& v) {
             v.setResponseProvider(live, 512);
             v.rebuildTopology(4, 0.5, 192.0, {});
             v.setResponseProvider(other, 512);
             v.rebuildTopology(4, 0.5, 48.0, {});
         },
         100.0},
        // The engine is read before anything else pays for the 48 Hz layout.
        {"a 48 Hz layout after a 192 Hz one whose curve was read",
         [&](EqGraphView& v) {
             v.setResponseProvider(live, 512);
             v.rebuildTopology(4, 0.5, 192.0, {});
             // Reading the curve makes a hidden view sample it for the 192 Hz layout, so the next
             // layout starts from a curve that is up to date.
             EXPECT_EQ(v.curveFrequenciesHz().size(), 512);
             v.rebuildTopology(4, 0.5, 48.0, {});
         },
         100.0},
    };
    const auto answers = [](const EqGraphView& view) {
        fp::EqEngine engine;
        EXPECT_TRUE(view.configureEngine(engine));
        std::vector<double> db;
        // Reaches up to 180 Hz, beyond the five frequencies of viewResponse, so that engines with
        // different rates or tops are told apart higher up as well.
        for (const double hz : {0.7, 3.0, 12.0, 30.0, 45.0, 56.0, 100.0, 180.0})
            db.push_back(engine.responseDb(hz));
        return db;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EqGraphView shown;
        shown.setAttribute(Qt::WA_DontShowOnScreen);
        shown.resize(700, 320);
        shown.show();
        EqGraphView hidden;
        hidden.resize(700, 320);
        // Both views get the same steps in the same order; being shown is the only difference
        // between them.
        for (EqGraphView* view : {&shown, &hidden}) {
            view->setProperty("eqCutMaxFreq", true);
            c.steps(*view);
        }
        // The engine has to be asked before the curve getters below: reading the curve makes a
        // hidden view catch up, which would cover up an engine built from an outdated one.
        EXPECT_EQ(answers(hidden), answers(shown));
        EXPECT_EQ(viewResponse(shown), handMadeResponse(shown, c.rateHz, shown.fMaxHz(), std::nullopt));
        EXPECT_EQ(hidden.curveFrequenciesHz(), shown.curveFrequenciesHz());
        EXPECT_EQ(hidden.curveResponseDb(), shown.curveResponseDb());
    }
}

TEST_F(EqGraphViewPreview, WithATimingAutoLayoutsStopAt48HzAndCustomOnesAt192)
{
    EqGraphView view;
    view.setProperty("eqCutMaxFreq", true);
    view.setPreviewTiming(k400Hz);
    // The timing allows 192 Hz, yet these are the default centres for 48 Hz, so in Auto mode the
    // engine's top is 48 Hz. Its rate is the timing's 400 Hz and its cut limit 192 Hz.
    view.setBands(defaultEqBandCenters(4, 0.5, 48.0, false), {3.0, -4.0, 6.0, 2.0});
    ASSERT_TRUE(view.isDefaultLayout());
    EXPECT_EQ(viewResponse(view), handMadeResponse(view, 400.0, 48.0, 192.0));

    // Only the mode changes, not the bands, so the move of the top from 48 to 192 Hz is due to the
    // mode alone.
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    EXPECT_EQ(viewResponse(view), handMadeResponse(view, 400.0, 192.0, 192.0));
    // Shows that the top does alter the responses; otherwise both equalities would hold whichever
    // top was chosen.
    EXPECT_NE(viewResponse(view), handMadeResponse(view, 400.0, 48.0, 192.0));
}

TEST_F(EqGraphViewPreview, ConfigureRefusesLayoutsTheEngineCannotRun)
{
    fp::EqEngine engine;
    EqGraphView empty;
    EXPECT_FALSE(empty.configureEngine(engine));

    EqGraphView view;
    view.setBands({100.0, 100.05}, {0.0, 0.0});
    ASSERT_EQ(view.centersHz().size(), 2) << "the view holds what the engine must refuse";
    EXPECT_FALSE(view.configureEngine(engine)) << "closer than 0.1 Hz";
    // Two refusals have gone through this engine by now, and neither may leave bands behind in it.
    EXPECT_EQ(engine.bandCount(), 0);

    // Centres and gains are treated differently: centres that are too close are refused, while a
    // gain that is not a number or is too large is put right.
    view.setBands({100.0, 1000.0}, {kNaN, 40.0});
    EXPECT_TRUE(view.configureEngine(engine)) << "gains made finite and clamped, not refused";
    EXPECT_EQ(engine.bandCount(), 2);
}

TEST_F(EqGraphViewPreview, SmallSettersClampTheirValues)
{
    EqGraphView view;
    // Pairs of the count asked for and the count kept: 0 is raised to the minimum of 16, and 16
    // and 512 stay as they are.
    for (const auto& [asked, kept] : {std::pair{0, 16}, std::pair{16, 16}, std::pair{512, 512}}) {
        view.setResponseProvider([](double) { return 0.0; }, asked);
        EXPECT_EQ(view.curveSampleCount(), kept) << asked;
    }
    // The factor is held between 0.1 and 10.
    view.setViewStartFactor(50.0);
    EXPECT_EQ(view.viewStartFactor(), 10.0);
    view.setViewStartFactor(0.01);
    EXPECT_EQ(view.viewStartFactor(), 0.1);
}

TEST(EqCurveValueAt, InterpolatesInTheAxisDomain)
{
    // 31.6228 is 10 to the power 1.5, halfway from 10 to 100 on a log axis, hence 5. On a linear
    // axis it is (31.6228 - 10) / 90 = 0.2403 of the way, hence 2.403.
    EXPECT_NEAR(curveValueAt({10.0, 100.0}, {0.0, 10.0}, 31.6228, true), 5.0, 1e-4);
    EXPECT_NEAR(curveValueAt({10.0, 100.0}, {0.0, 10.0}, 31.6228, false), 2.403, 1e-3);
    // Outside the curve the nearest end value holds, with no extrapolation, and an empty curve
    // reads as 0.
    EXPECT_EQ(curveValueAt({10.0, 100.0}, {1.0, 10.0}, 5.0, true), 1.0);
    EXPECT_EQ(curveValueAt({10.0, 100.0}, {1.0, 10.0}, 500.0, true), 10.0);
    EXPECT_EQ(curveValueAt({}, {}, 5.0, true), 0.0);
}

} // namespace
