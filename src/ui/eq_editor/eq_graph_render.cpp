// The EQ graph's render state, refresh protocol, coordinate mapping and tick lists.

#include "runtime/core/nearly_equal.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QScopedValueRollback>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kPlotRightMarginPx = 15.0;
constexpr double kMinPlotSizePx = 10.0;
constexpr int kMinGainAxisWidthPx = 4;
constexpr int kMaxGainAxisWidthPx = 200;
// Gain ticks whose y positions differ by no more than this count as one line, both when a factor
// tick meets a 3 dB tick and when a tick meets the top of the axis.
constexpr double kTickMergePx = 0.25;
// Floor for the frequencies handed to log10 and for the start of the drawn axis, so neither
// reaches zero.
constexpr double kMinDrawnHz = 0.001;

// The ends come back exactly for t at or beyond 0 and 1, without the rounding of the formula, so t
// is in effect clamped.
double lerp(double a, double b, double t)
{
    if (t <= 0.0)
        return a;
    if (t >= 1.0)
        return b;
    return a + t * (b - a);
}

// Gains are amplitude decibels: 20 dB is a factor of 10, and 6 dB is 10^0.3, about 1.995.
QString gainLabelText(double db, bool inDb)
{
    return inDb ? QString::number(db, 'f', 1) : formatGainFactor(std::pow(10.0, db / 20.0));
}

} // namespace

// ---- setters ----

void EqGraphView::setFrequencyRange(double fMinHz, double fMaxHz)
{
    // A range the mapping cannot draw is refused; the view keeps its previous one.
    if (!std::isfinite(fMinHz) || !std::isfinite(fMaxHz) || fMinHz <= 0.0 || fMaxHz <= fMinHz)
        return;
    // The plot rectangle depends on the gain labels and not on the frequencies, so plotCache_
    // stays valid. The tick lists follow because EqTickLayoutKey carries both ends.
    fMinHz_ = fMinHz;
    fMaxHz_ = fMaxHz;
    fullRefresh();
}

// Reversed ends are swapped and the span is at least 1 dB, so (12, -12) gives -12 to 12 and (6, 6)
// gives 6 to 7. The gain mapping can then divide by the span.
void EqGraphView::setGainAxisRangeDb(double minDb, double maxDb)
{
    if (!std::isfinite(minDb) || !std::isfinite(maxDb))
        return;
    if (minDb > maxDb)
        std::swap(minDb, maxDb);
    if (maxDb - minDb < 1.0)
        maxDb = minDb + 1.0;
    gainAxisMinDb_ = minDb;
    gainAxisMaxDb_ = maxDb;
    // The width of the labels at both axis ends sets the left margin in plotRect, so new ends can
    // move the plot.
    plotCache_.dirty = true;
    fullRefresh();
}

void EqGraphView::setLogFrequencyAxis(bool logAxis)
{
    if (logAxis == logFrequencyAxis_)
        return;
    logFrequencyAxis_ = logAxis;
    tickLayoutKey_ = {};
    fullRefresh();
}

void EqGraphView::setMinimumGainAxisWidth(int px)
{
    const int clamped = std::clamp(px, kMinGainAxisWidthPx, kMaxGainAxisWidthPx);
    if (clamped == minimumGainAxisWidth_)
        return;
    minimumGainAxisWidth_ = clamped;
    plotCache_.dirty = true;
    fullRefresh();
}

// Changes texts only: no curve is sampled and no handle moves. The plot stays where it is because
// plotRect reserves room for the wider of the two formats, and gainsInDb in the tick key makes the
// gain labels rebuild.
void EqGraphView::setGainDisplayInDb(bool inDb)
{
    const int mode = inDb ? 0 : 1;
    if (mode == gainDisplayMode_)
        return;
    gainDisplayMode_ = mode;
    for (HandleItem* handle : std::as_const(handles_))
        updateHandleLabel(handle);
    updateGridRenderState();
    gridItem_->update();
    viewport()->update();
    emit gainDisplayFormatChanged(inDb);
}

void EqGraphView::setCurveColors(const QColor& curve, const QColor& handle, const QColor& grid)
{
    curveColor_ = curve;
    handleColor_ = handle;
    gridColor_ = grid;
    for (HandleItem* item : std::as_const(handles_)) {
        item->setFillColor(handle);
        item->update();
    }
    updateGridRenderState();
    gridItem_->update();
}

