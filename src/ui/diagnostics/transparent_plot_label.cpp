#include "ui/diagnostics/transparent_plot_label.h"

TransparentPlotLabel::TransparentPlotLabel(QWidget* parent)
    : QLabel(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void TransparentPlotLabel::setChannelCount(int count)
{
    channelCount_ = count < 0 ? 0 : count;
}

void TransparentPlotLabel::appendSamples(int64_t time, std::span<const double> values)
{
    if (channelCount_ <= 0 || values.size() != static_cast<size_t>(channelCount_))
        return;
    latestTime_ = time;
    latest_.assign(values.begin(), values.end());
}
