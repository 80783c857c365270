#pragma once

// A frameless, translucent, always-on-top plot window that draws live traces over the game and
// lets the user move, resize and configure it. GUI thread only.
//
// Least form: the window object, made without a parent and never shown by itself, with its
// channel count and the latest sample set it was given; drawing the traces, styling, sizing and
// the context menu come with the live diagnostics views, which complete this class in place.

#include <QLabel>

#include <cstdint>
#include <span>
#include <vector>

class TransparentPlotLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TransparentPlotLabel(QWidget* parent = nullptr);

    // The number of traces; set by the overlay set-up.
    void setChannelCount(int count);
    int channelCount() const { return channelCount_; }

    // One time-stamped sample set, one value per channel in channel order; ignored unless there
    // are channels and exactly one value for each.
    void appendSamples(int64_t time, std::span<const double> values);
    int64_t latestSampleTime() const { return latestTime_; }
    const std::vector<double>& latestSamples() const { return latest_; }

private:
    int channelCount_ = 0;
    int64_t latestTime_ = 0;
    std::vector<double> latest_;
};