void EqGraphView::setStatusNote(const QString& note)
{
    statusNote_ = note;
    updateGridRenderState();
    gridItem_->update();
}

void EqGraphView::setBandEnergyEnabled(bool on)
{
    // A repeated "off" still goes through while band levels remain, so that they are cleared.
    if (on == bandEnergyEnabled_ && (on || bandLevelDb_.isEmpty()))
        return;
    bandEnergyEnabled_ = on;
    if (!on)
        clearBandEnergies();
    updateGridRenderState();
    gridItem_->update();
}

void EqGraphView::setLevelRange(double minDb, double maxDb)
{
    levelRangeMinDb_ = minDb;
    // The span is at least 12 dB: (-30, -25) becomes -30 to -18. Reversed ends are not swapped
    // here, unlike the gain axis.
    levelRangeMaxDb_ = std::max(minDb + 12.0, maxDb);
    heatStripDirty_ = true;
    refreshHeatStripLayer();
    rebuildEnergyOverlay();
}

void EqGraphView::showBandLayer()
{
    curveItem_->setVisible(true);
    raiseFillItem_->setVisible(true);
    lowerFillItem_->setVisible(true);
}

// ---- refresh protocol ----

void EqGraphView::fullRefresh()
{
    // The flags are raised before anything is drawn, so a refresh that has to be deferred remains
    // recorded as a full one.
    pendingFullRefresh_ = pendingLayoutRefresh_ = pendingResponseRefresh_ = true;
    heatStripDirty_ = true;
    updateGridRenderState();
    gridItem_->update();
    applyPendingRenderUpdates(true);
}

// The three flags are levels of work, full over layout over response. The highest one pending
// decides the branch, and that branch clears the lower flags too because it has done their work.
// While refreshes are deferred nothing is drawn and the debt goes into owed_.
void EqGraphView::applyPendingRenderUpdates(bool forceFull)
{
    if (refreshDeferred()) {
        if (forceFull) {
            pendingFullRefresh_ = pendingLayoutRefresh_ = pendingResponseRefresh_ = true;
            // A gesture on the layout being replaced ends now, not when the view is next shown.
            abandonHandleDrag();
        }
        owed_.pending = pendingFullRefresh_ || pendingLayoutRefresh_ || pendingResponseRefresh_;
        return;
    }
    // The view may draw again but older debts remain. They are replayed together with this
    // request, in the order settleOwedRefresh sets. That method calls back here, and settlingOwed_
    // keeps the callback from starting another replay.
    if (owed_.any() && !settlingOwed_) {
        if (forceFull)
            pendingFullRefresh_ = pendingLayoutRefresh_ = pendingResponseRefresh_ = true;
        owed_.pending = true;
        settleOwedRefresh();
        return;
    }
    if (forceFull || pendingFullRefresh_) {
        // The drag ends before syncHandles, which may change the very handle being dragged.
        abandonHandleDrag();
        syncHandles(true);
        rebuildPrePath();
        // The curve is sampled before the fills, which are built from curve samples.
        rebuildResponseCurve();
        rebuildDiffFills();
        rebuildEnergyOverlay();
        viewport()->update();
        pendingFullRefresh_ = pendingLayoutRefresh_ = pendingResponseRefresh_ = false;
    } else if (pendingLayoutRefresh_) {
        rebuildPrePath();
        rebuildResponseCurve();
        rebuildDiffFills();
        rebuildEnergyOverlay();
        pendingLayoutRefresh_ = pendingResponseRefresh_ = false;
    } else if (pendingResponseRefresh_) {
        rebuildResponseCurve();
        refreshResponsePath();
        rebuildDiffFills();
        rebuildEnergyOverlay();
        pendingResponseRefresh_ = false;
    }
}

void EqGraphView::markResponseDirty()
{
    // A pending full or layout refresh samples the curve anyway. This only marks; the drawing
    // waits for the next applyPendingRenderUpdates.
    if (!pendingFullRefresh_ && !pendingLayoutRefresh_)
        pendingResponseRefresh_ = true;
}

void EqGraphView::markGridDirty()
{
    heatStripDirty_ = true;
    updateGridRenderState();
    gridItem_->update();
}

