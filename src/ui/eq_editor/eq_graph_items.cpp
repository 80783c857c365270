// How the EQ graph looks: the grid item, the band handles and the hover readout.

#include "ui/eq_editor/eq_graph_items.h"

#include "ui/eq_editor/eq_cubic.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_stroke_raster.h"

#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QPainter>
#include <QRegion>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr double kHandleRadiusPx = 5.5;
// The node with its outline and antialiased edge.
constexpr double kHandleExtentPx = kHandleRadiusPx + 1.5;
constexpr double kGainLabelMinDb = 1e-4;
constexpr double kTipShownOpacity = 0.75;
constexpr double kTipMaxTextWidthPx = 300.0;

// The major gain lines' width; their colour is the render state's.
constexpr double kGridLineWidth = 0.8;

// The grid's pens, made once for every paint.
struct GridPens
{
    QPen minor{QColor(80, 80, 80, 140), 0.5};
    QPen major{QColor(140, 140, 140), 0.9};
    QPen zeroDb{QColor(80, 200, 80), 1.2, Qt::DashLine};
    QPen label{QColor(220, 220, 220), 1.0};
    QPen bandLabel{QColor(245, 245, 245), 1.0};
    QPen tick{QColor(200, 200, 200, 180), 1.0};
    QPen status{QColor(220, 220, 220), 1.0};
};

const GridPens& gridPens()
{
    static const GridPens pens;
    return pens;
}

// Where the 0 dB line is drawn: at the plot's bottom when the gain axis has no span.
double zeroDbY(const EqGridRenderState& state)
{
    const QRectF& plot = state.plotRect;
    const double span = state.gainMaxDb - state.gainMinDb;
    return span > 0.0 ? plot.bottom() - plot.height() * (0.0 - state.gainMinDb) / span : plot.bottom();
}

void drawGainAxis(QPainter& painter, const EqGridRenderState& state, const QPen& majorPen, const QPen& minorPen,
                  const QPen& labelPen, const QPen& zeroPen)
{
    const QRectF& plot = state.plotRect;
    const double x = state.widgetRect.left() + 4.0;
    const double width = std::max(plot.left() - 6.0 - x, 0.0);
    const double h = QFontMetricsF(painter.font()).height();
    for (const EqGainTick& tick : state.gainTicks) {
        painter.setPen(tick.major ? majorPen : minorPen);
        painter.drawLine(QPointF(plot.left(), tick.y), QPointF(plot.right(), tick.y));
        if (tick.label.isEmpty())
            continue;
        painter.setPen(labelPen);
        const QString text = state.gainsInDb ? tick.label + QStringLiteral("dB") : tick.label;
        painter.drawText(QRectF(x, tick.y - h / 2.0, width, h), Qt::AlignRight | Qt::AlignVCenter, text);
    }

    if (width > 0.0 && state.gainMaxDb - state.gainMinDb > 1e-9) {
        painter.save();
        const QFont caption = scaledFont(painter.font(), 1.12, 0.0);
        painter.setFont(caption);
        const double h2 = QFontMetricsF(caption).height();
        const double centre = plot.center().y();
        double upper = plot.top() - h / 2.0;
        double lower = plot.bottom() + h / 2.0;
        for (const EqGainTick& tick : state.gainTicks) {
            if (tick.label.isEmpty())
                continue;
            if (tick.y <= centre && tick.y > upper)
                upper = tick.y;
            else if (tick.y > centre && tick.y < lower)
                lower = tick.y;
        }
        if (lower - upper - h >= h2 + 4.0) {
            painter.setPen(labelPen);
            painter.drawText(QRectF(x, (lower + upper - h2) / 2.0, width, h2), Qt::AlignCenter,
                             state.gainsInDb ? QStringLiteral("LOG") : QStringLiteral("LIN"));
        }
        painter.restore();
    }

    const double zeroY = zeroDbY(state);
    painter.setPen(zeroPen);
    painter.drawLine(QPointF(plot.left(), zeroY), QPointF(plot.right(), zeroY));
}

void drawFrequencyLabels(QPainter& painter, const QList<EqAxisLabel>& labels, const QPen& labelPen,
                         const QPen& tickPen, double y1, double y2)
{
    for (const EqAxisLabel& label : labels) {
        painter.setPen(labelPen);
        painter.drawText(label.rect, Qt::AlignCenter, label.text);
        painter.setPen(tickPen);
        painter.drawLine(QPointF(label.anchorX, y1), QPointF(label.anchorX, y2));
    }
}

// The status badge's box and its text's baseline; a null box when the badge is not drawn.
struct EqStatusBadge
{
    QRectF box;
    QPointF baseline;
};

EqStatusBadge statusBadge(const EqGridRenderState& state, const QFontMetricsF& metrics)
{
    if (state.statusText.isEmpty())
        return {};
    const QRectF box = statusBadgeRect(state.plotRect, metrics, state.statusText);
    if (box.top() < state.plotRect.top())
        return {};
    return {box, QPointF(box.left() + 5.0, box.bottom() - metrics.descent() - 2.0)};
}

