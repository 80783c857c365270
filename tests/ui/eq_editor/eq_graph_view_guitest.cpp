/*
 * Writes raw lists and numbers into an EqGraphView that is not shown on screen, then reads them
 * back to pin what the view clamps, refuses, resizes or resamples. Centres set the band count, so
 * the tests that need bands store centres first and gains, types or Q after them. A second group
 * asks the view about layouts it does not hold, on its own range or on one set by a preview
 * timing, and checks that asking changes nothing. No view is shared between tests, so they can run
 * in any order.
 */
#include "ui/eq_editor/eq_graph_view.h"
#include "support/numbers.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <optional>

namespace {

const double kInf = std::numeric_limits<double>::infinity();

QList<double> doubles(const QVariantList& values)
{
    QList<double> numbers;
    for (const QVariant& value : values)
        numbers.append(value.toDouble());
    return numbers;
}

// Gives 100, 200, 300 Hz and so on. Even 17 entries end at 1700 Hz, ascending and well inside 20
// Hz to 20 kHz, so a refusal of such a list can come from its length alone.
QVariantList centers(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(100.0 * (i + 1));
    return list;
}

TEST(EqGraphViewProperties, DeclaresExactlyTheFivePersistedProperties)
{
    const QMetaObject& meta = EqGraphView::staticMetaObject;
    struct Expected
    {
        const char* name;
        QMetaType type;
    };
    const Expected expected[] = {
        {"eqCentersHz", QMetaType::fromType<QVariantList>()},
        {"eqGainsDb", QMetaType::fromType<QVariantList>()},
        {"eqBandTypes", QMetaType::fromType<QVariantList>()},
        {"eqBandQ", QMetaType::fromType<QVariantList>()},
        {"eqTopologyMode", QMetaType::fromType<EqGraphView::TopologyMode>()},
    };
    // propertyOffset skips the properties inherited from the base classes. The count has to be
    // fatal, because the loop below indexes five entries from that offset.
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), 5);
    for (int i = 0; i < 5; ++i) {
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        SCOPED_TRACE(expected[i].name);
        // The comparison goes by position, so reordering the property declarations fails here as
        // well as renaming them.
        EXPECT_STREQ(property.name(), expected[i].name);
        EXPECT_EQ(property.metaType(), expected[i].type);
        EXPECT_TRUE(property.isReadable() && property.isWritable() && property.isStored());
        EXPECT_FALSE(property.hasNotifySignal());
    }

    const QMetaProperty mode = meta.property(meta.indexOfProperty("eqTopologyMode"));
    ASSERT_TRUE(mode.isEnumType());
    // The numbers matter as much as the names, because layout maps and setProperty calls carry the
    // mode as a plain 0 or 1.
    EXPECT_EQ(mode.enumerator().keyToValue("Auto"), 0);
    EXPECT_EQ(mode.enumerator().keyToValue("Custom"), 1);
}

TEST(EqGraphViewProperties, TopologyModeTakesOnlyItsOwnValuesThroughTheMetaObject)
{
    EqGraphView view;
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Auto);
    EXPECT_TRUE(view.setProperty("eqTopologyMode", 1));
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Custom);

    // The mode is Custom (1) at this point, so a bad value that fell back to Auto (0) would show
    // up. The return value of setProperty is left unchecked; what counts is that the stored mode
    // does not move.
    for (const QVariant& notAMode : {QVariant(2), QVariant(-1), QVariant(99), QVariant(QStringLiteral("Manual"))}) {
        SCOPED_TRACE(notAMode.toString().toStdString());
        view.setProperty("eqTopologyMode", notAMode);
        EXPECT_EQ(view.property("eqTopologyMode").toInt(), 1) << "the mode stays as it was";
    }
    EXPECT_TRUE(view.setProperty("eqTopologyMode", 0));
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Auto);
}