void EqGraphView::geometryChanged()
{
    // The cache notices a new size by itself, but not a new font, so it is marked stale for both.
    plotCache_.dirty = true;
    hideHoverTip();
    // The viewport's first resize reaches a view just made visible, before its show event.
    if (refreshDeferred() || (owed_.any() && !settlingOwed_)) {
        heatStripDirty_ = true;
        // Deferred views just note the change. A view that can draw but still has debts settles
        // them at once, and the replay calls this method again with settlingOwed_ set, which lets
        // it pass the test above.
        owed_.geometry = true;
        if (!refreshDeferred())
            settleOwedRefresh();
        return;
    }
    syncHandles(false);
    heatStripDirty_ = true;
    // Runs before the paths are rebuilt, because it moves the clip rectangle and the tick lists to
    // the new plot.
    updateGridRenderState();
    gridItem_->update();
    if (curveMode_ == CurveMode::Dragging || engineSyncPending_) {
        // The committed curve (or the drag prediction) stays: a resample would show the engine's
        // old response before it caught up.
        rebuildPrePath();
        refreshResponsePath();
        // The drag preview counts only once the handle has moved; a press without movement still
        // shows the sampled curve.
        rebuildDiffFills(curveMode_ == CurveMode::Dragging && drag_.moved ? dragPreviewDb_ : curveResponseDb_);
        rebuildEnergyOverlay();
        return;
    }
    pendingResponseRefresh_ = true;
    // A pending full refresh replaces the layout refresh a size change would need.
    if (pendingFullRefresh_) {
        applyPendingRenderUpdates(true);
    } else {
        pendingLayoutRefresh_ = true;
        applyPendingRenderUpdates(false);
    }
}

void EqGraphView::updateGridRenderState()
{
    // Until the constructor has made gridItem_ there is nothing to hand the state to.
    if (gridItem_ == nullptr)
        return;
    if (refreshDeferred()) {
        owed_.grid = true;
        return;
    }
    // The strip is redrawn at most once per marking, and before its pixmap is copied into the
    // state below.
    if (heatStripDirty_) {
        rebuildHeatStrip();
        heatStripDirty_ = false;
    }
    GridRenderState& state = renderState_;
    // Comes first: the clip rectangle, the tick key and the tick lists all take the plot from the
    // state.
    state.plotRect = plotRect();
    clipItem_->setRect(state.plotRect);
    state.widgetRect = QRectF(rect());
    state.font = font();
    state.gainMinDb = gainAxisMinDb_;
    state.gainMaxDb = gainAxisMaxDb_;
    state.gainsInDb = gainDisplayMode_ == 0;
    state.gridColor = gridColor_;
    state.heatStrip = heatStrip_;
    state.visibleCentersHz = centersHz_.mid(0, visibleBandCount());

    // Decimals shrink as the frequencies grow: 0.5 and 48 read 0.50 and 48.0, while 20 and 20000
    // read 20.0 and 20000.
    const QString range = QString::number(fMinHz_, 'f', fMinHz_ < 1.0 ? 2 : 1) + QChar(0x2013)
                          + QString::number(fMaxHz_, 'f', fMaxHz_ < 100.0 ? 1 : 0);
    QString status = QStringLiteral("K=%1   %2 Hz").arg(centersHz_.size()).arg(range);
    if (bandCountNotice_.shown) {
        status += QStringLiteral("   %1 gains resized %2%3%4")
                      .arg(QChar(0x26A0))
                      .arg(bandCountNotice_.from)
                      .arg(QChar(0x2192))
                      .arg(bandCountNotice_.to);
    }
    if (!statusNote_.isEmpty())
        status += QStringLiteral("   ") + statusNote_;
    if (!bandEnergyEnabled_)
        status += QStringLiteral("   ") + tr("Waiting for input");
    state.statusText = status;

    // Collects the inputs of the tick and label lists, so that a new colour or status text does
    // not lay them out again. The font is not part of it: changeEvent resets the stored key
    // instead. Any new input of rebuildTickLists needs a field here or such a reset, or the lists
    // go stale.
    const EqTickLayoutKey key{
        .fMinHz = std::max(fMinHz_, kMinDrawnHz),
        .fMaxHz = fMaxHz_,
        .gainMinDb = gainAxisMinDb_,
        .gainMaxDb = gainAxisMaxDb_,
        .plotRect = state.plotRect,
        .widgetRect = state.widgetRect,
        .viewStartFactor = viewStartFactor_,
        .logFrequencyAxis = logFrequencyAxis_,
        .gainsInDb = state.gainsInDb,
        .topologyGeneration = topologyGeneration_,
    };
    if (!(key == tickLayoutKey_)) {
        tickLayoutKey_ = key;
        rebuildTickLists(QFontMetricsF(state.font));
    }

    gridItem_->setState(state);
}