void drawStatusBadge(QPainter& painter, const EqGridRenderState& state, const QPen& statusPen)
{
    const QFont font = statusBadgeFont(state.font);
    const EqStatusBadge badge = statusBadge(state, QFontMetricsF(font));
    if (badge.box.isNull())
        return;
    painter.setFont(font);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRoundedRect(badge.box, 4.0, 4.0, Qt::AbsoluteSize);
    painter.setPen(statusPen);
    painter.drawText(badge.baseline, state.statusText);
}

} // namespace

// ---- grid ----

namespace {

const QColor kGridPlotFill(28, 28, 28);
// The plain rows laid at a time: a few hundred kilobytes at most, hot in the cache.
constexpr int kPlainRowBlock = 32;

// A vertical line as the pen draws it, into a transparent image: one pixel wide, its alpha scaled
// by a width below one pixel. Filled as a rectangle in Source mode, it is a plain fill: a drawn
// line is a span per row, which the raster engine hands to its thread pool once there are enough
// rows, and waits for.
void fillVerticalLine(QPainter& painter, const QPen& pen, double x, double top, double bottom)
{
    QColor colour = pen.color();
    if (pen.widthF() < 1.0)
        colour.setAlpha(static_cast<int>(colour.alpha() * pen.widthF()));
    const int y0 = static_cast<int>(std::floor(top));
    const int y1 = static_cast<int>(std::floor(bottom));
    painter.fillRect(QRect(static_cast<int>(std::floor(x)), y0, 1, y1 - y0 + 1), colour);
}

} // namespace

EqGraphView::GridItem::GridItem() = default;

void EqGraphView::GridItem::setState(const GridRenderState& state)
{
    if (state.widgetRect != state_.widgetRect)
        prepareGeometryChange();
    if (!drawsSameGrid(state, state_))
        cacheStale_ = true;
    if (state.plotRect.toRect() != state_.plotRect.toRect() || state.heatStrip.cacheKey() != state_.heatStrip.cacheKey()
        || state.visibleCentersHz.isEmpty() != state_.visibleCentersHz.isEmpty())
        plotLayerStale_ = true;
    state_ = state;
}

void EqGraphView::GridItem::setBandLabels(const QList<AxisLabel>& labels)
{
    if (labels == state_.bandLabels)
        return;
    state_.bandLabels = labels;
    cacheStale_ = true;
}

void EqGraphView::GridItem::setHeatStrip(const QPixmap& strip)
{
    if (strip.cacheKey() == state_.heatStrip.cacheKey())
        return;
    state_.heatStrip = strip;
    plotLayerStale_ = true;
    update(state_.plotRect);
}

void EqGraphView::GridItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!state_.plotRect.isValid())
        return;
    // Both layers are drawn once per change and copied from there. A painter that scales or
    // rotates gets everything painted directly.
    if (!movesByWholePixels(painter->deviceTransform()) || !state_.widgetRect.isValid()) {
        paintPlotBackground(*painter);
        paintGrid(*painter, false);
        return;
    }
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (state_.widgetRect.size() * ratio).toSize();
    if (cacheStale_ || cache_.size() != pixels || cache_.devicePixelRatio() != ratio) {
        cache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        cache_.setDevicePixelRatio(ratio);
        cache_.fill(Qt::transparent);
        QPainter cachePainter(&cache_);
        cachePainter.setRenderHints(painter->renderHints());
        cachePainter.translate(-state_.widgetRect.topLeft());
        paintGrid(cachePainter, ratio == 1.0);
        cacheStale_ = false;
        ++imageBuilds_;
        plainRows_ = plainRowMarks(state_.plotRect.toRect());
        plotLayerStale_ = true;
    }
    const QPointF originF = state_.widgetRect.topLeft();
    const QPoint origin = originF.toPoint();
    const QRect plot = state_.plotRect.toRect();
    const QRect plotInCache = plot.translated(-origin);
    const bool strip = !state_.visibleCentersHz.isEmpty() && !state_.heatStrip.isNull();
    // The plot laid from its rows, plain copies, and the grid image only around it: no blend of
    // the whole grid on every paint. The plain fill of a plot off whole pixels covers other pixels than
    // the layer would, and a scaled grid image holds no plot of whole pixels: both draw as before.
    const bool composed = ratio == 1.0 && QPointF(origin) == originF && (strip || state_.plotRect == QRectF(plot))
                          && QRect(QPoint(0, 0), pixels).contains(plotInCache);
    if (!composed) {
        paintPlotBackground(*painter);
        painter->drawImage(originF, cache_);
        return;
    }
    if (plotLayerStale_ || plainRowLayer_.width() != plot.width()
        || plainRows_.size() != static_cast<std::size_t>(plot.height()))
        buildPlotLayer(plotInCache);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const PlotRun& run : plotRuns_) {
        const QRect target(plot.left(), plot.top() + run.top, plot.width(), run.height);
        if (run.otherRow < 0) {
            // Copies of the plain row a block at a time: a plain copy each, where stretching
            // the row would sample every pixel.
            for (int y = 0; y < run.height; y += plainRowLayer_.height())
                painter->drawImage(QPoint(target.left(), target.top() + y), plainRowLayer_,
                                   QRect(0, 0, plot.width(), std::min(plainRowLayer_.height(), run.height - y)));
        } else {
            painter->drawImage(target.topLeft(), otherRowsLayer_, QRect(0, run.otherRow, plot.width(), run.height));
        }
    }
    painter->restore();
    for (const QRect& part : QRegion(QRect(QPoint(0, 0), pixels)).subtracted(plotInCache))
        painter->drawImage(part.topLeft() + origin, cache_, part);
}

