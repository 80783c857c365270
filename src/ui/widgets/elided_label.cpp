#include "ui/widgets/elided_label.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>

namespace {

constexpr int kLiteralTooltipMode = 1;

// What the label shows when nothing is cut: the font's metrics take a text's first length
// variant (up to U+009C) when it fits.
QString uncutLine(const QString& text)
{
    const QString line = singleLineText(text);
    const qsizetype variantEnd = line.indexOf(QChar(0x9c));
    return variantEnd < 0 ? line : line.left(variantEnd);
}

} // namespace

// Every character that ends a line (Unicode's mandatory breaks) becomes a blank: texts from
// outside carry line and paragraph separators as well as line feeds.
QString singleLineText(QString text)
{
    for (QChar& c : text) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x0085:
        case QChar::LineSeparator:
        case QChar::ParagraphSeparator:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return text;
}

ElidedLabel::ElidedLabel(QWidget* parent, int tooltipMode)
    : QLabel(parent)
    , tooltipMode_(tooltipMode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font(), this);
    const QSizeF textSize = metrics.size(Qt::TextSingleLine, singleLineText(text()));
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + qCeil(textSize.width()),
            margins.top() + margins.bottom() + qCeil(textSize.height())};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Shrinks to nothing and elides rather than holding its layout open.
    return {0, sizeHint().height()};
}

QString elideToWidth(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width, int flags)
{
    const QString elided = metrics.elidedText(text, mode, width, flags);
    if (elided.size() != 1 || !(QFontMetricsF(metrics).horizontalAdvance(elided) > width))
        return elided;
    return metrics.elidedText(elided + QChar(0x2026), Qt::ElideRight, width, flags);
}

bool showCutTextToolTip(QWidget& widget, const QHelpEvent& event, const QString& text, bool cut, int tooltipMode)
{
    QString tip = widget.toolTip();
    if (cut)
        tip = tip.isEmpty() || tip == text ? text : text + QStringLiteral("\n\n") + tip;
    const bool literal = tooltipMode == kLiteralTooltipMode && Qt::mightBeRichText(tip);
    if (!cut && !literal)
        return false;
    QToolTip::showText(event.globalPos(), literal ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip, &widget,
                       QRect(), -1);
    return true;
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);
    // Cut is what the paint shows cut: the text's exact width decides, not its rounded advance.
    const bool cut = shownText() != uncutLine(text());
    return showCutTextToolTip(*this, *static_cast<const QHelpEvent*>(event), text(), cut, tooltipMode_)
        || QLabel::event(event);
}

const QString& ElidedLabel::shownText()
{
    const int width = contentsRect().width();
    const QString current = text();
    // The metrics also follow the screen's resolution, which a move to another screen changes.
    const int dpi = logicalDpiY();
    if (width != elidedWidth_ || dpi != elidedDpi_ || current != elidedFrom_ || font() != elidedFont_) {
        elided_ = elideToWidth(fontMetrics(), singleLineText(current), Qt::ElideRight, width);
        elidedFrom_ = current;
        elidedFont_ = font();
        elidedWidth_ = width;
        elidedDpi_ = dpi;
    }
    return elided_;
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(),
                          shownText(), foregroundRole());
}