// Const so that const callers such as configureEngine can bring the view up to date before they
// read its curve.
void EqGraphView::settleOwedRefresh() const
{
    if (!owed_.any())
        return;
    auto* self = const_cast<EqGraphView*>(this);
    // The debts are taken and cleared before the replay, so anything recorded during it counts as
    // new.
    const OwedRefresh owed = std::exchange(self->owed_, {});
    const QScopedValueRollback<bool> settling(self->settlingOwed_, true);
    // Replayed so that every list and item ends as the skipped refreshes would have left it; a
    // full refresh covers all of them.
    if (pendingFullRefresh_) {
        self->fullRefresh();
    } else {
        // True when a later step of this replay samples the curve anyway, so that an owed curve is
        // not sampled twice. A geometry change does so except during a drag or while the engine is
        // still behind.
        const bool resampled = (owed.pending && (pendingLayoutRefresh_ || pendingResponseRefresh_))
                               || (owed.geometry && curveMode_ != CurveMode::Dragging && !engineSyncPending_);
        if (owed.curve && !resampled) {
            self->rebuildResponseCurve();
            self->rebuildDiffFills();
        }
        // The geometry replay below updates the grid itself.
        if (owed.grid && !owed.geometry) {
            self->updateGridRenderState();
            gridItem_->update();
        }
        // Geometry goes before the pending flags. Outside a drag it works them off itself and the
        // next step finds nothing to do; during one it leaves them for that step.
        if (owed.geometry)
            self->geometryChanged();
        if (owed.pending)
            self->applyPendingRenderUpdates(false);
        if (owed.regionLabels && !owed.geometry)
            self->rebuildRegionLabels();
    }
    if (owed.responsePath && curveMode_ == CurveMode::Dragging)
        self->refreshResponsePath();
}

// ---- tick and label lists ----

