#pragma once

// The numbers of an overlay plot: how its values and axis labels are written (PlotValueFormat),
// and the readout that takes each channel's value at the trace's display time (the instant of
// the trace's right edge, so the numbers agree with the line) and decides when the value texts
// are renewed: at most ten times a second while data flows, and once more after it stops.
// UI thread only.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class OverlayTraceRenderer;
struct SampleBracket;

struct PlotValueFormat
{
    double scale = 1.0;   // applied before formatting
    int decimals = 2;     // in the value texts
    int axisDecimals = 1; // in the axis labels, trailing zeros removed
    QString unit;         // after every value text
    int unitOnAxis = 0;   // 1: after the axis labels too

    static PlotValueFormat withUnit(const QString& unit);
    static PlotValueFormat percent();
};

struct InterpolatedValue
{
    double value = 0.0;
    double position = 0.0; // 0..1 across the value range
};

// The channel's value at t, linear between the bracket's two sample sets; none unless both are
// finite.
std::optional<InterpolatedValue> interpolateChannelValue(const SampleBracket& bracket, std::size_t channel, int64_t t,
                                                         double yMin, double yMax);

class OverlayValueReadout
{
public:
    static constexpr int kMaxDecimals = 6;

    void setChannelCount(std::size_t n);
    // Ignored unless both are finite, min < max and the span is finite.
    void setRange(double min, double max);
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    // Digit counts are clamped to 0..6.
    void setFormat(PlotValueFormat format);
    const PlotValueFormat& format() const { return format_; }

    // A sample set with a value for every channel arrived at now.
    void markSampleSet(int64_t now);
    // No sample set for more than half a second (none at all is not stale).
    bool isStale(int64_t now) const;
    // No sample set at all, or none for more than half a second.
    bool isQuiet(int64_t now) const;
    // Renews the bars and, when due, the texts; true when the texts were renewed.
    bool refresh(const OverlayTraceRenderer& renderer, int64_t now);

    QString formatValue(double x, int decimals, bool trimZeros, bool withUnit) const;
    QString axisLabelText(double x) const;
    QString valueText(std::size_t i) const;
    std::optional<double> barPosition(std::size_t i) const;
    std::optional<double> value(std::size_t i) const;
    std::size_t channelCount() const { return texts_.size(); }
    // The widest text a value can take, for sizing the value column.
    QString widthTemplate() const;
    // Where 0 lies along the bar.
    double zeroFraction() const;

private:
    double yMin_ = -1.0;
    double yMax_ = 1.0;
    PlotValueFormat format_;
    std::vector<std::optional<double>> positions_;
    std::vector<std::optional<double>> values_;
    std::vector<QString> texts_;
    std::vector<bool> hadValue_;
    std::optional<int64_t> lastSampleSetTime_;
    std::optional<int64_t> lastTextUpdate_;
    std::optional<int64_t> lastTextDisplayTime_;
};
