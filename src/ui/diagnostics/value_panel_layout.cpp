/*
 * Places an overlay plot's rows of name, bar and value inside the widget and paints them.
 * layoutValuePanel measures the texts once and turns sizes and labels into plain coordinates,
 * which the paint functions then use without measuring again. A panel that finds no room comes
 * back with an empty name list, and the painters and valuePanelTextsRect test that list before
 * they use any geometry. Each painter saves and restores the QPainter, so none depends on state
 * left by another.
 */
#include "ui/diagnostics/value_panel_layout.h"

#include "ui/diagnostics/overlay_value_readout.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPanelFontShare = 0.85; // of the axis-label point size
constexpr double kFillAlpha = 0.3;
// Used for stale data: a track is then painted at 0.5 * 0.25 = 0.125 opacity.
constexpr double kDimmedAlpha = 0.5;
constexpr double kTrackOpacity = 0.25;
const QColor kMarkerColour(200, 204, 210);

// Tracks and bars both take their place from here, so a bar covers its track exactly. With a row
// 16 high and a bar 6 high, the bar starts 5 below the row's top.
QRectF barRect(const ValuePanelLayout& layout, double rowY)
{
    return QRectF(layout.barX, rowY + layout.rowHeight / 2.0 - layout.barHeight / 2.0, layout.barWidth,
                  layout.barHeight);
}

} // namespace

QColor textColourOver(const QColor& background)
{
    // The weights add up to 1, so the result stays on the components' 0..255 scale: pure red gives
    // 76 and gets white text, pure green gives 150 and gets black.
    const double luminance = 0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
    return luminance > 128.0 ? QColor(Qt::black) : QColor(Qt::white);
}

double valueColumnWidth(const OverlayValueReadout& readout, const QFontMetricsF& metrics)
{
    // Rounded up so that no fraction of a pixel is lost. The template sets the least width, and
    // the loop widens it for every channel, even one whose row is later dropped for lack of
    // height.
    double width = std::ceil(metrics.horizontalAdvance(readout.widthTemplate()));
    for (std::size_t i = 0; i < readout.channelCount(); ++i)
        width = std::max(width, std::ceil(metrics.horizontalAdvance(readout.valueText(i))));
    return width;
}

ValuePanelLayout layoutValuePanel(const ValuePanelInputs& inputs, const OverlayValueReadout& readout)
{
    const auto s = [&inputs](double x) { return static_cast<double>(UiScale::scaled(x, inputs.scale)); };
    ValuePanelLayout layout;
    layout.widgetSize = inputs.widgetSize;
    layout.font = UiScale::scaledFont(inputs.widget, inputs.font, inputs.axisLabelPointSize * kPanelFontShare);
    const QFontMetricsF metrics(layout.font);

    const double pad = s(4);
    const double gap = s(8);
    const double inset = s(4);
    const double rowGap = s(2);
    layout.rowHeight = std::max(std::ceil(metrics.height()), s(16));
    layout.rowPitch = layout.rowHeight + rowGap;
    // Centres ascent plus descent in the row: with a row of 16, ascent 11 and descent 3 the
    // baseline lies at 12, which leaves 1 free above and below.
    layout.baselineOffset = (layout.rowHeight + metrics.ascent() - metrics.descent()) / 2.0;
    layout.barHeight = s(6);
    layout.markerWidth = s(2);
    layout.markerHeight = s(9);
    layout.cornerRadius = s(4);

    double maxNameWidth = 0.0;
    for (const QString& name : inputs.names)
        maxNameWidth = std::max(maxNameWidth, std::ceil(metrics.horizontalAdvance(name)));
    layout.valueWidth = valueColumnWidth(readout, metrics);

    // Rows that do not fit under the title are dropped from the end.
    const double w = inputs.widgetSize.width();
    const double h = inputs.widgetSize.height();
    const double topReserve = inputs.titleShown ? inputs.titleBaseline + inputs.titleDescent : inset;
    std::size_t rows = inputs.names.size();
    // n rows have only n - 1 gaps between them, so one gap comes off: three rows at pitch 18 with
    // gap 2 and padding 4 need 54 - 2 + 8 = 60.
    const auto panelHeightOf = [&](std::size_t n) { return n * layout.rowPitch - rowGap + 2.0 * pad; };
    while (rows > 0 && panelHeightOf(rows) > h - inset - topReserve)
        --rows;
    // The names are still empty here, which tells the painters that there is no panel.
    if (rows == 0)
        return layout;

    const double panelHeight = panelHeightOf(rows);
    const double panelTop = h - inset - panelHeight;
    // Right of any axis label the panel would cover.
    double left = inputs.axisLabelReserve + inset;
    // Only a label that shares some height with the panel pushes it right. QRect::right() is the
    // last pixel inside the label, hence the + 1: a label ending at pixel 29 with an inset of 4
    // puts the panel at 34.
    for (const QRect& label : inputs.axisLabelRects) {
        if (label.bottom() >= panelTop && h - inset > label.top())
            left = std::max(left, label.right() + 1 + inset);
    }

    // What names and bars may share, with the panel's right edge held within 65% of the widget's
    // width.
    const double avail = std::floor(w * 0.65) - left - 2.0 * pad - 2.0 * gap - layout.valueWidth;
    // The bar gets its full 80 first and the names take what is left, but no less than 24 unless
    // they are all shorter. At scale 1 with names 50 wide, 160 available gives name 50 and bar 80;
    // 90 available gives name 24 and bar 66.
    const double nameWidth = avail - s(80) > maxNameWidth ? maxNameWidth
                                                          : std::max(std::min(maxNameWidth, s(24)), avail - s(80));
    layout.barWidth = avail - nameWidth > s(80) ? s(80) : std::max(s(32), avail - nameWidth);
    // Even the smallest columns are too wide: 50 available against 24 + 32 = 56. This must come
    // before the names are filled in, since they mark the panel as present.
    if (nameWidth + layout.barWidth > avail)
        return layout;

    layout.panelRect = QRectF(left, panelTop, 2.0 * pad + nameWidth + gap + layout.barWidth + gap + layout.valueWidth,
                              panelHeight);
    layout.nameX = left + pad;
    layout.barX = layout.nameX + nameWidth + gap;
    layout.valueX = layout.barX + layout.barWidth + gap;
    layout.rowTop = panelTop + pad;
    for (std::size_t i = 0; i < rows; ++i)
        layout.names.push_back(metrics.elidedText(inputs.names[i], Qt::ElideRight, nameWidth));

    layout.textColour = textColourOver(inputs.background);
    // The fill is the opposite of the text colour. The comparison works because textColourOver
    // returns exactly black or white, and the alpha goes only on the fill.
    layout.fillColour = layout.textColour == QColor(Qt::black) ? QColor(Qt::white) : QColor(Qt::black);
    layout.fillColour.setAlphaF(kFillAlpha);
    return layout;
}

