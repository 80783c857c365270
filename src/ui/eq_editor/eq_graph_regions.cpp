// The frequency-region labels along the top of the EQ graph: laid out on rebuilds only, drawn
// over the scene on every paint with holes where a handle or the readout lies over them.

#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <utility>

namespace {

constexpr double kStripTopInsetPx = 12.0;
constexpr double kBadgeGapPx = 6.0;
constexpr double kBackgroundWideningPx = 2.0;
constexpr double kBackgroundRadiusPx = 3.0;
constexpr double kMinTipOpacity = 0.01;
// A square of 13 by 13 centred on the handle's own origin, used as the hole that its marker needs.
const QRectF kMarkerBox(-6.5, -6.5, 13.0, 13.0);
// Added on all sides of the cached images, so that nothing drawn slightly outside a label's
// rectangle is cut off.
constexpr int kRegionLayerMarginPx = 6;
const QColor kRegionBackground(16, 16, 16, 205);

// Null when no label has this index. The pointer leads into the list and is valid only until that
// list is changed, so rebuildRegionLabels copies what it needs.
const RegionLabel* findLabel(const QList<RegionLabel>& labels, int64_t regionIndex)
{
    const auto it = std::find_if(labels.cbegin(), labels.cend(),
                                 [regionIndex](const RegionLabel& label) { return label.regionIndex == regionIndex; });
    return it != labels.cend() ? &*it : nullptr;
}

} // namespace

// Lays out the labels and stores all that painting needs: strip, font, baseline and list. Painting
// itself measures no text.
void EqGraphView::rebuildRegionLabels()
{
    // While refreshes are held back, the work is only noted in owed_.
    if (refreshDeferred()) {
        owed_.regionLabels = true;
        return;
    }
    // Copied now, because the list it comes from is replaced below.
    std::optional<QRectF> hoveredRect;
    if (regionHovered_) {
        if (const RegionLabel* label = findLabel(regionLabels_, hoveredRegionIndex_))
            hoveredRect = label->rect;
    }

    const QFont labelFont = regionLabelFont();
    const QFontMetricsF metrics(labelFont, viewport());
    const QFontMetricsF badgeMetrics(statusBadgeFont(font()), viewport());
    const QRectF plot = plotRect();
    const double y = plot.top() + kStripTopInsetPx;
    // The row must end at least 6 px above the status badge. With the plot's top at 20 and a text
    // height of 14, the row runs from 32 to 46, so the badge may start no higher than 52. Without
    // that room the list stays empty and no labels are drawn.
    const bool room = y + metrics.height() <= statusBadgeRect(plot, badgeMetrics, {}).top() - kBadgeGapPx;

    QList<RegionLabel> labels;
    if (room && previewTiming_ && previewTiming_->rateDescriptor != nullptr) {
        labels = layoutRegionLabels(*previewTiming_->rateDescriptor, plot, metrics, y, lowestDrawnFrequency(), fMaxHz_,
                                    [this, &plot](double hz) { return frequencyToX(hz, plot); });
    }
    regionStrip_ = plot;
    regionFont_ = labelFont;
    regionBaseline_ = room ? y + metrics.ascent() : 0.0;
    regionLabels_ = std::move(labels);
    // The cached images show the old labels, so the next paint that uses them has to draw them
    // anew.
    regionLayerStale_ = true;

    // The hover survives a rebuild only if its region still has a label in exactly the same place;
    // otherwise the tip would describe something no longer under the pointer.
    if (regionHovered_) {
        const RegionLabel* now = findLabel(regionLabels_, hoveredRegionIndex_);
        if (now == nullptr || !hoveredRect || now->rect != *hoveredRect)
            clearRegionHover();
    }
    viewport()->update();
}

// hoveredRegionIndex_ keeps its last value after a hover ends and means something only together
// with the flag, so it is handed out through this optional.
std::optional<int64_t> EqGraphView::hoveredRegion() const
{
    return regionHovered_ ? std::optional<int64_t>(hoveredRegionIndex_) : std::nullopt;
}

void EqGraphView::clearRegionHover()
{
    // Without a hovered region the tip is left alone, as it may be showing the plain readout.
    if (!regionHovered_)
        return;
    regionHovered_ = false;
    hideHoverTipAtOnce();
}