void EqGraphView::rebuildTickLists(const QFontMetricsF& metrics)
{
    GridRenderState& state = renderState_;
    const QRectF plot = state.plotRect;
    const QRectF widget = state.widgetRect;
    const double fontHeight = metrics.height();

    state.frequencyLines.clear();
    state.frequencyLabels.clear();
    const double hzWidth = std::ceil(metrics.horizontalAdvance(QStringLiteral("Hz")));
    const double captionX = captionLeft(plot, widget, fontHeight);
    const double stripLeft = captionX + hzWidth + 4.0;
    const double stripTop = widget.bottom() - 4.0 - fontHeight;
    // With less than 3 px between plot and strip the strip gets no height, which leaves the
    // frequency labels no room.
    const QRectF strip(stripLeft, stripTop, widget.right() - 4.0 - stripLeft,
                       stripTop >= plot.bottom() + 3.0 ? fontHeight : 0.0);
    const auto label = [&](double hz) {
        placeAxisLabel(state.frequencyLabels, strip, metrics, frequencyToX(hz, plot), formatFrequencyCompact(hz));
    };
    // The end of the axis goes in first, so its label is already in the list when the lower ones
    // are placed.
    label(fMaxHz_);
    const double lowest = lowestDrawnFrequency();
    // The top frequency is left out because its label is placed above and its line is appended
    // after the loops.
    const auto drawn = [&](double hz) { return lowest <= hz && hz < fMaxHz_; };
    if (logFrequencyAxis_) {
        // Whole decades around the range are walked and drawn() cuts them down. For 20 to 20000
        // Hz, k runs from 1 to 5, and the lines begin at 20, 30, 40 if the view starts at 20.
        const int first = static_cast<int>(std::floor(std::log10(std::max(fMinHz_, kMinDrawnHz))));
        const int last = static_cast<int>(std::ceil(std::log10(std::max(fMaxHz_, kMinDrawnHz))));
        for (int k = first; k <= last; ++k) {
            for (int i = 1; i <= 9; ++i) {
                const double hz = i * std::pow(10.0, k);
                if (!drawn(hz))
                    continue;
                const bool major = i == 1 || i == 2 || i == 5;
                state.frequencyLines.append({frequencyToX(hz, plot), major});
                if (major)
                    label(hz);
            }
        }
    } else {
        const double base = std::max(fMinHz_, kMinDrawnHz);
        const double span = std::max(fMaxHz_ - base, 1e-9);
        // Five equal steps with a minor line in the middle of each: from 10 to 110 Hz the majors
        // are 10, 30, 50, 70 and 90, the minors 20, 40, 60, 80 and 100.
        for (int i = 0; i < 5; ++i) {
            const double hz = base + span * i / 5.0;
            if (drawn(hz)) {
                state.frequencyLines.append({frequencyToX(hz, plot), true});
                label(hz);
            }
            const double mid = base + span * (i + 0.5) / 5.0;
            if (drawn(mid))
                state.frequencyLines.append({frequencyToX(mid, plot), false});
        }
    }
    state.frequencyLines.append({frequencyToX(fMaxHz_, plot), true});

    // Gain ticks every 3 dB, majors on the multiples of 6.
    state.gainTicks.clear();
    const double lo = gainAxisMinDb_;
    const double hi = gainAxisMaxDb_;
    const double span = hi - lo;
    const auto y = [&](double db) { return span > 0.0 ? plot.bottom() - plot.height() * (db - lo) / span : plot.bottom(); };
    const bool inDb = state.gainsInDb;
    // Starts at the first multiple of 3 inside the axis, -9 for a lower end of -10. The small
    // allowance keeps a tick that rounding puts just past the upper end.
    for (double g = std::ceil(lo / 3.0) * 3.0; g <= hi + 1e-9; g += 3.0) {
        // The remainder is taken to the nearest multiple, so it works for negative gains: -12
        // gives 0 and is major, -9 gives 3 in size and is not.
        const bool major = std::fabs(std::remainder(g, 6.0)) < 1e-4;
        state.gainTicks.append({y(g), major, inDb || major ? gainLabelText(g, inDb) : QString()});
    }
    if (!inDb) {
        // Round factors fall between the 3 dB steps: 1.5 is about 3.52 dB and 0.75 about -2.50 dB.
        // On a very low plot such a tick can land on a 3 dB line and then takes that line over,
        // with its own label.
        for (const double factor : {0.75, 1.5, 2.5, 3.0, 5.0}) {
            const double g = 20.0 * std::log10(factor);
            if (g < lo - 1e-9 || g > hi + 1e-9)
                continue;
            const double at = y(g);
            const auto merged = std::find_if(state.gainTicks.begin(), state.gainTicks.end(),
                                             [at](const GainTick& tick) { return std::fabs(tick.y - at) <= kTickMergePx; });
            if (merged != state.gainTicks.end()) {
                merged->major = true;
                merged->label = formatGainFactor(factor);
            } else {
                state.gainTicks.append({at, true, formatGainFactor(factor)});
            }
        }
    }
    const double yTop = y(hi);
    const QString topText = gainLabelText(hi, inDb);
    // The top of the axis gets a tick of its own at the end, so any tick already on that spot
    // goes.
    state.gainTicks.removeIf([yTop](const GainTick& tick) { return std::fabs(tick.y - yTop) <= kTickMergePx; });
    const double minGap = fontHeight + 2.0;
    // Labels claim their places in order: the top, then majors, then minors. With 15 px per 3 dB
    // and a gap of 18 px, majors 30 px apart keep their text and the minors between them lose it.
    // Lines stay in either case.
    QList<double> kept{yTop};
    for (const bool majors : {true, false}) {
        for (GainTick& tick : state.gainTicks) {
            if (tick.major != majors || tick.label.isEmpty())
                continue;
            const bool crowded = std::any_of(kept.cbegin(), kept.cend(),
                                             [&tick, minGap](double at) { return std::fabs(tick.y - at) < minGap; });
            // Also drops a label that rounds to the same text as the top one.
            if (tick.label == topText || crowded)
                tick.label.clear();
            else
                kept.append(tick.y);
        }
    }
    state.gainTicks.append({yTop, true, topText});

    rebuildBandLabelList(metrics);
}

