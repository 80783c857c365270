// The EQ graph's response curve and how it catches up with the engine after an edit.

#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Stands in when curveSampleCount_ is below 1, since a curve needs at least one sample.
constexpr int kDefaultCurveSamples = 512;
constexpr int kSyncDeadlineMs = 3000;
// Offsets from the moment of scheduling, dense at first and sparser later. The last must stay
// equal to kSyncDeadlineMs, because the poll at that offset ends the wait of a gains edit.
constexpr std::array kSyncPollsMs{0, 30, 60, 120, 200, 320, 500, 750, 1100, 1600, 2200, 3000};
constexpr double kGainsSyncToleranceDb = 1e-6;
constexpr double kTopologyMovedDb = 0.05;
constexpr double kTopologySyncToleranceDb = 0.25;

bool sameCount(const QList<double>& a, const QList<double>& b)
{
    return a.size() == b.size();
}

// Reads b at each index of a, so callers compare the counts first. Two empty lists pass.
bool allWithin(const QList<double>& a, const QList<double>& b, double tolerance)
{
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Written as a negated test so that a NaN difference fails instead of passing.
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            return false;
    }
    return true;
}

} // namespace

// Samples the curve from responseProvider_, or from an engine configured here when a preview has a
// nonzero source or there is no provider. With neither preview nor provider, the values held are
// only drawn again, on the current plot.
void EqGraphView::rebuildResponseCurve()
{
    double top = fMaxHz_;
    if (previewTiming_)
        top = std::min(previewTiming_->cutFrequencyHz, fMaxHz_);
    // A preview cut below the axis leaves nothing to draw, so the samples go too and later size
    // checks see an empty curve.
    if (top < fMinHz_) {
        curveFrequenciesHz_.clear();
        curveResponseDb_.clear();
        updateCurvePath(curveResponseDb_);
        return;
    }

    std::optional<fp::EqEngine> engine;
    if (previewTiming_) {
        if (previewTiming_->source != 0 || !responseProvider_) {
            engine.emplace();
            if (!configureEngine(*engine)) {
                curveFrequenciesHz_.clear();
                curveResponseDb_.clear();
                updateCurvePath(curveResponseDb_);
                return;
            }
        }
    } else if (!responseProvider_) {
        updateCurvePath(curveResponseDb_);
        return;
    }

    if (curveSampleCount_ < 1)
        curveSampleCount_ = kDefaultCurveSamples;
    int n = curveSampleCount_;
    const double lowest = lowestDrawnFrequency();
    // When the lowest drawn frequency lies at or above the top, the curve shrinks to a single
    // point at the top.
    const double start = lowest <= top ? lowest : top;
    if (start == top)
        n = 1;
    curveFrequenciesHz_.resize(n);
    curveResponseDb_.resize(n);
    for (int i = 0; i < n; ++i) {
        // A single sample skips the division by n - 1, which would be zero. With 512 samples, i =
        // 511 gives the fraction 1, and the min keeps rounding from carrying that sample past the
        // top.
        const double hz = n == 1 ? start : std::min(top, frequencyAtFraction(static_cast<double>(i) / (n - 1), start, top));
        curveFrequenciesHz_[i] = hz;
        curveResponseDb_[i] = engine ? engine->responseDb(hz) : responseProvider_(hz);
    }
    updateCurvePath(curveResponseDb_);
}

// Pairs values with curveFrequenciesHz_ by index. A list of another length, such as the empty one
// refreshResponsePath passes, clears the drawn curve rather than drawing it against the wrong
// frequencies.
void EqGraphView::updateCurvePath(const QList<double>& values)
{
    QPainterPath path;
    if (!curveFrequenciesHz_.isEmpty() && values.size() == curveFrequenciesHz_.size()) {
        const QRectF plot = plotRect();
        path.moveTo(frequencyToX(curveFrequenciesHz_[0], plot), gainToY(values[0]));
        for (qsizetype i = 1; i < values.size(); ++i)
            path.lineTo(frequencyToX(curveFrequenciesHz_[i], plot), gainToY(values[i]));
    }
    curveItem_->setPath(path);
    for (QGraphicsPathItem* edge : curveEdgeItems_)
        edge->setPath(path);
}