// Returns the lines put before the hover readout and, as a side effect, sets the hover state for
// this position. The text ends in a line break so the readout starts on its own line; off the
// labels it is empty.
QString EqGraphView::regionReadoutPrefix(const QPointF& scenePos)
{
    regionHovered_ = false;
    if (!previewTiming_ || previewTiming_->rateDescriptor == nullptr)
        return {};
    const EqRateDescriptor& descriptor = *previewTiming_->rateDescriptor;
    for (const RegionLabel& label : std::as_const(regionLabels_)) {
        // Labels date from the last rebuild while the descriptor is the current one, so the index
        // is checked against its count before use. The sign is tested ahead of the cast to an
        // unsigned type.
        if (!label.rect.contains(scenePos) || label.regionIndex < 0
            || static_cast<std::size_t>(label.regionIndex) >= descriptor.count)
            continue;
        regionHovered_ = true;
        hoveredRegionIndex_ = label.regionIndex;
        const EqFrequencyRegion& region = descriptor.regions[label.regionIndex];
        // Prints as many digits as the value needs: 62.5 stays 62.5 and 1000 gets no decimals.
        const auto hz = [](double value) { return QString::number(value, 'f', QLocale::FloatingPointShortest); };
        return QStringLiteral("%1 (%2-%3 Hz, anchor %4 Hz)\n%5\n")
            .arg(regionText(region.name), hz(region.lowHz), hz(region.highHz), hz(region.anchorHz),
                 regionText(region.description));
    }
    return {};
}

void EqGraphView::drawBackground(QPainter* painter, const QRectF& rect)
{
    // The grid item fills the plot itself when it lies on whole pixels and the painter only
    // moves by whole pixels; otherwise an edge could round apart from the grid's, and all is
    // filled as the base class does.
    const QRectF plotF = gridItem_ != nullptr && gridItem_->isVisible() ? gridItem_->state().plotRect : QRectF();
    const QRect plot = plotF.toRect();
    const QTransform& device = painter->deviceTransform();
    // Without a visible grid item plotF is a default rectangle, which is not valid, and the base
    // class fills everything.
    if (!plotF.isValid() || QRectF(plot) != plotF || !movesByWholePixels(device)
        || gridItem_->sceneTransform().type() != QTransform::TxNone) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    // Rounded outwards, so that partly exposed pixels at the edge are filled as well.
    const QRect area = rect.toAlignedRect();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Fills the exposed area minus the plot, so the plot's pixels are not painted twice.
    for (const QRect& part : QRegion(area).subtracted(plot))
        painter->fillRect(part, backgroundBrush());
    painter->restore();
}

