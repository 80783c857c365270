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

namespace {

constexpr int kLiteralTooltipMode = 1;

QString singleLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// Alignments a whole line is placed with here exactly as QPainter::drawText places it.
constexpr int kWholeLineAlignments = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignAbsolute
                                   | Qt::AlignTop | Qt::AlignBottom | Qt::AlignVCenter;

// The width QPainter::drawText gives a line it must not wrap.
constexpr qreal kUnwrappedLineWidth = 0x01000000;

// Separates the length variants of a text, which QPainter::drawText and elidedText choose among.
constexpr QChar kLengthVariantSeparator(0x9c);

} // namespace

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

std::unique_ptr<QTextLayout> ElidedLabel::layOutWhole(const QString& line, Qt::LayoutDirection direction) const
{
    // Length variants, tabs (measured to the tab stop but drawn as a blank), and the lines of an
    // underlined or struck-out font that drawText adds after the text, are left to the style.
    const QFont& shownFont = font();
    if (line.isEmpty() || line.contains(kLengthVariantSeparator) || line.contains(QLatin1Char('\t'))
        || shownFont.underline() || shownFont.strikeOut() || shownFont.overline())
        return nullptr;
    // drawText shows a carriage return on one line as a blank.
    QString plain = line;
    plain.replace(QLatin1Char('\r'), QLatin1Char(' '));

    auto layout = std::make_unique<QTextLayout>(plain, shownFont, this);
    QTextOption option;
    option.setTextDirection(direction);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout->setTextOption(option);
    // Keeps the shaped glyphs for drawing, which would otherwise shape the text again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine only = layout->createLine();
    only.setLineWidth(kUnwrappedLineWidth);
    only.setPosition(QPointF(0, 0));
    layout->endLayout();
    // A separator that breaks the line is left to the style.
    if (only.textLength() != plain.size())
        return nullptr;
    return layout;
}

void ElidedLabel::drawWhole(QPainter& painter, const QRect& area) const
{
    // Placed, clipped and coloured as the style's drawText places a label's text.
    const QTextLine line = whole_->lineAt(0);
    const Qt::Alignment flags = QStyle::visualAlignment(painter.layoutDirection(), alignment());
    const qreal height = line.ascent() + line.descent();
    const qreal width = line.naturalTextWidth();
    const qreal advance = line.horizontalAdvance();
    qreal top = 0;
    if (flags & Qt::AlignBottom)
        top = area.height() - height;
    else if (flags & Qt::AlignVCenter)
        top = (area.height() - height) / 2;
    qreal boundsLeft = 0;
    qreal left = 0;
    if (flags & Qt::AlignRight) {
        boundsLeft = area.width() - width;
        left = area.width() - advance;
    } else if (flags & Qt::AlignHCenter) {
        boundsLeft = (area.width() - width) / 2;
        left = (area.width() - advance) / 2;
    }
    const QRectF bounds(area.x() + boundsLeft, area.y() + top, width, height);
    if (!QRectF(area).contains(bounds))
        painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(QPen(palette().brush(foregroundRole()), painter.pen().widthF()));
    line.draw(&painter, QPointF(area.x() + left, area.y() + top));
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString current = text();
    // The metrics also follow the screen's resolution, which a move to another screen changes.
    const int dpi = logicalDpiY();
    // drawText lays text out in the painter's direction, which is the application's, not the label's.
    const Qt::LayoutDirection direction = painter.layoutDirection();
    const bool sameFrame = area.width() == shownWidth_ && dpi == shownDpi_ && font() == shownFont_
                        && direction == shownDirection_;
    if (!sameFrame) {
        // The width per character holds at any width.
        if (dpi != shownDpi_ || font() != shownFont_ || direction != shownDirection_)
            advancePerChar_ = 0;
        shownFont_ = font();
        shownWidth_ = area.width();
        shownDpi_ = dpi;
        shownDirection_ = direction;
    }
    if (!sameFrame || current != shownFrom_) {
        shownFrom_ = current;
        wholeTried_ = false;
        whole_.reset();
        elidedMade_ = false;
    }
    // Disabled text may be etched or dithered by the style, so the style draws it.
    const bool wholeDrawable = isEnabled() && (static_cast<int>(alignment()) & ~kWholeLineAlignments) == 0;
    bool guessedCut = false;
    if (wholeDrawable && !wholeTried_) {
        wholeTried_ = true;
        // A text that looks too wide by the last line's width per character is elided at once
        // rather than laid out first to find that out. A wrong guess costs time, never pixels.
        const qreal perChar = advancePerChar_ != 0 ? advancePerChar_ : fontMetrics().averageCharWidth();
        guessedCut = perChar * static_cast<qreal>(current.size()) > area.width();
        if (!guessedCut) {
            whole_ = layOutWhole(singleLine(current), direction);
            if (whole_) {
                const QTextLine line = whole_->lineAt(0);
                const qreal natural = std::max(line.naturalTextWidth(), line.horizontalAdvance());
                advancePerChar_ = natural / static_cast<qreal>(current.size());
                if (natural > area.width())
                    whole_.reset();
            }
        }
    }
    if (wholeDrawable && whole_) {
        drawWhole(painter, area);
        return;
    }
    if (!elidedMade_) {
        elidedMade_ = true;
        const QString line = singleLine(current);
        elided_ = fontMetrics().elidedText(line, Qt::ElideRight, area.width());
        // Guessed cut but whole: the next text is laid out, to learn its width per character.
        if (guessedCut && elided_ == line)
            advancePerChar_ = -1;
    }
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), elided_,
                          foregroundRole());
}
