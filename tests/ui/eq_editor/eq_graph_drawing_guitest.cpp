/*
 * Checks what the EQ graph computes and paints. Most tests lay a view out off screen with a fixed
 * font, change its settings and read back the grid state, handles, sampled curve or emitted
 * signals. The painting tests render items or whole views into images and compare pixels with Qt's
 * own drawing, a fresh item or a stored picture. The sync tests drive drags and engine polls
 * through the access class, in the order press, drag, release, poll. The hidden-view tests count
 * calls to the response provider to see when a refresh really happens.
 */
#include "eq_graph_gallery/eq_graph_scene.h"
#include "eq_graph_pixels.h"
#include "eq_graph_test_access.h"
#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/eq_stroke_raster.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using Access = EqGraphViewTestAccess;

// The expected margins, label heights and gaps below are computed from this same font, so the
// views and the tests must share it.
QFont testFont()
{
    return QFont(QStringLiteral("DejaVu Sans"), 9);
}

// A view laid out at a size as a shown widget is, without a window on any screen.
void layOut(EqGraphView& view, int width, int height)
{
    // The attribute has to be set before show. After show the view counts as visible, which
    // matters because a hidden one puts its refreshes off. Font and size also come first, so the
    // first layout already uses them.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setFont(testFont());
    view.resize(width, height);
    view.show();
}

// Takes the positions of one weight of line and keeps the order in which the view listed them, so
// major and minor lines can be held to separate lists.
QList<double> xs(const QList<EqFrequencyGridLine>& lines, bool major)
{
    QList<double> out;
    for (const EqFrequencyGridLine& line : lines) {
        if (line.major == major)
            out.append(line.x);
    }
    return out;
}

// Maps through the view's own frequencyToX. Tests using it therefore pin which frequencies get a
// line, while the mapping itself is held to numbers in the geometry tests.
QList<double> expectedXs(const EqGraphView& view, std::initializer_list<double> hz)
{
    QList<double> out;
    for (const double f : hz)
        out.append(view.frequencyToX(f));
    return out;
}

void expectNear(const QList<double>& actual, const QList<double>& expected)
{
    // A failed size check leaves this helper before the loop can read past the shorter list. It
    // does not end the calling test, which goes on with its next check.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "at " << i;
}

// ---- construction ----

TEST(EqGraphViewConstruction, AFreshViewHasNoHandlesAHiddenReadoutAndItsMenuInOrder)
{
    EqGraphView view;
    EXPECT_TRUE(view.handles().isEmpty());
    EXPECT_FALSE(view.hoverTip()->isVisible());
    EXPECT_EQ(view.hoverTip()->boxSize(), QSizeF(100.0, 40.0));
    EXPECT_EQ(view.minimumSizeHint(), QSize(320, 240));
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(view.hasMouseTracking());
    EXPECT_TRUE(view.gainDisplayInDb());
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);

    struct Entry
    {
        const char* text;
        const char* toolTip;
        bool separator;
        bool checkable;
    };
    // The loop below pairs entries by index, so separators take a place in this list too, and
    // moving an action in the menu needs the same move here.
    const Entry expected[] = {
        {"", "", false, false},
        {"Set all gains to 0 dB", "", false, false},
        {"", "", true, false},
        {"Add Band Here", "Add a band at this frequency (Customize Bands only).", false, false},
        {"Delete This Band", "Delete this band (Customize Bands, at least 3 bands).", false, false},
        {"Define Band Parameters...", "Set this band's type, width (Q), frequency and gain.", false, false},
        {"", "", true, false},
        {"Customize Bands", "Drag bands sideways, and add or delete them.", false, true},
        {"", "", true, false},
    };
    const QList<QAction*> actions = Access::menu(view)->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
        EXPECT_EQ(actions[i]->isCheckable(), expected[i].checkable);
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].text));
        // Qt returns an action's text as its tool tip when none was set, so comparing an entry
        // without a tip of its own would fail for no reason.
        if (!expected[i].separator && *expected[i].toolTip != '\0') {
            EXPECT_EQ(actions[i]->toolTip(), QString::fromUtf8(expected[i].toolTip));
        }
    }
}

TEST(EqGraphViewConstruction, SceneItemsStackAsDrawn)
{
    EqGraphView view;
    layOut(view, 600, 300);
    view.setBands({50.0, 200.0, 1000.0}, {1.0, 2.0, 3.0});
    QList<double> gridZ, tipZ, handleZ;
    int paths = 0;
    // The three special item types are sorted out by cast. Anything else counts as a drawn path if
    // it has a parent, so a top-level item of another type is not counted.
    for (QGraphicsItem* item : view.scene()->items()) {
        if (dynamic_cast<EqGraphView::GridItem*>(item))
            gridZ.append(item->zValue());
        else if (dynamic_cast<EqGraphView::HoverTipItem*>(item))
            tipZ.append(item->zValue());
        else if (dynamic_cast<EqGraphView::HandleItem*>(item))
            handleZ.append(item->zValue());
        else if (item->parentItem() != nullptr)
            ++paths;
    }
    EXPECT_EQ(gridZ, QList<double>{0.0});
    // At 1.5 the tip lies over the grid at 0 but under the handles at 2, so it cannot cover a
    // node.
    EXPECT_EQ(tipZ, QList<double>{1.5});
    EXPECT_EQ(handleZ, QList<double>(3, 2.0));
    // Pre-edit, glow, curve with its two dark edges, two fills, level curve, peak markers, and the
    // level curve's label box with its text.
    EXPECT_EQ(paths, 11);
    // The scene has the widget's size and starts at zero, so one scene unit is one pixel and
    // positions can be compared without converting them.
    EXPECT_EQ(view.sceneRect(), QRectF(0.0, 0.0, 600.0, 300.0));
}

// ---- texts of the render state ----

TEST(EqGraphViewStatus, CountsEveryBandButShowsOnlyThoseInRange)
{
    EqGraphView view;
    layOut(view, 900, 320);
    QList<double> centers;
    for (int i = 0; i < 16; ++i)
        centers.append(30.0 * std::pow(1.5, i));
    view.setBands(centers, QList<double>(16, 1.0));
    // Band 12 lies at 30 * 1.5^12, about 3892 Hz, and band 13 at about 5839 Hz. A top halfway
    // between them, near 4865 Hz, leaves bands 0 to 12 in range, which is 13 of the 16.
    const double top = (centers[12] + centers[13]) / 2.0;
    view.setFrequencyRange(20.0, top);

    const EqGridRenderState& state = view.gridRenderState();
    EXPECT_TRUE(state.statusText.startsWith(QStringLiteral("K=16   20.0\u2013") + QString::number(top, 'f', 0)
                                            + QStringLiteral(" Hz")))
        << state.statusText.toStdString();
    EXPECT_EQ(view.visibleBandCount(), 13);
    EXPECT_EQ(state.visibleCentersHz.size(), 13);
    // Bands out of range keep their handles, merely hidden, so the list still has one entry per
    // band.
    ASSERT_EQ(view.handles().size(), 16);
    int shown = 0;
    for (const EqGraphView::HandleItem* handle : view.handles())
        shown += handle->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 13);
    EXPECT_FALSE(state.bandLabels.isEmpty());
    for (const EqAxisLabel& label : state.bandLabels)
        EXPECT_LE(label.anchorX, view.plotRect().right() + 1e-9);
}

TEST(EqGraphViewStatus, TellsOfResizedGainsUntilTheNoticeTimesOut)
{
    EqGraphView view;
    layOut(view, 600, 300);
    view.setBands({50.0, 500.0, 5000.0}, {0.0, 0.0, 0.0});
    // Five gains for three bands: the view fits them to its bands and says so in the status text,
    // old count first.
    view.setGainsDb({1.0, 2.0, 3.0, 4.0, 5.0});
    EXPECT_TRUE(view.gridRenderState().statusText.contains(QStringLiteral("   \u26A0 gains resized 5\u21923")));
    // The wait runs the event loop, which lets the notice's timer fire. The 10 seconds are an
    // upper limit for a slow machine, not the time the notice stays.
    EXPECT_TRUE(QTest::qWaitFor([&view] { return !view.bandCountNoticeShown(); }, 10000));
    EXPECT_FALSE(view.gridRenderState().statusText.contains(QStringLiteral("gains resized")));
}

TEST(EqGraphViewStatus, NoteAndWaitingForInputFollowTheRange)
{
    EqGraphView view;
    layOut(view, 600, 300);
    // No bands are set, so K stays 0, while the range in the text follows the preview timing and
    // ends at its 48 Hz maximum. That lies just under half the 100 samples a second that a 10 ms
    // period gives.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 48.0, .maxFrequencyHz = 48.0, .source = 1});
    view.setStatusNote(QStringLiteral("Shift: fine"));
    EXPECT_EQ(view.gridRenderState().statusText,
              QStringLiteral("K=0   0.50\u201348.0 Hz   Shift: fine   Waiting for input"));
    view.setStatusNote({});
    // Band energies stand for input, so the waiting text goes when they are enabled and returns
    // when they are disabled. It comes last in the text, after any note.
    view.setBandEnergyEnabled(true);
    EXPECT_EQ(view.gridRenderState().statusText, QStringLiteral("K=0   0.50\u201348.0 Hz"));
    view.setBandEnergyEnabled(false);
    EXPECT_TRUE(view.gridRenderState().statusText.endsWith(QStringLiteral("   Waiting for input")));
}

