/*
 * Picks a number's precision by its size and places labels by plain rectangle arithmetic. The
 * compact and adaptive frequency forms hand values from 1000 Hz up to the short and unit forms,
 * which share one thousands routine and so round alike. A label without room is dropped, by
 * appending nothing or returning a null rectangle. The axis label list is the one thing carried
 * between calls, so the order of calls decides which labels stay.
 */
#include "ui/eq_editor/eq_graph_labels.h"

#include "ui/catalog/auto_tool_tip_helper.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

// Texts never go through a locale: a comma locale would write 6,0.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// The thousands of the short and unit forms: 1.5 below 10k when not whole, else whole.
QString thousands(double hz)
{
    const double k = hz / 1000.0;
    // 1500 Hz gives 1.5, while 2000.5 Hz is within 0.001 of whole and gives 2; 12500 Hz rounds to
    // 13.
    if (k < 10.0 && std::fabs(k - std::round(k)) > 0.001)
        return fixed(k, 1);
    return fixed(std::round(k), 0);
}

bool fuzzyEqual(double a, double b)
{
    return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b));
}

} // namespace

QFont scaledFont(QFont font, double factor, double atLeastPt)
{
    // A font sized in pixels reports a point size of -1, so scaling it would make no sense.
    if (font.pointSizeF() > 0.0)
        font.setPointSizeF(std::max(atLeastPt, font.pointSizeF() * factor));
    return font;
}

QFont statusBadgeFont(const QFont& viewFont)
{
    return scaledFont(viewFont, 0.85, 0.0);
}

QRectF statusBadgeRect(const QRectF& plot, const QFontMetricsF& metrics, const QString& text)
{
    const double h = metrics.height();
    // The metrics must come from the badge's own font. With a height of 16 and the plot's bottom
    // at 400, the badge spans 368 to 388.
    return {plot.left() + 10.0, plot.bottom() - h - 4.0 - 12.0, metrics.horizontalAdvance(text) + 10.0, h + 4.0};
}

QString formatFrequencyCompact(double hz)
{
    if (hz >= 1000.0)
        return formatFrequencyShort(hz);
    return AutoToolTipHelper::formatPlaceholderNumber(hz, hz < 0.01 ? 3 : 2);
}

QString formatFrequencyShort(double hz)
{
    if (hz < 1.0)
        return fixed(hz, 1);
    if (hz < 1000.0)
        return fixed(std::round(hz), 0);
    return thousands(hz) + QLatin1Char('k');
}

QString formatFrequencyWithUnit(double hz)
{
    if (hz < 1000.0 && !fuzzyEqual(hz, 1000.0))
        return fixed(hz, 2) + QStringLiteral(" Hz");
    return thousands(hz) + QStringLiteral(" kHz");
}

QString formatFrequencyAdaptive(double hz)
{
    // NaN fails each comparison below and would otherwise come out as kHz.
    if (!std::isfinite(hz))
        return QStringLiteral("? Hz");
    if (hz < 1.0)
        return fixed(hz, 2) + QStringLiteral(" Hz");
    if (hz < 10.0)
        return fixed(hz, 1) + QStringLiteral(" Hz");
    if (hz < 1000.0)
        return fixed(hz, 0) + QStringLiteral(" Hz");
    return formatFrequencyWithUnit(hz);
}

QString formatGainFactor(double factor)
{
    const double x = std::max(factor, 0.0);
    QString text = fixed(x, x < 1.0 ? 2 : 1);
    // Requiring the point keeps whole zeros: 10.0 loses its 0, then the point, and stops at 10.
    while (text.contains(QLatin1Char('.')) && (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text + QLatin1Char('x');
}

QString formatGainText(double db, bool linear, int decimals, bool plusSign)
{
    if (linear)
        return formatGainFactor(std::pow(10.0, db / 20.0));
    QString text = fixed(db, decimals < 0 ? 1 : decimals);
    if (plusSign && db > 0.0)
        text.prepend(QLatin1Char('+'));
    return text + QStringLiteral(" dB");
}

double captionLeft(const QRectF& plot, const QRectF& widget, double fontHeight)
{
    if (1.5 * fontHeight + 4.0 > plot.top() - widget.top())
        return std::max(plot.left(), widget.left() + 4.0);
    return widget.left() + 4.0;
}

void placeAxisLabel(QList<EqAxisLabel>& labels, const QRectF& strip, const QFontMetricsF& metrics, double anchorX,
                    const QString& text)
{
    if (strip.width() <= 0.0 || strip.height() <= 0.0)
        return;
    const double w = std::ceil(metrics.horizontalAdvance(text));
    if (w > strip.width())
        return;
    // A label past the right end slides back inside, one past the left end is dropped: in a strip
    // from 0 to 100, a 20 wide text anchored at 95 starts at 80, anchored at 5 it goes.
    const double left = std::min(strip.right() - w, anchorX - w / 2.0);
    if (left < strip.left())
        return;
    const QRectF rect(left, strip.top(), w, strip.height());
    const QRectF padded = rect.adjusted(-4.0, 0.0, 4.0, 0.0);
    for (const EqAxisLabel& placed : labels) {
        if (padded.intersects(placed.rect))
            return;
    }
    labels.append({anchorX, rect, text});
}

QRectF placeHandleLabel(const QRectF& p, const QSizeF& size)
{
    const double w = size.width();
    const double h = size.height();
    // std::clamp needs its lower bound no greater than its upper, so a label larger than the plot
    // must leave here.
    if (p.right() - w < p.left() || p.bottom() - h < p.top())
        return {};
    const double x = std::clamp(-w / 2.0, p.left(), p.right() - w);
    const double y = std::clamp(-h / 2.0, p.top(), p.bottom() - h);
    const QRectF candidates[] = {
        {x, -9.5 - h, w, h},
        {x, 9.5, w, h},
        {15.5, y, w, h},
        {-15.5 - w, y, w, h},
    };
    for (const QRectF& candidate : candidates) {
        if (p.contains(candidate))
            return candidate;
    }
    return {};
}
