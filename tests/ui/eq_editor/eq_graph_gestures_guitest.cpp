/*
 * Plays mouse gestures on a graph view and checks what each one leaves behind: the mode, gains,
 * centres, curve, overlays and signals. Presses, moves and releases are built as events and sent
 * to the viewport, so they take the view's own path from hit test to commit. Gain edits come back
 * through gainsCommitted and are gathered per test, while centre edits are counted on
 * topologyChanged. Time-dependent steps, such as the Shift rate and the fade, read a clock that
 * stands still until a test advances it.
 */
#include "eq_graph_gallery/eq_graph_scene.h"
#include "eq_graph_test_access.h"
#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Access = EqGraphViewTestAccess;

// The start-up scene, shown, with the committed gains and centres of every gesture recorded.
class EqGraphGestures : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tests count on this scene: four bands at 3, -2, 0 and 6 dB on a gain axis from -12
        // to 14 dB. A change to it breaks the literal gains below.
        eqgallery::setUpDefaultScene(view);
        // Has to be set before show(): the widget then counts as shown and is laid out, but no
        // window appears on the screen.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        // The lambda reads the member at each call, so adding to clockMs moves the view's time at
        // once.
        Access::setClockMs(view, [this] { return clockMs; });
        // Connected after the scene is set up, so that set-up leaves nothing in the record. Each
        // entry holds the gains of all bands, not just the one dragged.
        QObject::connect(&view, &EqGraphView::gainsCommitted, &view,
                         [this](const std::vector<double>&, const std::vector<double>& gains) { committed.push_back(gains); });
    }

    // In viewport coordinates rounded to whole pixels, so a press here can be up to half a pixel
    // off the node's centre in x and y.
    QPoint nodeAt(int band) const { return view.mapFromScene(view.handles().at(band)->scenePos()); }

    // Mouse events straight to the viewport: QTest's moves carry neither buttons nor modifiers.
    void send(QEvent::Type type, QPointF pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Qt's convention: a move names no button of its own but reports the left one as held,
        // while a release names the left button and no longer counts it among those held. Without
        // the held button a move would read as hovering.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget* viewport = view.viewport();
        QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, held, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    void press(QPointF pos) { send(QEvent::MouseButtonPress, pos); }
    void move(QPointF pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { send(QEvent::MouseMove, pos, modifiers); }
    void release(QPointF pos) { send(QEvent::MouseButtonRelease, pos); }
    void drag(int band, QPointF to)
    {
        // Looked up at the time of the drag, so a second drag of the same band starts from where
        // the first one left it.
        const QPointF from = nodeAt(band);
        press(from);
        move(to);
        release(to);
    }

    EqGraphView view;
    int64_t clockMs = 1000;
    std::vector<std::vector<double>> committed;
};

TEST_F(EqGraphGestures, APressWithoutMovementCommitsNothingAndRestoresTheCurve)
{
    const QList<double> curve = view.curveResponseDb();
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    const QPointF at = nodeAt(1);
    press(at);
    // The press alone enters the drag mode and puts the hint in the status text, before any move.
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Dragging);
    EXPECT_TRUE(view.gridRenderState().statusText.contains(QStringLiteral("Shift → 0.1dB · Double-Click → Reset 0 dB")));
    // A shift of 0.3 px counts as no movement: gains and curve must come back exactly equal, not
    // merely close.
    move(at + QPointF(0.3, 0.3));
    release(at + QPointF(0.3, 0.3));
    EXPECT_TRUE(committed.empty());
    EXPECT_EQ(topology.count(), 0);
    EXPECT_EQ(view.curveResponseDb(), curve);
    EXPECT_EQ(view.gainsDb(), (QList<double>{3.0, -2.0, 0.0, 6.0}));
    EXPECT_FALSE(view.gridRenderState().statusText.contains(QStringLiteral("Shift")));
    // Nothing changed, so no reference is left behind to show once something else moves the curve.
    EXPECT_TRUE(view.preFrequenciesHz().isEmpty());
    // Band 0 goes from 3 to -6 dB, which moves the curve. A reference kept from the press would
    // now show up as a path.
    view.setGainsDb({-6.0, -2.0, 0.0, 6.0});
    EXPECT_TRUE(Access::preCurve(view)->path().isEmpty());
}

