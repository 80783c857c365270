/*
 * Holds the named frequency regions for three equaliser limits and places their labels along a
 * plot. A limit selects a descriptor, and layoutRegionLabels takes that descriptor's regions by
 * rank, gives each its full name, its short name or no label, and returns the result from left to
 * right. Every label carries its region's index in the table, so a caller can get back to the
 * region from the label. The tables are constant and the layout keeps nothing between calls.
 */
#include "ui/eq_editor/eq_frequency_regions.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kWeight = "Slow changes in steering load, such as the wheel loading up through a corner.";
constexpr std::string_view kRoad = "Broader road and suspension movements, such as a rise or dip through a corner.";
constexpr std::string_view kTexture =
    "Fine changes in the force through the wheel, such as tyre and surface texture.";
constexpr std::string_view kPulse = "Repeated pulses in the wheel, such as flat curb rumble.";

// Each region starts where the one before it ends, and the last ends at the table's limit. The
// closing number is the rank, and the lowest is placed first. The order of entries matters, as
// labels refer to regions by index.
constexpr EqFrequencyRegion kRegions48[] = {
    {1.2, 0.5, 2.0, "Weight", "", kWeight, 2},
    {4.5, 2.0, 8.0, "Road", "", kRoad, 2},
    {12.0, 8.0, 16.0, "Texture", "", kTexture, 2},
    {22.0, 16.0, 28.0, "Pulse", "", kPulse, 2},
    {35.0, 28.0, 48.0, "ABS/Curb", "", "ABS braking buzz and sharp curb detail can both add force in this range.", 0},
};

constexpr std::string_view kAbs =
    "Fast vibration during ABS braking. Sharp curb hits can also add force in this range.";

// Only the top region has a short name to fall back on; the others are left out when their full
// name finds no room.
constexpr EqFrequencyRegion kRegions96[] = {
    {1.2, 0.5, 2.0, "Weight", "", kWeight, 2},
    {4.5, 2.0, 8.0, "Road", "", kRoad, 2},
    {12.0, 8.0, 16.0, "Texture", "", kTexture, 2},
    {22.0, 16.0, 28.0, "Pulse", "", kPulse, 2},
    {35.0, 28.0, 48.0, "ABS", "", kAbs, 0},
    {68.0, 48.0, 96.0, "Fizz/Curb", "Fizz", "Fast vibration, such as fine rough curb or braking feedback.", 1},
};

constexpr EqFrequencyRegion kRegions192[] = {
    {1.2, 0.5, 2.0, "Weight", "", kWeight, 2},
    {4.5, 2.0, 8.0, "Road", "", kRoad, 2},
    {12.0, 8.0, 16.0, "Texture", "", kTexture, 2},
    {22.0, 16.0, 28.0, "Pulse", "", kPulse, 2},
    {35.0, 28.0, 48.0, "ABS", "", kAbs, 0},
    {68.0, 48.0, 96.0, "Fizz", "", "Very fast vibration, such as the finer part of rough curb or braking feedback.", 2},
    {136.0, 96.0, 192.0, "Tingle/Curb", "Tingle",
     "Very fast vibration, such as the fine detail that can accompany a rough curb.", 1},
};

// The count is taken from the array itself, so it follows when a region is added or removed.
constexpr EqRateDescriptor kDescriptor48{kRegions48, std::size(kRegions48)};
constexpr EqRateDescriptor kDescriptor96{kRegions96, std::size(kRegions96)};
constexpr EqRateDescriptor kDescriptor192{kRegions192, std::size(kRegions192)};

constexpr double kLabelGap = 8.0;

bool overlaps(const QRectF& a, const QRectF& b)
{
    // Compares the horizontal extent only, as all labels of a layout share one y. The tiny
    // allowance lets labels exactly one gap apart pass despite rounding: after a label ending at
    // 100, one starting at 108 is clear and one at 107 is not.
    return a.left() < b.right() + kLabelGap - 1e-9 && b.left() < a.right() + kLabelGap - 1e-9;
}

} // namespace