std::vector<char> EqGraphView::GridItem::plainRowMarks(QRect plot) const
{
    // Across the plot the grid draws its vertical lines down every row; the gain lines, the 0 dB
    // line and the badge lie on rows of their own, each given a row to spare on either side for
    // its pen's width and the rounding of where it lands, and the label ticks meet the plot's
    // first and last rows.
    std::vector<char> plain(static_cast<std::size_t>(std::max(plot.height(), 0)), 1);
    const auto markDrawn = [&](double top, double bottom) {
        const double first = std::max(std::floor(top) - 1.0 - plot.top(), 0.0);
        const double last = std::min(std::ceil(bottom) + 1.0 - plot.top(), plot.height() - 1.0);
        for (double row = first; row <= last; ++row)
            plain[static_cast<std::size_t>(row)] = 0;
    };
    const auto markLine = [&](double y, double width) { markDrawn(y - width / 2.0, y + width / 2.0); };
    const GridPens& pens = gridPens();
    for (const EqGainTick& tick : state_.gainTicks)
        markLine(tick.y, tick.major ? kGridLineWidth : pens.minor.widthF());
    markLine(zeroDbY(state_), pens.zeroDb.widthF());
    const QFontMetricsF metrics(statusBadgeFont(state_.font));
    if (const EqStatusBadge badge = statusBadge(state_, metrics); !badge.box.isNull()) {
        const QRectF text = metrics.boundingRect(state_.statusText).translated(badge.baseline);
        markDrawn(std::min(badge.box.top(), text.top()), std::max(badge.box.bottom(), text.bottom()));
    }
    markDrawn(plot.top(), plot.top());
    markDrawn(plot.bottom(), plot.bottom());
    return plain;
}

void EqGraphView::GridItem::buildPlotLayer(QRect plotInCache)
{
    if (plainRows_.size() != static_cast<std::size_t>(plotInCache.height()))
        plainRows_ = plainRowMarks(state_.plotRect.toRect());
    const auto plainRow = std::find(plainRows_.begin(), plainRows_.end(), 1) - plainRows_.begin();
    // One row of the strip over the fill, as the strip is drawn stretched over the plot: the strip
    // varies along the frequency axis only.
    const int width = plotInCache.width();
    const int height = plotInCache.height();
    QImage row(width, 1, QImage::Format_RGB32);
    row.fill(kGridPlotFill);
    if (!state_.visibleCentersHz.isEmpty() && !state_.heatStrip.isNull()) {
        QPainter rowPainter(&row);
        rowPainter.drawPixmap(QRect(0, 0, width, 1), state_.heatStrip);
    }
    // The plain row: the strip and the vertical lines of any row the grid draws nothing else on.
    QImage plain = row.copy();
    if (plainRow < height) {
        QPainter plainPainter(&plain);
        plainPainter.drawImage(QPoint(0, 0), cache_,
                               QRect(plotInCache.left(), plotInCache.top() + static_cast<int>(plainRow), width, 1));
    }
    const auto bytes = static_cast<std::size_t>(width) * sizeof(QRgb);
    const int block = std::clamp(height, 1, kPlainRowBlock);
    if (plainRowLayer_.size() != QSize(width, block))
        plainRowLayer_ = QImage(width, block, QImage::Format_RGB32);
    for (int y = 0; y < block; ++y)
        std::memcpy(plainRowLayer_.scanLine(y), plain.constScanLine(0), bytes);
    plotRuns_.clear();
    int others = 0;
    for (int y = 0; y < height;) {
        const bool isPlain = plainRows_[static_cast<std::size_t>(y)] != 0;
        int end = y;
        while (end < height && (plainRows_[static_cast<std::size_t>(end)] != 0) == isPlain)
            ++end;
        plotRuns_.push_back({y, end - y, isPlain ? -1 : others});
        others += isPlain ? 0 : end - y;
        y = end;
    }
    // Kept from one strip to the next while the rows stay, and reused in place.
    if (otherRowsLayer_.size() != QSize(width, std::max(others, 1)))
        otherRowsLayer_ = QImage(width, std::max(others, 1), QImage::Format_RGB32);
    for (int y = 0; y < others; ++y)
        std::memcpy(otherRowsLayer_.scanLine(y), row.constScanLine(0), bytes);
    QPainter otherPainter(&otherRowsLayer_);
    for (const PlotRun& run : plotRuns_) {
        if (run.otherRow >= 0)
            otherPainter.drawImage(QPoint(0, run.otherRow), cache_,
                                   QRect(plotInCache.left(), plotInCache.top() + run.top, width, run.height));
    }
    plotLayerStale_ = false;
}

