#pragma once

// The frequency regions of the steering force that the graph names along the top of its plot,
// one table per game rate, and their label layout.

#include <QList>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

class QFontMetricsF;

struct EqFrequencyRegion
{
    double anchorHz;
    double lowHz;
    double highHz;
    std::string_view name;
    std::string_view shortName; // may be empty
    std::string_view description;
    int rank; // lower ranks are placed first
};

struct EqRateDescriptor
{
    const EqFrequencyRegion* regions;
    std::size_t count;
};

// One of a region's texts.
QString regionText(std::string_view utf8);

// The table of the rate whose EQ limit is eqLimitHz (48, 96 or 192 Hz); null for any other.
const EqRateDescriptor* eqRateDescriptorForLimit(double eqLimitHz);

struct RegionLabel
{
    int64_t regionIndex = 0;
    QString text;
    QRectF rect;
};

// Labels without overlap at height y across the plot, the lowest ranks first. frequencyToX maps
// a frequency to a scene x; anchors outside [lowestHz, highestHz] get no label.
QList<RegionLabel> layoutRegionLabels(const EqRateDescriptor& descriptor, const QRectF& plot,
                                      const QFontMetricsF& metrics, double y, double lowestHz, double highestHz,
                                      const std::function<double(double)>& frequencyToX);