// An automatic profile switch can apply a layout while a handle is held: the gesture ends there
// without a commit, and the curve is the new layout's, not the one the drag predicted.
TEST_F(EqGraphGestures, ALayoutAppliedMidDragEndsTheGestureWithoutACommit)
{
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    const QPointF from = nodeAt(3);
    press(from);
    move(from + QPointF(0.0, 40.0));
    ASSERT_EQ(view.curveMode(), EqGraphView::CurveMode::Dragging);
    const QList<double> next{1.0, 3.0, 9.0, 20.0, 40.0};
    // Round brackets give five copies of -3.0; braces would make a list of two numbers.
    const QList<double> nextGains(next.size(), -3.0);
    // Five bands replace four while band 3 is held, so index 3 is still valid afterwards but
    // stands for a different band.
    view.setBands(next, nextGains);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    EXPECT_FALSE(view.gridRenderState().statusText.contains(QStringLiteral("Shift")));
    // A grab left in the scene would send later mouse events to the old gesture.
    EXPECT_EQ(view.scene()->mouseGrabberItem(), nullptr);
    EXPECT_TRUE(Access::preCurve(view)->path().isEmpty());
    // The user's button comes up only now, after the gesture has ended, and this late release must
    // not commit either.
    release(from + QPointF(0.0, 40.0));
    EXPECT_TRUE(committed.empty());
    EXPECT_EQ(topology.count(), 1) << "the applied layout's own";
    EXPECT_EQ(view.gainsDb(), nextGains);

    fp::EqEngine engine;
    // A separate engine set up from the view gives the expected response. Every 37th point of the
    // curve is compared with it.
    ASSERT_TRUE(view.configureEngine(engine));
    ASSERT_FALSE(view.curveFrequenciesHz().isEmpty());
    ASSERT_EQ(view.curveResponseDb().size(), view.curveFrequenciesHz().size());
    for (qsizetype i = 0; i < view.curveFrequenciesHz().size(); i += 37)
        EXPECT_NEAR(view.curveResponseDb()[i], engine.responseDb(view.curveFrequenciesHz()[i]), 1e-9);

    // The new handles take the next gesture.
    drag(1, nodeAt(1) + QPointF(0.0, 30.0));
    // The only commit is this drag's. Moving 30 px down lowers band 1 from the -3 dB of the new
    // layout.
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_LT(committed.back()[1], -3.0);
}

TEST_F(EqGraphGestures, DragsPastThePlotStopAtTheAxisEnds)
{
    const QRectF plot = view.plotRect();
    const QList<double> centers = view.centersHz();
    struct Case
    {
        int band;
        double y;
        double gainDb;
    };
    // Each drag ends 60 px beyond the plot, the first above and the second below, and 70 px to the
    // side. Exact equality is asked for because the gain is clamped to the axis end, not read from
    // a rounded pixel.
    for (const Case& c : {Case{1, plot.top() - 60.0, 14.0}, Case{2, plot.bottom() + 60.0, -12.0}}) {
        drag(c.band, QPointF(nodeAt(c.band).x() + 70.0, view.mapFromScene(QPointF(0.0, c.y)).y()));
        ASSERT_FALSE(committed.empty());
        EXPECT_DOUBLE_EQ(committed.back()[c.band], c.gainDb);
        EXPECT_DOUBLE_EQ(view.gainsDb()[c.band], c.gainDb);
        EXPECT_DOUBLE_EQ(view.handles()[c.band]->gainDb(), c.gainDb);
    }
    // Outside Customize Bands a sideways drag leaves every centre where it was.
    EXPECT_EQ(view.centersHz(), centers);
    // One commit for each of the two drags.
    EXPECT_EQ(committed.size(), 2u);
}