QString regionText(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

const EqRateDescriptor* eqRateDescriptorForLimit(double eqLimitHz)
{
    // The limits are matched exactly, so 96.5 finds nothing and callers must expect null. The
    // pointers lead to static data that the caller does not own.
    if (eqLimitHz == 48.0)
        return &kDescriptor48;
    if (eqLimitHz == 96.0)
        return &kDescriptor96;
    if (eqLimitHz == 192.0)
        return &kDescriptor192;
    return nullptr;
}

QList<RegionLabel> layoutRegionLabels(const EqRateDescriptor& descriptor, const QRectF& plot,
                                      const QFontMetricsF& metrics, double y, double lowestHz, double highestHz,
                                      const std::function<double(double)>& frequencyToX)
{
    const double left = plot.left() + 2.0;
    const double right = plot.right() - 2.0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < descriptor.count; ++i) {
        const double anchor = descriptor.regions[i].anchorHz;
        if (std::isfinite(anchor) && anchor >= lowestHz && anchor <= highestHz)
            order.push_back(i);
    }
    // Rank decides who gets room first, then frequency. In the 192 Hz table ABS comes first, then
    // Tingle/Curb, then Weight, Road, Texture, Pulse and Fizz.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const EqFrequencyRegion& ra = descriptor.regions[a];
        const EqFrequencyRegion& rb = descriptor.regions[b];
        if (ra.rank != rb.rank)
            return ra.rank < rb.rank;
        return ra.anchorHz < rb.anchorHz;
    });

    QList<RegionLabel> placed;
    const auto anchorX = [&](std::size_t index) {
        return std::clamp(frequencyToX(descriptor.regions[index].anchorHz), left, right);
    };
    // The label's rectangle at the anchor, pushed left by the right edge; none when it cannot fit.
    const auto labelRect = [&](const QString& label, double x) -> std::optional<QRectF> {
        if (label.isEmpty())
            return std::nullopt;
        const double w = metrics.horizontalAdvance(label);
        if (!(w > 0.0 && w <= right - left))
            return std::nullopt;
        // A label normally starts at its anchor. With the right limit at 500, a label 60 wide
        // anchored at 470 starts at 440 instead; the width check above keeps it from passing the
        // left limit.
        return QRectF(std::min(right - w, x), y, w, metrics.height());
    };
    const auto clear = [&](const QRectF& rect) {
        return std::none_of(placed.cbegin(), placed.cend(),
                            [&](const RegionLabel& label) { return overlaps(rect, label.rect); });
    };

    for (const std::size_t index : order) {
        const EqFrequencyRegion& region = descriptor.regions[index];
        const double x = anchorX(index);
        if (const std::optional<QRectF> rect = labelRect(regionText(region.name), x); rect && clear(*rect)) {
            placed.append({static_cast<int64_t>(index), regionText(region.name), *rect});
            continue;
        }
        const std::optional<QRectF> rect2 = labelRect(regionText(region.shortName), x);
        // Also taken by regions without a short name, since an empty label has no rectangle.
        if (!rect2)
            continue;
        if (clear(*rect2)) {
            placed.append({static_cast<int64_t>(index), regionText(region.shortName), *rect2});
            continue;
        }
        // Near the right edge the one label placed so far, of a lower rank, may step left.
        if (!(rect2->left() < x) || placed.size() != 1)
            continue;
        RegionLabel& other = placed.front();
        const auto otherIndex = static_cast<std::size_t>(other.regionIndex);
        if (!(descriptor.regions[otherIndex].rank < region.rank))
            continue;
        // Puts the other label one gap to the left of the new one. With the new label at 470 and
        // the other one 28 wide at 450, the other moves to 470 - 8 - 28 = 434 and ends at 462.
        const double newLeft = rect2->left() - kLabelGap - other.rect.width();
        // The move must stay inside the plot, go left, and leave the other label's anchor no
        // farther right than its new right edge, so that the label still spans the frequency it
        // names.
        if (newLeft >= left && newLeft < other.rect.left() && anchorX(otherIndex) <= rect2->left() - kLabelGap) {
            other.rect.moveLeft(newLeft);
            placed.append({static_cast<int64_t>(index), regionText(region.shortName), *rect2});
        }
    }
    // Labels were added by rank, so they are put into screen order only now; sorting earlier would
    // not help, as a label may still move.
    std::sort(placed.begin(), placed.end(),
              [](const RegionLabel& a, const RegionLabel& b) { return a.rect.left() < b.rect.left(); });
    return placed;
}