TEST(EqGraphViewProperties, CentersAreClampedIntoTheRangeOrRefused)
{
    struct Case
    {
        const char* name;
        QVariantList centers;
    };
    // In the last case "x" converts to 0 and is clamped to 20 * 1.0001 = 20.002 Hz. The 20.0 after
    // it is clamped to the same value, so the list no longer ascends and is refused as a whole.
    const Case refused[] = {
        {"one band", {100.0}},
        {"seventeen bands", centers(17)},
        {"descending", {200.0, 100.0}},
        {"repeated centre", {100.0, 100.0, 300.0}},
        {"NaN", {100.0, kNaN}},
        {"infinity", {100.0, kInf}},
        {"a word becomes 0 Hz, clamped onto the next band", {QStringLiteral("x"), 20.0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EqGraphView view;
        // Known good centres go in first, so a refused write is seen to leave the old list in
        // place and not an empty or partly changed one.
        view.setProperty("eqCentersHz", QVariantList{50.0, 500.0, 5000.0});
        view.setProperty("eqCentersHz", c.centers);
        EXPECT_EQ(doubles(view.eqCentersHz()), (QList<double>{50.0, 500.0, 5000.0}));
    }

    EqGraphView view;
    // Out-of-range centres are pulled just inside the limits: 10 becomes 20.002 Hz and 25000
    // becomes about 19998 Hz. Numeric text is accepted on this path, while validatedCentersHz
    // refuses it. The doubles are compared exactly, so the expected values repeat the
    // multiplication and the division by 1.0001.
    view.setProperty("eqCentersHz", QVariantList{10, QStringLiteral("1000"), 25000.0});
    EXPECT_EQ(doubles(view.eqCentersHz()), (QList<double>{20.0 * 1.0001, 1000.0, 20000.0 / 1.0001}));
    // Sixteen bands is the largest accepted count; seventeen is refused above.
    view.setProperty("eqCentersHz", centers(16));
    EXPECT_EQ(view.eqCentersHz().size(), 16);
}

TEST(EqGraphViewProperties, GainsAreClampedAndFollowTheBandCount)
{
    EqGraphView view;
    // Gains are held to -12 to 14 dB and NaN becomes 0. With no bands yet there is no length to
    // match, so all four entries stay.
    view.setEqGainsDb({kNaN, 20.0, -30.0, 1.0});
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 14.0, -12.0, 1.0})) << "no bands: any length";
    EXPECT_TRUE(view.bandCountNoticeShown()) << "0 to 4 gains";

    // Going from no bands to three drops the four stored gains, because without old centres they
    // belong to no frequency.
    view.setEqCentersHz(centers(3));
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 0.0, 0.0})) << "no old layout to resample from";

    EqGraphView fresh;
    fresh.setEqCentersHz(centers(3));
    fresh.setEqGainsDb({kNaN, 20.0, -30.0});
    EXPECT_EQ(doubles(fresh.eqGainsDb()), (QList<double>{0.0, 14.0, -12.0}));
    EXPECT_FALSE(fresh.bandCountNoticeShown());
    // Five gains for three bands: the first three are kept, 30 is clamped to 14, and the notice
    // reports the given count before the band count.
    fresh.setProperty("eqGainsDb", QVariantList{1.0, 2.0, 30.0, 4.0, 5.0});
    EXPECT_EQ(doubles(fresh.eqGainsDb()), (QList<double>{1.0, 2.0, 14.0}));
    EXPECT_TRUE(fresh.bandCountNoticeShown());
    EXPECT_EQ(fresh.bandCountNoticeCounts(), std::make_pair(5, 3));
    // Infinity counts as no number and becomes 0 instead of being clamped to 14. Bands past the
    // end of a short gain list go to 0 too, unlike band types, which keep their old value.
    fresh.setEqGainsDb({kInf});
    EXPECT_EQ(doubles(fresh.eqGainsDb()), (QList<double>{0.0, 0.0, 0.0}));
}