TEST_F(EqGraphGestures, CentreDragsStayClearOfNeighboursAndCommitAsALayout)
{
    view.setEditBandsEnabled(true);
    QSignalSpy topology(&view, &EqGraphView::topologyChanged);
    const QList<double> before = view.centersHz();
    const QRectF plot = view.plotRect();

    // Band 1 pushed far into band 0, held: its label is placed first.
    press(nodeAt(1));
    move(view.mapFromScene(QPointF(plot.left() - 100.0, plot.center().y())));
    // The pointer is 100 px left of the plot, yet the centre stops 0.1 Hz above band 0, the least
    // gap between neighbours.
    EXPECT_NEAR(view.centersHz()[1], before[0] + 0.1, 1e-9);
    ASSERT_FALSE(view.gridRenderState().bandLabels.isEmpty());
    EXPECT_NEAR(view.gridRenderState().bandLabels.first().anchorX, view.frequencyToX(view.centersHz()[1]), 1e-6);
    release(view.mapFromScene(QPointF(plot.left() - 100.0, plot.center().y())));

    // A centre drag is reported once, as a topology change whose fourth argument lists the changed
    // keys. It does not go through gainsCommitted, even though the pointer moved vertically too.
    EXPECT_TRUE(committed.empty());
    ASSERT_EQ(topology.count(), 1);
    EXPECT_TRUE(topology.first().at(3).toStringList().contains(QStringLiteral("eqCentersHz")));

    // The top band dragged past the plot's right edge takes the top of the range.
    drag(3, view.mapFromScene(QPointF(plot.right() + 100.0, plot.center().y())));
    EXPECT_NEAR(view.centersHz()[3], view.fMaxHz(), 1e-6);
    // The check above allows a small error on both sides; this one rules out any overshoot of the
    // range.
    EXPECT_LE(view.centersHz()[3], view.fMaxHz());
}

TEST_F(EqGraphGestures, TheCentreClampKeepsNeighboursApartAndASqueezedBandInPlace)
{
    // Bands 1 and 2 are only 0.05 Hz apart, less than the 0.1 Hz gap. Band 1 would have to be at
    // least 1.0 + 0.1 = 1.1 and at most 1.15 - 0.1 = 1.05, so no position satisfies both.
    Access::setCentersHz(view, {1.0, 1.1, 1.15, 20.0});
    struct Case
    {
        int index;
        double hz;
        double expected;
    };
    const double fMin = view.fMinHz();
    const double fMax = view.fMaxHz();
    for (const Case& c : {
             Case{0, 0.0, fMin},      // the bottom of the range
             Case{0, 5.0, 1.0},       // 0.1 Hz short of band 1 at 1.1
             Case{1, 1.12, 1.1},      // squeezed between 1.0 and 1.15: kept
             Case{3, 500.0, fMax},    // the top of the range
             Case{3, 1.0, 1.25},      // 0.1 Hz above band 2
             Case{9, 500.0, fMax},    // no such band: the range only
         }) {
        EXPECT_NEAR(view.clampedDragCenterHz(c.index, c.hz), c.expected, 1e-9) << c.index << " " << c.hz;
    }
}

TEST_F(EqGraphGestures, ShiftFollowsAtMostSixDbPerSecondAndIgnoresTinySteps)
{
    const double start = view.gainsDb()[2];
    const QPointF node = nodeAt(2);
    // The pointer asks for 10 dB more at once, and the gain may only follow at the allowed rate.
    const QPointF tenDbUp = view.mapFromScene(QPointF(node.x(), view.gainToY(start + 10.0)));
    press(node);
    clockMs += 100;
    move(tenDbUp, Qt::ShiftModifier);
    // 100 ms at 6 dB per second allows 0.6 dB.
    EXPECT_NEAR(view.gainsDb()[2] - start, 0.6, 1e-9);
    // No time has passed: the step is below what a move may change.
    move(tenDbUp, Qt::ShiftModifier);
    EXPECT_NEAR(view.gainsDb()[2] - start, 0.6, 1e-9);
    clockMs += 1000;
    move(tenDbUp, Qt::ShiftModifier);
    // Another 1000 ms adds 6 dB to the 0.6, still short of the 10 dB the pointer asks for.
    EXPECT_NEAR(view.gainsDb()[2] - start, 6.6, 1e-9);
    release(tenDbUp);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_NEAR(committed.back()[2], start + 6.6, 1e-9);
}

TEST_F(EqGraphGestures, ADoubleClickResetsTheBandToZeroAndCommitsOnce)
{
    view.setGainsDb({3.0, 5.0, 0.0, 6.0});
    // With gains shown as factors, the hint speaks of a fine step and 1x instead of 0.1dB and 0
    // dB.
    view.setGainDisplayInDb(false);
    const QPointF at = nodeAt(1);
    press(at);
    EXPECT_TRUE(view.gridRenderState().statusText.contains(QStringLiteral("Shift → fine step · Double-Click → Reset 1x")));
    release(at);
    // Qt sends a double click as press, release, double click, release: the double-click event
    // stands in for the second press. The first pair moves nothing and so commits nothing, which
    // leaves the reset as the single commit.
    send(QEvent::MouseButtonDblClick, at);
    release(at);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed.back(), (std::vector<double>{3.0, 0.0, 0.0, 6.0}));
    EXPECT_DOUBLE_EQ(view.handles()[1]->gainDb(), 0.0);
    EXPECT_NEAR(view.handles()[1]->scenePos().y(), view.gainToY(0.0), 1e-9);
}