// ---- ticks ----

TEST(EqGraphViewTicks, LogarithmicAxisLinesEveryDigitAndLabelsTheTopFirst)
{
    EqGraphView view;
    layOut(view, 900, 320);
    const EqGridRenderState& state = view.gridRenderState();
    QList<double> all;
    for (const EqFrequencyGridLine& line : state.frequencyLines)
        all.append(line.x);
    QList<double> expected;
    // The axis starts at 20 Hz, so the first decade begins at digit 2: 8 lines there, 9 in each of
    // the next two decades, and 10 kHz and 20 kHz added below, 28 in all.
    for (double decade : {10.0, 100.0, 1000.0}) {
        for (int i = decade == 10.0 ? 2 : 1; i <= 9; ++i)
            expected.append(view.frequencyToX(i * decade));
    }
    expected.append(view.frequencyToX(10000.0));
    expected.append(view.frequencyToX(20000.0));
    expectNear(all, expected);
    EXPECT_EQ(state.frequencyLines.last().major, true);

    ASSERT_FALSE(state.frequencyLabels.isEmpty());
    EXPECT_EQ(state.frequencyLabels.first().text, QStringLiteral("20k"));
    const QStringList allowed{"20k", "20", "50", "100", "200", "500", "1k", "2k", "5k", "10k"};
    // The label for the top of the range is first in the list although it sits furthest right, so
    // the order check starts at index 1. Which of the others appear depends on the room the font
    // leaves, so they are checked against a set instead of an exact list.
    double lastAnchor = -1.0;
    for (qsizetype i = 1; i < state.frequencyLabels.size(); ++i) {
        EXPECT_TRUE(allowed.contains(state.frequencyLabels[i].text)) << state.frequencyLabels[i].text.toStdString();
        EXPECT_GT(state.frequencyLabels[i].anchorX, lastAnchor);
        lastAnchor = state.frequencyLabels[i].anchorX;
    }
}

TEST(EqGraphViewTicks, LinearAxisHasFiveMajorsAndTheirMidpoints)
{
    EqGraphView view;
    layOut(view, 900, 320);
    view.setLogFrequencyAxis(false);
    view.setFrequencyRange(0.5, 48.0);
    const EqGridRenderState& state = view.gridRenderState();
    // The range of 47.5 Hz is cut into five steps of 9.5 Hz, which gives six major lines with both
    // ends counted. Each minor line is half a step further, the first at 0.5 + 4.75 = 5.25 Hz.
    expectNear(xs(state.frequencyLines, true), expectedXs(view, {0.5, 10.0, 19.5, 29.0, 38.5, 48.0}));
    expectNear(xs(state.frequencyLines, false), expectedXs(view, {5.25, 14.75, 24.25, 33.75, 43.25}));
    QStringList texts;
    for (const EqAxisLabel& label : state.frequencyLabels)
        texts.append(label.text);
    // The top label leads the list here as well, and whole numbers are written without a decimal.
    EXPECT_EQ(texts, (QStringList{"48", "0.5", "10", "19.5", "29", "38.5"}));
}

TEST(EqGraphViewTicks, GainLabelsEveryThreeDbAndTheTopDropsACrowdingNeighbour)
{
    const double fontHeight = QFontMetricsF(testFont()).height();
    for (const int height : {320, 160}) {
        SCOPED_TRACE(height);
        EqGraphView view;
        layOut(view, 600, height);
        view.setGainAxisRangeDb(-12.0, 14.0);
        const QList<EqGainTick>& ticks = view.gridRenderState().gainTicks;
        // Steps of 3 dB from -12 to 12 give nine ticks, and the end of the axis at 14 dB adds a
        // tenth.
        ASSERT_EQ(ticks.size(), 10);
        for (int i = 0; i < 9; ++i) {
            const double db = -12.0 + 3.0 * i;
            EXPECT_NEAR(ticks[i].y, view.gainToY(db), 1e-9);
            EXPECT_EQ(ticks[i].major, i % 2 == 0);
            // The 12 dB label is left out of this check because the crowding check after the loop
            // decides whether it is there.
            if (height == 320 && db != 12.0) {
                EXPECT_EQ(ticks[i].label, QString::number(db, 'f', 1));
            }
        }
        EXPECT_EQ(ticks.last().label, QStringLiteral("14.0"));
        EXPECT_NEAR(ticks.last().y, view.plotRect().top(), 1e-9);
        // The 12 dB tick is 2 dB below the top of a 26 dB axis, so it sits a thirteenth of the
        // plot's height from it. That is enough for two lines of text in the tall view but not in
        // the low one, where the lower label gives way and the tick stays.
        const bool crowded = ticks[8].y - ticks.last().y < fontHeight + 2.0;
        EXPECT_EQ(height == 160, crowded);
        EXPECT_EQ(ticks[8].label, crowded ? QString() : QStringLiteral("12.0"));
    }
}

TEST(EqGraphViewTicks, LinearDisplayLabelsSixDbStepsAndFactorsMergingCloseTicks)
{
    EqGraphView tall;
    layOut(tall, 600, 600);
    tall.setGainDisplayInDb(false);
    tall.setGainAxisRangeDb(-24.0, 24.0);
    const QList<EqGainTick>& ticks = tall.gridRenderState().gainTicks;
    // The ticks come in three groups: 16 steps of 3 dB from -24 to 21, then five round factors,
    // then the top at 24 dB. The indices used below rely on this order.
    ASSERT_EQ(ticks.size(), 16 + 5 + 1);
    for (int i = 0; i < 16; ++i) {
        const double db = -24.0 + 3.0 * i;
        if (i % 2 == 1) {
            EXPECT_TRUE(ticks[i].label.isEmpty()) << db;
        }
    }
    const double factors[] = {0.75, 1.5, 2.5, 3.0, 5.0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_TRUE(ticks[16 + k].major);
        EXPECT_NEAR(ticks[16 + k].y, tall.gainToY(20.0 * std::log10(factors[k])), 1e-9);
    }
    // 24 dB is a factor of 10^(24/20), about 15.85, which is shown as 15.8x.
    EXPECT_EQ(ticks.last().label, QStringLiteral("15.8x"));

    // A plot ten pixels high puts every factor within 0.25 px of a 3 dB tick.
    EqGraphView low;
    layOut(low, 600, 30);
    low.setGainDisplayInDb(false);
    low.setGainAxisRangeDb(-24.0, 24.0);
    // 48 dB on ten pixels is about 0.21 px per dB. The factor furthest from a 3 dB tick is 2.5, at
    // 7.96 dB, and it is still only about 0.22 px from the 9 dB tick.
    ASSERT_EQ(low.plotRect().height(), 10.0);
    const QList<EqGainTick>& merged = low.gridRenderState().gainTicks;
    EXPECT_EQ(merged.size(), 16 + 1);
    // Five factors end up on four ticks, because 2.5 (7.96 dB) and 3 (9.54 dB) both fall on 9 dB.
    // These ticks are odd steps from -24 and would be minor, so being major shows that the merge
    // passed the factor's weight on.
    for (const double db : {-3.0, 3.0, 9.0, 15.0}) {
        const double y = low.gainToY(db);
        const auto tick = std::find_if(merged.cbegin(), merged.cend(),
                                       [y](const EqGainTick& t) { return std::fabs(t.y - y) < 1e-9; });
        ASSERT_NE(tick, merged.cend()) << db;
        EXPECT_TRUE(tick->major) << db;
    }
}

TEST(EqGraphViewTicks, AShortWidgetHasNoBottomLabels)
{
    EqGraphView view;
    layOut(view, 600, 40);
    EXPECT_TRUE(view.gridRenderState().frequencyLabels.isEmpty());
    EXPECT_FALSE(view.gridRenderState().frequencyLines.isEmpty());
}

// ---- geometry ----

TEST(EqGraphViewGeometry, PlotKeepsTenPixelsAndTheLabelColumnFitsBothDisplays)
{
    EqGraphView narrow;
    layOut(narrow, 20, 200);
    // In a widget 20 px wide the plot keeps its ten pixels and the label column shrinks below its
    // usual minimum of 20, down to 4.
    EXPECT_EQ(narrow.plotRect().width(), 10.0);
    EXPECT_EQ(narrow.plotRect().left(), 4.0);

    EqGraphView view;
    layOut(view, 900, 320);
    view.setGainAxisRangeDb(-12.0, 14.0);
    const QFontMetricsF metrics(testFont());
    double widest = 0.0;
    // These are the widest texts that the axis from -12 to 14 dB needs in either display; -12 dB
    // is a factor of about 0.25 and 14 dB about 5. Fitting the column to both keeps the plot from
    // shifting when the display is switched.
    for (const char* text : {"-12.0dB", "14.0dB", "0.25x", "5x"})
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(text)));
    EXPECT_EQ(view.plotRect().left(), std::max(std::ceil(widest) + 10.0, 20.0));

    // A requested minimum is honoured up to 200 px. Beyond that the column stops growing, so 1000
    // and 300 give the same left edge.
    view.setMinimumGainAxisWidth(1000);
    EXPECT_EQ(view.plotRect().left(), 200.0);
    view.setMinimumGainAxisWidth(300);
    EXPECT_EQ(view.plotRect().left(), 200.0);
}

