// The band handles under the hand: press, drag (fine with Shift), release and double-click, and
// the view's side of a gesture, which previews every move on a private engine.

#include "runtime/core/eq_limits.h"
#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsPathItem>
#include <QGraphicsSceneMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Turns left-button gestures on a band's node into gain and centre edits and redraws the curve as
// they happen. A press has the view copy its state and enter dragging mode. Each move then maps
// the pointer to a gain and a frequency for applyHandleDrag, which stores an accepted centre and
// leaves the gain and the preview curve to setBandGainLive. A release or a double-click ends in
// finishGainEdit. beginHandleDrag has to come before the first edit, because the edits overwrite
// the lists it copies.
constexpr double kDeadZonePx = 0.5;
constexpr double kFineRateDbPerS = 6.0;
constexpr double kFineMinStepDb = 0.0015;
// Lifts the earlier curve for the drag, still below the handles at 2.0.
constexpr double kDraggingPreZ = 1.12;

} // namespace

// ---- handle pointer events ----

void EqGraphView::HandleItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Only the left button drags. A right press opens the context menu at once, whose popup then
    // takes the release: a gesture begun here would never end.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragClockMs_ = view_ != nullptr ? view_->nowMs() : 0;
    pressPos_ = event->scenePos();
    // Once set, the flag holds until the next press, so a drag can return to its starting point
    // and still edit.
    leftDeadZone_ = false;
    if (view_ != nullptr)
        view_->beginHandleDrag();
    event->accept();
}

void EqGraphView::HandleItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    event->accept();
    if (view_ == nullptr)
        return;
    const QPointF pos = event->scenePos();
    if (!leftDeadZone_ && std::hypot(pos.x() - pressPos_.x(), pos.y() - pressPos_.y()) < kDeadZonePx)
        return;
    leftDeadZone_ = true;
    EqGraphView& view = *view_;
    const QRectF plot = view.plotRect();
    const double y = std::clamp(pos.y(), plot.top(), plot.bottom());
    const double x = std::clamp(pos.x(), plot.left(), plot.right());
    const double lo = view.gainAxisMinDb_;
    const double hi = view.gainAxisMaxDb_;
    // Linear in dB: on an axis from -12 to 12 dB over 200 px, a pointer 150 px above the bottom
    // gives -12 + 24 * 150 / 200 = 6 dB.
    const double target = lo + (hi - lo) * (plot.bottom() - y) / std::max(plot.height(), 1e-9);
    // Without band editing the stored centre is used, so the node moves only up and down.
    const double center = view.editBandsEnabled_ ? view.clampedDragCenterHz(bandIndex_, view.frequencyAtX(x))
                                                 : view.centersHz_.value(bandIndex_);
    double gain = 0.0;
    if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        // A slow follow with a lag, at most 6 dB per second, for fine work.
        const int64_t now = view.nowMs();
        // Two moves within one millisecond would give no elapsed time. The floor makes their limit
        // 0.000006 dB, which the minimum step below drops.
        const double dt = std::max(static_cast<double>(now - dragClockMs_) / 1000.0, 1e-6);
        dragClockMs_ = now;
        const double delta = target - gainDb_;
        const double w = std::clamp(std::fabs(delta) / 3.0, 0.0, 1.0);
        // The time constant falls from 0.9 s near the target to 0.2 s at 3 dB or more away. At 3
        // dB and 0.1 s the lag alone would give about 1.18 dB, and the rate limit cuts that to 0.6
        // dB.
        const double tau = 0.9 - 0.7 * w;
        const double limit = kFineRateDbPerS * dt;
        const double step = std::clamp(delta * (1.0 - std::exp(-dt / tau)), -limit, limit);
        if (std::fabs(step) <= kFineMinStepDb)
            return;
        gain = std::clamp(gainDb_ + step, lo, hi);
    } else {
        gain = std::clamp(target, lo, hi);
    }
    // Writing the handle's gain first doesn't hide the change from applyHandleDrag, which compares
    // against the view's gainsDb_.
    gainDb_ = gain;
    setPos(view.frequencyToX(center), view.gainToY(gain));
    view.applyHandleDrag(bandIndex_, center, gain, view.editBandsEnabled_);
}