void EqGraphView::GridItem::paintPlotBackground(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(state_.plotRect, kGridPlotFill);
    if (!state_.visibleCentersHz.isEmpty() && !state_.heatStrip.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawPixmap(state_.plotRect.toRect(), state_.heatStrip);
    }
    painter.restore();
}

void EqGraphView::GridItem::paintGrid(QPainter& painter, bool intoImage) const
{
    const GridPens& pens = gridPens();
    const GridRenderState& s = state_;
    if (!s.plotRect.isValid())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF& plot = s.plotRect;
    painter.setFont(s.font);
    const auto verticalLine = [&](const QPen& pen, double x) {
        if (intoImage) {
            fillVerticalLine(painter, pen, x, plot.top(), plot.bottom());
        } else {
            painter.setPen(pen);
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        }
    };
    if (intoImage)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    verticalLine(pens.major, plot.left());
    for (const FrequencyGridLine& line : s.frequencyLines)
        verticalLine(line.major ? pens.major : pens.minor, line.x);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawGainAxis(painter, s, QPen(s.gridColor, kGridLineWidth), pens.minor, pens.label, pens.zeroDb);
    drawFrequencyLabels(painter, s.bandLabels, pens.bandLabel, pens.tick, plot.top(), plot.top() - 3.0);
    drawFrequencyLabels(painter, s.frequencyLabels, pens.label, pens.tick, plot.bottom(), plot.bottom() + 3.0);
    if (!s.frequencyLabels.isEmpty()) {
        const QFontMetricsF metrics(s.font);
        painter.setPen(pens.label);
        painter.drawText(QPointF(captionLeft(plot, s.widgetRect, metrics.height()),
                                 s.frequencyLabels.first().rect.top() + metrics.ascent()),
                         QStringLiteral("Hz"));
    }
    drawStatusBadge(painter, s, pens.status);
    painter.restore();
}

// ---- paths ----

namespace {

// A pen the raster engine draws as a hairline.
bool isHairline(const QPen& pen)
{
    return pen.widthF() == 0.0 || (pen.isCosmetic() && pen.widthF() <= 1.0);
}

// The tiles a stroke's image is cleared and laid by: a curve across the plot touches few. Low
// ones, since every pixel of a laid tile is blended, and a curve's stroke is a few pixels high.
constexpr int kLayerTileWidth = 32;
constexpr int kLayerTileHeight = 8;
// A cubic's tiles are marked along its chords, each part within this of its chord, in at most
// 2^kMarkMaxDepth parts.
constexpr double kMarkFlatnessPx = 2.0;
constexpr int kMarkMaxDepth = 5;

} // namespace

EqGraphView::PathItem::PathItem(QGraphicsItem* parent)
    : QGraphicsPathItem(parent)
{
}

QRectF EqGraphView::PathItem::boundingRect() const
{
    const QPainterPath& drawn = path();
    if (drawn.isEmpty())
        return {};
    QRectF rect = drawn.controlPointRect();
    // Half the width reaches past the path, a square cap or a miter at most the whole width.
    if (pen().style() != Qt::NoPen) {
        const double reach = std::max(pen().widthF(), 1.0);
        rect.adjust(-reach, -reach, reach, reach);
    }
    return rect;
}

void EqGraphView::PathItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    const QPen& stroke = pen();
    const QBrush& fill = brush();
    const bool stroked = stroke.style() != Qt::NoPen;
    const bool filled = fill.style() != Qt::NoBrush;
    const QBrush colour = stroked ? stroke.brush() : fill;
    const QTransform& device = painter->deviceTransform();
    const bool hairline = stroked && isHairline(stroke);
    if (stroked == filled || colour.style() != Qt::SolidPattern || !movesByWholePixels(device) || path().isEmpty()
        || (colour.color().alpha() == 255 && !hairline)) {
        QGraphicsPathItem::paint(painter, option, widget);
        return;
    }
    // A hairline costs the raster engine more than laying its image, but drawing that image on
    // every move of a drag would cost more still: it is drawn straight while it changes, and laid
    // from its image once it is painted again unchanged, as the energies' steps repaint the plot.
    if (hairline && !(layerValid_ && path() == layerPath_) && !(path() == straightPath_)) {
        straightPath_ = path();
        QGraphicsPathItem::paint(painter, option, widget);
        return;
    }
    const QPoint offset(static_cast<int>(device.dx()), static_cast<int>(device.dy()));
    // Only what can show is drawn: the part inside a clipping parent. The image is made as large
    // as that parent at once, so that a path that grows does not make it again and again; without
    // one, it only grows.
    const QGraphicsItem* parent = parentItem();
    const bool clipped = parent != nullptr && (parent->flags() & ItemClipsChildrenToShape);
    const QRectF bounds = boundingRect();
    const QRectF clip = clipped ? mapRectFromParent(parent->boundingRect()) : bounds;
    const QRect area = device.mapRect(bounds & clip).toAlignedRect();
    if (area.isEmpty())
        return;
    const QSize room = clipped ? device.mapRect(clip).toAlignedRect().size().expandedTo(area.size())
                               : area.size().expandedTo(layer_.size());
    // The same path equals its copy at once (they share their data), so an unchanged item costs
    // a few comparisons.
    if (!layerValid_ || area != layerArea_ || offset != layerOffset_ || path() != layerPath_ || stroke != layerPen_
        || fill != layerBrush_)
        buildLayer(area, room, offset, painter->renderHints());
    painter->save();
    if (!hairline)
        painter->setOpacity(painter->opacity() * colour.color().alphaF());
    forEachTileRun([&](const QRect& run) {
        painter->drawImage(QPointF(area.topLeft() - offset + run.topLeft()), layer_, run);
    });
    painter->restore();
}