TEST(EqGraphViewGeometry, GainRangeIsOrderedAndAtLeastOneDbWide)
{
    EqGraphView view;
    struct Case
    {
        double min, max, storedMin, storedMax;
    };
    // Reversed ends are swapped. A span of 0.5 dB is widened to 1 dB by moving the upper end, so 3
    // to 3.5 becomes 3 to 4. The last case is valid and passes unchanged.
    for (const Case& c : {Case{6.0, -6.0, -6.0, 6.0}, Case{3.0, 3.5, 3.0, 4.0}, Case{-12.0, 14.0, -12.0, 14.0}}) {
        view.setGainAxisRangeDb(c.min, c.max);
        EXPECT_EQ(view.gridRenderState().gainMinDb, c.storedMin);
        EXPECT_EQ(view.gridRenderState().gainMaxDb, c.storedMax);
    }
}

TEST(EqGraphViewGeometry, StartFactorMovesTheLowestDrawnFrequencyWithinTheRange)
{
    EqGraphView view;
    view.setFrequencyRange(20.0, 20000.0);
    struct Case
    {
        double factor, lowest;
    };
    // The factor multiplies the lower end of the range. 0.5 would give 10 Hz, below the range, so
    // 20 Hz stays; 2 gives 40 Hz; 20 is limited to a factor of 10 and gives 200 Hz, not 400.
    for (const Case& c : {Case{0.5, 20.0}, Case{2.0, 40.0}, Case{20.0, 200.0}}) {
        view.setViewStartFactor(c.factor);
        EXPECT_DOUBLE_EQ(view.lowestDrawnFrequency(), c.lowest) << c.factor;
    }
    view.setFrequencyRange(20.0, 100.0);
    view.setViewStartFactor(10.0);
    // Ten times 20 Hz would be past the top of 100 Hz. The start is held a hair under the top, so
    // the drawn range keeps a width above zero and mapping it does not divide by zero.
    EXPECT_DOUBLE_EQ(view.lowestDrawnFrequency(), 100.0 * 0.999999);
}

TEST(EqGraphViewGeometry, FrequencyMappingOnBothAxes)
{
    EqGraphView view;
    // The middle of a logarithmic axis is the geometric mean: sqrt(0.5 * 48) is about 4.899. A
    // frequency below the range and a reversed range both give 0.
    EXPECT_NEAR(view.fractionOfFrequency(4.899, 0.5, 48.0), 0.5, 1e-4);
    EXPECT_EQ(view.fractionOfFrequency(0.1, 0.5, 48.0), 0.0);
    EXPECT_EQ(view.fractionOfFrequency(10.0, 48.0, 0.5), 0.0);
    // sqrt(20 * 20000) is about 632.46 on the logarithmic axis, against the plain average of 10010
    // on the linear one below. Fractions outside 0 to 1 are held to the ends of the range.
    EXPECT_NEAR(view.frequencyAtFraction(0.5, 20.0, 20000.0), 632.46, 0.01);
    EXPECT_EQ(view.frequencyAtFraction(-1.0, 20.0, 20000.0), 20.0);
    EXPECT_EQ(view.frequencyAtFraction(2.0, 20.0, 20000.0), 20000.0);
    view.setLogFrequencyAxis(false);
    EXPECT_NEAR(view.frequencyAtFraction(0.5, 20.0, 20000.0), 10010.0, 1e-9);
}

// ---- painting ----

TEST(EqGraphViewPainting, HandleLabelSitsAboveBelowOrBesideAndNotAtZero)
{
    EqGraphView view;
    layOut(view, 600, 300);
    view.setGainAxisRangeDb(-12.0, 14.0);
    // One gain for each case: 3 dB has room above its node, 0 dB gets no label, and 14 dB is the
    // top of the axis, so its label has to go below. Label rectangles are relative to the node,
    // with y growing downwards.
    view.setBands({50.0, 500.0, 5000.0}, {3.0, 0.0, 14.0});
    const auto& handles = view.handles();
    ASSERT_EQ(handles.size(), 3);
    EXPECT_EQ(handles[0]->labelText(), QStringLiteral("+3.0 dB"));
    EXPECT_EQ(handles[0]->labelRect().bottom(), -9.5); // above
    EXPECT_TRUE(handles[1]->labelText().isEmpty());
    EXPECT_TRUE(handles[1]->labelRect().isNull());
    EXPECT_EQ(handles[2]->labelRect().top(), 9.5); // below: the node is at the plot's top

    view.setGainDisplayInDb(false);
    // 3 dB is a factor of 10^(3/20), about 1.41, so switching the display has to renew the
    // handle's text as well as the axis.
    EXPECT_EQ(view.handles()[0]->labelText(), QStringLiteral("1.4x"));

    // Too low for a label above or below the node: it goes to the side.
    EqGraphView low;
    layOut(low, 600, 90);
    low.setGainAxisRangeDb(-12.0, 14.0);
    low.setBands({50.0, 500.0, 5000.0}, {1.0, 1.0, 1.0});
    EXPECT_EQ(low.handles()[0]->labelRect().left(), 15.5);
}

TEST(EqGraphViewPainting, TipStepsBesideALabelledHandleWrapsAndHidesWhenItCannotFit)
{
    EqGraphView view;
    layOut(view, 900, 320);
    view.setBands({50.0, 500.0, 5000.0}, {0.0, 0.0, 6.0});
    const EqGraphView::HandleItem* handle = view.handles()[2];
    // The tip goes to the left of the handle here because the handle is in the right half of the
    // plot; the expected position below depends on that.
    ASSERT_GT(handle->pos().x(), view.plotRect().center().x());
    view.layoutHoverTip(handle->pos() + QPointF(5.0, 5.0), QStringLiteral("5.00 kHz"));
    const EqGraphView::HoverTipItem* tip = view.hoverTip();
    ASSERT_TRUE(tip->isVisible());
    // The box ends 30 px left of the node and is centred on it vertically. It takes its place from
    // the handle, not from the point passed in, so it clears the handle's label.
    EXPECT_DOUBLE_EQ(tip->pos().x(), handle->pos().x() - tip->boxSize().width() - 30.0);
    EXPECT_DOUBLE_EQ(tip->pos().y(), handle->pos().y() - tip->boxSize().height() / 2.0);

    const QString longText = QStringLiteral("CURRENT +6.0 dB at 5.00 kHz, PRE +0.0 dB, the band's own gain +6.0 dB");
    view.layoutHoverTip(QPointF(200.0, 200.0), longText);
    // Text wraps at 300 px and the box adds at most 16 px of padding to that. The height check
    // shows that the long text really took more than two lines.
    EXPECT_EQ(tip->maxTextWidth(), 300.0);
    EXPECT_LE(tip->boxSize().width(), 300.0 + 16.0);
    EXPECT_GT(tip->boxSize().height(), 2.0 * QFontMetricsF(testFont()).height());

    EqGraphView narrow;
    layOut(narrow, 20, 300);
    // No box fits in a widget 20 px wide, so the layout leaves an empty size and keeps the tip
    // hidden, although a text was given.
    narrow.layoutHoverTip(QPointF(10.0, 100.0), QStringLiteral("1.00 Hz"));
    EXPECT_TRUE(narrow.hoverTip()->boxSize().isEmpty());
    EXPECT_FALSE(narrow.hoverTip()->isVisible());
}

// The label-free gap of the gain column nearest the plot's middle, as the grid paints it.
QImage gainCaptionGap(int height, bool inDb)
{
    EqGraphView view;
    layOut(view, 600, height);
    view.setGainAxisRangeDb(-12.0, 14.0);
    view.setGainDisplayInDb(inDb);
    const EqGridRenderState& state = view.gridRenderState();
    const double centre = state.plotRect.center().y();
    double upper = state.plotRect.top();
    double lower = state.plotRect.bottom();
    for (const EqGainTick& tick : state.gainTicks) {
        if (tick.label.isEmpty())
            continue;
        // Image y grows downwards, so the nearest labelled tick above the middle is the largest y
        // up to the centre and the nearest one below is the smallest y past it. Unlabelled ticks
        // are skipped, since they take no room in the column.
        if (tick.y <= centre)
            upper = std::max(upper, tick.y);
        else
            lower = std::min(lower, tick.y);
    }
    const double h = QFontMetricsF(testFont()).height();
    // A separate grid item paints the copied state on black, so no curve, handle or tip can get
    // into the picture.
    EqGraphView::GridItem item;
    item.setState(state);
    QImage image(600, height, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    item.paint(&painter, nullptr, nullptr);
    painter.end();
    // A label is centred on its tick, so the cut starts half a text height and a pixel below the
    // upper one. Its height is the gap less a full text height and two pixels, which keeps both
    // labels out of the image.
    return image.copy(QRect(4, static_cast<int>(std::ceil(upper + h / 2.0 + 1.0)),
                            static_cast<int>(state.plotRect.left()) - 10,
                            static_cast<int>(std::floor(lower - upper - h - 2.0))));
}

// Counts pixels whose grey value is above 150. That leaves out the dark background of the column,
// so a gap without a caption counts as zero.
int brightPixels(const QImage& image)
{
    int bright = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            bright += qGray(image.pixel(x, y)) > 150 ? 1 : 0;
    }
    return bright;
}