void paintValuePanelBase(QPainter& painter, const ValuePanelLayout& layout, std::span<const QColor> colours, bool stale)
{
    if (layout.names.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(layout.fillColour);
    painter.drawRoundedRect(layout.panelRect, layout.cornerRadius, layout.cornerRadius);
    painter.setFont(layout.font);
    const double alpha = stale ? kDimmedAlpha : 1.0;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const double rowY = layout.rowTop + static_cast<double>(i) * layout.rowPitch;
        const QColor colour = i < colours.size() ? colours[i] : QColor(Qt::white);
        // Names keep full opacity when the data is stale; only the track below them dims. It is
        // set again for each row because the previous track lowered it.
        painter.setOpacity(1.0);
        painter.setPen(colour);
        painter.drawText(QPointF(layout.nameX, rowY + layout.baselineOffset), layout.names[i]);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.setOpacity(alpha * kTrackOpacity);
        const QRectF track = barRect(layout, rowY);
        painter.drawRoundedRect(track, track.height() / 2.0, track.height() / 2.0);
    }
    painter.restore();
}

void paintValuePanelBars(QPainter& painter, const ValuePanelLayout& layout, const OverlayValueReadout& readout,
                         std::span<const QColor> colours, bool stale)
{
    if (layout.names.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double alpha = stale ? kDimmedAlpha : 1.0;
    // The readout gives fractions of the bar's width. With barX 100, width 80 and zero at 0.25 the
    // marker stands at 120, and a position of 0.75 puts the bar's end at 160.
    const double zeroX = readout.zeroFraction() * layout.barWidth + layout.barX;
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const double rowY = layout.rowTop + static_cast<double>(i) * layout.rowPitch;
        const QRectF bar = barRect(layout, rowY);
        const double barRadius = layout.barHeight / 2.0;
        // A row without a position gets no bar but still its zero marker.
        if (const std::optional<double> position = readout.barPosition(i)) {
            const double x = *position * layout.barWidth + layout.barX;
            painter.save();
            painter.setBrush(i < colours.size() ? colours[i] : QColor(Qt::white));
            painter.setOpacity(alpha);
            // The whole rounded bar is drawn but only the stretch between zero and the value
            // shows, so the outer ends keep the track's rounding. The min and max handle values on
            // either side of zero, and IntersectClip keeps within a clip the caller has set.
            painter.setClipRect(QRectF(QPointF(std::min(zeroX, x), bar.top()), QPointF(std::max(zeroX, x), bar.bottom())),
                                Qt::IntersectClip);
            painter.drawRoundedRect(bar, barRadius, barRadius);
            painter.restore();
        }
        // Painted after the inner restore, so neither the row's clip nor the stale dimming affects
        // the marker, and it lies on top of the bar.
        painter.setBrush(kMarkerColour);
        painter.drawRoundedRect(QRectF(zeroX - layout.markerWidth / 2.0,
                                       rowY + layout.rowHeight / 2.0 - layout.markerHeight / 2.0, layout.markerWidth,
                                       layout.markerHeight),
                                layout.markerWidth / 2.0, layout.markerWidth / 2.0);
    }
    painter.restore();
}

void paintValuePanelTexts(QPainter& painter, const ValuePanelLayout& layout, const OverlayValueReadout& readout,
                          bool stale)
{
    if (layout.names.empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(layout.font);
    painter.setOpacity(stale ? kDimmedAlpha : 1.0);
    painter.setPen(layout.textColour);
    for (std::size_t i = 0; i < layout.names.size(); ++i) {
        const double rowY = layout.rowTop + static_cast<double>(i) * layout.rowPitch;
        painter.drawText(QRectF(layout.valueX, rowY, layout.valueWidth, layout.rowHeight),
                         Qt::AlignRight | Qt::AlignVCenter, readout.valueText(i));
    }
    painter.restore();
}

QRectF valuePanelTextsRect(const ValuePanelLayout& layout)
{
    if (layout.names.empty())
        return {};
    const double rows = static_cast<double>(layout.names.size());
    // The last row has no gap below it: three rows of height 16 at pitch 18 cover 2 * 18 + 16 =
    // 52.
    return QRectF(layout.valueX, layout.rowTop, layout.valueWidth, (rows - 1.0) * layout.rowPitch + layout.rowHeight);
}