template<typename Visit> void EqGraphView::PathItem::forEachTileRun(Visit visit) const
{
    const QRect whole(QPoint(0, 0), layerArea_.size());
    if (layerTiles_.empty()) {
        visit(whole);
        return;
    }
    for (int row = 0; row < tileRows_; ++row) {
        const char* marks = layerTiles_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(tileColumns_);
        for (int column = 0; column < tileColumns_;) {
            if (marks[column] == 0) {
                ++column;
                continue;
            }
            int end = column;
            while (end < tileColumns_ && marks[end] != 0)
                ++end;
            const QRect run = QRect(column * kLayerTileWidth, row * kLayerTileHeight, (end - column) * kLayerTileWidth,
                                    kLayerTileHeight)
                              & whole;
            if (!run.isEmpty())
                visit(run);
            column = end;
        }
    }
}

void EqGraphView::PathItem::markTiles(QPoint shift)
{
    // A stroke stays within its pen's reach of the path, a square cap's or a miter's corner
    // included, with a pixel of antialiasing.
    const QPen& stroke = pen();
    const bool miter = stroke.joinStyle() == Qt::MiterJoin || stroke.joinStyle() == Qt::SvgMiterJoin;
    const double reach = std::max(stroke.widthF(), 1.0) * (miter ? std::max(stroke.miterLimit(), 1.0) : 1.0) + 2.0;
    tileColumns_ = (layerArea_.width() + kLayerTileWidth - 1) / kLayerTileWidth;
    tileRows_ = (layerArea_.height() + kLayerTileHeight - 1) / kLayerTileHeight;
    layerTiles_.assign(static_cast<std::size_t>(tileColumns_) * static_cast<std::size_t>(tileRows_), 0);
    const QPainterPath& drawn = path();
    // Marks the tiles within widen of the segment from a to b, a row of tiles at a time: a curve's
    // steep part across a wide box touches few of its tiles.
    const auto mark = [&](QPointF a, QPointF b, double widen) {
        a += shift;
        b += shift;
        const double top = std::max(std::min(a.y(), b.y()) - widen, 0.0);
        const double bottom = std::min(std::max(a.y(), b.y()) + widen, tileRows_ * double(kLayerTileHeight) - 1.0);
        for (int row = static_cast<int>(top) / kLayerTileHeight; row * kLayerTileHeight <= bottom; ++row) {
            // The part of the segment within widen of the row, and its columns.
            const double y0 = row * kLayerTileHeight - widen;
            const double y1 = (row + 1) * kLayerTileHeight + widen;
            double t0 = 0.0;
            double t1 = 1.0;
            if (b.y() != a.y()) {
                const double u = (y0 - a.y()) / (b.y() - a.y());
                const double v = (y1 - a.y()) / (b.y() - a.y());
                t0 = std::max(t0, std::min(u, v));
                t1 = std::min(t1, std::max(u, v));
            }
            if (t0 > t1)
                continue;
            const double x0 = a.x() + (b.x() - a.x()) * t0;
            const double x1 = a.x() + (b.x() - a.x()) * t1;
            const double left = std::max(std::min(x0, x1) - widen, 0.0);
            const double right = std::min(std::max(x0, x1) + widen, tileColumns_ * double(kLayerTileWidth) - 1.0);
            if (left > right)
                continue;
            const int c0 = static_cast<int>(left) / kLayerTileWidth;
            const int c1 = static_cast<int>(right) / kLayerTileWidth;
            std::fill_n(layerTiles_.begin() + static_cast<std::ptrdiff_t>(row) * tileColumns_ + c0, c1 - c0 + 1, 1);
        }
    };
    QPointF last;
    for (int i = 0; i < drawn.elementCount(); ++i) {
        const QPainterPath::Element& e = drawn.elementAt(i);
        const QPointF p(e.x, e.y);
        // Farther out than the image, or not a number: the whole image, as no tiles are known.
        if (!(std::fabs(p.x()) < 1e9 && std::fabs(p.y()) < 1e9 && reach < 1e9)) {
            layerTiles_.clear();
            return;
        }
        if (e.isCurveTo() && i + 2 < drawn.elementCount()
            && drawn.elementAt(i + 1).type == QPainterPath::CurveToDataElement
            && drawn.elementAt(i + 2).type == QPainterPath::CurveToDataElement) {
            const QPointF c2(drawn.elementAt(i + 1).x, drawn.elementAt(i + 1).y);
            const QPointF end(drawn.elementAt(i + 2).x, drawn.elementAt(i + 2).y);
            if (!(std::fabs(c2.x()) < 1e9 && std::fabs(c2.y()) < 1e9 && std::fabs(end.x()) < 1e9
                  && std::fabs(end.y()) < 1e9)) {
                layerTiles_.clear();
                return;
            }
            // Each part within its own distance of its chord.
            auto markPart = [&](const EqCubic& part, bool) {
                mark(part.p0, part.p3, reach + part.chordDistance());
                return true;
            };
            EqCubic{last, p, c2, end}.subdivide(kMarkFlatnessPx, 1.0, kMarkMaxDepth, markPart);
            last = end;
            i += 2;
            continue;
        }
        mark(e.isMoveTo() ? p : last, p, reach);
        last = p;
    }
}