TEST(EqGraphViewPainting, GainCaptionNamesTheDisplayWhereTheLabelsLeaveRoom)
{
    const QImage log = gainCaptionGap(600, true);
    const QImage lin = gainCaptionGap(600, false);
    EXPECT_GT(brightPixels(log), 0);
    EXPECT_GT(brightPixels(lin), 0);
    EXPECT_NE(log, lin);
    // Labels every 3 dB on a 320 px graph leave less than the caption's height and 4 px.
    EXPECT_EQ(brightPixels(gainCaptionGap(320, true)), 0);
}

TEST(EqGraphViewPainting, HeatStripIsDrawnOnlyUnderVisibleBands)
{
    QPixmap strip(4, 4);
    strip.fill(Qt::red);
    // The state is filled in by hand, without a view, so the strip and the list of visible centres
    // can be set independently of each other.
    EqGridRenderState state;
    state.widgetRect = QRectF(0.0, 0.0, 100.0, 60.0);
    state.plotRect = QRectF(20.0, 10.0, 60.0, 40.0);
    state.heatStrip = strip;
    const auto redPixels = [&state] {
        EqGraphView::GridItem item;
        item.setState(state);
        QImage image(100, 60, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        item.paint(&painter, nullptr, nullptr);
        painter.end();
        int red = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                red += image.pixel(x, y) == qRgb(255, 0, 0) ? 1 : 0;
        }
        return red;
    };
    // The strip is present in the state but no centre is visible, so nothing of it may be painted.
    // The lambda captures the state by reference, so adding one centre below is enough for the
    // second call to see it.
    EXPECT_EQ(redPixels(), 0);
    state.visibleCentersHz = {10.0};
    EXPECT_GT(redPixels(), 0);
}

