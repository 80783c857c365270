// The live band energies: smoothing with separate attack and release, peaks that hold and then
// fall with gravity, a level axis that follows the signal, the heat strip behind the grid and the
// level curve with its peak marks. Frames may come faster than the screen: repaints and overlay
// rebuilds run at most every 40 ms and only when something moved.

#include "runtime/core/nearly_equal.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QEvent>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Shares of the remaining gap closed on each frame, whatever the time between frames. From -40 dB
// an input of -20 lifts the level to -24; if the input then returns to -40, the next frame lowers
// it only to -25.28.
constexpr double kAttack = 0.8;
constexpr double kRelease = 0.08;
// An acceleration: the longer a peak goes unmatched, the faster it falls.
constexpr double kPeakGravityDbPerS2 = 60.0;
constexpr int64_t kRepaintIntervalMs = 40;
constexpr int kHeatAlpha = 180;
constexpr double kLevelLabelPadPx = 3.0;
constexpr double kLevelLabelGapPx = 5.0;
// Room kept between the level label and a handle's node or gain label.
constexpr double kLevelLabelClearPx = 2.0;

// The sRGB transfer curve back to linear light, with its straight piece near black. encode is the
// inverse.
double decode(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double encode(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Mixing in Oklab can leave the sRGB gamut, so the linear value is clamped before encoding.
int channel(double linear)
{
    const double v = encode(std::clamp(linear, 0.0, 1.0)) * 255.0;
    return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

// Adds a cross with a bar 2s wide and a tick 2s/5 high, so s = 12 gives 24 by 4.8. The ends are
// cut at the plot's edges, which keeps marks at the first and last frequency from sticking out.
void addPeakMarker(QPainterPath& path, double x, double y, double s, const QRectF& plot)
{
    path.moveTo(std::clamp(x - s, plot.left(), plot.right()), y);
    path.lineTo(std::clamp(x + s, plot.left(), plot.right()), y);
    path.moveTo(x, std::clamp(y - s / 5.0, plot.top(), plot.bottom()));
    path.lineTo(x, std::clamp(y + s / 5.0, plot.top(), plot.bottom()));
}

} // namespace

// Goes through linear light and cube-rooted cone responses, so that equal steps in the result look
// roughly equal. The colour's alpha is dropped.
Oklab srgbToOklab(const QColor& colour)
{
    const double r = decode(colour.redF());
    const double g = decode(colour.greenF());
    const double b = decode(colour.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

QColor oklabToSrgb(const Oklab& lab, int alpha)
{
    // Cubing undoes the cube root; a negative base is fine because the exponent is a whole number.
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3.0);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3.0);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3.0);
    const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    return QColor(channel(r), channel(g), channel(b), alpha);
}

// t = 0 gives a and t = 1 gives b. The alphas of both inputs are ignored in favour of the one
// passed.
QColor mixOklab(const QColor& a, const QColor& b, double t, int alpha)
{
    const Oklab x = srgbToOklab(a);
    const Oklab y = srgbToOklab(b);
    return oklabToSrgb({x.l + (y.l - x.l) * t, x.a + (y.a - x.a) * t, x.b + (y.b - x.b) * t}, alpha);
}

// Takes one frame with one value per band, as amplitudes when linear is set and as dB otherwise.
// The state is updated on each accepted frame, while drawing is held to the repaint interval.
void EqGraphView::ingestBandEnergies(const QList<double>& values, bool linear)
{
    const qsizetype bands = centersHz_.size();
    // A frame whose length differs from the layout is dropped whole, since its values could not be
    // matched to bands. During a preview, frames count only once energies have been enabled.
    if (bands == 0 || (previewTiming_ && !bandEnergyEnabled_) || values.size() != bands)
        return;
    // No one sees the view: nothing is smoothed or drawn, and the first frame once it is seen
    // again starts afresh and draws at once.
    if (!seenByUser()) {
        energyHistory_ = false;
        energyFrameMs_.reset();
        energyRepaintMs_.reset();
        return;
    }
    bandEnergyEnabled_ = true;
    const int n = energyBandCount();
    if (n == 0) {
        clearBandEnergies();
        return;
    }
    const int64_t now = nowMs();
    // The first frame has no predecessor and gets the tiny minimum step. A long pause counts as
    // one second at most, so peaks do not plunge after a stall.
    const double dt = std::clamp(energyFrameMs_ ? static_cast<double>(now - *energyFrameMs_) / 1000.0 : 0.0, 1e-6, 1.0);
    energyFrameMs_ = now;

    bool first = !energyHistory_;
    // Levels and peaks kept for another band count cannot be carried over; the lists then start
    // again and this frame seeds them.
    if (bandLevelDb_.size() == bands && bandPeakDb_.size() == bands) {
        bandLevelRawDb_.resize(bands, levelRangeMinDb_);
        bandPeakFallRate_.resize(bands, 0.0);
    } else {
        bandLevelRawDb_.resize(bands, levelRangeMinDb_);
        bandLevelDb_ = QList<double>(bands, levelRangeMinDb_);
        bandPeakDb_ = QList<double>(bands, levelRangeMinDb_);
        bandPeakFallRate_ = QList<double>(bands, 0.0);
        first = true;
    }
    // Worked on through their data, detached once: each indexed write would ask again.
    double* const raw = bandLevelRawDb_.data();
    double* const level = bandLevelDb_.data();
    double* const peak = bandPeakDb_.data();
    double* const fall = bandPeakFallRate_.data();
    for (int i = 0; i < n; ++i) {
        // An amplitude of 1.0 gives 0 dB and 0.1 gives -20 dB. Zero is raised to 1e-9, which gives
        // -180 dB and is then clamped to -120.
        double u = linear ? 20.0 * std::log10(std::max(values[i], 1e-9)) : values[i];
        // NaN and infinities count as silence at the axis minimum; let through, a NaN would stay
        // in the smoothed level for good.
        if (!std::isfinite(u))
            u = levelRangeMinDb_;
        const double a = std::clamp(u, -120.0, 12.0);
        raw[i] = a;
        // The first frame sets level and peak directly, with no climb from the bottom of the axis.
        if (first) {
            level[i] = peak[i] = a;
            fall[i] = 0.0;
            continue;
        }
        level[i] += (a - level[i]) * (a > level[i] ? kAttack : kRelease);
        // A level that reaches its peak carries it along and resets the fall speed.
        if (level[i] >= peak[i]) {
            peak[i] = level[i];
            fall[i] = 0.0;
        } else {
            // Speed first, then distance: with dt = 0.02 s the first step reaches 1.2 dB/s and
            // lowers the peak by 0.024 dB.
            fall[i] += kPeakGravityDbPerS2 * dt;
            // The inner max keeps the upper bound from dropping below the lower one, which
            // std::clamp does not allow.
            peak[i] = std::clamp(peak[i] - fall[i] * dt, levelRangeMinDb_, std::max(levelRangeMinDb_, levelRangeMaxDb_));
        }
    }

    // Only the first n bands shape the axis; the rest hold filler values.
    const auto [lowest, highest] = std::minmax_element(bandLevelDb_.cbegin(), bandLevelDb_.cbegin() + n);
    double lo = *lowest;
    double hi = *highest;
    // The lower edge follows by 2 % a frame and the upper by 10 %, so the axis drifts instead of
    // jumping. With the window's high at -10 and a highest level of 0, the new high is -9.
    if (!first) {
        lo = 0.02 * lo + 0.98 * levelWindowLowDb_;
        hi = 0.9 * levelWindowHighDb_ + 0.1 * hi;
    }
    // The low end is never above -40 dB, so loud material alone does not lift the bottom of the
    // axis.
    lo = std::min(-40.0, lo);
    levelWindowLowDb_ = lo;
    levelWindowHighDb_ = hi;
    double axisMin = lo - 6.0;
    const double axisMax = hi + 6.0;
    // Limits the axis to 48 dB by raising its bottom: lo = -60 and hi = -10 give -66 to -4, which
    // becomes -52 to -4.
    if (axisMax - axisMin > 48.0)
        axisMin = axisMax - 48.0;
    // The axis moves with the levels, but is drawn on their 40 ms step: redrawn at once, it would
    // repaint the plot on most frames.
    if (std::fabs(axisMin - levelRangeMinDb_) > 0.5
        || std::fabs(std::max(axisMin + 12.0, axisMax) - levelRangeMaxDb_) > 0.5) {
        // Both ends are stored together, and at least 12 dB apart. Movements of up to half a dB
        // leave the axis alone, so its labels and the overlay key stay steady.
        levelRangeMinDb_ = axisMin;
        levelRangeMaxDb_ = std::max(axisMin + 12.0, axisMax);
    }

    // Bands beyond the counted ones rest on the axis minimum, set after the axis has moved so that
    // they match its new value.
    for (qsizetype i = n; i < bands; ++i) {
        raw[i] = level[i] = peak[i] = levelRangeMinDb_;
        fall[i] = 0.0;
    }
    energyHistory_ = true;

    // Only the drawing is skipped: the smoothed state is already stored, and a later frame draws
    // it.
    if (energyRepaintMs_ && now - *energyRepaintMs_ < kRepaintIntervalMs)
        return;
    energyRepaintMs_ = now;
    // Without the flag rebuildHeatStrip would keep the old strip, since the plot's width has not
    // changed.
    heatStripDirty_ = true;
    refreshHeatStripLayer();
    rebuildEnergyOverlay();
}

void EqGraphView::refreshHeatStripLayer()
{
    // The strip is a layer of its own: the grid, axes and labels above it stay as drawn.
    rebuildHeatStrip();
    // The render state and the grid item both hold the strip, so both are updated together.
    renderState_.heatStrip = heatStrip_;
    if (gridItem_ != nullptr)
        gridItem_->setHeatStrip(heatStrip_);
}

void EqGraphView::clearBandEnergies()
{
    // Runs for every drain while the EQ is off: nothing to do when nothing is held.
    if (bandLevelRawDb_.isEmpty() && bandLevelDb_.isEmpty() && bandPeakDb_.isEmpty() && bandPeakFallRate_.isEmpty()
        && !energyHistory_ && !energyFrameMs_ && heatStrip_.isNull() && drawnLevelDb_.isEmpty()
        && drawnPeakDb_.isEmpty())
        return;
    bandLevelRawDb_.clear();
    bandLevelDb_.clear();
    bandPeakDb_.clear();
    bandPeakFallRate_.clear();
    energyHistory_ = false;
    energyFrameMs_.reset();
    heatStrip_ = QPixmap();
    heatStripDirty_ = false;
    renderState_.heatStrip = heatStrip_;
    if (gridItem_ != nullptr)
        gridItem_->setHeatStrip(heatStrip_);
    // With the lists now empty, this clears the curve, the marks and the label as well.
    rebuildEnergyOverlay();
}

// Fills 256 colours by mixing neighbouring stops in Oklab. For i = 96, a is about 0.376, which
// lies between the stops at 0.25 and 0.5, so j = 1 and t is about 0.51.
void EqGraphView::rebuildHeatPalette()
{
    static const std::pair<double, QColor> stops[] = {
        {0.0, QColor(0, 0, 80)},     {0.25, QColor(0, 180, 255)}, {0.5, QColor(0, 255, 120)},
        {0.75, QColor(255, 220, 0)}, {1.0, QColor(255, 60, 0)},
    };
    for (int i = 0; i < 256; ++i) {
        const double a = i / 255.0;
        int j = 0;
        // Stops at 3 so that stops[j + 1] remains inside the five entries.
        while (j < 3 && stops[j + 1].first < a)
            ++j;
        const double t = (a - stops[j].first) / std::max(stops[j + 1].first - stops[j].first, 1e-9);
        // Premultiplied because the strip's image format expects it.
        heatPalette_[i] = qPremultiply(mixOklab(stops[j].second, stops[j + 1].second, t, kHeatAlpha).rgba());
    }
    heatPaletteDirty_ = false;
}

// Draws a single row, one pixel for each pixel of plot width, coloured by the level interpolated
// between bands. The costly mapping from pixel to bands is cached; the levels are applied on each
// rebuild.
void EqGraphView::rebuildHeatStrip()
{
    const int a = std::min(static_cast<int>(bandLevelDb_.size()), energyBandCount());
    if (a <= 0) {
        heatStrip_ = QPixmap();
        heatStripDirty_ = false;
        return;
    }
    const QRectF plot = plotRect();
    const int w = std::max(1, static_cast<int>(std::lround(plot.width())));
    if (!heatStripDirty_ && heatStrip_.width() == w)
        return;
    if (heatPaletteDirty_)
        rebuildHeatPalette();
    QImage image(w, 1, QImage::Format_ARGB32_Premultiplied);
    // Returns with the dirty flag still set, so the next call tries again.
    if (image.isNull())
        return;
    const QList<double> centres = centersHz_.mid(0, a);
    const double lowest = lowestDrawnFrequency();
    HeatStripGeometry geometry{w, lowest, fMaxHz_, logFrequencyAxis_,
                               previewTiming_ ? std::optional<double>(previewTiming_->cutFrequencyHz) : std::nullopt,
                               centres};
    // The samples depend only on this geometry. A frame that merely changes levels skips the loop
    // below.
    if (geometry != heatGeometry_ || heatSamples_.size() != static_cast<std::size_t>(w)) {
        heatSamples_.assign(static_cast<std::size_t>(w), HeatStripSample{});
        for (int i = 0; i < w; ++i) {
            HeatStripSample& sample = heatSamples_[static_cast<std::size_t>(i)];
            // A strip one pixel wide would otherwise divide by zero.
            const double f = frequencyAtFraction(w == 1 ? 0.0 : static_cast<double>(i) / (w - 1), lowest, fMaxHz_);
            // A pixel that differs from the cut only by rounding still belongs to the visible
            // side.
            if (geometry.cutHz && f > *geometry.cutHz && !fp::nearlyEqual(f, *geometry.cutHz))
                sample.cut = true;
            else
                sample.weight = curveWeightAt(centres, f, logFrequencyAxis_);
        }
        heatGeometry_ = std::move(geometry);
    }
    const double span = std::max(levelRangeMaxDb_ - levelRangeMinDb_, 1e-9);
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(0));
    for (int i = 0; i < w; ++i) {
        const HeatStripSample& sample = heatSamples_[static_cast<std::size_t>(i)];
        if (sample.cut) {
            // Fully transparent, so nothing is tinted above the cut.
            row[i] = 0;
            continue;
        }
        const double level = std::clamp(curveValueAt(sample.weight, bandLevelDb_), levelRangeMinDb_, levelRangeMaxDb_);
        // The level's fraction to the power 0.75, as two square roots: pow's cost on every pixel
        // of every step for the same value to a rounding.
        const double fraction = (level - levelRangeMinDb_) / span;
        const double root = std::sqrt(fraction);
        const double x = root * std::sqrt(root) * 255.0;
        // Capped at 254 because the next entry is read too; a full level gives index 254 with frac
        // 1, which is entry 255. A fraction of 0.5 gives x of about 151.6, between entries 151 and
        // 152.
        const int index = std::min(static_cast<int>(x), 254);
        const double frac = x - index;
        const QRgb p0 = heatPalette_[index];
        const QRgb p1 = heatPalette_[index + 1];
        const auto mix = [frac](int c0, int c1) { return c0 + static_cast<int>((c1 - c0) * frac); };
        row[i] = qRgba(mix(qRed(p0), qRed(p1)), mix(qGreen(p0), qGreen(p1)), mix(qBlue(p0), qBlue(p1)),
                       mix(qAlpha(p0), qAlpha(p1)));
    }
    heatStrip_ = QPixmap::fromImage(std::move(image));
    heatStripDirty_ = false;
}