void EqGraphView::paintEvent(QPaintEvent* event)
{
    // A hidden view is painted only when rendered into an image.
    settleOwedRefresh();
    // The scene is finished before the second painter opens on the viewport, which puts the labels
    // on top of it.
    QGraphicsView::paintEvent(event);
    if (regionLabels_.isEmpty())
        return;

    const QTransform toDevice = viewportTransform();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(regionFont_);
    const QRectF strip = toDevice.mapRect(regionStrip_);
    // The strip is the whole plot, so labels cannot spill over its edges.
    painter.setClipRect(strip, Qt::ReplaceClip);

    // What lies over the labels keeps showing through them: the readout and every handle.
    const RegionLabel& first = regionLabels_.first();
    // The labels' row across the full plot width, with the height taken from the first label.
    // Handles that do not reach into it need no hole, which keeps the region small.
    const QRectF band =
        toDevice.mapRect(QRectF(regionStrip_.left(), first.rect.top(), regionStrip_.width(), first.rect.height()));
    const auto deviceRect = [&toDevice](const QGraphicsItem* item, const QRectF& rect) {
        return toDevice.mapRect(item->mapRectToScene(rect));
    };
    QRegion occluded;
    // A tip that has all but faded out cuts no hole, or the labels would show a gap with nothing
    // in it.
    if (hoverTip_ != nullptr && hoverTip_->isVisible() && !hoverTip_->text_.isEmpty()
        && hoverTip_->opacity_ >= kMinTipOpacity)
        occluded += deviceRect(hoverTip_, hoverTip_->boundingRect()).toAlignedRect();
    for (const HandleItem* handle : std::as_const(handles_)) {
        if (!handle->isVisible() || !(handle->effectiveOpacity() > 0.0))
            continue;
        if (const QRectF marker = deviceRect(handle, kMarkerBox); band.intersects(marker))
            occluded += marker.toAlignedRect();
        // The handle's own label is tested apart from its marker, as one may reach the row while
        // the other does not.
        if (handle->labelRect().isValid()) {
            if (const QRectF label = deviceRect(handle, handle->labelRect()); band.intersects(label))
                occluded += label.toAlignedRect();
        }
    }
    // Intersected with the strip's clip already set, so both limits hold.
    if (!occluded.isEmpty())
        painter.setClipRegion(QRegion(strip.toAlignedRect()).subtracted(occluded), Qt::IntersectClip);

    // The cached images match the screen pixel for pixel only when nothing scales, turns or moves
    // by a fraction and the device ratio is 1. In other cases the labels are drawn directly.
    const qreal ratio = viewport()->devicePixelRatioF();
    if (!movesByWholePixels(toDevice) || !movesByWholePixels(painter.deviceTransform()) || ratio != 1.0) {
        drawRegionBackgrounds(painter, toDevice, kRegionBackground);
        drawRegionTexts(painter, toDevice);
        return;
    }
    // Handles and the tip affect the clip alone, so their movement does not make the images
    // outdated; new labels or another view transform do.
    if (regionLayerStale_ || toDevice != regionLayerTransform_) {
        // Room for a glyph's overhang and the edges' antialiasing around the labels.
        QRectF drawn;
        for (const RegionLabel& label : std::as_const(regionLabels_))
            drawn |= label.rect;
        // One area for both images, so they share size and origin.
        const QRect area = toDevice.mapRect(drawn).toAlignedRect().adjusted(-kRegionLayerMarginPx, -kRegionLayerMarginPx,
                                                                             kRegionLayerMarginPx, kRegionLayerMarginPx);
        // The backgrounds in their colour made opaque, laid with its alpha, as a translucent path
        // is: blended once, as drawing them straight does, not once into the image and again.
        QColor opaque = kRegionBackground;
        opaque.setAlpha(255);
        // Two images, because the backgrounds are laid down with an alpha and the texts at full
        // opacity.
        for (auto [image, backgrounds] : {std::pair{&regionBackgrounds_, true}, std::pair{&regionTexts_, false}}) {
            // An image of the right size is reused, so it has to be cleared below before drawing.
            if (image->size() != area.size())
                *image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
            image->fill(Qt::transparent);
            QPainter layerPainter(image);
            layerPainter.setRenderHint(QPainter::Antialiasing, true);
            layerPainter.setFont(regionFont_);
            // Puts the area's top left corner at the image's origin; drawImage undoes the shift
            // with regionLayerOrigin_.
            layerPainter.translate(-area.topLeft());
            if (backgrounds)
                drawRegionBackgrounds(layerPainter, toDevice, opaque);
            else
                drawRegionTexts(layerPainter, toDevice);
        }
        regionLayerOrigin_ = area.topLeft();
        regionLayerTransform_ = toDevice;
        regionLayerStale_ = false;
    }
    // Alpha 205 of 255, about 0.8, applied here once to the opaque backgrounds.
    painter.setOpacity(kRegionBackground.alphaF());
    painter.drawImage(regionLayerOrigin_, regionBackgrounds_);
    painter.setOpacity(1.0);
    painter.drawImage(regionLayerOrigin_, regionTexts_);
}

// Gets the translucent colour when drawing straight to the viewport and the opaque one when
// filling the cached image. The rectangles are mapped first, so the corner radius is in viewport
// pixels.
void EqGraphView::drawRegionBackgrounds(QPainter& painter, const QTransform& toDevice, const QColor& colour) const
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (const RegionLabel& label : std::as_const(regionLabels_)) {
        painter.drawRoundedRect(
            toDevice.mapRect(label.rect.adjusted(-kBackgroundWideningPx, 0.0, kBackgroundWideningPx, 0.0)),
            kBackgroundRadiusPx, kBackgroundRadiusPx);
    }
}

// Only the starting point is mapped, so the text keeps its font size under a scaled view. All
// labels share one baseline.
void EqGraphView::drawRegionTexts(QPainter& painter, const QTransform& toDevice) const
{
    painter.setPen(QColor(245, 245, 245));
    for (const RegionLabel& label : std::as_const(regionLabels_))
        painter.drawText(toDevice.map(QPointF(label.rect.left(), regionBaseline_)), label.text);
}