TEST(EqGraphViewPainting, TheGridFollowsEveryStateChangeAndAScalingPainter)
{
    const QRgb plotFill = qRgb(28, 28, 28);
    EqGraphView::GridItem item;
    // The same item is painted again and again, so anything it keeps between paints is put to use.
    // With a scale of 2 the image doubles and the item has to follow the painter's transform.
    const auto paint = [&item](double scale) {
        QImage image(static_cast<int>(100 * scale), static_cast<int>(60 * scale), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.scale(scale, scale);
        item.paint(&painter, nullptr, nullptr);
        return image;
    };
    EqGridRenderState state;
    state.widgetRect = QRectF(0.0, 0.0, 100.0, 60.0);
    state.plotRect = QRectF(20.0, 10.0, 60.0, 40.0);
    item.setState(state);
    const QImage first = paint(1.0);
    EXPECT_EQ(first.pixel(30, 20), plotFill);
    // Painting an unchanged state twice must give identical pixels, whether or not the second
    // paint reuses the first one's work.
    EXPECT_EQ(paint(1.0), first);

    // The plot's left edge moves from 20 to 50, so x = 30 is now outside it and x = 60 inside. A
    // kept drawing of the old plot would fail the first of the two checks.
    state.plotRect = QRectF(50.0, 10.0, 40.0, 40.0);
    item.setState(state);
    const QImage moved = paint(1.0);
    EXPECT_NE(moved.pixel(30, 20), plotFill);
    EXPECT_EQ(moved.pixel(60, 20), plotFill);

    // Band labels have a setter of their own beside setState, and it has to refresh the picture
    // too.
    item.setBandLabels({{.anchorX = 70.0, .rect = QRectF(55.0, 0.0, 30.0, 9.0), .text = QStringLiteral("10 Hz")}});
    EXPECT_NE(paint(1.0), moved);

    // At twice the scale, pixel (120, 40) is item point (60, 20), inside the plot, and pixel (60,
    // 40) is (30, 20), outside it.
    const QImage doubled = paint(2.0);
    EXPECT_EQ(doubled.pixel(120, 40), plotFill);
    EXPECT_NE(doubled.pixel(60, 40), plotFill);
}

// The plot is laid from rows: one plain row of strip and grid copied down, the rows with a gain
// line or the badge on their own. After each change, painted again over what the last paint left
// (the whole item, or only the plot as an energies step exposes it), the item shows what a fresh
// item shows for the same state, and that is the grid drawn whole over the strip: every row the
// grid draws a line or the badge on is laid as drawn.
TEST(EqGraphViewPainting, TheLaidPlotFollowsEveryChangeAsAFreshItemDrawsIt)
{
    // A strip one row high and as wide as the plot, with colours that depend on the column and the
    // seed, so a stale or shifted strip shows. It is translucent, so whatever was not cleared
    // beneath it shows through as well.
    const auto strip = [](int seed) {
        QImage row(150, 1, QImage::Format_ARGB32_Premultiplied);
        for (int x = 0; x < row.width(); ++x)
            row.setPixel(x, 0, qPremultiply(qRgba((x * 7 + seed) % 256, (x * 3 + 2 * seed) % 256, 255 - x, 180)));
        return QPixmap::fromImage(row);
    };
    EqGridRenderState state;
    state.widgetRect = QRectF(0.0, 0.0, 200.0, 120.0);
    state.plotRect = QRectF(30.0, 10.0, 150.0, 90.0);
    state.gridColor = QColor(90, 90, 90);
    state.visibleCentersHz = {10.0};
    state.heatStrip = strip(0);
    state.frequencyLines = {{60.0, false}, {90.0, true}, {140.5, false}};
    state.gainTicks = {{10.0, true, QStringLiteral("6")}, {40.0, false, {}}, {70.0, true, QStringLiteral("-6")}};
    state.statusText = QStringLiteral("K=3");
    const auto paint = [](EqGraphView::GridItem& item, QImage& image, const QRect& exposed) {
        QPainter painter(&image);
        // The clip and the black fill cover the exposed rectangle alone. Everything outside keeps
        // what the previous paint left, as on a screen.
        painter.setClipRect(exposed);
        painter.fillRect(exposed, Qt::black);
        item.paint(&painter, nullptr, nullptr);
    };
    const QRect whole(0, 0, 200, 120);
    EqGraphView::GridItem item;
    item.setState(state);
    QImage shown(whole.size(), QImage::Format_ARGB32_Premultiplied);
    paint(item, shown, whole);

    struct Change
    {
        const char* what;
        std::function<void(EqGridRenderState&)> apply;
        bool plotOnly;
    };
    const Change changes[] = {
        {"a new strip, the plot exposed", [&](EqGridRenderState& s) { s.heatStrip = strip(90); }, true},
        {"the badge gone", [](EqGridRenderState& s) { s.statusText.clear(); }, false},
        {"the gain lines moved",
         [](EqGridRenderState& s) { s.gainTicks = {{25.0, true, QStringLiteral("3")}, {26.0, false, {}}}; }, false},
        {"the badge back, a new strip",
         [&](EqGridRenderState& s) {
             s.statusText = QStringLiteral("K=3  0.5-48 Hz");
             s.heatStrip = strip(7);
         },
         false},
        {"gain lines between pixels and the 0 dB line off the ticks",
         [](EqGridRenderState& s) {
             s.gainTicks = {
                 {20.25, true, QStringLiteral("6")}, {33.5, false, {}}, {47.75, true, {}}, {60.0, false, {}}};
             s.gainMinDb = -13.3;
             s.gainMaxDb = 17.9;
         },
         false},
        {"a badge with a sign from another font",
         [](EqGridRenderState& s) { s.statusText = QStringLiteral("K=3   \u26a0 gains resized 3\u21924"); }, false},
        {"lines on the plot's first and last rows",
         [](EqGridRenderState& s) { s.gainTicks = {{10.0, true, {}}, {99.4, false, {}}, {99.9, true, {}}}; }, false},
        {"a shorter plot", [](EqGridRenderState& s) { s.plotRect = QRectF(30.0, 10.0, 150.0, 60.0); }, false},
        {"no strip", [](EqGridRenderState& s) { s.visibleCentersHz.clear(); }, false},
        {"gain lines crowding the plot",
         [](EqGridRenderState& s) {
             s.gainTicks.clear();
             // The plot is now 60 rows high, after the shorter plot two changes earlier. A line on
             // every second y from 11 to 69 makes 30 of them, with major and minor alternating,
             // which leaves few plain rows to copy.
             for (double y = 11.0; y < 70.0; y += 2.0)
                 s.gainTicks.append({y, static_cast<int>(y) % 4 == 1, {}});
         },
         false},
        {"the strip back, the plot exposed", [](EqGridRenderState& s) { s.visibleCentersHz = {10.0}; }, true},
    };
    for (const Change& change : changes) {
        // The changes add up: the state is carried from one to the next, and so are the item and
        // the image it paints over. The fresh item below starts without that history, so a
        // difference between the two is something the long-lived one failed to renew.
        change.apply(state);
        item.setState(state);
        paint(item, shown, change.plotOnly ? state.plotRect.toRect() : whole);
        EqGraphView::GridItem fresh;
        fresh.setState(state);
        QImage expected(whole.size(), QImage::Format_ARGB32_Premultiplied);
        paint(fresh, expected, whole);
        EXPECT_EQ(shown, expected) << change.what;
        QImage straight(whole.size(), QImage::Format_ARGB32_Premultiplied);
        straight.fill(Qt::black);
        QPainter painter(&straight);
        // The straight drawing does not copy rows. It is needed beside the fresh item because both
        // items lay the plot in the same way and could agree on a wrong picture.
        Access::paintGridStraight(fresh, painter);
        painter.end();
        EXPECT_EQ(shown, straight) << change.what;
    }
}

// A translucent path laid from its own image shows the pixels of the path drawn straight (a wide
// stroke as our rasteriser draws it, which the stroke's own tests hold to Qt's), inside a clipping
// parent and at an offset; one that moves, the pixels of a fresh item; and it draws its image
// again only when the path or its pen or brush change, not for its opacity.
TEST(EqGraphViewPainting, ALayeredPathDrawsAsTheStraightOneAndOnlyOncePerChange)
{
    constexpr int kHairlineRounding = 1;
    // The wave runs from -20 to 220, past the 200 px scene and past the clip from 10 to 180, so
    // the layer has to cope with a path larger than what is visible.
    QPainterPath wave;
    wave.moveTo(-20.0, 40.0);
    for (int x = -20; x <= 220; x += 4)
        wave.lineTo(x, 40.0 + 25.0 * std::sin(x / 13.0));
    QPainterPath area = wave;
    area.lineTo(220.0, 40.0);
    area.closeSubpath();
    QPen dashed(QColor(180, 180, 180, 200), 2.0, Qt::CustomDashLine);
    // A cosmetic pen keeps its width in device pixels whatever the transform. The round-capped pen
    // below is left non-cosmetic, so both kinds are covered.
    dashed.setCosmetic(true);
    dashed.setDashPattern({4.0, 4.0});
    QPen wide(QColor(255, 255, 255, 80), 6.0);
    wide.setCosmetic(true);
    QPen round(QColor(40, 100, 255, 220), 3.0);
    round.setCapStyle(Qt::RoundCap);
    const struct
    {
        const char* name;
        QPen pen;
        QBrush brush;
    } cases[] = {{"wide stroke", wide, Qt::NoBrush},
                 {"dashed stroke", dashed, Qt::NoBrush},
                 {"round caps", round, Qt::NoBrush},
                 {"fill", Qt::NoPen, QColor(255, 40, 20, 70)}};
    const auto render = [](QGraphicsPathItem& item, const QPen& pen, const QBrush& brush, const QPainterPath& path,
                           const QColor& background = QColor(20, 60, 20)) {
        // A new scene is made for each call while the item is handed in, so an item used twice
        // brings its kept image along and the tests can tell whether it is reused.
        QGraphicsScene scene(0.0, 0.0, 200.0, 80.0);
        scene.setBackgroundBrush(background);
        auto* clip = scene.addRect(QRectF(10.0, 5.0, 170.0, 70.0), Qt::NoPen, Qt::NoBrush);
        clip->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
        item.setParentItem(clip);
        item.setPen(pen);
        item.setBrush(brush);
        item.setPath(path);
        // The small offset keeps the item's origin away from the scene's, so a layer placed
        // without regard to the position would show.
        item.setPos(3.0, 2.0);
        QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter);
        painter.end();
        // The item is the caller's: the scene must not delete it.
        item.setParentItem(nullptr);
        scene.removeItem(&item);
        return image;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QGraphicsPathItem straight;
        EqGraphView::PathItem layered(nullptr);
        const QPainterPath& path = c.brush.style() == Qt::NoBrush ? wave : area;
        const QImage expected = render(straight, c.pen, c.brush, path);
        const QImage actual = render(layered, c.pen, c.brush, path);
        // Blending through an image in between rounds once more than drawing directly, hence up to
        // two levels of difference per channel.
        EXPECT_LE(worstChannelDifference(actual, expected), 2);
        EXPECT_EQ(layered.layerBuilds(), 1);
    }

    // A stroke that moves, as the level curve does on each step, is cleared and laid only where it
    // can reach: what it leaves behind and what it reaches (a cubic's bulge, a miter's spike, a
    // square cap) show as the straight drawing does.
    {
        QPainterPath bulge;
        bulge.moveTo(0.0, 60.0);
        // The control points lie at y = -40 and 140, far outside the 80 px scene, and the curve
        // itself stays between them. The end points alone would give bounds that are too small.
        bulge.cubicTo(60.0, -40.0, 120.0, 140.0, 200.0, 20.0);
        // The level curve: a Catmull-Rom spline through the bands' levels, past the plot's ends.
        const QPointF levels[] = {{-10.0, 50.0}, {-10.0, 50.0}, {40.0, 20.0}, {90.0, 62.0}, {140.0, 30.0},
                                  {210.0, 45.0}, {210.0, 45.0}};
        QPainterPath level(levels[1]);
        // Each segment from point i to i + 1 takes its control points from the neighbours on both
        // sides, a sixth of their distance away. The first segment's first control point is (-10,
        // 50) + (50, -30) / 6, about (-1.7, 45). The end points are listed twice so that the outer
        // segments have a neighbour, and the seven entries give four cubics.
        for (int i = 1; i + 2 < static_cast<int>(std::size(levels)); ++i)
            level.cubicTo(levels[i] + (levels[i + 1] - levels[i - 1]) / 6.0,
                          levels[i + 1] - (levels[i + 2] - levels[i]) / 6.0, levels[i + 1]);
        QPen levelPen(QColor(180, 255, 180, 220), 2.5);
        levelPen.setCosmetic(true);
        QPainterPath spikes;
        spikes.moveTo(15.0, 70.0);
        // The path turns every 20 px between y = 8 and y = 70. With mitred joins the stroke
        // reaches beyond those corners, so an area cleared from the points alone would leave the
        // tips behind.
        for (int x = 15; x <= 175; x += 20)
            spikes.lineTo(x + 10.0, x % 40 == 15 ? 8.0 : 70.0);
        QPen miter(QColor(180, 255, 180, 220), 5.0);
        miter.setCosmetic(true);
        miter.setJoinStyle(Qt::MiterJoin);
        miter.setMiterLimit(4.0);
        QPainterPath dash(QPointF(90.0, 30.0));
        dash.lineTo(110.0, 30.0);
        const struct
        {
            const char* name;
            QPen pen;
            QPainterPath path;
        } steps[] = {{"wave", wide, wave},
                     {"the level curve", levelPen, level},
                     {"a cubic's bulge", wide, bulge},
                     {"miter spikes", miter, spikes},
                     {"the level curve lower", levelPen, level.translated(0.0, 12.0)},
                     {"a short dash", wide, dash},
                     {"the wave lower", wide, wave.translated(0.0, 30.0)}};
        // A stroke our own rasteriser draws differs from Qt's where Qt's flattening of a curve
        // strays (up to a quarter of a pixel); a leftover or a stroke out of place shows far more.
        constexpr int kOwnStrokeFromQt = 45;
        // One item goes through all the steps, so each step has to remove the previous stroke,
        // often one with another pen and extent.
        EqGraphView::PathItem moving(nullptr);
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            QImage scratch(200, 80, QImage::Format_ARGB32_Premultiplied);
            // Asks our rasteriser whether it takes this stroke. The scratch image is thrown away;
            // only the answer is needed, to choose how far the result may be from Qt's.
            const bool own = rasteriseStroke(scratch, step.path, step.pen, QPointF(), scratch.rect(), 0xffffffff);
            QGraphicsPathItem straight;
            const QImage expected = render(straight, step.pen, Qt::NoBrush, step.path);
            EqGraphView::PathItem fresh(nullptr);
            const QImage drawnAfresh = render(fresh, step.pen, Qt::NoBrush, step.path);
            const QImage actual = render(moving, step.pen, Qt::NoBrush, step.path);
            // Against a fresh item no difference at all is allowed. This is the check that finds
            // leftovers, since the wider limit against Qt below could hide a faint one.
            EXPECT_EQ(worstChannelDifference(actual, drawnAfresh), 0);
            EXPECT_LE(worstChannelDifference(actual, expected), own ? kOwnStrokeFromQt : 2);
        }
        // The level curve and the bulge are drawn by our rasteriser; the wave's short bent steps,
        // the spikes' corners and the dash, lines all, by Qt.
        QImage scratch(200, 80, QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(rasteriseStroke(scratch, level, levelPen, QPointF(), scratch.rect(), 0xffffffff));
        EXPECT_TRUE(rasteriseStroke(scratch, bulge, wide, QPointF(), scratch.rect(), 0xffffffff));
        EXPECT_FALSE(rasteriseStroke(scratch, spikes, miter, QPointF(), scratch.rect(), 0xffffffff));
        EXPECT_FALSE(rasteriseStroke(scratch, wave, wide, QPointF(), scratch.rect(), 0xffffffff));
    }

    // A fill that changes, as the raise and lower fills do on every move of a drag, lays only the
    // tiles it coloured and clears what it left: two bumps far apart with empty tiles between,
    // then one where neither was, then none.
    {
        // Both control points have the same height, so the curve climbs three quarters of the way
        // to it: a top of 8 from the base at 70 peaks at 23.5.
        const auto bump = [](QPainterPath& path, double left, double right, double top) {
            path.moveTo(left, 70.0);
            path.cubicTo(left, top, right, top, right, 70.0);
            path.closeSubpath();
        };
        QPainterPath apart;
        bump(apart, 12.0, 40.0, 50.0);
        bump(apart, 150.0, 178.0, 8.0);
        QPainterPath middle;
        bump(middle, 80.0, 110.0, 20.0);
        const QColor raise(255, 40, 20, 70);
        EqGraphView::PathItem moving(nullptr);
        // The empty path must clear the middle bump, and the first shape comes back afterwards to
        // show that the item still draws once it has been empty.
        for (const QPainterPath& path : {apart, middle, QPainterPath(), apart}) {
            SCOPED_TRACE(path.elementCount());
            QGraphicsPathItem straight;
            EqGraphView::PathItem fresh(nullptr);
            const QImage drawnAfresh = render(fresh, Qt::NoPen, raise, path);
            const QImage actual = render(moving, Qt::NoPen, raise, path);
            EXPECT_EQ(worstChannelDifference(actual, drawnAfresh), 0);
            EXPECT_LE(worstChannelDifference(actual, render(straight, Qt::NoPen, raise, path)), 2);
        }
    }

    // A hairline, opaque as the response curve or translucent as its dark edges, is drawn straight
    // while it changes and laid from its image once painted again unchanged, with the same pixels
    // to a level of rounding, over a dark background and a bright one (the green 0 dB line).
    for (const QColor& colour : {QColor(255, 210, 80), QColor(0, 0, 0, 230)}) {
        for (const QColor& background : {QColor(20, 60, 20), QColor(80, 200, 80)}) {
            SCOPED_TRACE(colour.alpha());
            SCOPED_TRACE(background.green());
            QPen hairline(colour, 1.0);
            hairline.setCosmetic(true);
            const auto draw = [&](EqGraphView::PathItem& item, const QPainterPath& path) {
                return render(item, hairline, Qt::NoBrush, path, background);
            };
            const auto straight = [&](const QPainterPath& path) {
                QGraphicsPathItem item;
                return render(item, hairline, Qt::NoBrush, path, background);
            };
            const QImage expected = straight(wave);
            EqGraphView::PathItem item(nullptr);
            // The first paint of a new path is drawn directly, so it is identical and builds
            // nothing. The second paint finds the path unchanged and builds the image, and the
            // third reuses it, which is why the count after three paints is one.
            EXPECT_EQ(draw(item, wave), expected);
            EXPECT_EQ(item.layerBuilds(), 0);
            EXPECT_LE(worstChannelDifference(draw(item, wave), expected), kHairlineRounding);
            EXPECT_LE(worstChannelDifference(draw(item, wave), expected), kHairlineRounding);
            EXPECT_EQ(item.layerBuilds(), 1);
            // A moved path starts the same cycle again: direct at first, then a second build on
            // the next unchanged paint. Building at once would waste an image on each step of a
            // drag.
            const QPainterPath moved = wave.translated(0.0, 9.0);
            const QImage expectedMoved = straight(moved);
            EXPECT_EQ(draw(item, moved), expectedMoved);
            EXPECT_LE(worstChannelDifference(draw(item, moved), expectedMoved), kHairlineRounding);
            EXPECT_EQ(item.layerBuilds(), 2);
        }
    }

    // A wide translucent stroke gets its image on the first paint, unlike the hairline. Opacity is
    // applied when the image is laid, so changing it leaves the count at one, while a moved path
    // raises it to two.
    EqGraphView::PathItem layered(nullptr);
    render(layered, wide, Qt::NoBrush, wave);
    layered.setOpacity(0.5);
    render(layered, wide, Qt::NoBrush, wave);
    EXPECT_EQ(layered.layerBuilds(), 1);
    render(layered, wide, Qt::NoBrush, wave.translated(0.0, 5.0));
    EXPECT_EQ(layered.layerBuilds(), 2);
}