void EqGraphView::PathItem::markFilledTiles()
{
    // A fill between the curve and the 0 dB line leaves most of its box empty: a tile is marked
    // once a pixel of it is not transparent, and an empty one costs a few wide compares.
    static constexpr std::array<QRgb, kLayerTileWidth> kClearRow{};
    tileColumns_ = (layerArea_.width() + kLayerTileWidth - 1) / kLayerTileWidth;
    tileRows_ = (layerArea_.height() + kLayerTileHeight - 1) / kLayerTileHeight;
    layerTiles_.assign(static_cast<std::size_t>(tileColumns_) * static_cast<std::size_t>(tileRows_), 0);
    for (int row = 0; row < tileRows_; ++row) {
        const int top = row * kLayerTileHeight;
        const int bottom = std::min(top + kLayerTileHeight, layerArea_.height());
        for (int column = 0; column < tileColumns_; ++column) {
            const int left = column * kLayerTileWidth;
            const auto bytes =
                static_cast<std::size_t>(std::min(kLayerTileWidth, layerArea_.width() - left)) * sizeof(QRgb);
            for (int y = top; y < bottom; ++y) {
                if (std::memcmp(layer_.constScanLine(y) + static_cast<std::ptrdiff_t>(left) * 4, kClearRow.data(),
                                bytes)
                    != 0) {
                    layerTiles_[static_cast<std::size_t>(row) * static_cast<std::size_t>(tileColumns_)
                                + static_cast<std::size_t>(column)] = 1;
                    break;
                }
            }
        }
    }
}

void EqGraphView::PathItem::buildLayer(QRect area, QSize room, QPoint offset, QPainter::RenderHints hints)
{
    // A fresh image on every change of a fill would be fresh pages each time: the image is kept
    // while the room stays, and only what the last drawing touched is cleared instead (it drew
    // nothing outside its area, a stroke nothing outside its tiles).
    if (layer_.size() != room) {
        layer_ = QImage(room, QImage::Format_ARGB32_Premultiplied);
        layer_.fill(Qt::transparent);
    } else if (!layerValid_) {
        layer_.fill(Qt::transparent);
    } else {
        forEachTileRun([this](const QRect& run) {
            const auto bytes = static_cast<std::size_t>(run.width()) * sizeof(QRgb);
            for (int y = run.top(); y <= run.bottom(); ++y)
                std::memset(layer_.scanLine(y) + static_cast<std::ptrdiff_t>(run.left()) * 4, 0, bytes);
        });
    }
    const bool stroked = pen().style() != Qt::NoPen;
    // A hairline is Qt's own line, not a stroke of a pixel's width; drawn in its colour over
    // transparency, each pixel holds what drawing it straight blends, and is laid as it is.
    const bool hairline = stroked && isHairline(pen());
    QColor ink = stroked ? pen().color() : brush().color();
    if (!hairline)
        ink.setAlpha(255);
    const QRect inLayer(QPoint(0, 0), area.size());
    const QPoint shift = offset - area.topLeft();
    // The level curve, which changes on every energies step, is drawn by our own rasteriser: Qt
    // outlines a wide stroke and fills the outline at two to three times the cost. Everything
    // else is Qt's.
    if (!stroked || hairline || !hints.testFlag(QPainter::Antialiasing)
        || !rasteriseStroke(layer_, path(), pen(), shift, inLayer, ink.rgba())) {
        QPainter layerPainter(&layer_);
        layerPainter.setRenderHints(hints);
        layerPainter.setClipRect(inLayer);
        layerPainter.translate(shift);
        if (stroked) {
            QPen inkPen = pen();
            inkPen.setColor(ink);
            layerPainter.setPen(inkPen);
            layerPainter.setBrush(Qt::NoBrush);
        } else {
            layerPainter.setPen(Qt::NoPen);
            layerPainter.setBrush(ink);
        }
        layerPainter.drawPath(path());
    }
    layerArea_ = area;
    if (stroked)
        markTiles(shift);
    else
        markFilledTiles();
    layerOffset_ = offset;
    layerPath_ = path();
    layerPen_ = pen();
    layerBrush_ = brush();
    layerValid_ = true;
    ++layerBuilds_;
}

