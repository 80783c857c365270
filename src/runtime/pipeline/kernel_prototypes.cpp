#include "runtime/pipeline/kernel_prototypes.h"

namespace fp {
namespace {

// The tables are built from a few reference rows; the rows between two references blend them
// linearly. That is the same tap-by-tap blend the filters use for a fractional setting, so the
// whole 0..100 range is one continuous family, and blends of unit-sum rows with falling centroids
// keep unit sum and falling centroids.

template <std::size_t K>
struct Reference
{
    std::size_t row;
    std::array<double, K> taps;
};

template <std::size_t K>
constexpr std::array<double, K> normalised(std::array<double, K> taps)
{
    double sum = 0.0;
    for (double t : taps)
        sum += t;
    for (double& t : taps)
        t /= sum;
    return taps;
}

template <std::size_t K, std::size_t R>
constexpr std::array<std::array<double, K>, kKernelRows> blendReferences(const std::array<Reference<K>, R>& refs)
{
    std::array<std::array<double, K>, kKernelRows> table{};
    for (std::size_t k = 0; k + 1 < R; ++k) {
        const std::array<double, K> lo = normalised(refs[k].taps);
        const std::array<double, K> hi = normalised(refs[k + 1].taps);
        const std::size_t span = refs[k + 1].row - refs[k].row;
        for (std::size_t r = refs[k].row; r <= refs[k + 1].row; ++r) {
            const double t = static_cast<double>(r - refs[k].row) / static_cast<double>(span);
            std::array<double, K> row{};
            // (1 - t) * lo + t * hi is exact at both ends, so reference rows stay as given.
            for (std::size_t i = 0; i < K; ++i)
                row[i] = (1.0 - t) * lo[i] + t * hi[i];
            table[r] = (t == 0.0 || t == 1.0) ? row : normalised(row);
        }
    }
    return table;
}

// Row 0 of P16 ends in a tail below 1e-6 per tap; it carries the centroid of the design,
// 30.1248 ms, that the six-digit taps alone would miss.
constexpr std::array<Reference<16>, 4> kReferences16{{
    {0, {0.0794393, 0.139939, 0.201108, 0.2039, 0.165946, 0.109758, 0.0632404, 0.0267567, 0.00991201,
         5e-7, 4e-7, 3e-7, 2e-7, 1.5e-7, 1e-7, 5e-8}},
    {50, {0.276592, 0.268124, 0.263319, 0.15582, 0.0361436}},
    {90, {0.87846, 0.0765571, 0.0449775}},
    {100, {1.0}},
}};

constexpr std::array<Reference<24>, 3> kReferences24{{
    {0, {0.154141, 0.172767, 0.17744, 0.141091, 0.12757, 0.110288, 0.0667114, 0.0366989, 0.0132919}},
    {50, {0.343233, 0.213114, 0.210005, 0.131329, 0.0955534, 0.00676517}},
    {100, {1.0}},
}};

} // namespace

// Computed by the compiler: the tables are constant data in the binary.
constexpr PrototypeTable16 kPrototypeP16 = blendReferences(kReferences16);
constexpr PrototypeTable24 kPrototypeP24 = blendReferences(kReferences24);

} // namespace fp