void EqGraphView::HandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (view_ != nullptr && event->button() == Qt::LeftButton) {
        // The release applies the node's own gain and x, not the pointer's, so a fine drag that
        // lags behind doesn't jump at the end.
        if (leftDeadZone_) {
            const double center = view_->editBandsEnabled_
                                      ? view_->clampedDragCenterHz(bandIndex_, view_->frequencyAtX(scenePos().x()))
                                      : view_->centersHz_.value(bandIndex_);
            view_->applyHandleDrag(bandIndex_, center, gainDb_, view_->editBandsEnabled_);
        }
        // Runs even when the pointer never left the dead zone, since the press has already put the
        // view in dragging mode.
        view_->finishGainEdit();
    }
    QGraphicsItem::mouseReleaseEvent(event);
}

// Qt sends this in place of the second press, so the gesture has to begin here.
void EqGraphView::HandleItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (view_ == nullptr)
        return;
    // 0 dB is the factor 1 as well, whichever way gains are shown.
    view_->beginHandleDrag();
    gainDb_ = 0.0;
    const double center = view_->centersHz_.value(bandIndex_);
    setPos(view_->frequencyToX(center), view_->gainToY(0.0));
    // Passing false leaves the centre alone; only the gain is reset.
    view_->applyHandleDrag(bandIndex_, center, 0.0, false);
    view_->finishGainEdit();
}

void EqGraphView::HandleItem::wheelEvent(QGraphicsSceneWheelEvent* event)
{
    // The view consumes the wheel.
    event->ignore();
}

// ---- the view's side of a gesture ----

