#include "runtime/pipeline/kernel_block.h"

#include "app/core/logger.h"
#include "runtime/pipeline/emphasis_gain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace fp {
namespace {

constexpr double kSumTolerance = 1e-12;
constexpr double kCentroidToleranceMs = 1e-9;
constexpr double kProjectionTolerance = 1e-12;
constexpr int kCorrectionSteps = 80;

// A row of n taps at spacing bMs is usable when it is a probability vector whose centroid is
// the prototype's, in ms.
bool rowValid(const double* q, std::size_t n, double bMs, double centroidMs)
{
    double sum = 0.0;
    double moment = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(q[j]) || q[j] < 0.0)
            return false;
        sum += q[j];
        moment += static_cast<double>(j) * bMs * q[j];
    }
    return std::fabs(sum - 1.0) <= kSumTolerance && std::fabs(moment - centroidMs) <= kCentroidToleranceMs;
}

// Euclidean projection of y onto the probability simplex: q = max(y - theta, 0). The taps are
// ranked by value through order, which holds the last step's ranking: a bisection step moves y
// little, so ranking it again from there is a few moves where sorting anew is not.
template <std::size_t W>
double projectToSimplex(const std::array<double, W>& y, std::size_t n, std::array<double, W>& q,
                        std::array<std::size_t, W>& order)
{
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t tap = order[i];
        const double value = y[tap];
        std::size_t j = i;
        for (; j > 0 && y[order[j - 1]] < value; --j)
            order[j] = order[j - 1];
        order[j] = tap;
    }
    double prefix = 0.0;
    double theta = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        const double ranked = y[order[k - 1]];
        prefix += ranked;
        const double thetaK = (prefix - 1.0) / static_cast<double>(k);
        if (ranked > thetaK)
            theta = thetaK;
    }
    for (std::size_t j = 0; j < n; ++j)
        q[j] = std::max(y[j] - theta, 0.0);
    return theta;
}

// The projection's own consistency: positive taps are exactly y - theta, zero taps are where
// y - theta is not positive.
template <std::size_t W>
bool projectionHolds(const std::array<double, W>& y, double theta, const std::array<double, W>& q, std::size_t n)
{
    for (std::size_t j = 0; j < n; ++j) {
        const double d = y[j] - theta;
        if (q[j] > 0.0 ? std::fabs(q[j] - d) > kProjectionTolerance : d > kProjectionTolerance)
            return false;
    }
    return true;
}

template <std::size_t K, std::size_t W>
KernelResampleResult resampleRow(const std::array<double, K>& p, double a, double b, std::size_t n,
                                 std::array<double, W>& out)
{
    double sum = 0.0;
    double moment = 0.0;
    for (std::size_t i = 0; i < K; ++i) {
        if (!std::isfinite(p[i]) || p[i] < 0.0)
            return KernelResampleResult::BadArgument;
        sum += p[i];
        moment += static_cast<double>(i) * a * p[i];
    }
    if (!std::isfinite(sum) || sum <= 0.0)
        return KernelResampleResult::BadArgument;
    const double c = moment / sum; // the delay to keep, ms
    if (!std::isfinite(c))
        return KernelResampleResult::Uncorrectable;

    out.fill(0.0);
    auto accept = [&](const double* row, std::size_t taps, bool checked) {
        if (checked && !rowValid(row, taps, b, c))
            return KernelResampleResult::Uncorrectable;
        std::copy_n(row, taps, out.begin());
        return KernelResampleResult::Ok;
    };

    if (a == b)
        return accept(p.data(), K, true);
    std::array<double, W> r{};
    if (n == 1 || c == 0.0) {
        r[0] = 1.0;
        return accept(r.data(), n, true);
    }
    const double span = static_cast<double>(n - 1) * b;
    if (!std::isfinite(span))
        return KernelResampleResult::Uncorrectable;
    if (c == span) {
        r[n - 1] = 1.0;
        return accept(r.data(), n, false);
    }

    // Linear resampling, then back to unit sum.
    const double last = a * static_cast<double>(K - 1);
    double rSum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) * b;
        if (t > last) {
            r[j] = 0.0;
        } else {
            const double x = t / a;
            const auto k = static_cast<std::size_t>(std::trunc(std::min(x, static_cast<double>(K - 1))));
            r[j] = k == K - 1 ? p[K - 1] : p[k] + (p[k + 1] - p[k]) * (x - static_cast<double>(k));
        }
        rSum += r[j];
    }
    if (!std::isfinite(rSum) || rSum <= 0.0)
        return KernelResampleResult::Uncorrectable;
    for (std::size_t j = 0; j < n; ++j)
        r[j] /= rSum;

    const double target = c / span; // centroid as a fraction of the span
    if (!std::isfinite(target) || target < 0.0 || target > 1.0)
        return KernelResampleResult::Uncorrectable;

    // Resampling moves the centroid. Tilt the row by a slope and project it back onto the
    // simplex; the projected centroid falls as the slope grows, so bisect on the slope.
    const double denom = static_cast<double>(n - 1);
    double lo = -(2.0 * denom + 1.0);
    double hi = 2.0 * denom + 1.0;
    double bestError = std::numeric_limits<double>::infinity();
    bool found = false;
    std::array<double, W> y{};
    std::array<double, W> q{};
    std::array<double, W> best{};
    std::array<std::size_t, W> order{};
    for (std::size_t j = 0; j < n; ++j)
        order[j] = j;
    double previous = std::numeric_limits<double>::quiet_NaN();
    for (int step = 0; step < kCorrectionSteps; ++step) {
        const double s = 0.5 * (lo + hi);
        // Once the halving reaches the last bit the slope stays put, and every later step
        // repeats this one to the bit.
        if (s == previous)
            break;
        previous = s;
        for (std::size_t j = 0; j < n; ++j)
            y[j] = r[j] - s * static_cast<double>(j) / denom;
        const double theta = projectToSimplex(y, n, q, order);
        double m = 0.0;
        for (std::size_t j = 0; j < n; ++j)
            m += q[j] * static_cast<double>(j) / denom;
        const double error = std::fabs(m - target);
        if (error < bestError && rowValid(q.data(), n, b, c) && projectionHolds(y, theta, q, n)) {
            bestError = error;
            best = q;
            found = true;
        }
        if (target < m)
            lo = s;
        else
            hi = s;
    }
    if (!found)
        return KernelResampleResult::Uncorrectable;
    return accept(best.data(), n, false);
}

