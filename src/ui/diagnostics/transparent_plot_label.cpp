#include "ui/diagnostics/transparent_plot_label.h"

TransparentPlotLabel::TransparentPlotLabel(QWidget* parent)
    : QLabel(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
}