// ---- response curve ----

class EqGraphViewCurve : public testing::Test
{
protected:
    void SetUp() override
    {
        layOut(view, 600, 300);
        // The cut at 40 Hz is below the axis's top at 48 Hz, so the tests can tell where the curve
        // ends from where the axis ends. Source 1 makes the view compute the response itself.
        view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 40.0, .maxFrequencyHz = 48.0, .source = 1});
        view.setBands(EqGraphView::defaultCentersHz(4, 0.5, 48.0, false), {3.0, -2.0, 0.0, 6.0});
    }

    EqGraphView view;
};

TEST_F(EqGraphViewCurve, SamplesFiveHundredTwelvePointsUpToTheCut)
{
    EXPECT_EQ(view.curveSampleCount(), 512);
    const QList<double>& hz = view.curveFrequenciesHz();
    ASSERT_EQ(hz.size(), 512);
    EXPECT_DOUBLE_EQ(hz.first(), view.lowestDrawnFrequency());
    EXPECT_DOUBLE_EQ(hz.last(), 40.0);
    EXPECT_EQ(view.curveResponseDb().size(), 512);
    // One path element per sample means a move and 511 straight lines; a cubic would add three
    // elements for each segment.
    EXPECT_EQ(view.responseCurvePath().elementCount(), 512);
}

TEST_F(EqGraphViewCurve, ConfiguredRateUsesThePrivateEngineEvenWithAProvider)
{
    // The provider answers 99 dB at every frequency, so a glance at the values tells which source
    // was used. Its sample count of 64 applies even while its values do not.
    view.setResponseProvider([](double) { return 99.0; }, 64);
    fp::EqEngine engine;
    // Loads a second engine with the view's settings, so the expected values come from the engine
    // and not from the curve under test.
    ASSERT_TRUE(view.configureEngine(engine));
    const QList<double>& hz = view.curveFrequenciesHz();
    ASSERT_EQ(hz.size(), 64);
    // Steps of 9 from 0 end exactly at 63, so the first and last samples are among the eight
    // compared.
    for (qsizetype i = 0; i < hz.size(); i += 9)
        EXPECT_DOUBLE_EQ(view.curveResponseDb()[i], engine.responseDb(hz[i]));

    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 40.0, .maxFrequencyHz = 48.0, .source = 0});
    EXPECT_EQ(view.curveResponseDb(), QList<double>(64, 99.0));
}

TEST_F(EqGraphViewCurve, AStartAtTheTopIsOnePointAndARefusedLayoutNone)
{
    // The range starts at 0.5 Hz, so a start factor of 10 puts the lowest drawn frequency at 5 Hz,
    // above the 4 Hz cut. Nothing is left to span, and the curve shrinks to one sample at the cut.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 4.0, .maxFrequencyHz = 48.0, .source = 1});
    view.setViewStartFactor(10.0);
    EXPECT_EQ(view.curveFrequenciesHz(), QList<double>{4.0});
    EXPECT_EQ(view.curveResponseDb().size(), 1);

    // Without bands there is no layout the engine accepts. The old samples and path have to go
    // too, or the graph would go on showing a curve that belongs to nothing.
    view.applyTopology({}, {}, view.propertySnapshot());
    view.rebuildResponseCurve();
    EXPECT_TRUE(view.curveFrequenciesHz().isEmpty());
    EXPECT_TRUE(view.curveResponseDb().isEmpty());
    EXPECT_TRUE(view.responseCurvePath().isEmpty());
}

// ---- engine sync ----

// The live engine as the window hands it over: one level at every frequency, changed by the test.
class EqGraphViewSync : public testing::Test
{
protected:
    void SetUp() override
    {
        layOut(view, 600, 300);
        view.setBands({50.0, 500.0, 5000.0}, {0.0, 0.0, 0.0});
        // The provider reads the member on each call, so a test moves the engine simply by
        // assigning to it. The 32 samples set the length of the predicted curves used below.
        view.setResponseProvider([this](double) { return live; }, 32);
    }

    // A gain drag that predicted `predicted` everywhere and was released.
    void commitGainDrag(double predicted)
    {
        // Press, move and release, in that order. The prediction needs one value for each of the
        // provider's 32 samples, and the release is what starts the wait for the engine.
        Access::beginDrag(view);
        Access::dragTo(view, {1.0, 2.0, 3.0}, QList<double>(32, predicted));
        view.finishGainEdit();
    }

    // Polls on behalf of the newest edit. The flag marks the final poll, at which the view stops
    // waiting whatever the engine says.
    void pollNow(bool last = false) { Access::poll(view, Access::editGeneration(view), last); }

    // Declared before the view, so it is still there for as long as the view's provider can read
    // it.
    double live = 0.0;
    EqGraphView view;
};

TEST_F(EqGraphViewSync, AGainDragShowsItsPredictionUntilTheEngineMatchesIt)
{
    QSignalSpy gains(&view, &EqGraphView::gainsCommitted);
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    commitGainDrag(2.0);
    ASSERT_EQ(gains.size(), 1);
    EXPECT_EQ(gains[0][1].value<std::vector<double>>(), (std::vector<double>{1.0, 2.0, 3.0}));
    // Moving gains alone leaves the band layout as it was, so only the gain signal may be sent.
    EXPECT_TRUE(topology.isEmpty());
    EXPECT_TRUE(view.engineSyncPending());
    EXPECT_EQ(view.curveResponseDb(), QList<double>(32, 2.0));

    // The engine still reports 0 dB. Taking it now would make the curve jump back to its old shape
    // and then forward again, so the prediction stays.
    pollNow();
    EXPECT_TRUE(view.engineSyncPending());
    EXPECT_EQ(view.curveResponseDb(), QList<double>(32, 2.0));

    // Half a millionth of a dB counts as a match. Once matched, the curve shows the engine's own
    // values and no longer the predicted 2.0.
    live = 2.0 + 5e-7;
    pollNow();
    EXPECT_FALSE(view.engineSyncPending());
    EXPECT_EQ(view.curveResponseDb(), QList<double>(32, live));
}