QPainterPath EqGraphView::responseCurvePath() const
{
    settleOwedRefresh();
    return curveItem_->path();
}

// The drag preview wins only once the handle has moved; until then the response held stays drawn.
// Whichever list is used must match the current frequencies in length.
void EqGraphView::refreshResponsePath()
{
    const qsizetype n = curveFrequenciesHz_.size();
    if (curveMode_ == CurveMode::Dragging && drag_.moved && dragPreviewDb_.size() == n)
        updateCurvePath(dragPreviewDb_);
    else if (curveResponseDb_.size() == n)
        updateCurvePath(curveResponseDb_);
    else
        updateCurvePath({});
}

// Leaves queued polls running: only a new editGeneration_ makes those stale.
void EqGraphView::clearEngineSync()
{
    engineSyncPending_ = false;
    syncBaseline_.clear();
    syncDeadlineArmed_ = false;
}

// True means curveResponseDb_ now holds a settled curve, either rebuilt because there was nothing
// to wait for or taken from the engine. False leaves the sync pending and the curve as it was.
bool EqGraphView::checkEngineSync()
{
    // The check compares at the curve's frequencies: those of the range and layout as they are.
    settleOwedRefresh();
    if (!engineSyncPending_ || curveFrequenciesHz_.isEmpty() || !sameCount(curveResponseDb_, curveFrequenciesHz_)
        || !responseProvider_) {
        clearEngineSync();
        rebuildResponseCurve();
        return true;
    }
    QList<double> fresh;
    fresh.reserve(curveFrequenciesHz_.size());
    for (const double hz : std::as_const(curveFrequenciesHz_)) {
        // One non-finite answer rejects the whole reading, so a partly valid curve never replaces
        // the preview.
        const double db = responseProvider_(hz);
        if (!std::isfinite(db))
            return false;
        fresh.append(db);
    }
    bool accept = false;
    // An armed deadline marks a gains edit: the preview should match the engine almost exactly,
    // and once the time is up the engine's answer is taken as it is.
    if (syncDeadlineArmed_) {
        accept = syncDeadline_.hasExpired()
                 || (sameCount(fresh, curveResponseDb_) && allWithin(fresh, curveResponseDb_, kGainsSyncToleranceDb));
    } else {
        // A topology edit has no deadline. It is accepted once a sample has left the baseline by
        // more than 0.05 dB, say from 3.00 to 3.06, or once all samples lie within 0.25 dB of the
        // preview. An empty baseline leaves only the second way.
        const bool engineMoved = sameCount(syncBaseline_, fresh) && !allWithin(fresh, syncBaseline_, kTopologyMovedDb);
        accept = engineMoved
                 || (sameCount(fresh, curveResponseDb_) && allWithin(fresh, curveResponseDb_, kTopologySyncToleranceDb));
    }
    if (!accept)
        return false;
    curveResponseDb_ = std::move(fresh);
    clearEngineSync();
    return true;
}

void EqGraphView::scheduleSyncPolls()
{
    // Raising the generation turns the polls of earlier edits into no-ops, and this happens even
    // without a provider.
    const int generation = ++editGeneration_;
    if (!responseProvider_)
        return;
    for (const int ms : kSyncPollsMs) {
        const bool last = ms == kSyncPollsMs.back();
        // With the view as context object, timers still waiting when it is destroyed do not fire.
        QTimer::singleShot(ms, this, [this, generation, last] { runSyncPoll(generation, last); });
    }
}

void EqGraphView::runSyncPoll(int generation, bool last)
{
    if (generation != editGeneration_)
        return;
    // Qt may fire a coarse timer slightly early, so the last poll expires the deadline itself
    // rather than trust the clock. No further poll would follow.
    if (last && syncDeadlineArmed_)
        syncDeadline_ = QDeadlineTimer(0);
    pollEngineSync();
}

