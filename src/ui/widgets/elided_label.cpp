#include "ui/widgets/elided_label.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QtMath>

#include <algorithm>
#include <optional>

namespace {

constexpr int kLiteralTooltipMode = 1;

QString singleLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Alignments a laid-out line is drawn with exactly as the style draws a label's text; any other
// goes through the style.
constexpr int kLaidOutAlignments = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom
                                 | Qt::AlignVCenter;

// A line wider than any text: the line is never wrapped, as QPainter::drawText leaves a single line.
constexpr qreal kUnwrappedLineWidth = 0x01000000;

} // namespace

// The text the label showed last and how: a line laid out once when the whole text fits (drawn as
// the style draws a label's text, without shaping it again), else the elided text for the style.
struct ElidedLabel::Shaped
{
    bool valid = false;
    QString text;
    QFont font;
    int width = 0;
    int flags = 0;
    bool enabled = true;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    int dpi = 0;
    std::optional<QTextLayout> layout;
    QString elided;
    bool cut = false;
};

ElidedLabel::~ElidedLabel() = default;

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

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QLabel::event(event);

    const bool elided = fontMetrics().horizontalAdvance(singleLine(text())) > contentsRect().width();
    QString tip = toolTip();
    if (elided)
        tip = tip.isEmpty() || tip == text() ? text() : text() + QStringLiteral("\n\n") + tip;
    const bool literal = tooltipMode_ == kLiteralTooltipMode && Qt::mightBeRichText(tip);
    if (!elided && !literal)
        return QLabel::event(event);

    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), literal ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip, this,
                       QRect(), -1);
    return true;
}

const ElidedLabel::Shaped& ElidedLabel::shapedFor(const QRect& area)
{
    if (!shaped_)
        shaped_ = std::make_unique<Shaped>();
    Shaped& shaped = *shaped_;
    const QString current = text();
    const QFont currentFont = font();
    const int flags = static_cast<int>(alignment());
    const bool sameFrame = shaped.valid && shaped.width == area.width() && shaped.flags == flags
                        && shaped.enabled == isEnabled() && shaped.direction == layoutDirection()
                        && shaped.dpi == logicalDpiY() && shaped.font == currentFont;
    if (sameFrame && shaped.text == current)
        return shaped;
    // A text at least as long as one that was cut at this width is most likely cut too: elide it at
    // once rather than lay it out first to find that out.
    const bool likelyCut = sameFrame && shaped.cut && current.size() >= shaped.text.size();

    shaped.valid = true;
    shaped.text = current;
    shaped.font = currentFont;
    shaped.width = area.width();
    shaped.flags = flags;
    shaped.enabled = isEnabled();
    shaped.direction = layoutDirection();
    shaped.dpi = logicalDpiY();
    shaped.layout.reset();
    shaped.cut = false;

    const QString line = singleLine(current);
    // Disabled text may be etched by the style; decorations, right-to-left text and texts of length
    // variants are drawn by the style too.
    const bool layable = !line.isEmpty() && !likelyCut && shaped.enabled && (flags & ~kLaidOutAlignments) == 0
                      && shaped.direction == Qt::LeftToRight && !line.isRightToLeft() && !currentFont.underline()
                      && !currentFont.strikeOut() && !currentFont.overline() && !line.contains(QChar(0x9c));
    if (layable) {
        // QPainter::drawText shows carriage returns and tabs as blanks on a line of its own.
        QString plain = line;
        plain.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
        QTextOption option;
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        QTextLayout& layout = shaped.layout.emplace(plain, currentFont, this);
        layout.setCacheEnabled(true);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        first.setLineWidth(kUnwrappedLineWidth);
        first.setPosition(QPointF(0, 0));
        layout.endLayout();
        const bool whole = first.textLength() == plain.size();
        if (whole && std::max(first.naturalTextWidth(), first.horizontalAdvance()) <= area.width())
            return shaped;
        shaped.layout.reset();
    }
    shaped.elided = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
    shaped.cut = shaped.elided != line;
    return shaped;
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const Shaped& shaped = shapedFor(area);
    if (!shaped.layout) {
        style()->drawItemText(&painter, area, shaped.flags, palette(), isEnabled(), shaped.elided, foregroundRole());
        return;
    }

    // Placed, clipped and coloured as the style's text of a label is.
    const QTextLine line = shaped.layout->lineAt(0);
    const qreal height = line.ascent() + line.descent();
    const qreal width = line.naturalTextWidth();
    const qreal advance = line.horizontalAdvance();
    qreal top = 0;
    if ((shaped.flags & Qt::AlignBottom) != 0)
        top = area.height() - height;
    else if ((shaped.flags & Qt::AlignVCenter) != 0)
        top = (area.height() - height) / 2;
    qreal boundsLeft = 0;
    qreal left = 0;
    if ((shaped.flags & Qt::AlignRight) != 0) {
        boundsLeft = area.width() - width;
        left = area.width() - advance;
    } else if ((shaped.flags & Qt::AlignHCenter) != 0) {
        boundsLeft = (area.width() - width) / 2;
        left = (area.width() - advance) / 2;
    }
    if (!QRectF(area).contains(QRectF(area.x() + boundsLeft, area.y() + top, width, height)))
        painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    line.draw(&painter, QPointF(area.x() + left, area.y() + top));
}
