// What an edit changed: the pre-edit curve (dashed, with a glow), the red and blue fills between
// it and the new curve, and their fade once the gesture is over.

#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsPathItem>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A fade starts here, not at 1.0: startPreFade drops the overlays to this opacity in one step, and
// the curve in stepPreFade runs from it down to 0.
constexpr double kFadeStartOpacity = 0.3;
constexpr double kGlowOpacityFactor = 0.65;
// The larger this is, the longer the overlays hold before they go. With 3.0, half of the time
// takes off about 18 % of the opacity: (e^1.5 - 1) / (e^3 - 1) = 3.48 / 19.09.
constexpr double kFadeCurvature = 3.0;
constexpr double kFadeDurationMs = 1000.0;
constexpr double kPreEditZ = 1.08;
constexpr int kSettleMs = 120;

// One sample of the difference walk: frequency, new value, pre-edit value, their difference.
struct DifferenceRecord
{
    double f = 0.0;
    double v = 0.0;
    double r = 0.0;
    // New value minus pre-edit value, so a positive one is a raise. Inserted crossings store an
    // exact 0.0, which the region walk tests for with ==.
    double d = 0.0;
};

// The product of two results is negative only when the curves really change sides. A zero on
// either side gives 0, so a sample that already lies on the crossing gets no second one.
int signOf(double d)
{
    return d > 0.0 ? 1 : (d < 0.0 ? -1 : 0);
}

} // namespace

// Copies the drawn curve when its two lists match in length. Without one it samples
// responseProvider_, but not under previewTiming_, where the pre-edit lists then stay empty and
// the overlay code treats that as nothing to show.
void EqGraphView::capturePreCurve()
{
    // The curve lists are copied below, so a refresh still owed has to run first, or an outdated
    // curve would be kept as the pre-edit one.
    settleOwedRefresh();
    if (previewTiming_ && curveFrequenciesHz_.isEmpty())
        rebuildResponseCurve();
    if (!curveFrequenciesHz_.isEmpty() && curveFrequenciesHz_.size() == curveResponseDb_.size()) {
        preFrequenciesHz_ = curveFrequenciesHz_;
        preResponseDb_ = curveResponseDb_;
        return;
    }
    preFrequenciesHz_.clear();
    preResponseDb_.clear();
    if (previewTiming_ || !responseProvider_)
        return;
    // Below 1 means 512 samples, 1 to 16 means 16, and larger counts stand: 0 gives 512, 10 gives
    // 16, 200 gives 200. With at least 16 samples the division by n - 1 below cannot be by zero.
    const int n = curveSampleCount_ < 1 ? 512 : (curveSampleCount_ < 17 ? 16 : curveSampleCount_);
    const double lowest = lowestDrawnFrequency();
    for (int i = 0; i < n; ++i) {
        const double hz = frequencyAtFraction(static_cast<double>(i) / (n - 1), lowest, fMaxHz_);
        preFrequenciesHz_.append(hz);
        preResponseDb_.append(responseProvider_(hz));
    }
}

// Turns the stored samples into scene coordinates with the current axes, so it has to run again
// when the plot or an axis changes. With nothing to show, the dashed item gets an empty path; the
// glow's path is left alone here and emptied by clearPreCurve.
void EqGraphView::rebuildPrePath()
{
    QPainterPath path;
    if (preCurveShown_ && !preFrequenciesHz_.isEmpty() && preFrequenciesHz_.size() == preResponseDb_.size()) {
        const QRectF plot = plotRect();
        path.moveTo(frequencyToX(preFrequenciesHz_[0], plot), gainToY(preResponseDb_[0]));
        for (qsizetype i = 1; i < preFrequenciesHz_.size(); ++i)
            path.lineTo(frequencyToX(preFrequenciesHz_[i], plot), gainToY(preResponseDb_[i]));
        glowItem_->setPath(path);
    }
    preCurveItem_->setPath(path);
}

// Drops the samples and both curve paths but leaves preCurveShown_ and the two fills as they are;
// stepPreFade resets the flag itself.
void EqGraphView::clearPreCurve()
{
    preFrequenciesHz_.clear();
    preResponseDb_.clear();
    preCurveItem_->setPath({});
    glowItem_->setPath({});
    glowItem_->setVisible(false);
}