TEST_F(EqGraphViewSync, AGainDragTakesTheLiveCurveAtTheLastPollAnyway)
{
    commitGainDrag(2.0);
    live = 0.5;
    const int generation = Access::editGeneration(view);
    // Even as a final poll it is ignored, because its number belongs to an earlier edit. Without
    // that check a late poll could end the wait of the edit that followed it.
    Access::poll(view, generation - 1, true);
    EXPECT_TRUE(view.engineSyncPending()) << "a poll of an older edit does nothing";
    pollNow(true);
    EXPECT_FALSE(view.engineSyncPending());
    EXPECT_EQ(view.curveResponseDb(), QList<double>(32, 0.5));
}

TEST_F(EqGraphViewSync, ACentreDragWaitsForTheEngineToMoveOrMatch)
{
    struct Case
    {
        double atCommit, atPoll;
        bool accepted;
    };
    // The prediction is 1.0 throughout. A move of 0.04 from 0 is too small to accept and one of
    // 0.06 is enough. In the third case the engine also moves by 0.04, but 0.76 is within 0.24 of
    // the prediction and passes as a match; in the last it moves 0.02 and is still 0.48 away.
    for (const Case& c : {Case{0.0, 0.04, false}, Case{0.0, 0.06, true}, Case{0.72, 0.76, true}, Case{0.5, 0.52, false}}) {
        SCOPED_TRACE(testing::Message() << c.atCommit << " then " << c.atPoll);
        EqGraphView& v = view;
        live = c.atCommit;
        v.setResponseProvider([this](double) { return live; }, 32);
        QSignalSpy topology(&v, &EqGraphView::topologyChanged);
        QSignalSpy gains(&v, &EqGraphView::gainsCommitted);
        Access::beginDrag(v);
        // The last list moves the middle band from 500 to 700 Hz with gains untouched. A centre
        // change is sent as a topology change, which carries the gains' part as well, so no
        // separate gain signal follows.
        Access::dragTo(v, {0.0, 0.0, 0.0}, QList<double>(32, 1.0), {50.0, 700.0, 5000.0});
        v.finishGainEdit();
        EXPECT_EQ(topology.size(), 1);
        EXPECT_TRUE(gains.isEmpty());
        ASSERT_TRUE(v.engineSyncPending());
        live = c.atPoll;
        pollNow();
        EXPECT_EQ(v.engineSyncPending(), !c.accepted);
        EXPECT_EQ(v.curveResponseDb(), QList<double>(32, c.accepted ? c.atPoll : 1.0));
    }
}

TEST_F(EqGraphViewSync, AReleaseWithoutMovementCommitsNothing)
{
    // A press already starts an edit, so the release has to return to the normal mode and leave
    // the curve alone, without a signal and without a wait that no engine change would end.
    QSignalSpy gains(&view, &EqGraphView::gainsCommitted);
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    const QList<double> before = view.curveResponseDb();
    Access::beginDrag(view);
    view.finishGainEdit();
    EXPECT_TRUE(gains.isEmpty());
    EXPECT_TRUE(topology.isEmpty());
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    EXPECT_EQ(view.curveResponseDb(), before);
    EXPECT_FALSE(view.engineSyncPending());
}