template <std::size_t K, std::size_t W>
KernelResampleResult resampleRows(const std::array<std::array<double, K>, kKernelRows>& prototype, double a, double b,
                                  std::array<std::array<double, W>, kKernelRows>& rows, uint64_t& taps, double& periodMs)
{
    if (!std::isfinite(a) || a <= 0.0 || !std::isfinite(b) || b <= 0.0 || !std::isfinite(a * (K - 1)))
        return KernelResampleResult::BadArgument;
    const double m = a == b ? static_cast<double>(K - 1) : std::ceil(a * static_cast<double>(K - 1) / b);
    if (!(m <= static_cast<double>(W - 1)))
        return KernelResampleResult::TooManyTaps;
    const auto n = static_cast<std::size_t>(m) + 1;
    for (std::size_t row = 0; row < kKernelRows; ++row) {
        const KernelResampleResult result = resampleRow(prototype[row], a, b, n, rows[row]);
        if (result != KernelResampleResult::Ok)
            return result;
    }
    taps = n;
    periodMs = b;
    return KernelResampleResult::Ok;
}

} // namespace

KernelResampleResult resampleKernelRows16(const PrototypeTable16& prototype, double aMs, double bMs,
                                          KernelRows16& rows, uint64_t& taps, double& periodMs)
{
    return resampleRows(prototype, aMs, bMs, rows, taps, periodMs);
}

KernelResampleResult resampleKernelRows24(const PrototypeTable24& prototype, double aMs, double bMs,
                                          KernelRows24& rows, uint64_t& taps, double& periodMs)
{
    return resampleRows(prototype, aMs, bMs, rows, taps, periodMs);
}

bool buildKernelBlock(KernelBlock& block, int64_t periodNs)
{
    if (periodNs <= 0) {
        logWarning("Filter kernels not built for period {} ns: the period must be positive", periodNs);
        return false;
    }
    const double periodMs = static_cast<double>(periodNs) / 1'000'000.0;
    const double gain = emphasisGain(periodMs);
    if (!std::isfinite(gain)) {
        logWarning("Filter kernels not built for period {} ns: no emphasis gain at this period", periodNs);
        return false;
    }
    // Built aside, so a failure leaves the caller's block as it was. This runs before the
    // workers start, where the allocation is harmless.
    auto scratch = std::make_unique<KernelBlock>();
    const KernelResampleResult rows16 = resampleKernelRows16(kPrototypeP16, kPrototypeSpacingMs, periodMs,
                                                             scratch->kernels16, scratch->taps16, scratch->periodMs16);
    const KernelResampleResult rows24 = rows16 != KernelResampleResult::Ok
        ? KernelResampleResult::Ok
        : resampleKernelRows24(kPrototypeP24, kPrototypeSpacingMs, periodMs, scratch->kernels24, scratch->taps24,
                               scratch->periodMs24);
    if (rows16 != KernelResampleResult::Ok || rows24 != KernelResampleResult::Ok) {
        logWarning("Filter kernels not built for period {} ns: resampling failed (16-tap result {}, 24-tap result {})",
                   periodNs, static_cast<int>(rows16), static_cast<int>(rows24));
        return false;
    }
    scratch->emphasisGain = gain;
    scratch->periodNs = periodNs;
    scratch->hasPeriod = true;
    scratch->built = true;
    block = *scratch;
    return true;
}

const KernelBlock* findKernelBlock(const KernelBlock* blocks, std::size_t count, int64_t periodNs)
{
    if (blocks == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (blocks[i].built && blocks[i].hasPeriod && blocks[i].periodNs == periodNs)
            return &blocks[i];
    }
    return nullptr;
}

} // namespace fp
