/*
 * Sorts the points once at construction so that each lookup can find its segment by binary search
 * and interpolate. The inputs stay in the unit they were written in, so callers scale by
 * inputRange before and after a lookup.
 */
#include "runtime/pipeline/ffb_lut.h"

#include <algorithm>
#include <cmath>

namespace vantorel::calibration {

namespace {
constexpr double kPercentInputAbove = 1.5;
} // namespace

FfbLut::FfbLut(std::vector<LutPoint> points)
    : points_(std::move(points))
{
    std::stable_sort(points_.begin(), points_.end(),
                     [](const LutPoint& a, const LutPoint& b) { return a.input < b.input; });
    const bool percent = std::any_of(points_.begin(), points_.end(),
                                     [](const LutPoint& p) { return std::fabs(p.input) > kPercentInputAbove; });
    inputRange_ = percent ? 100.0 : 1.0;
}

double FfbLut::lookup(double x) const
{
    if (points_.empty() || std::isnan(x))
        return x;
    if (x <= points_.front().input)
        return points_.front().output;
    if (x >= points_.back().input)
        return points_.back().output;
    const auto upper = std::lower_bound(points_.begin(), points_.end(), x,
                                        [](const LutPoint& p, double value) { return p.input < value; });
    // The end checks above leave x strictly inside the table, so a point before upper exists and
    // lo.input < x <= hi.input keeps the divisor positive. Equal inputs inside the table form a
    // step, and x exactly on it takes the first point's output.
    const LutPoint& hi = *upper;
    const LutPoint& lo = *(upper - 1);
    const double t = (x - lo.input) / (hi.input - lo.input);
    return lo.output + (hi.output - lo.output) * t;
}

} // namespace vantorel::calibration
