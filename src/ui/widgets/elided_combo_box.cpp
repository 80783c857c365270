/*
 * Paints the closed box in two steps: the style draws the frame from the full option, then the
 * label from the same option with its text shortened to the room left in the edit field.
 */
#include "ui/widgets/elided_combo_box.h"

#include "ui/widgets/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

ElidedComboBox::ElidedComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

void ElidedComboBox::paintEvent(QPaintEvent* event)
{
    if (isEditable() || currentIndex() < 0) {
        QComboBox::paintEvent(event);
        return;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(palette().color(QPalette::Text));

    QStyleOptionComboBox option;
    initStyleOption(&option);
    style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);

    QStyleOptionComboBox fieldOption;
    initStyleOption(&fieldOption);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &fieldOption, QStyle::SC_ComboBoxEditField, this);
    const int iconWidth = fieldOption.currentIcon.isNull() ? 0 : fieldOption.iconSize.width();
    // The icon shares the edit field with the text: a field 100 wide with an icon 16 wide leaves
    // 84.
    const int available = field.width() - iconWidth;

    // Only the option's copy is shortened; the item's own text stays whole.
    option.currentText = elideToWidth(fontMetrics(), currentText(), Qt::ElideRight, available);
    style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, this);
}