// Rebuilds the level curve, the peak marks and the label from the smoothed state, but leaves them
// alone when the axes are the same and no band has visibly moved.
void EqGraphView::rebuildEnergyOverlay()
{
    if (levelCurveItem_ == nullptr || peakMarkersItem_ == nullptr)
        return;
    const int count = std::min(energyBandCount(), visibleBandCount());
    const qsizetype bands = centersHz_.size();
    if (count <= 0 || bandLevelDb_.size() != bands || bandPeakDb_.size() != bands) {
        levelCurveItem_->setPath(QPainterPath());
        peakMarkersItem_->setPath(QPainterPath());
        levelLabelItem_->setVisible(false);
        levelLabelAnchor_.reset();
        // Forgetting what was drawn, along with the key below, makes the next valid frame redraw
        // in full.
        drawnLevelDb_.clear();
        drawnPeakDb_.clear();
        energyOverlayKey_ = EnergyOverlayKey{};
        return;
    }
    const QRectF plot = plotRect();
    const EnergyOverlayKey key{topologyCommitCount_, fMinHz_,          fMaxHz_,          viewStartFactor_,
                               levelRangeMinDb_,     levelRangeMaxDb_, plot,             logFrequencyAxis_};
    // Compares with the values last drawn, not with the previous frame, so slow drift adds up
    // until it reaches 0.1 dB and triggers a redraw. NaN counts as moved.
    const auto close = [](const QList<double>& now, const QList<double>& drawn) {
        if (now.size() != drawn.size())
            return false;
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (!(std::fabs(now[i] - drawn[i]) < 0.1))
                return false;
        }
        return true;
    };
    if (key == energyOverlayKey_ && close(bandLevelDb_, drawnLevelDb_) && close(bandPeakDb_, drawnPeakDb_))
        return;
    energyOverlayKey_ = key;
    drawnLevelDb_ = bandLevelDb_;
    drawnPeakDb_ = bandPeakDb_;

    // Read as constants: the lists now share their data with the copies kept as drawn.
    const QList<double>& levels = bandLevelDb_;
    const QList<double>& peaks = bandPeakDb_;
    const QList<double>& centres = centersHz_;
    const double top = previewTiming_ ? std::min(previewTiming_->cutFrequencyHz, fMaxHz_) : fMaxHz_;
    // Yields the band centres plus one extra point at the top frequency that repeats the last
    // level. Indexes outside are clamped, so the spline below can ask for neighbours past either
    // end.
    const auto point = [&](int k) {
        k = std::clamp(k, 0, count);
        if (k == count)
            return QPointF(frequencyToX(top, plot), levelToY(levels[count - 1], plot));
        return QPointF(frequencyToX(centres[k], plot), levelToY(levels[k], plot));
    };
    QPainterPath curve(point(0));
    for (int i = 0; i < count; ++i) {
        // A Catmull-Rom spline written as cubic Béziers: the tangent at a point is half the
        // distance between its neighbours, and the control point lies a third of it away, hence
        // the sixth.
        const QPointF c1 = point(i) + (point(i + 1) - point(i - 1)) / 6.0;
        const QPointF c2 = point(i + 1) - (point(i + 2) - point(i)) / 6.0;
        curve.cubicTo(c1, c2, point(i + 1));
    }
    levelCurveItem_->setPath(curve);

    QPainterPath marks;
    // The marks grow with the plot above 600 pixels of height: at 800 they use 16, below 600 the
    // minimum of 12.
    const double s = std::max(12.0, 0.02 * plot.height());
    for (int k = 0; k < count; ++k)
        addPeakMarker(marks, frequencyToX(centres[k], plot), levelToY(peaks[k], plot), s, plot);
    // Matches the extra point that extends the curve to the right end.
    addPeakMarker(marks, frequencyToX(top, plot), levelToY(peaks[count - 1], plot), s, plot);
    peakMarkersItem_->setPath(marks);
    placeLevelLabel(plot, point(count));
}