TEST(EqGraphViewProperties, NewCentresResampleTheGainsByFrequency)
{
    EqGraphView view;
    view.setEqCentersHz({100.0, 1000.0});
    view.setEqGainsDb({0.0, 10.0});
    // The middle centre is about 316.2 Hz, halfway between 100 and 1000 on a log axis, so 0 and 10
    // dB give 5 dB. Interpolating linearly in Hz would give about 2.4 dB.
    view.setEqCentersHz({50.0, std::sqrt(100.0 * 1000.0), 2000.0});
    const QList<double> gains = doubles(view.eqGainsDb());
    ASSERT_EQ(gains.size(), 3);
    EXPECT_DOUBLE_EQ(gains[0], 0.0) << "held flat below";
    EXPECT_NEAR(gains[1], 5.0, 1e-12) << "geometric middle on a log axis";
    EXPECT_DOUBLE_EQ(gains[2], 10.0) << "held flat above";
}

TEST(EqGraphViewProperties, BandTypesOutsideOneToSixBecomeSplit)
{
    EqGraphView view;
    view.setEqBandTypes({3, 3});
    EXPECT_TRUE(view.eqBandTypes().isEmpty()) << "no bands, no types";

    view.setEqCentersHz(centers(4));
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{0, 0, 0, 0}));
    // Of five entries for four bands, 2 is valid, 9, -1 and "x" become 0 (Split), and the fifth is
    // dropped.
    view.setProperty("eqBandTypes", QVariantList{2, 9, -1, QStringLiteral("x"), 5});
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{2, 0, 0, 0}));
    // Four non-zero types are stored first so that the shorter list after it shows which entries
    // it leaves alone.
    view.setEqBandTypes({6, 1, 4, 3});
    view.setEqBandTypes({0, 5});
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{0, 5, 4, 3})) << "bands past the list keep their type";
}

TEST(EqGraphViewProperties, BandQIsClampedAndNonNumbersTakeTheDefault)
{
    EqGraphView view;
    view.setEqCentersHz(centers(5));
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.707, 0.707, 0.707, 0.707, 0.707}));
    // Q is held to 0.2 to 8, so 0.1 and 12 move to the ends. NaN and text take the default 0.707
    // and not the nearest limit.
    view.setProperty("eqBandQ", QVariantList{0.1, 12.0, kNaN, QStringLiteral("y"), 2.5});
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.2, 8.0, 0.707, 0.707, 2.5}));

    // The two new centres, 100 and 200 Hz, equal the first two of the old five, so the kept Q
    // values fit a match by index as well as one by frequency.
    view.setEqCentersHz(centers(2));
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.2, 8.0}));
    EXPECT_EQ(view.eqBandTypes().size(), 2);
}



// The layout questions run on the view's own range (20 Hz to 20 kHz until a preview timing exists).
TEST(EqGraphViewLayoutQuestions, DefaultCentresAreRecognisedWithinToleranceOnly)
{
    EqGraphView view;
    const std::optional<QVariantMap> layout = view.defaultTopologyProperties(4, false);
    ASSERT_TRUE(layout.has_value());
    const QVariantList generated = layout->value(QStringLiteral("eqCentersHz")).toList();
    ASSERT_EQ(generated.size(), 4);

    QVariantList nearly = generated;
    // This moves the centre by a few units in the last place of a double, the kind of difference
    // that rounding leaves behind.
    nearly[2] = nearly[2].toDouble() * (1.0 + 1e-15);
    const std::optional<QVariantList> matched = view.defaultCentersIfMatching(nearly, 4, false);
    ASSERT_TRUE(matched.has_value());
    EXPECT_EQ(*matched, generated) << "the generated values come back, not the stored ones";

    QVariantList off = generated;
    // At a centre of at most 20 kHz, 1e-9 Hz is a relative change of at least 5e-14, some fifty
    // times the one accepted above. The tolerance has to lie between the two.
    off[2] = off[2].toDouble() + 1e-9;
    EXPECT_FALSE(view.defaultCentersIfMatching(off, 4, false));
    EXPECT_FALSE(view.defaultCentersIfMatching(generated, 4, true)) << "other spacing";
    EXPECT_FALSE(view.defaultCentersIfMatching(generated.mid(0, 3), 4, false));
    QVariantList text = generated;
    text[0] = text[0].toString();
    EXPECT_FALSE(view.defaultCentersIfMatching(text, 4, false)) << "a text is no number";
}