// ---- handles ----

EqGraphView::HandleItem::HandleItem(int bandIndex, EqGraphView* view)
    : bandIndex_(bandIndex)
    , view_(view)
{
    setCursor(Qt::PointingHandCursor);
    setCacheMode(QGraphicsItem::DeviceCoordinateCache);
}

QRectF EqGraphView::HandleItem::nodeRect()
{
    return {-kHandleExtentPx, -kHandleExtentPx, 2.0 * kHandleExtentPx, 2.0 * kHandleExtentPx};
}

QRectF EqGraphView::HandleItem::boundingRect() const
{
    return labelRect_.isNull() ? hitRect() : hitRect().united(labelRect_);
}

QPainterPath EqGraphView::HandleItem::shape() const
{
    QPainterPath path;
    path.addRect(hitRect());
    return path;
}

void EqGraphView::HandleItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // A node on the plot's edge (the lowest band sits just inside the left one, a gain at the
    // axis's end on the top or bottom one) is drawn whole; its label stays inside the plot.
    const QRectF plot = view_ != nullptr ? mapRectFromScene(view_->plotRect()) : QRectF();
    if (view_ != nullptr)
        painter->setClipRect(plot.adjusted(-kHandleExtentPx, -kHandleExtentPx, kHandleExtentPx, kHandleExtentPx),
                             Qt::IntersectClip);
    painter->setPen(QPen(QColor(0, 0, 0, 180), 2.0));
    painter->setBrush(fillColor_);
    painter->drawEllipse(QPointF(0.0, 0.0), kHandleRadiusPx, kHandleRadiusPx);
    if (labelRect_.isValid()) {
        if (view_ != nullptr)
            painter->setClipRect(plot, Qt::IntersectClip);
        painter->setFont(labelFont_);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, 170));
        painter->drawRoundedRect(labelRect_, 3.0, 3.0);
        painter->setPen(QColor(230, 230, 230));
        painter->drawText(labelRect_, Qt::AlignCenter, labelText_);
    }
    painter->restore();
}

QVariant EqGraphView::HandleItem::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemPositionHasChanged && view_ != nullptr)
        view_->updateHandleLabel(this);
    return QGraphicsItem::itemChange(change, value);
}

void EqGraphView::updateHandleLabel(HandleItem* handle)
{
    handle->labelText_.clear();
    QRectF labelRect;
    if (handle->showLabel_ && handle->view_ != nullptr && std::fabs(handle->gainDb_) >= kGainLabelMinDb) {
        const bool linear = gainDisplayMode_ == 1;
        handle->labelText_ = formatGainText(handle->gainDb_, linear, handle->labelDecimals_, !linear);
        handle->labelFont_ = scaledFont(font(), 0.9, 9.0);
        const QFontMetricsF metrics(handle->labelFont_);
        const QSizeF size(metrics.horizontalAdvance(handle->labelText_) + 12.0, metrics.height() + 6.0);
        labelRect = placeHandleLabel(handle->mapRectFromScene(plotRect()), size);
    }
    const QRectF before = handle->boundingRect();
    const QRectF after = labelRect.isNull() ? HandleItem::hitRect() : HandleItem::hitRect().united(labelRect);
    if (before != after)
        handle->prepareGeometryChange();
    handle->labelRect_ = labelRect;
    handle->update();
    if (levelLabelAnchor_)
        positionLevelLabel();
}

void EqGraphView::syncHandles(bool recreate)
{
    if (scene_ == nullptr)
        return;
    scene_->setSceneRect(QRectF(rect()));
    rebuildRegionLabels();
    gridItem_->update();

    const int bands = static_cast<int>(centersHz_.size());
    if (recreate) {
        for (HandleItem* handle : std::as_const(handles_)) {
            scene_->removeItem(handle);
            delete handle;
        }
        handles_.clear();
    }
    while (handles_.size() > bands) {
        HandleItem* handle = handles_.takeLast();
        scene_->removeItem(handle);
        delete handle;
    }
    while (handles_.size() < bands) {
        const int j = static_cast<int>(handles_.size());
        auto* handle = new HandleItem(j, this);
        handle->setFillColor(handleColor_);
        if (j < gainsDb_.size()) {
            handle->setGainDb(gainsDb_[j]);
            updateHandleLabel(handle);
        }
        handle->setFlag(QGraphicsItem::ItemIsMovable, false);
        handle->setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
        handle->setZValue(2.0);
        scene_->addItem(handle);
        handles_.append(handle);
    }

    const int visible = visibleBandCount();
    const QRectF plot = plotRect();
    for (int j = 0; j < std::min(static_cast<int>(handles_.size()), bands); ++j) {
        HandleItem* handle = handles_[j];
        handle->setVisible(j < visible);
        if (j >= visible)
            continue;
        const double x = frequencyToX(centersHz_[j], plot);
        handle->setNodeX(x);
        handle->setPos(x, gainToY(j < gainsDb_.size() ? gainsDb_[j] : 0.0));
        updateHandleLabel(handle);
    }
}