// Sets the label's text and size, then records the curve's end as the anchor that
// positionLevelLabel works from.
void EqGraphView::placeLevelLabel(const QRectF& plot, const QPointF& curveEnd)
{
    const QFont font = scaledFont(this->font(), 0.85, 8.0);
    const QString text = tr("energy %1 to %2 dB")
                             .arg(QString::number(std::lround(levelRangeMinDb_)),
                                  QString::number(std::lround(levelRangeMaxDb_)));
    if (levelLabelText_->font() != font)
        levelLabelText_->setFont(font);
    if (levelLabelText_->text() != text)
        levelLabelText_->setText(text);
    levelLabelText_->setPos(kLevelLabelPadPx, kLevelLabelPadPx / 2.0);
    const QSizeF textSize = levelLabelText_->boundingRect().size();
    const QSizeF box(textSize.width() + 2.0 * kLevelLabelPadPx, textSize.height() + kLevelLabelPadPx);
    // A label larger than the plot is hidden and loses its anchor, so later calls of
    // positionLevelLabel leave it hidden.
    if (box.width() > plot.width() || box.height() > plot.height()) {
        levelLabelItem_->setVisible(false);
        levelLabelAnchor_.reset();
        return;
    }
    levelLabelItem_->setRect(QRectF(QPointF(0.0, 0.0), box));
    levelLabelAnchor_ = curveEnd;
    positionLevelLabel();
}