// Bands are placed in ascending order, except that the priority band goes first so that its label
// is in the list before its neighbours compete for the room.
void EqGraphView::rebuildBandLabelList(const QFontMetricsF& metrics, std::optional<int> priorityBand)
{
    GridRenderState& state = renderState_;
    state.bandLabels.clear();
    const QRectF plot = state.plotRect;
    const QRectF widget = state.widgetRect;
    const double captionX = captionLeft(plot, widget, metrics.height());
    const QRectF strip(captionX, widget.top() + 4.0, widget.right() - 4.0 - captionX, metrics.height());
    // Without 3 px between the strip and the plot there are no band labels at all.
    if (strip.bottom() + 3.0 > plot.top())
        return;
    // When no band is named, the one being dragged has priority; it is found as the handle that
    // holds the scene's mouse grab.
    if (!priorityBand && editBandsEnabled_ && curveMode_ == CurveMode::Dragging) {
        QGraphicsItem* grabber = scene_->mouseGrabberItem();
        for (HandleItem* handle : std::as_const(handles_)) {
            if (handle == grabber)
                priorityBand = handle->bandIndex();
        }
    }
    const int count = visibleBandCount();
    const auto place = [&](int band) {
        const double hz = centersHz_[band];
        const QString text = formatFrequencyCompact(hz) + (hz < 1000.0 ? QStringLiteral(" Hz") : QStringLiteral("Hz"));
        placeAxisLabel(state.bandLabels, strip, metrics, frequencyToX(hz, plot), text);
    };
    if (priorityBand && *priorityBand >= 0 && *priorityBand < count)
        place(*priorityBand);
    for (int band = 0; band < count; ++band) {
        if (!priorityBand || band != *priorityBand)
            place(band);
    }
}

// The light path for a moving band: it reuses the stored font and rectangles, replaces only the
// band labels and repaints only the strip above the plot.
void EqGraphView::rebuildBandLabels(std::optional<int> priorityBand)
{
    if (gridItem_ == nullptr)
        return;
    rebuildBandLabelList(QFontMetricsF(renderState_.font), priorityBand);
    gridItem_->setBandLabels(renderState_.bandLabels);
    const QRectF& widget = renderState_.widgetRect;
    gridItem_->update(QRectF(widget.left(), widget.top(), widget.width(), renderState_.plotRect.top() - widget.top()));
}

// ---- geometry and mapping ----

QRectF EqGraphView::plotRect() const
{
    if (!plotCache_.dirty && plotCache_.widgetSize == size())
        return plotCache_.rect;
    const QFontMetricsF metrics(font());
    const QRectF widget(rect());
    const double h = metrics.height();
    // One margin serves top and bottom. A 16 px font asks for 32 px, and a low widget gets less so
    // that 10 px of plot remain.
    const double m = std::clamp((widget.height() - 10.0) * 0.5, 0.0, std::ceil(1.5 * h) + 8.0);
    double c = 0.0;
    // Both label formats are measured at both ends, so switching between dB and factors does not
    // move the plot.
    for (const double db : {gainAxisMinDb_, gainAxisMaxDb_}) {
        c = std::max(c, metrics.horizontalAdvance(QString::number(db, 'f', 1) + QStringLiteral("dB")));
        c = std::max(c, metrics.horizontalAdvance(formatGainFactor(std::pow(10.0, db / 20.0))));
    }
    double d = std::max(std::ceil(c) + 4.0 + 6.0, static_cast<double>(minimumGainAxisWidth_));
    // Narrow widgets cut the margin to leave the plot its minimum width. At 320 px with 45 px
    // labels the margin is 55 and the plot 250 px wide.
    d = std::clamp(d, 4.0, std::max(4.0, std::max(widget.width() - kPlotRightMarginPx, kMinPlotSizePx) - 10.0));
    plotCache_.rect = QRectF(widget.left() + d, widget.top() + m,
                             std::max(widget.width() - d - kPlotRightMarginPx, kMinPlotSizePx),
                             std::max(widget.height() - 2.0 * m, kMinPlotSizePx));
    plotCache_.widgetSize = size();
    plotCache_.dirty = false;
    return plotCache_.rect;
}

