/*
 * Fills the widget with one dark colour on each paint; the stored ranges and grid flag play no
 * part.
 */
#include "ui/diagnostics/simple_plot_widget.h"

#include <QColor>
#include <QPainter>

SimplePlotWidget::SimplePlotWidget(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(false); // it paints its own background
}

void SimplePlotWidget::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(20, 20, 24));
}