// Needs only the anchor and the handles as they stand, so the label can be placed again without
// rebuilding the curve.
void EqGraphView::positionLevelLabel()
{
    if (!levelLabelAnchor_)
        return;
    const QRectF plot = plotRect();
    const QSizeF box = levelLabelItem_->rect().size();
    const double x = plot.right() - kLevelLabelGapPx - box.width();
    const double lowest = plot.top();
    const double highest = plot.bottom() - box.height();
    // At the curve's end by the plot's right edge: above it, or below when there is no room.
    double wanted = levelLabelAnchor_->y() - kLevelLabelGapPx - box.height();
    if (wanted < plot.top())
        wanted = levelLabelAnchor_->y() + kLevelLabelGapPx;
    wanted = std::clamp(wanted, lowest, highest);

    // The handles are drawn over the label: those in its column push it along the edge, to the
    // nearest spot that none of them covers.
    std::vector<QRectF> covers;
    for (const HandleItem* handle : std::as_const(handles_)) {
        if (!handle->isVisible())
            continue;
        for (const QRectF& part : {HandleItem::nodeRect(), handle->labelRect()}) {
            if (part.isEmpty())
                continue;
            const QRectF cover = handle->mapRectToScene(part).adjusted(-kLevelLabelClearPx, -kLevelLabelClearPx,
                                                                     kLevelLabelClearPx, kLevelLabelClearPx);
            // Only covers that share the label's column matter, as the label moves just up and
            // down.
            if (cover.right() > x && cover.left() < x + box.width())
                covers.push_back(cover);
        }
    }
    const auto clear = [&](double y) {
        // Touching a cover is clear: the spots beside one are computed to its edge.
        const QRectF at = QRectF(QPointF(x, y), box).adjusted(1e-6, 1e-6, -1e-6, -1e-6);
        return std::none_of(covers.cbegin(), covers.cend(), [&at](const QRectF& cover) { return cover.intersects(at); });
    };
    std::optional<double> best;
    // Keeps the allowed spot nearest to the wanted one; on a tie the earlier candidate stays.
    const auto consider = [&](double y) {
        if (y < lowest || y > highest || !clear(y))
            return;
        if (!best || std::fabs(y - wanted) < std::fabs(*best - wanted))
            best = y;
    };
    consider(wanted);
    // The nearest free spot is the wanted one or touches a cover, so these candidates suffice. For
    // a label 16 high wanted at 100 and a cover from 90 to 130, the choices are 74 and 130, and 74
    // is nearer.
    for (const QRectF& cover : covers) {
        consider(cover.top() - box.height());
        consider(cover.bottom());
    }
    for (const double edge : {lowest, highest})
        consider(edge);
    // No room at all hides the label but keeps the anchor, so it can return once the handles move
    // away.
    if (!best) {
        levelLabelItem_->setVisible(false);
        return;
    }
    levelLabelItem_->setPos(x, *best);
    levelLabelItem_->setVisible(true);
}