// Walks the new and the pre-edit curve together, inserts a record wherever they cross, then turns
// each run of one sign into a closed polygon. Raised runs go to one item and lowered runs to the
// other.
void EqGraphView::rebuildDiffFills(const QList<double>& values)
{
    QPainterPath above;
    QPainterPath below;
    // The exits below all go through here, so an early return empties the old fills instead of
    // leaving them on screen.
    const auto publish = [&] {
        raiseFillItem_->setPath(above);
        lowerFillItem_->setPath(below);
        raiseFillItem_->update();
        lowerFillItem_->update();
    };
    if (!preCurveShown_ || values.isEmpty() || preFrequenciesHz_.isEmpty() || preResponseDb_.isEmpty()) {
        publish();
        return;
    }
    const qsizetype count = values.size();
    // The values need a frequency each. A grid of another length is replaced by one spread evenly
    // over the axis fractions, which takes at least two values because of the division by count -
    // 1.
    if (curveFrequenciesHz_.size() != count) {
        if (count <= 1) {
            publish();
            return;
        }
        const double lowest = lowestDrawnFrequency();
        curveFrequenciesHz_.resize(count);
        for (qsizetype i = 0; i < count; ++i)
            curveFrequenciesHz_[i] = frequencyAtFraction(static_cast<double>(i) / (count - 1), lowest, fMaxHz_);
    }
    const QList<double>& hz = curveFrequenciesHz_;
    const qsizetype n = hz.size();
    if (n < 2) {
        publish();
        return;
    }
    const bool logAxis = logFrequencyAxis_;
    QList<DifferenceRecord> records;
    records.reserve(n + 16);
    const auto recordAt = [&](qsizetype i) {
        // The pre-edit curve is interpolated at the new curve's frequency, so the two may have
        // different grids.
        const double r = curveValueAt(preFrequenciesHz_, preResponseDb_, hz[i], logAxis);
        return DifferenceRecord{hz[i], values[i], r, values[i] - r};
    };
    DifferenceRecord previous = recordAt(0);
    records.append(previous);
    for (qsizetype i = 1; i < n; ++i) {
        const DifferenceRecord next = recordAt(i);
        // Strictly opposite signs mean the curves cross between these samples. Taking the
        // difference as linear, 2 followed by -1 gives t = -2 / -3 = 0.667; on a log axis between
        // 100 and 1000 Hz that is 10^2.667, about 464 Hz.
        if (signOf(previous.d) * signOf(next.d) < 0) {
            const double step = next.d - previous.d;
            const double t = std::fabs(step) > 1e-12 ? -previous.d / step : 0.5;
            double f = 0.0;
            if (logAxis) {
                // The floor keeps log10 away from zero and negative frequencies.
                const double a = std::log10(std::max(previous.f, 1e-12));
                const double b = std::log10(std::max(next.f, 1e-12));
                f = std::pow(10.0, a + t * (b - a));
            } else {
                f = previous.f + t * (next.f - previous.f);
            }
            records.append({f, curveValueAt(hz, values, f, logAxis), curveValueAt(preFrequenciesHz_, preResponseDb_, f, logAxis),
                            0.0});
        }
        records.append(next);
        previous = next;
    }
    if (records.size() < 2) {
        publish();
        return;
    }
    const QRectF plot = plotRect();
    const auto point = [&](double f, double db) { return QPointF(frequencyToX(f, plot), gainToY(db)); };
    const qsizetype m = records.size();
    qsizetype k = 0;
    while (k < m) {
        // Equal samples enclose no area and start no region.
        if (std::fabs(records[k].d) < 1e-15) {
            ++k;
            continue;
        }
        const int s = signOf(records[k].d);
        qsizetype l = k;
        // Exact zeros are taken into the run, so it ends on the crossing. With differences 2, 1,
        // 0, -1, -2 the first region covers records 0 to 2; the next begins at 3 and reaches back
        // to 2 for its start.
        while (l + 1 < m && (signOf(records[l + 1].d) == s || records[l + 1].d == 0.0))
            ++l;
        // Asks for two records, yet never runs past the last one.
        l = std::min(std::max(l, k + 1), m - 1);
        // A region that follows a crossing starts at it, as the one before ends there: the fills
        // meet instead of leaving a sliver of the plot unfilled.
        const qsizetype first = k > 0 && records[k - 1].d == 0.0 ? k - 1 : k;
        // Raised regions run along the new curve and back along the old one; lowered ones the other way.
        QPolygonF polygon;
        for (qsizetype i = first; i <= l; ++i)
            polygon << (s > 0 ? point(records[i].f, records[i].v) : point(records[i].f, records[i].r));
        for (qsizetype i = l; i >= first; --i)
            polygon << (s > 0 ? point(records[i].f, records[i].r) : point(records[i].f, records[i].v));
        (s > 0 ? above : below).addPolygon(polygon);
        (s > 0 ? above : below).closeSubpath();
        k = l + 1;
    }
    publish();
}