TEST_F(EqGraphGestures, APressGrabsANodeWithinItsHitRectangleOnly)
{
    // The lowest band: nothing else lies to its right within 41 px.
    const QPointF node = view.handles()[0]->scenePos();
    // The second press lands 41 px to the right of node 0. With band 1 more than 81 px away, that
    // point is still over 40 px from node 1, so it cannot grab that one instead.
    ASSERT_GT(view.handles()[1]->scenePos().x() - node.x(), 41.0 + 40.0);
    // Just inside the rectangle, far above the node itself. The offsets 39 and 41 leave a pixel on
    // each side of 40, enough to absorb the rounding to whole pixels.
    press(view.mapFromScene(node + QPointF(39.0, -83.0)));
    EXPECT_EQ(view.scene()->mouseGrabberItem(), view.handles()[0]);
    release(view.mapFromScene(node + QPointF(39.0, -83.0)));

    press(view.mapFromScene(node + QPointF(41.0, 0.0)));
    EXPECT_EQ(view.scene()->mouseGrabberItem(), nullptr);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    release(view.mapFromScene(node + QPointF(41.0, 0.0)));
}

TEST_F(EqGraphGestures, ADragPreviewsThePrivateEnginesCurve)
{
    const QPointF node = nodeAt(3);
    press(node);
    move(view.mapFromScene(QPointF(node.x(), view.gainToY(-6.0))));
    ASSERT_EQ(view.dragPreviewDb().size(), view.curveFrequenciesHz().size());
    // Loose because the pointer's target is rounded to a whole pixel, which shifts the gain
    // slightly.
    EXPECT_NEAR(view.gainsDb()[3], -6.0, 0.1);
    fp::EqEngine engine;
    // Set up while the handle is still held, so the engine gets the gains of the drag in progress
    // and the preview has to match it.
    ASSERT_TRUE(view.configureEngine(engine));
    const QList<double>& hz = view.curveFrequenciesHz();
    for (qsizetype i = 0; i < hz.size(); i += 37)
        EXPECT_DOUBLE_EQ(view.dragPreviewDb()[i], engine.responseDb(hz[i]));
    release(view.mapFromScene(QPointF(node.x(), view.gainToY(-6.0))));
}

// ---- edit overlays ----

TEST_F(EqGraphGestures, FillsRunBetweenTheCurvesAndMeetAtTheCrossings)
{
    // On a linear axis the halfway point in Hz is also halfway in x, so a crossing found along a
    // straight segment lies at the plain midpoint.
    view.setLogFrequencyAxis(false);
    const QList<double> hz{5.0, 10.0, 15.0, 20.0, 25.0};
    Access::setPreCurve(view, hz, QList<double>(5, 0.0));
    view.setResponseCurveFrequencies(hz);
    // Against a flat 0 dB reference the curve rises from -1 to 1 between 5 and 10 Hz, crossing at
    // 7.5, and falls back between 15 and 20 Hz, crossing at 17.5. That gives one raised area, from
    // 7.5 to 17.5 Hz, and two lowered ones, from 5 to 7.5 and from 17.5 to 25 Hz.
    view.rebuildDiffFills({-1.0, 1.0, 1.0, -1.0, -1.0});

    const QList<QPolygonF> raised = Access::raiseFill(view)->path().toSubpathPolygons();
    const QList<QPolygonF> lowered = Access::lowerFill(view)->path().toSubpathPolygons();
    ASSERT_EQ(raised.size(), 1);
    ASSERT_EQ(lowered.size(), 2);
    const QRectF plot = view.plotRect();
    const double firstCrossing = view.frequencyToX(7.5, plot);
    const double secondCrossing = view.frequencyToX(17.5, plot);
    EXPECT_NEAR(raised[0].boundingRect().left(), firstCrossing, 1e-6);
    EXPECT_NEAR(raised[0].boundingRect().right(), secondCrossing, 1e-6);
    EXPECT_NEAR(lowered[0].boundingRect().left(), view.frequencyToX(5.0, plot), 1e-6);
    EXPECT_NEAR(lowered[0].boundingRect().right(), firstCrossing, 1e-6);
    EXPECT_NEAR(lowered[1].boundingRect().left(), secondCrossing, 1e-6);
    // Scene y grows downwards, so the higher gain is the top of the rectangle.
    EXPECT_NEAR(raised[0].boundingRect().top(), view.gainToY(1.0), 1e-6);
    EXPECT_NEAR(raised[0].boundingRect().bottom(), view.gainToY(0.0), 1e-6);

    // A curve equal to its reference must empty both fills, not leave the previous ones standing.
    view.rebuildDiffFills(QList<double>(5, 0.0));
    EXPECT_TRUE(Access::raiseFill(view)->path().isEmpty());
    EXPECT_TRUE(Access::lowerFill(view)->path().isEmpty());
}

