/*
 * Lets QLabel paint its centred text, then measures where that text falls in the contents
 * rectangle and strokes a translucent half-pixel line on either side, level with its middle.
 */
#include "ui/widgets/labeled_line.h"

#include <QPainter>
#include <QPen>

namespace {

constexpr int kRuleGapPx = 8;
constexpr int kRuleAlpha = 120;
constexpr qreal kRuleWidthPx = 0.5;
constexpr int kMinimumHeightPx = 20;

} // namespace

LabeledLine::LabeledLine(QWidget* parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(kMinimumHeightPx);
}

void LabeledLine::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = contentsRect();
    // With no text the caption counts as the whole area, so neither test below passes and no rule
    // is drawn.
    const QRect caption =
        text().isEmpty()
            ? area
            : fontMetrics().boundingRect(area, static_cast<int>(alignment()) | Qt::TextSingleLine, text());
    const int y = caption.center().y();

    QColor colour = palette().color(QPalette::Text);
    colour.setAlpha(kRuleAlpha);
    QPen pen(colour);
    pen.setWidthF(kRuleWidthPx);
    pen.setCosmetic(true);
    painter.setPen(pen);

    // With the area starting at 0, a caption at 50 gets a rule from 0 to 42; one at 8 gets none.
    if (area.left() < caption.left() - kRuleGapPx)
        painter.drawLine(QPoint(area.left(), y), QPoint(caption.left() - kRuleGapPx, y));
    if (caption.right() + kRuleGapPx < area.right())
        painter.drawLine(QPoint(caption.right() + kRuleGapPx, y), QPoint(area.right(), y));
}