// Works out whether the view is shown in a window that is not minimized, which ingestBandEnergies
// asks before it does any work. Minimizing the window does not hide its children, hence the filter
// on the window itself.
void EqGraphView::refreshSeen()
{
    QWidget* top = window();
    if (top != seenWindow_) {
        // The view's own state changes reach changeEvent.
        if (seenWindow_ != nullptr && seenWindow_ != this)
            seenWindow_->removeEventFilter(this);
        seenWindow_ = top;
        if (top != this)
            top->installEventFilter(this);
    }
    seen_ = isVisible() && !top->isMinimized();
}

// A view that moves to another window is hidden and shown again on the way: the window is
// looked up again then.
void EqGraphView::showEvent(QShowEvent* event)
{
    QGraphicsView::showEvent(event);
    refreshSeen();
    // Before the first paint, so that it is not painted twice.
    settleOwedRefresh();
}

void EqGraphView::hideEvent(QHideEvent* event)
{
    QGraphicsView::hideEvent(event);
    refreshSeen();
}

bool EqGraphView::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes: the event goes on to the base class and is not consumed here.
    if (watched == seenWindow_ && event->type() == QEvent::WindowStateChange)
        refreshSeen();
    return QGraphicsView::eventFilter(watched, event);
}

// Settles any owed refresh first, so the caller gets the path for the current range and layout;
// empty before the item exists.
QPainterPath EqGraphView::levelCurvePath() const
{
    settleOwedRefresh();
    return levelCurveItem_ != nullptr ? levelCurveItem_->path() : QPainterPath();
}

QPainterPath EqGraphView::peakMarkersPath() const
{
    settleOwedRefresh();
    return peakMarkersItem_ != nullptr ? peakMarkersItem_->path() : QPainterPath();
}