int64_t EqGraphView::nowMs() const
{
    // A supplied clock takes precedence. The steady clock otherwise used never runs backwards, so
    // changes to the system time don't disturb the fine steps.
    if (clockMs_)
        return clockMs_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double EqGraphView::frequencyAtX(double x) const
{
    const QRectF plot = plotRect();
    // The fraction isn't limited here; mouseMoveEvent clamps x to the plot before calling.
    const double fraction = (x - plot.left()) / std::max(plot.width(), 1e-9);
    return frequencyAtFraction(fraction, lowestDrawnFrequency(), fMaxHz_);
}

// Keeps a centre between its neighbours, the minimum spacing away from each, so bands can't swap
// order in a drag. An index outside the list gets the overall frequency limits only.
double EqGraphView::clampedDragCenterHz(int index, double hz) const
{
    if (index < 0 || index >= centersHz_.size())
        return std::clamp(hz, fMinHz_, fMaxHz_);
    double lo = fMinHz_;
    double hi = fMaxHz_;
    if (index > 0)
        lo = std::max(lo, centersHz_[index - 1] + fp::kEqMinCentreSpacingHz);
    if (index + 1 < centersHz_.size())
        hi = std::min(hi, centersHz_[index + 1] - fp::kEqMinCentreSpacingHz);
    // Neighbours too close together leave no room, and std::clamp needs lo <= hi, so the band
    // stays where it is.
    if (lo > hi)
        return centersHz_[index];
    return std::clamp(hz, lo, hi);
}

void EqGraphView::beginHandleDrag()
{
    settleOwedRefresh();
    ++editGeneration_;
    drag_.centerMoved = false;
    drag_.snapshot = propertySnapshot();
    drag_.moved = false;
    drag_.frequenciesHz = curveFrequenciesHz_;
    drag_.responseDb = curveResponseDb_;
    cancelPreFade(true);
    settleTimer_->stop();
    statusNote_ = gainDisplayMode_ != 0 ? tr("Shift → fine step · Double-Click → Reset 1x")
                                        : tr("Shift → 0.1dB · Double-Click → Reset 0 dB");
    if (gridItem_ != nullptr) {
        updateGridRenderState();
        gridItem_->update();
    }
    capturePreCurve();
    // Copied before the first move, as setBandGainLive and applyHandleDrag change both lists in
    // place.
    drag_.gainsDb = gainsDb_;
    drag_.centersHz = centersHz_;
    preCurveShown_ = true;
    rebuildPrePath();
    // A gesture begun while another is still in dragging mode skips rebuilding the labels.
    const bool wasDragging = curveMode_ == CurveMode::Dragging;
    curveMode_ = CurveMode::Dragging;
    if (!wasDragging && gridItem_ != nullptr) {
        rebuildBandLabels();
        gridItem_->setState(renderState_);
    }
    // Drops any earlier preview; the fills stay empty until an edit computes a new one.
    dragPreviewDb_.clear();
    rebuildDiffFills({});
    preCurveItem_->setPen(draggingPen_);
    preCurveItem_->setZValue(kDraggingPreZ);
    glowItem_->setVisible(true);
    raiseFillItem_->setVisible(true);
    lowerFillItem_->setVisible(true);
}

void EqGraphView::applyHandleDrag(int index, double centerHz, double gainDb, bool moveCenter)
{
    if (index < 0 || index >= centersHz_.size())
        return;
    bool centerMoved = false;
    if (moveCenter) {
        const double c = clampedDragCenterHz(index, centerHz);
        QList<double> centers = centersHz_;
        centers[index] = c;
        // The whole list is put forward for acceptance, but only the dragged band's value is taken
        // from the result. A refusal leaves the centre as it was while the gain can still change.
        const std::optional<QList<double>> accepted = acceptCentersHz(centers);
        if (accepted && std::fabs(c - centersHz_[index]) > 1e-9) {
            centersHz_[index] = (*accepted)[index];
            drag_.centerMoved = true;
            centerMoved = true;
        }
    }
    const double g = std::clamp(gainDb, gainAxisMinDb_, gainAxisMaxDb_);
    const bool gainChanged = index < gainsDb_.size() && std::fabs(gainsDb_[index] - g) > 1e-9;
    HandleItem* handle = index < handles_.size() ? handles_[index] : nullptr;
    // The handle has already moved itself to the requested spot. This puts it back on the stored
    // centre, which matters when the centre was limited or refused.
    const auto placeNode = [&] {
        if (handle == nullptr)
            return;
        const double x = frequencyToX(centersHz_[index]);
        handle->setPos(x, gainToY(handle->gainDb()));
        handle->setNodeX(x);
    };
    if (!centerMoved && !gainChanged) {
        placeNode();
        return;
    }
    drag_.moved = true;
    // Also called when only the centre moved, since the preview curve has to be computed again. It
    // keeps the handle's x, so placeNode follows to set it.
    setBandGainLive(index, g);
    placeNode();
    if (centerMoved && gridItem_ != nullptr) {
        rebuildBandLabels(index);
        gridItem_->setState(renderState_);
    }
}

void EqGraphView::setBandGainLive(int index, double gainDb)
{
    if (index < 0 || index >= gainsDb_.size())
        return;
    settleOwedRefresh();
    const double g = std::clamp(gainDb, gainAxisMinDb_, gainAxisMaxDb_);
    gainsDb_[index] = g;
    if (index < handles_.size()) {
        HandleItem* handle = handles_[index];
        handle->setGainDb(g);
        updateHandleLabel(handle);
        handle->setPos(handle->pos().x(), gainToY(g));
    }
    // Cleared first, so that if the curve has no frequencies or the lists differ in length, the
    // fills are rebuilt from an empty preview.
    dragPreviewDb_.clear();
    if (!curveFrequenciesHz_.isEmpty() && centersHz_.size() == gainsDb_.size()) {
        fp::EqEngine engine;
        if (configureEngine(engine)) {
            dragPreviewDb_.reserve(curveFrequenciesHz_.size());
            for (const double hz : std::as_const(curveFrequenciesHz_))
                dragPreviewDb_.append(engine.responseDb(hz));
        } else if (curveResponseDb_.size() == curveFrequenciesHz_.size()) {
            // If the engine can't be configured, the last stored response stands in, provided it
            // has one value per frequency.
            dragPreviewDb_ = curveResponseDb_;
        }
    }
    rebuildDiffFills(dragPreviewDb_);
    refreshResponsePath();
}
