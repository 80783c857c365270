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

QString singleLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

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
    const QSizeF textSize = metrics.size(Qt::TextSingleLine, singleLine(text()));
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + qCeil(textSize.width()),
            margins.top() + margins.bottom() + qCeil(textSize.height())};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Shrinks to nothing and elides rather than holding its layout open.
    return {0, sizeHint().height()};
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
    const bool elided = fontMetrics().horizontalAdvance(singleLine(text())) > contentsRect().width();
    return showCutTextToolTip(*this, *static_cast<const QHelpEvent*>(event), text(), elided, tooltipMode_)
        || QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString current = text();
    // The metrics also follow the screen's resolution, which a move to another screen changes.
    const int dpi = logicalDpiY();
    if (area.width() != elidedWidth_ || dpi != elidedDpi_ || current != elidedFrom_ || font() != elidedFont_) {
        elided_ = fontMetrics().elidedText(singleLine(current), Qt::ElideRight, area.width());
        elidedFrom_ = current;
        elidedFont_ = font();
        elidedWidth_ = area.width();
        elidedDpi_ = dpi;
    }
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), elided_,
                          foregroundRole());
}