void EqGraphView::pollEngineSync()
{
    // The drag test comes before checkEngineSync, which may replace the very curve the gesture is
    // working on.
    if (curveMode_ == CurveMode::Dragging || !responseProvider_ || !checkEngineSync())
        return;
    overlayRefreshPending_ = false;
    rebuildDiffFills();
    refreshResponsePath();
    rebuildEnergyOverlay();
    viewport()->update();
}

// Redraws from the engine's answer, or notes in overlayRefreshPending_ that a redraw is owed when
// a drag is running or the engine has not caught up. The end of a gesture or a successful poll
// pays that debt.
void EqGraphView::refreshLiveOverlay()
{
    if (curveMode_ == CurveMode::Dragging || !checkEngineSync()) {
        overlayRefreshPending_ = true;
        return;
    }
    overlayRefreshPending_ = false;
    drag_.centerMoved = false;
    dragPreviewDb_.clear();
    curveMode_ = CurveMode::Normal;
    settleTimer_->stop();
    startPreFade();
    rebuildDiffFills();
    refreshResponsePath();
    rebuildEnergyOverlay();
    viewport()->update();
}

void EqGraphView::finishGainEdit()
{
    // A commit below may bring a new layout at once; that must not abandon this gesture.
    const QScopedValueRollback ending(gestureEnding_, true);
    settleOwedRefresh();
    if (drag_.moved)
        finishMovedEdit();
    else
        finishUnmovedEdit();
}

// Drops the gesture without restoring its bands. While finishGainEdit runs, gestureEnding_ turns
// this into a no-op.
void EqGraphView::abandonHandleDrag()
{
    if (!editInProgress() || gestureEnding_)
        return;
    // The grabbed handle is about to be replaced: the button's release then reaches no handle,
    // and the gesture, made on a layout that is gone, commits nothing.
    if (QGraphicsItem* grabber = scene_->mouseGrabberItem())
        grabber->ungrabMouse();
    // Polls queued before the gesture belong to the old layout and must not touch the new curve.
    ++editGeneration_;
    leaveDragCurve();
    restPreCurvePen(false);
    preCurveShown_ = false;
    clearPreCurve();
    rebuildDiffFills({});
    drag_ = {};
}

void EqGraphView::cancelHandleDrag()
{
    if (!editInProgress() || gestureEnding_)
        return;
    if (QGraphicsItem* grabber = scene_->mouseGrabberItem())
        grabber->ungrabMouse();
    // The bands as the gesture found them: the engine runs those, and a later commit of anything
    // would otherwise carry this gesture's uncommitted moves along.
    if (drag_.gainsDb && drag_.gainsDb->size() == gainsDb_.size())
        gainsDb_ = *drag_.gainsDb;
    if (drag_.centersHz && drag_.centersHz->size() == centersHz_.size())
        centersHz_ = *drag_.centersHz;
    for (qsizetype i = 0; i < std::min(handles_.size(), gainsDb_.size()); ++i)
        handles_[i]->setGainDb(gainsDb_[i]);
    // With the bands restored, the gesture counts as unmoved, so finishUnmovedEdit puts the curve
    // back and nothing is committed.
    drag_.moved = false;
    finishUnmovedEdit();
    syncHandles(false);
}

void EqGraphView::leaveDragCurve()
{
    // Read before the mode is reset, as the band labels are rebuilt only after a real drag.
    const bool wasDragging = curveMode_ == CurveMode::Dragging;
    dragPreviewDb_.clear();
    curveMode_ = CurveMode::Normal;
    statusNote_.clear();
    updateGridRenderState();
    if (wasDragging)
        rebuildBandLabels();
}

void EqGraphView::finishUnmovedEdit()
{
    leaveDragCurve();
    // Frequencies and response return as a pair from the press; one without the other would draw
    // values at the wrong places.
    if (drag_.frequenciesHz && drag_.responseDb && sameCount(*drag_.frequenciesHz, *drag_.responseDb)) {
        curveFrequenciesHz_ = *drag_.frequenciesHz;
        curveResponseDb_ = *drag_.responseDb;
    }
    updateCurvePath(curveResponseDb_);
    // Nothing changed, so the reference captured at the press has nothing to show; kept, it
    // would stay on screen once some later change moved the curve away from it.
    preCurveShown_ = false;
    clearPreCurve();
    rebuildDiffFills();
    restPreCurvePen(false);
    // Cleared before the refresh below, which should no longer see a gesture in progress.
    drag_ = {};
    if (overlayRefreshPending_ || engineSyncPending_) {
        refreshLiveOverlay();
        // A sync begun by an earlier edit may still be open, so it gets a fresh round of polls.
        if (engineSyncPending_)
            scheduleSyncPolls();
    }
}

