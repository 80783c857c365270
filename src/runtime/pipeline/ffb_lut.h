#pragma once

// A loaded lookup table: the points of a LUT file sorted by input, and the unit of its inputs.
// Built on the UI thread; the math processor keeps copies in its two LUT slots and only reads
// them on its own thread.

#include <vector>

namespace vantorel::calibration {

struct LutPoint
{
    double input = 0.0;
    double output = 0.0;

    bool operator==(const LutPoint&) const = default;
};

class FfbLut
{
public:
    // No points, range 1.0: the table that clears the LUT.
    FfbLut() = default;
    // Sorts the points stably by input (equal inputs keep their order) and derives the range.
    explicit FfbLut(std::vector<LutPoint> points);

    const std::vector<LutPoint>& points() const { return points_; }
    bool empty() const { return points_.empty(); }
    // 100.0 when any |input| > 1.5 (the table is written in percent), otherwise 1.0.
    double inputRange() const { return inputRange_; }

    // The piecewise-linear curve through the points, flat beyond both ends; x itself when empty
    // (and for NaN).
    // A binary search and no allocation: the force pipeline calls it once per frame.
    double lookup(double x) const;

    bool operator==(const FfbLut&) const = default;

private:
    std::vector<LutPoint> points_;
    double inputRange_ = 1.0;
};

} // namespace vantorel::calibration