TEST_F(EqGraphViewSync, ResettingAllGainsCommitsZerosOnceAndEndsAnyWait)
{
    view.setGainsDb({3.0, -2.0, 6.0});
    commitGainDrag(2.0);
    ASSERT_TRUE(view.engineSyncPending());
    // The spy is made after the drag, so it sees the reset's commit and not the drag's.
    QSignalSpy gains(&view, &EqGraphView::gainsCommitted);
    view.resetAllGains();
    ASSERT_EQ(gains.size(), 1);
    EXPECT_EQ(gains[0][1].value<std::vector<double>>(), (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(view.gainsDb(), (QList<double>{0.0, 0.0, 0.0}));
    EXPECT_FALSE(view.engineSyncPending());

    // With no bands there are no gains to commit, so the reset sends nothing.
    EqGraphView empty;
    QSignalSpy none(&empty, &EqGraphView::gainsCommitted);
    empty.resetAllGains();
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(EqGraphViewSync, AResizeWhileWaitingKeepsTheCommittedCurve)
{
    commitGainDrag(2.0);
    // The resize needs a new layout while the engine still reports 0 dB. Sampling it now would
    // drop the prediction, so the same values are only mapped again: the path's y must be where 2
    // dB lies in the new size.
    view.resize(700, 320);
    EXPECT_TRUE(view.engineSyncPending());
    EXPECT_EQ(view.curveResponseDb(), QList<double>(32, 2.0));
    const QPainterPath path = view.responseCurvePath();
    ASSERT_EQ(path.elementCount(), 32);
    EXPECT_NEAR(path.elementAt(0).y, view.gainToY(2.0), 1e-9);
}

TEST_F(EqGraphViewSync, ALiveOverlayRefreshWaitsForTheEngine)
{
    commitGainDrag(2.0);
    // This refresh is a second way to reach the live curve, and it must respect the wait just as
    // the poll does. Once the engine reports the predicted 2.0 it may end the wait itself.
    view.refreshLiveOverlay();
    EXPECT_TRUE(view.engineSyncPending());
    live = 2.0;
    view.refreshLiveOverlay();
    EXPECT_FALSE(view.engineSyncPending());
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
}

// ---- refresh of a hidden view ----

// Changes that each asked for a full refresh; a hidden view owes them until it is seen or read.
struct HiddenChanges
{
    const char* name;
    std::function<void(EqGraphView&)> apply;
};

// Each entry calls two or more setters, so a view that refreshed on each of them would sample
// several times and miss the count of exactly one resample.
const HiddenChanges kHiddenChanges[] = {
    {"range then bands",
     [](EqGraphView& v) {
         v.setFrequencyRange(0.5, 48.0);
         v.setBands(EqGraphView::defaultCentersHz(6, 0.5, 48.0, false), {3.0, -2.0, 0.0, 6.0, 1.0, -4.0});
     }},
    {"axes, start factor and gains",
     [](EqGraphView& v) {
         v.setBands({40.0, 300.0, 2500.0}, {0.0, 0.0, 0.0});
         v.setGainAxisRangeDb(-12.0, 14.0);
         v.setMinimumGainAxisWidth(60);
         v.setViewStartFactor(1.6);
         v.setGainsDb({5.0, -7.0, 12.0});
     }},
    {"linear axis, a rebuild and a preview rate",
     [](EqGraphView& v) {
         v.setLogFrequencyAxis(false);
         v.rebuildTopology(5, 0.5, 48.0, {});
         v.setPreviewTiming({.periodNs = 5'000'000, .cutFrequencyHz = 60.0, .maxFrequencyHz = 96.0, .source = 0});
         v.setGainsDb({2.0, 4.0, -3.0, 0.0, 8.0});
     }},
};

// Gives the same changes to a shown view, which refreshes as it goes, and to a hidden one, which
// may wait. Whatever the hidden view skipped, both must end up with the same numbers and the same
// pixels.
class EqGraphViewHiddenRefresh : public testing::TestWithParam<HiddenChanges>
{
protected:
    static constexpr int kSamples = 128;

    // A live response that differs at every frequency, counting what it is asked.
    void install(EqGraphView& view, int& asked)
    {
        view.setResponseProvider(
            [&asked](double hz) {
                ++asked;
                // A flat response would hide samples taken at the wrong frequencies; this one
                // changes along the whole axis.
                return 6.0 * std::sin(std::log10(hz) * 3.0);
            },
            kSamples);
    }

    static QImage picture(EqGraphView& view)
    {
        QImage image(view.size(), QImage::Format_ARGB32);
        image.setDevicePixelRatio(1.0);
        // QGraphicsView has a render of its own that draws the scene and hides the widget's. The
        // cast picks the widget's, which draws the view as it appears on screen.
        static_cast<QWidget&>(view).render(&image);
        return image;
    }

    static void expectSameDrawing(const EqGraphView& actual, const EqGraphView& expected)
    {
        // On a hidden view with changes outstanding, reading is what brings it up to date, so this
        // first comparison already sets off the one refresh and the later ones read its result.
        EXPECT_EQ(actual.curveFrequenciesHz(), expected.curveFrequenciesHz());
        EXPECT_EQ(actual.curveResponseDb(), expected.curveResponseDb());
        EXPECT_EQ(actual.responseCurvePath(), expected.responseCurvePath());
        ASSERT_EQ(actual.handles().size(), expected.handles().size());
        for (qsizetype i = 0; i < actual.handles().size(); ++i) {
            EXPECT_EQ(actual.handles()[i]->scenePos(), expected.handles()[i]->scenePos()) << "handle " << i;
            EXPECT_EQ(actual.handles()[i]->isVisible(), expected.handles()[i]->isVisible()) << "handle " << i;
        }
        const EqGridRenderState& a = actual.gridRenderState();
        const EqGridRenderState& e = expected.gridRenderState();
        EXPECT_EQ(a.plotRect, e.plotRect);
        EXPECT_EQ(a.statusText, e.statusText);
        EXPECT_EQ(a.visibleCentersHz, e.visibleCentersHz);
        EXPECT_EQ(xs(a.frequencyLines, true), xs(e.frequencyLines, true));
        EXPECT_EQ(a.gainTicks.size(), e.gainTicks.size());
        EXPECT_EQ(a.bandLabels.size(), e.bandLabels.size());
    }

    // The same changes given to a view while it is shown.
    void SetUp() override
    {
        layOut(shown, 700, 320);
        install(shown, shownAsked);
        GetParam().apply(shown);
    }

    EqGraphView shown;
    int shownAsked = 0;
};

TEST_P(EqGraphViewHiddenRefresh, RefreshesOnceWhenShownAndShowsWhatAShownViewShows)
{
    EqGraphView hidden;
    hidden.setAttribute(Qt::WA_DontShowOnScreen);
    hidden.setFont(testFont());
    hidden.resize(700, 320);
    int asked = 0;
    install(hidden, asked);
    GetParam().apply(hidden);
    // Checked before show and before any getter, since either of them would start the refresh.
    EXPECT_EQ(asked, 0) << "a hidden view computes nothing";

    hidden.show();
    EXPECT_EQ(asked, kSamples) << "one resample when shown";
    expectSameDrawing(hidden, shown);
    EXPECT_EQ(worstChannelDifference(picture(hidden), picture(shown)), 0);
}

TEST_P(EqGraphViewHiddenRefresh, ReadersOfAHiddenViewSeeTheNewStateAtOnce)
{
    // This view is never shown, so any refresh it makes comes from being read.
    EqGraphView hidden;
    hidden.setFont(testFont());
    hidden.resize(700, 320);
    int asked = 0;
    install(hidden, asked);
    GetParam().apply(hidden);
    expectSameDrawing(hidden, shown);
    // The count is taken after all the comparisons, so it also shows that the later readers caused
    // no further sampling.
    EXPECT_EQ(asked, kSamples) << "the first reader paid for every change at once";
    EXPECT_EQ(worstChannelDifference(picture(hidden), picture(shown)), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, EqGraphViewHiddenRefresh, testing::ValuesIn(kHiddenChanges),
                         [](const testing::TestParamInfo<HiddenChanges>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             // GoogleTest takes letters, digits and underscores in these names, so
                             // spaces and commas are removed and "range then bands" becomes
                             // "rangethenbands".
                             name.remove(QLatin1Char(' ')).remove(QLatin1Char(','));
                             return name.toStdString();
                         });

// ---- the view as a widget ----

TEST(EqGraphViewWidget, TheWheelScrollsNothing)
{
    QScrollArea area;
    area.setAttribute(Qt::WA_DontShowOnScreen);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* view = new EqGraphView;
    view->setMinimumHeight(300);
    layout->addWidget(view);
    // The spacing makes the page far taller than the 400 px area, so there is something to scroll.
    // The area takes over the page, and the page owns the view.
    layout->addSpacing(2000);
    page->resize(400, 2400);
    area.setWidget(page);
    area.resize(400, 400);
    area.show();
    // Without any scroll range the final check for zero would hold whatever the view did.
    ASSERT_GT(area.verticalScrollBar()->maximum(), 0);
    const QPointF at(50.0, 50.0);
    QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    // An ignored wheel event passes on to the parent, and there the scroll area would move the
    // page. Accepting it is what keeps the page still.
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
}

TEST(EqGraphViewWidget, AFontChangeLaysTheGridOutAgain)
{
    EqGraphView view;
    layOut(view, 900, 320);
    const double leftBefore = view.plotRect().left();
    const double labelHeightBefore = view.gridRenderState().frequencyLabels.first().rect.height();
    QFont bigger = testFont();
    bigger.setPointSize(14);
    // The column on the left is fitted to the gain labels, so a larger font has to move the plot's
    // edge as well as make the labels taller. Both show that the layout ran again, beyond the font
    // being stored.
    view.setFont(bigger);
    EXPECT_EQ(view.gridRenderState().font, bigger);
    EXPECT_GT(view.plotRect().left(), leftBefore);
    EXPECT_GT(view.gridRenderState().frequencyLabels.first().rect.height(), labelHeightBefore);
}

// The lowest band sits just inside the plot's left edge and a gain at the axis's end on its top:
// their nodes are drawn whole, over the edge, not cut in half by it.
TEST(EqGraphViewWidget, NodesOnThePlotsEdgesAreDrawnWhole)
{
    EqGraphView view;
    eqgallery::setUpDefaultScene(view);
    view.setGainsDb({3.0, 14.0, 0.0, 6.0});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QImage image(view.size(), QImage::Format_ARGB32);
    static_cast<QWidget&>(view).render(&image);
    const QRectF plot = view.plotRect();
    // The part of each node beyond the plot's edge is drawn: its pixels there differ from the
    // view's background (20, 20, 20). The band label's tick above the top node is left out.
    for (const int band : {0, 1}) {
        SCOPED_TRACE(band);
        const QPointF node = view.handles().at(band)->scenePos();
        // A node within 5 px of the edge with a radius of about 6 px must reach over it. If the
        // default scene changed and moved the node inwards, this would say so before the pixel
        // count misleads.
        ASSERT_TRUE(band == 0 ? node.x() - plot.left() < 5.0 : node.y() - plot.top() < 5.0) << "the node is on the edge";
        int drawn = 0;
        for (int y = static_cast<int>(node.y()) - 7; y <= static_cast<int>(node.y()) + 7; ++y) {
            for (int x = static_cast<int>(node.x()) - 7; x <= static_cast<int>(node.x()) + 7; ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                // Looks at pixel centres in a 15 by 15 square and skips those inside the plot or
                // more than 6 px from the node. For the top node it also skips the 2 px on either
                // side of its centre, where the label's tick would be counted as part of the node.
                if (plot.contains(centre) || QLineF(node, centre).length() > 6.0 || (band == 1 && std::abs(centre.x() - node.x()) < 2.0))
                    continue;
                const QColor c = image.pixelColor(x, y);
                // The comparison adds one for a pixel with some channel more than 8 levels from
                // the background, so slight blending at the rim does not count.
                drawn += std::max({std::abs(c.red() - 20), std::abs(c.green() - 20), std::abs(c.blue() - 20)}) > 8;
            }
        }
        EXPECT_GE(drawn, 6);
    }
}

// ---- the reviewed picture ----

// Fonts render a little differently between builds of FreeType; anything more is a change.
constexpr int kChannelTolerance = 40;
// The share of pixels that may exceed the channel tolerance: 0.4 percent, which would be 720
// pixels in a picture of 600 by 300.
constexpr double kMaxDifferingShare = 0.004;

TEST(EqGraphViewGolden, DefaultSceneMatchesItsReviewedPicture)
{
    EqGraphView view;
    // Text and line positions depend on both values, so at another setting the comparison would
    // fail without any change in the drawing.
    if (view.logicalDpiY() != 96 || view.devicePixelRatioF() != 1.0)
        GTEST_SKIP() << "the reviewed picture is at 96 dpi and one device pixel per pixel";
    eqgallery::setUpDefaultScene(view);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QImage actual(view.size(), QImage::Format_ARGB32);
    actual.setDevicePixelRatio(1.0);
    static_cast<QWidget&>(view).render(&actual);

    const QString golden = QStringLiteral(VANTOREL_EQ_GOLDEN_DIR "/eq_graph_default.png");
    // With the variable set, the test writes the picture instead of comparing it. It then reports
    // a skip and not a pass, so such a run is not mistaken for a match.
    if (qEnvironmentVariableIsSet("VANTOREL_REGENERATE_GOLDEN")) {
        ASSERT_TRUE(actual.save(golden));
        GTEST_SKIP() << "wrote " << golden.toStdString() << ": look at it before committing";
    }
    QImage expected(golden);
    ASSERT_FALSE(expected.isNull()) << golden.toStdString();
    // A loaded PNG may have another pixel format. Converting it and comparing sizes first makes
    // sure that the loop reads matching pixels and stays inside both images.
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(expected.size(), actual.size());

    QImage difference(actual.size(), QImage::Format_ARGB32);
    difference.fill(Qt::black);
    qsizetype differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            // The largest difference of the three colour channels decides, so a strong change in
            // one is not averaged away. Alpha is not compared.
            const int d = std::max({std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                                    std::abs(qBlue(a) - qBlue(e))});
            if (d > kChannelTolerance) {
                ++differing;
                // Magenta on black, so single differing pixels are easy to find in the saved
                // image.
                difference.setPixel(x, y, qRgb(255, 0, 255));
            }
        }
    }
    const double share = static_cast<double>(differing) / (actual.width() * actual.height());
    // The two images are written to the temporary directory on a failure alone, so a passing run
    // leaves no files behind.
    if (share > kMaxDifferingShare) {
        const QString dir = QDir::tempPath();
        actual.save(dir + QStringLiteral("/eq_graph_default.actual.png"));
        difference.save(dir + QStringLiteral("/eq_graph_default.difference.png"));
        ADD_FAILURE() << share * 100.0 << "% of the pixels differ; actual and difference are in " << dir.toStdString();
    }
}

} // namespace