void EqGraphView::finishMovedEdit()
{
    const bool topologyEdit = drag_.centerMoved;
    // A handle dragged out and back to its old gain leaves the gains equal to the snapshot: they
    // are committed, but no engine change is awaited.
    const bool changed = topologyEdit || !drag_.gainsDb || *drag_.gainsDb != gainsDb_;
    // The commit can re-enter the view and bring a new layout or edit. These copies, taken before
    // it, show whether the preview still belongs to the current curve.
    const uint64_t topologyBefore = topologyGeneration_;
    const int editBefore = editGeneration_;
    const QList<double> frequencies = curveFrequenciesHz_;

    if (topologyEdit) {
        ++topologyCommitCount_;
        emitTopologyChanged(drag_.snapshot.value_or(QVariantMap()));
    } else {
        commitGains();
    }

    if (changed) {
        clearEngineSync();
        const bool sameGrid = topologyGeneration_ == topologyBefore && editGeneration_ == editBefore
                              && sameCount(dragPreviewDb_, curveFrequenciesHz_) && frequencies == curveFrequenciesHz_;
        // A preview with a nonzero source is drawn from a local engine, so the provider's answers
        // could not confirm it.
        const bool canPoll = responseProvider_ && !(previewTiming_ && previewTiming_->source != 0);
        if (sameGrid && canPoll) {
            engineSyncPending_ = true;
            if (!topologyEdit) {
                syncDeadline_ = QDeadlineTimer(kSyncDeadlineMs);
                syncDeadlineArmed_ = true;
            } else {
                // The answers right after the commit become the baseline against which later polls
                // look for movement.
                for (const double hz : std::as_const(curveFrequenciesHz_)) {
                    const double db = responseProvider_(hz);
                    if (!std::isfinite(db)) {
                        syncBaseline_.clear();
                        break;
                    }
                    syncBaseline_.append(db);
                }
            }
        }
        if (sameGrid) {
            // The preview becomes the curve until the engine confirms it. This must come before
            // leaveDragCurve, which clears dragPreviewDb_.
            std::swap(curveResponseDb_, dragPreviewDb_);
            updateCurvePath(curveResponseDb_);
        }
    }

    leaveDragCurve();

    if (topologyEdit || engineSyncPending_) {
        scheduleSyncPolls();
        // The engine may already have caught up, in which case the overlays are rebuilt now
        // instead of at the first poll.
        if (!overlayRefreshPending_ && curveMode_ != CurveMode::Dragging && responseProvider_ && checkEngineSync()) {
            overlayRefreshPending_ = false;
            rebuildDiffFills();
            refreshResponsePath();
            rebuildEnergyOverlay();
            viewport()->update();
        }
    }
    restPreCurvePen(true);
    settleEditOverlays();
    drag_ = {};
    if (overlayRefreshPending_)
        refreshLiveOverlay();
}

// Commits zero gains and rebuilds the curve at once, with no preview to confirm.
void EqGraphView::resetAllGains()
{
    if (gainsDb_.isEmpty())
        return;
    cancelPreFade(true);
    setGainsDb(QList<double>(gainsDb_.size(), 0.0));
    commitGains();
    // Raised after the commit, so that polls scheduled up to this point, including during it, are
    // ignored.
    ++editGeneration_;
    clearEngineSync();
    cancelPreFade(true);
    curveMode_ = CurveMode::Normal;
    drag_.centerMoved = false;
    overlayRefreshPending_ = false;
    dragPreviewDb_.clear();
    rebuildResponseCurve();
    rebuildPrePath();
    updateCurvePath(curveResponseDb_);
    rebuildDiffFills();
    rebuildEnergyOverlay();
    viewport()->update();
}