TEST(EqGraphViewLayoutQuestions, DefaultTopologyHoldsEveryPropertyOfAFreshLayout)
{
    EqGraphView view;
    const std::optional<QVariantMap> layout = view.defaultTopologyProperties(4, true);
    ASSERT_TRUE(layout.has_value());
    // QVariantMap sorts by key, so the expected names are alphabetical and not in declaration
    // order.
    EXPECT_EQ(layout->keys(), (QStringList{"eqBandQ", "eqBandTypes", "eqCentersHz", "eqGainsDb", "eqTopologyMode"}));
    EXPECT_EQ(layout->value("eqGainsDb"), (QVariantList{0.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(layout->value("eqBandTypes"), (QVariantList{0, 0, 0, 0}));
    EXPECT_EQ(layout->value("eqBandQ"), (QVariantList{0.707, 0.707, 0.707, 0.707}));
    // The mode is stored as a plain int and not as the enum type.
    EXPECT_EQ(layout->value("eqTopologyMode").typeId(), QMetaType::Int);
    EXPECT_EQ(layout->value("eqTopologyMode").toInt(), 0);
    EXPECT_TRUE(view.defaultCentersIfMatching(layout->value("eqCentersHz").toList(), 4, true));
    EXPECT_TRUE(view.eqCentersHz().isEmpty()) << "the view itself is untouched";

    // The counts just outside the allowed 2 to 16 bands give no layout at all.
    for (int count : {1, 17})
        EXPECT_FALSE(view.defaultTopologyProperties(count, false)) << count;
}

TEST(EqGraphViewLayoutQuestions, ValidatedCentresStayInsideTheRangeAndPassTheBandEdgeCheck)
{
    EqGraphView view;
    // Centres exactly on the limits are accepted and moved inside by the factor 1.0001. The
    // integer 20 also comes back as a double, so callers get one type throughout.
    const std::optional<QVariantList> touching = view.validatedCentersHz({20, 1000.0, 20000.0});
    ASSERT_TRUE(touching.has_value());
    EXPECT_EQ(doubles(*touching), (QList<double>{20.0 * 1.0001, 1000.0, 20000.0 / 1.0001}));
    EXPECT_EQ((*touching)[0].typeId(), QMetaType::Double);

    // The property setter clamps values such as 25000 and parses numeric text, but here both are
    // refused. 100.05 lies 0.05 Hz above 100, under the 0.1 Hz spacing.
    const QVariantList refused[] = {
        {10.0, 1000.0},                  // below the range
        {100.0, 25000.0},                // above it
        {100.0, 100.05, 300.0},          // closer than 0.1 Hz
        {100.0, kNaN},                   //
        {100.0, QStringLiteral("200")},  // text
    };
    for (const QVariantList& centers : refused)
        EXPECT_FALSE(view.validatedCentersHz(centers)) << testing::PrintToString(doubles(centers));
}

TEST(EqGraphViewLayoutQuestions, WouldApplyExactlyOnlyWhatTheViewKeepsAsRequested)
{
    EqGraphView view;
    // The live layout has three bands in Custom mode. Cases with an empty base are judged against
    // it, which is why three gains fit and four do not.
    view.setProperty("eqCentersHz", QVariantList{100.0, 1000.0, 5000.0});
    view.setProperty("eqTopologyMode", 1);
    const QString gains = QStringLiteral("eqGainsDb");
    const QString centersKey = QStringLiteral("eqCentersHz");
    const QString mode = QStringLiteral("eqTopologyMode");
    struct Case
    {
        const char* name;
        QVariantMap base;
        QVariantMap overrides;
        bool expected;
    };
    // A case is true when the view would store the values unchanged. A gain of 20 would be clamped
    // to 14, so the answer is false. Overrides replace base entries of the same key before the
    // check, so an unusable base list does no harm once it is overridden. The mode must be a whole
    // number, not 1.5 or text, and Auto does not go with a Peak band.
    const Case cases[] = {
        {"gains inside the limits", {}, {{gains, QVariantList{-12.0, 0.5, 14.0}}}, true},
        {"a gain that would be clamped", {}, {{gains, QVariantList{20.0, 0.0, 0.0}}}, false},
        {"one gain too many", {}, {{gains, QVariantList{1.0, 2.0, 3.0, 4.0}}}, false},
        {"gains as text", {}, {{gains, QStringList{"1", "2", "3"}}}, false},
        {"centres of another band count", {}, {{centersKey, QVariantList{100.0, 400.0, 1600.0, 6400.0}}}, true},
        {"centres outside the range", {}, {{centersKey, QVariantList{5.0, 400.0}}}, false},
        {"topology 2", {}, {{mode, 2}}, false},
        {"topology 1.5", {}, {{mode, 1.5}}, false},
        {"topology 1", {}, {{mode, 1}}, true},
        {"topology as text", {}, {{mode, QStringLiteral("1")}}, false},
        {"Auto with a Peak band", {}, {{mode, 0}, {"eqBandTypes", QVariantList{1, 0, 0}}}, false},
        {"Auto with the default shapes", {}, {{mode, 0}}, true},
        {"unusable base centres replaced by the overrides",
         {{centersKey, QVariantList{5.0, 400.0}}},
         {{centersKey, QVariantList{200.0, 400.0}}},
         true},
        {"unusable base centres without overrides", {{centersKey, QVariantList{5.0, 400.0}}}, {}, false},
        {"the override wins the comparison",
         {{gains, QVariantList{1.0, 1.0, 1.0}}},
         {{gains, QVariantList{2.0, 2.0, 2.0}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view.wouldApplyExactly(c.base, c.overrides), c.expected);
    }
    EXPECT_EQ(doubles(view.eqCentersHz()), (QList<double>{100.0, 1000.0, 5000.0})) << "the view is untouched";
    EXPECT_EQ(view.eqTopologyMode(), EqGraphView::TopologyMode::Custom);
}

TEST(EqGraphViewLayoutQuestions, DryRunsOnAPreviewRangeLeaveTheLiveViewAlone)
{
    EqGraphView view;
    // A period of 2.5 ms is a 400 Hz rate with Nyquist at 200 Hz, so the 192 Hz cut lies below it
    // and becomes the upper end for stored centres.
    view.setPreviewTiming({.periodNs = 2'500'000, .cutFrequencyHz = 192.0, .maxFrequencyHz = 192.0, .source = 1});
    view.setEqTopologyMode(EqGraphView::TopologyMode::Custom);
    view.setBands({1.0, 10.0, 100.0}, {2.0, -3.0, 4.0});
    // The snapshot, the spy and the counter are set up after the layout is in place, so changes
    // made during the setup are not counted.
    const QVariantMap before = view.propertySnapshot();
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    int gainCommits = 0;
    QObject::connect(&view, &EqGraphView::gainsCommitted, &view, [&gainCommits] { ++gainCommits; });
    const uint64_t generation = view.topologyGeneration();

    // The default layout stops at 48 Hz whatever the rate; a stored one may reach 192 Hz.
    const std::optional<QVariantMap> layout = view.defaultTopologyProperties(4, false);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(doubles(layout->value("eqCentersHz").toList()), EqGraphView::defaultCentersHz(4, view.fMinHz(), 48.0, false));
    // 150 Hz lies above the 48 Hz end of the default layout but below 192 Hz and is kept; 250 Hz
    // lies above both and is not.
    EXPECT_TRUE(view.wouldApplyExactly({{QStringLiteral("eqCentersHz"), QVariantList{2.0, 40.0, 150.0}}}));
    EXPECT_FALSE(view.wouldApplyExactly({{QStringLiteral("eqCentersHz"), QVariantList{2.0, 40.0, 250.0}}}));

    // Equal properties alone would miss a change that was made and then undone, so the generation
    // number and the signals are checked too.
    EXPECT_EQ(view.propertySnapshot(), before);
    EXPECT_EQ(view.topologyGeneration(), generation);
    EXPECT_EQ(topology.count(), 0);
    EXPECT_EQ(gainCommits, 0);
}

} // namespace
