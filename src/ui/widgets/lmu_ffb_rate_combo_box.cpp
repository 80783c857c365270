/*
 * Paints like a plain combo box until the warning is raised; then paintEvent draws the frame and
 * label itself, with a warning icon placed in the style option. sizeHint adds that icon's width in
 * both states, so setWarningShown needs only a repaint.
 */
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

LmuFfbRateComboBox::LmuFfbRateComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LmuFfbRateComboBox::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    int extra = option.iconSize.width();
    const int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    // Styles may return a negative spacing, which must not narrow the box.
    if (spacing > 0)
        extra += spacing;
    size.rwidth() += extra;
    return size;
}

QSize LmuFfbRateComboBox::minimumSizeHint() const
{
    return sizeHint();
}

void LmuFfbRateComboBox::setWarningShown(bool shown)
{
    if (warningShown_ == shown)
        return;
    warningShown_ = shown;
    update();
}

void LmuFfbRateComboBox::paintEvent(QPaintEvent* event)
{
    if (!warningShown_) {
        QComboBox::paintEvent(event);
        return;
    }

    QStyleOptionComboBox option;
    initStyleOption(&option);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);

    // Only this option carries the icon, so the items stay as they are.
    option.currentIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning, &option, this);
    // QComboBox's own paintEvent is bypassed here, so its placeholder handling is repeated.
    if (currentIndex() < 0) {
        option.currentText = placeholderText();
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    }
    style()->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, this);
}