void EqGraphView::setOverlayOpacity(double opacity)
{
    preCurveItem_->setOpacity(opacity);
    raiseFillItem_->setOpacity(opacity);
    lowerFillItem_->setOpacity(opacity);
    glowItem_->setOpacity(kGlowOpacityFactor * opacity);
}

// Needs a shown, non-empty pre-edit curve; otherwise it returns with the mode and timers
// untouched.
void EqGraphView::startPreFade()
{
    if (!preCurveShown_ || preFrequenciesHz_.isEmpty() || preResponseDb_.isEmpty())
        return;
    curveMode_ = CurveMode::Fading;
    fadeStartMs_ = nowMs();
    // The number is captured by the tick handler below. Any later start or cancel raises the
    // counter, which turns ticks of this fade into no-ops.
    const int generation = ++fadeGeneration_;
    overlayFadeTimer_->stop();
    // Without this, each fade would leave one more handler on the shared timer.
    QObject::disconnect(fadeStep_);
    setOverlayOpacity(kFadeStartOpacity);
    fadeStep_ = connect(overlayFadeTimer_, &QTimer::timeout, this, [this, generation] { stepPreFade(generation); });
    overlayFadeTimer_->start();
}

void EqGraphView::stepPreFade(int generation)
{
    if (generation != fadeGeneration_)
        return;
    // Progress comes from the clock rather than from counted ticks, so late ticks shorten nothing
    // and stretch nothing; the clamp makes a tick past the end land on exactly 1.
    const double t = std::clamp(static_cast<double>(nowMs() - fadeStartMs_) / kFadeDurationMs, 0.0, 1.0);
    const double span = std::exp(kFadeCurvature) - 1.0;
    // Slowly at first, then faster.
    const double c = span > 0.0 ? (std::exp(kFadeCurvature * t) - 1.0) / span : t;
    setOverlayOpacity((1.0 - c) * kFadeStartOpacity);
    if (t < 1.0)
        return;
    overlayFadeTimer_->stop();
    curveMode_ = CurveMode::Normal;
    // The flag goes down before rebuildPrePath, which would otherwise be asked to draw a curve
    // that has just been cleared.
    preCurveShown_ = false;
    clearPreCurve();
    rebuildPrePath();
    viewport()->update();
}

// Stops a waiting settle as well as a running fade, and sets the mode to Normal whatever it was.
// The pre-edit samples and paths stay. With false, colours and opacities also stay as the fade
// left them.
void EqGraphView::cancelPreFade(bool restoreColors)
{
    ++fadeGeneration_;
    overlayFadeTimer_->stop();
    settleTimer_->stop();
    curveMode_ = CurveMode::Normal;
    if (!restoreColors)
        return;
    QPen prePen = preCurveItem_->pen();
    prePen.setColor(basePreColor_);
    preCurveItem_->setPen(prePen);
    QPen glowPen = glowItem_->pen();
    glowPen.setColor(baseGlowColor_);
    glowItem_->setPen(glowPen);
    preCurveItem_->setOpacity(1.0);
    glowItem_->setOpacity(1.0);
    glowItem_->setVisible(false);
    raiseFillItem_->setBrush(baseRaiseColor_);
    lowerFillItem_->setBrush(baseLowerColor_);
    for (QGraphicsPathItem* fill : {raiseFillItem_, lowerFillItem_}) {
        fill->setOpacity(1.0);
        fill->setVisible(true);
    }
}

void EqGraphView::restPreCurvePen(bool glowShown)
{
    preCurveItem_->setPen(preEditPen_);
    preCurveItem_->setZValue(kPreEditZ);
    glowItem_->setVisible(glowShown);
}

// Waits a moment before the fade. Call it after cancelPreFade, not before, since that stops the
// timer started here.
void EqGraphView::settleEditOverlays()
{
    curveMode_ = CurveMode::Settling;
    settleTimer_->start(kSettleMs);
}

void EqGraphView::settleTimedOut()
{
    // A new gesture or a cancel within the wait changes the mode, and the fade is then dropped.
    if (curveMode_ != CurveMode::Settling)
        return;
    // Set before the fade is tried, because startPreFade may return without starting and must not
    // leave the view in Settling.
    curveMode_ = CurveMode::Normal;
    startPreFade();
}