// Position between lo and hi from 0 to 1, clamped. On a log axis from 20 to 20000 Hz, 200 Hz is
// one decade of three and gives 1/3; lo must then be above zero.
double EqGraphView::fractionOfFrequency(double hz, double lo, double hi) const
{
    if (lo >= hi)
        return 0.0;
    const double f = std::clamp(hz, lo, hi);
    if (!logFrequencyAxis_)
        return (f - lo) / (hi - lo);
    const double decades = std::log10(hi / lo);
    return decades <= 0.0 ? 0.0 : std::log10(f / lo) / decades;
}

// The inverse of fractionOfFrequency: 1/3 between 20 and 20000 Hz on a log axis gives 200 Hz.
double EqGraphView::frequencyAtFraction(double t, double lo, double hi) const
{
    if (t <= 0.0)
        return lo;
    if (t >= 1.0)
        return hi;
    if (!logFrequencyAxis_)
        return lerp(lo, hi, t);
    const double hz = std::pow(10.0, lerp(std::log10(std::max(lo, 1e-20)), std::log10(std::max(hi, 1e-20)), t));
    // The power can round to just outside the range.
    return std::clamp(hz, lo, hi);
}

double EqGraphView::lowestDrawnFrequency() const
{
    // The axis may begin above fMinHz_: at 0.5 Hz with a factor of 4 it begins at 2 Hz. Factors
    // below 1 count as 1, and the start stays just below fMaxHz_ so that the axis keeps a width.
    return std::max(fMinHz_,
                    std::min(std::max(fMinHz_ * std::clamp(viewStartFactor_, 1.0, 10.0), kMinDrawnHz), fMaxHz_ * 0.999999));
}

double EqGraphView::frequencyToX(double hz, const QRectF& plot) const
{
    return plot.left() + plot.width() * fractionOfFrequency(hz, lowestDrawnFrequency(), fMaxHz_);
}

// Not clamped: a gain outside the axis lands outside the plot. With -24 to 24 dB on 240 px, 6 dB
// is 150 px above the bottom.
double EqGraphView::gainToY(double db) const
{
    const QRectF plot = plotRect();
    return plot.bottom() - plot.height() * (db - gainAxisMinDb_) / std::max(gainAxisMaxDb_ - gainAxisMinDb_, 1e-9);
}

// Levels, unlike gains, are held to their range, so a quiet band lies on the bottom edge.
double EqGraphView::levelToY(double db, const QRectF& plot) const
{
    const double v = std::clamp(db, levelRangeMinDb_, std::max(levelRangeMinDb_, levelRangeMaxDb_));
    return plot.bottom() - plot.height() * (v - levelRangeMinDb_) / std::max(levelRangeMaxDb_ - levelRangeMinDb_, 1e-9);
}

int EqGraphView::leadingBandCountUpTo(double topHz) const
{
    int count = 0;
    for (const double hz : centersHz_) {
        // Centres ascend, so the count ends at the first one above the limit. The near-equality
        // keeps a centre that rounding has put just past it.
        if (!(hz <= topHz || fp::nearlyEqual(hz, topHz)))
            break;
        ++count;
    }
    return count;
}

int EqGraphView::visibleBandCount() const
{
    return leadingBandCountUpTo(fMaxHz_);
}

QFont EqGraphView::regionLabelFont() const
{
    return scaledFont(font(), 1.12, 10.0);
}

// ---- view overrides ----

QSize EqGraphView::minimumSizeHint() const
{
    return {320, 240};
}

void EqGraphView::wheelEvent(QWheelEvent* event)
{
    // Neither a scroll of the view nor of the panel around it.
    event->accept();
}

void EqGraphView::leaveEvent(QEvent* event)
{
    hideHoverTip();
    QToolTip::hideText();
    QGraphicsView::leaveEvent(event);
}

void EqGraphView::resizeEvent(QResizeEvent* event)
{
    // The base class resizes the viewport first, before geometryChanged lays anything out.
    QGraphicsView::resizeEvent(event);
    geometryChanged();
}

void EqGraphView::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        refreshSeen();
    if (event->type() == QEvent::FontChange && gridItem_ != nullptr) {
        // The font is not in the key. A default key has fMinHz 0 while a built one has at least
        // kMinDrawnHz, so the two differ and geometryChanged rebuilds the lists with the new
        // metrics.
        tickLayoutKey_ = {};
        geometryChanged();
    }
}
