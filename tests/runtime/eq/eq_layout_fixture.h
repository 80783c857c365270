#pragma once

// Band layouts for the EQ tests, written as a list of bands.

#include "runtime/eq/eq_topology.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace eqtest {

struct Band
{
    fp::EqBandType type = fp::EqBandType::Split;
    double gainDb = 0.0;
    double centreHz = 1.0;
    double q = 0.707;
};

// crossovers.size() must be bands.size() − 1.
inline fp::EqTopology makeRecord(const std::vector<Band>& bands, const std::vector<double>& crossovers,
                                 double cutHz = 0.0)
{
    fp::EqTopology record;
    record.valid = true;
    record.bandCount = static_cast<int32_t>(bands.size());
    record.crossoverCount = static_cast<int32_t>(crossovers.size());
    record.cutHz = cutHz;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        record.types[i] = bands[i].type;
        record.gainsDb[i] = bands[i].gainDb;
        record.centresHz[i] = bands[i].centreHz;
        record.q[i] = bands[i].q;
    }
    for (std::size_t j = 0; j < crossovers.size(); ++j)
        record.crossoversHz[j] = crossovers[j];
    return record;
}

// n bands on fMin..fMax (log axis), every kind in turn, gains from gainDb(i); Split bands sit in
// the middle of their slice.
template <typename GainDb>
fp::EqTopology mixedRecord(int n, double fMin, double fMax, GainDb gainDb, double cutHz = 0.0)
{
    std::vector<Band> bands(n);
    std::vector<double> crossovers(n - 1);
    for (int j = 0; j < n - 1; ++j)
        crossovers[j] = fMin * std::pow(fMax / fMin, (j + 1.0) / n);
    for (int i = 0; i < n; ++i) {
        const double lower = i == 0 ? fMin : crossovers[i - 1];
        const double upper = i == n - 1 ? fMax : crossovers[i];
        bands[i].type = static_cast<fp::EqBandType>(i % 7);
        bands[i].gainDb = gainDb(i);
        bands[i].centreHz = std::sqrt(lower * upper);
        bands[i].q = 0.5 + 0.25 * (i % 5);
    }
    return makeRecord(bands, crossovers, cutHz);
}

} // namespace eqtest