// ---- hover readout ----

EqGraphView::HoverTipItem::HoverTipItem()
{
    setFlag(QGraphicsItem::ItemIgnoresTransformations);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void EqGraphView::HoverTipItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!isVisible() || text_.isEmpty() || opacity_ < 0.01)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setFont(font_);
    const QRectF box(QPointF(0.0, 0.0), size_);
    painter->setPen(QPen(QColor(180, 180, 140, static_cast<int>(opacity_ * 220)), 1.0));
    painter->setBrush(QColor(255, 255, 220, static_cast<int>(opacity_ * 200)));
    painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
    painter->setPen(QColor(40, 40, 40, static_cast<int>(opacity_ * 255)));
    painter->drawText(box.adjusted(padding_, padding_, -padding_, -padding_),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text_);
    painter->restore();
}

void EqGraphView::layoutHoverTip(const QPointF& cursor, const QString& text)
{
    HoverTipItem* tip = hoverTip_;
    if (hoverFade_->state() == QAbstractAnimation::Running)
        hoverFade_->stop();
    if (std::fabs(tip->opacity_ - kTipShownOpacity) > 1e-4) {
        tip->opacity_ = kTipShownOpacity;
        hoverOpacity_ = kTipShownOpacity;
        tip->update();
    }
    const QRectF plot = plotRect();
    const QFont tipFont = scaledFont(font(), 0.85, 9.0);
    const double inset = 2.0 * tip->padding_ + 4.0;
    const double maxTextWidth = std::clamp(plot.width() - inset, 0.0, kTipMaxTextWidthPx);
    if (text != tip->text_ || tipFont != tip->font_ || maxTextWidth != tip->maxTextWidth_) {
        QSizeF size;
        if (maxTextWidth > 0.0) {
            const QRectF bounds = QFontMetricsF(tipFont).boundingRect(QRectF(0.0, 0.0, maxTextWidth, 1e6),
                                                                      Qt::AlignLeft | Qt::TextWordWrap, text);
            size = QSizeF(bounds.width() + inset, bounds.height() + inset);
        }
        tip->prepareGeometryChange();
        tip->text_ = text;
        tip->font_ = tipFont;
        tip->maxTextWidth_ = maxTextWidth;
        tip->size_ = size;
        tip->update();
    }
    const QSizeF size = tip->size_;
    if (size.isEmpty() || size.width() > plot.width() || size.height() > plot.height()) {
        tip->hide();
        return;
    }
    QPointF at(cursor.x() + 2.0, cursor.y() - size.height() - 6.0);
    for (const HandleItem* handle : std::as_const(handles_)) {
        if (std::fabs(handle->gainDb()) < kGainLabelMinDb || !handle->isVisible())
            continue;
        const QPointF node = handle->pos();
        if (!QRectF(at, size).intersects(QRectF(node.x() - 60.0, node.y() - 50.0, 120.0, 100.0)))
            continue;
        at.setY(node.y() - size.height() / 2.0);
        const bool nearerRight = node.x() - plot.left() >= plot.right() - node.x();
        at.setX(nearerRight ? node.x() - size.width() - 30.0 : node.x() + 30.0);
        break;
    }
    at.setX(std::clamp(at.x(), plot.left(), std::max(plot.left(), plot.right() - size.width())));
    at.setY(std::clamp(at.y(), plot.top(), std::max(plot.top(), plot.bottom() - size.height())));
    tip->setPos(at);
    if (!tip->isVisible())
        tip->show();
}

void EqGraphView::hideHoverTip()
{
    if (hoverTip_ == nullptr)
        return;
    hoverFade_->stop();
    const bool visible = hoverTip_->isVisible();
    if (visible && hoverFade_->duration() > 0 && std::fabs(hoverOpacity_) >= 1e-4) {
        hoverFade_->setStartValue(hoverOpacity_);
        hoverFade_->setEndValue(0.0);
        hoverFade_->start();
        return;
    }
    if (!visible && std::fabs(hoverOpacity_) <= 1e-4)
        return;
    hideHoverTipAtOnce();
}

void EqGraphView::hideHoverTipAtOnce()
{
    if (hoverTip_ == nullptr)
        return;
    hoverFade_->stop();
    hoverOpacity_ = 0.0;
    hoverTip_->opacity_ = 0.0;
    hoverTip_->update();
    hoverTip_->hide();
}
