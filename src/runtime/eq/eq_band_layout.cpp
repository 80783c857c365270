/*
 * Builds, recognises, clamps and checks EQ band layouts. A default layout starts from split
 * points, spaced evenly or by equal ratios, and puts each centre at the geometric mean of its
 * band's two edges. Matching regenerates that default and compares it, while clamping and
 * validation both end in the same crossover check. The default generators answer a bad request
 * with an empty list; matching, clamping and the crossover check answer a failure with an empty
 * optional.
 */
#include "runtime/eq/eq_band_layout.h"

#include "runtime/core/eq_limits.h"
#include "runtime/core/nearly_equal.h"

#include <cmath>

namespace {

// Clamped centres keep this ratio off the range ends, so their band keeps a width.
constexpr double kClampMargin = 1.0001;

bool isLayoutRequestValid(int count, double fMin, double fMax)
{
    return count >= fp::kEqMinBands && count <= fp::kEqMaxBands && std::isfinite(fMin) && std::isfinite(fMax) && fMin > 0.0
           && fMin < fMax;
}

QList<double> defaultSplitPoints(int count, double fMin, double fMax, bool linear)
{
    return linear ? linearInteriorPoints(count, fMin, fMax) : logInteriorPoints(count, fMin, fMax);
}

} // namespace

QList<double> linearInteriorPoints(int count, double a, double b)
{
    QList<double> points;
    if (count < 2)
        return points;
    points.reserve(count - 1);
    // Dividing by count, not count - 1, leaves out both ends: 4 bands over 0 to 100 split at 25,
    // 50 and 75.
    for (int i = 0; i < count - 1; ++i)
        points.append(a + (b - a) * (static_cast<double>(i + 1) / count));
    return points;
}

QList<double> logInteriorPoints(int count, double a, double b)
{
    QList<double> points;
    if (count < 2)
        return points;
    points.reserve(count - 1);
    const double logA = std::log(a);
    const double logB = std::log(b);
    // Even steps in the logarithm are equal ratios: 3 bands over 1 to 1000 split at 10 and 100, up
    // to rounding.
    for (int i = 0; i < count - 1; ++i)
        points.append(std::exp(logA + (logB - logA) * (static_cast<double>(i + 1) / count)));
    return points;
}

QList<double> eqBandCentersFromEdges(const QList<double>& points, double fMin, double fMax)
{
    QList<double> centres;
    centres.reserve(points.size() + 1);
    // Each split point closes one band and opens the next: a split at 10 over 1 to 100 gives
    // centres near 3.16 and 31.6. Without points, the whole range gets one centre.
    double lower = fMin;
    for (double point : points) {
        centres.append(std::sqrt(lower * point));
        lower = point;
    }
    centres.append(std::sqrt(lower * fMax));
    return centres;
}

QList<double> defaultEqBandCenters(int count, double fMin, double fMax, bool linear)
{
    if (!isLayoutRequestValid(count, fMin, fMax))
        return {};
    return eqBandCentersFromEdges(defaultSplitPoints(count, fMin, fMax, linear), fMin, fMax);
}

// For a linear layout these differ from the crossovers derived from its centres: 2 bands over 1 to
// 9 split at 5, but the centres 2.236 and 6.708 have the geometric mean 3.87.
QList<double> defaultEqCrossovers(int count, double fMin, double fMax, bool linear)
{
    if (!isLayoutRequestValid(count, fMin, fMax))
        return {};
    return defaultSplitPoints(count, fMin, fMax, linear);
}

std::optional<QList<double>> matchDefaultEqCenters(const QList<double>& centers, int count, bool linear, double fMin,
                                                   double fMax)
{
    QList<double> defaults = defaultEqBandCenters(count, fMin, fMax, linear);
    if (defaults.isEmpty() || defaults.size() != centers.size())
        return std::nullopt;
    for (qsizetype i = 0; i < centers.size(); ++i) {
        if (!fp::nearlyEqual(centers[i], defaults[i]))
            return std::nullopt;
    }
    return defaults;
}

std::optional<QList<double>> clampCentersIntoRange(const QList<double>& centers, double fMin, double fMax)
{
    const double lowest = fMin * kClampMargin;
    const double highest = fMax / kClampMargin;
    QList<double> clamped;
    clamped.reserve(centers.size());
    for (double centre : centers) {
        if (!std::isfinite(centre))
            return std::nullopt;
        if (centre > highest)
            centre = highest;
        else if (centre < lowest)
            centre = lowest;
        clamped.append(centre);
    }
    // Two centres clamped to the same limit coincide and fail the spacing rule here, so such a
    // layout is refused, not spread out.
    if (!eqCrossoverFrequencies(clamped, fMin, fMax))
        return std::nullopt;
    return clamped;
}

std::optional<QList<double>> eqCrossoverFrequencies(const QList<double>& centers, double fMin, double fMax)
{
    QList<double> crossovers;
    // An empty list inside the optional means success: a single band has no crossover, and its
    // centre is not looked at here.
    if (centers.size() < 2)
        return crossovers;
    crossovers.reserve(centers.size() - 1);
    for (qsizetype i = 1; i < centers.size(); ++i) {
        const double previous = centers[i - 1];
        const double centre = centers[i];
        const double lowestNext = previous + fp::kEqMinCentreSpacingHz;
        // The tolerance keeps 1.1 -> 1.2 acceptable although 1.1 + 0.1 rounds above 1.2.
        if (!(centre >= lowestNext) && !fp::nearlyEqual(centre, lowestNext))
            return std::nullopt;
        const double crossover = std::sqrt(previous * centre);
        // The negated comparisons also turn NaN away, and a crossover lying exactly on either
        // range end is refused.
        if (!std::isfinite(crossover) || !(crossover > fMin) || !(crossover < fMax))
            return std::nullopt;
        if (!crossovers.isEmpty() && !(crossover > crossovers.back()))
            return std::nullopt;
        crossovers.append(crossover);
    }
    return crossovers;
}

bool eqBandCentresValid(const QList<double>& centers, double fMin, double fMax)
{
    // Needed besides the crossover check, which ignores a lone centre and sees outer centres only
    // through their means.
    for (double centre : centers) {
        if (!(centre >= fMin && centre <= fMax))
            return false;
    }
    return eqCrossoverFrequencies(centers, fMin, fMax).has_value();
}