TEST_F(EqGraphGestures, OverlaysHoldAfterAReleaseThenFadeFromAThirdToNothingInASecond)
{
    const QPointF node = nodeAt(3);
    const QPointF lower = view.mapFromScene(QPointF(node.x(), view.gainToY(-3.0)));
    press(node);
    move(lower);
    EXPECT_FALSE(Access::lowerFill(view)->path().isEmpty());
    EXPECT_FALSE(Access::preCurve(view)->path().isEmpty());
    release(lower);

    // The release does not start the fade: the overlays stay at full opacity while the 120 ms
    // timer runs.
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Settling);
    EXPECT_TRUE(Access::settleTimer(view)->isActive());
    EXPECT_EQ(Access::settleTimer(view)->interval(), 120);
    EXPECT_DOUBLE_EQ(Access::preCurve(view)->opacity(), 1.0);

    // Called directly, so the test does not wait for the timer. The opacity drops at once from 1
    // to 0.3, where the fade begins.
    Access::settle(view);
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Fading);
    EXPECT_DOUBLE_EQ(Access::preCurve(view)->opacity(), 0.3);
    // Each fade has its own number, and a step carries the number of the fade it was made for.
    const int generation = view.fadeGeneration();
    clockMs += 500;
    view.stepPreFade(generation);
    // Halfway through, the opacity is 0.245, not the 0.15 of a straight line from 0.3 to 0: the
    // fade starts slowly and speeds up. The glow follows with a lower value of its own.
    EXPECT_NEAR(Access::preCurve(view)->opacity(), 0.245, 5e-4);
    EXPECT_NEAR(Access::raiseFill(view)->opacity(), 0.245, 5e-4);
    EXPECT_NEAR(Access::glow(view)->opacity(), 0.159, 5e-4);

    // An engine report in sync starts the fade again at full fade strength.
    view.refreshLiveOverlay();
    EXPECT_DOUBLE_EQ(Access::preCurve(view)->opacity(), 0.3);
    view.stepPreFade(generation);
    EXPECT_DOUBLE_EQ(Access::preCurve(view)->opacity(), 0.3) << "a step of the replaced fade";

    // The second counts from the restart, not from the first fade. At its end the reference curve
    // is dropped, not just made transparent.
    clockMs += 1000;
    view.stepPreFade(view.fadeGeneration());
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Normal);
    EXPECT_TRUE(view.preFrequenciesHz().isEmpty());
    EXPECT_TRUE(Access::preCurve(view)->path().isEmpty());
    EXPECT_FALSE(Access::glow(view)->isVisible());
}

TEST_F(EqGraphGestures, ANewDragDuringTheFadeRestoresTheColoursAndTakesTheCurveAsItIsNow)
{
    const QPointF node = nodeAt(3);
    const QPointF lower = view.mapFromScene(QPointF(node.x(), view.gainToY(-3.0)));
    drag(3, lower);
    Access::settle(view);
    ASSERT_EQ(view.curveMode(), EqGraphView::CurveMode::Fading);
    const int fading = view.fadeGeneration();

    press(nodeAt(3));
    EXPECT_EQ(view.curveMode(), EqGraphView::CurveMode::Dragging);
    // A new number makes any step still pending from the old fade stale, so it cannot dim the
    // overlays of the new drag.
    EXPECT_NE(view.fadeGeneration(), fading);
    for (QGraphicsPathItem* item : {Access::preCurve(view), Access::raiseFill(view), Access::lowerFill(view)})
        EXPECT_DOUBLE_EQ(item->opacity(), 1.0);
    // The reference is the curve with band 3 already lowered by the first drag, not the one from
    // before it.
    EXPECT_EQ(view.preResponseDb(), view.curveResponseDb());
    release(nodeAt(3));
}

} // namespace
