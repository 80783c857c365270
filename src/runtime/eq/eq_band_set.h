#pragma once

// One complete filter bank for one band layout: a parallel bank of crossover low passes that
// splits the signal into slices, a gain per slice, a band-shaping section for every band that is
// not a Split, an optional upper cut, the bypass fade and an energy meter per band. The EQ
// engine owns two and rebuilds the idle one when the layout changes.
//
// Everything here belongs to the math thread except bandCount (an atomic) and the parameter
// snapshot (published without waiting, read by the UI thread under the snapshot's mutex). All
// storage has room for 16 bands from construction, so nothing ever allocates.

#include "runtime/core/ui_snapshot.h"
#include "runtime/eq/eq_band_params.h"
#include "runtime/eq/eq_filter_design.h"
#include "runtime/eq/eq_topology.h"

#include <atomic>
#include <cstdint>

namespace fp {

class EqBandSet
{
public:
    EqBandSet();
    EqBandSet(const EqBandSet&) = delete;
    EqBandSet& operator=(const EqBandSet&) = delete;

    // Math thread. Installs the record's first bandCount bands with the cut in force cutHz
    // (already reduced by any ceiling); clears all filter state and publishes the parameters.
    void rebuild(const EqTopology& record, double cutHz, double sampleRateHz);
    // Clears filter state, smoothers and energies; keeps the layout.
    void resetState();
    double process(double x);
    void publishParams();

    void setSampleRate(double hz);
    void setBypass(bool on) { bypass_ = on; }
    // Gains in dB for the set's bands; they reach the output through the gain smoothing.
    void setGainsDb(const double* gainsDb);
    // The layout's own cut and the cut in force; republishes when the latter changed.
    void setCut(double layoutCutHz, double cutHz);
    // The next processed sample starts every crossover, the cut and the sections in their
    // steady state for a constant input at level.
    void requestPrime(double level);
    void clearEnergies();

    double sampleRateHz() const { return sampleRateHz_; }
    double layoutCutHz() const { return layoutCutHz_; }
    double topCentreHz() const { return topCentreHz_; }
    bool hasProcessed() const { return hasProcessed_; }
    // Latest output of the lowest crossover's low pass, before compensation.
    double lastLowestOutput() const { return lastLowestOutput_; }
    // Mean squares of every band's contribution (bandCount entries).
    const double* energies() const { return energies_; }

    // Four or more crossovers run four-wide unless this is off; tests and benchmarks compare.
    void setVectorPathAllowed(bool allowed) { vectorPathAllowed_ = allowed; }

    // Any thread.
    int32_t bandCount() const { return bandCount_.load(std::memory_order_acquire); }
    EqBandParams readParams() const { return parameterSnapshot_.read(); }

private:
    struct Smoother
    {
        double value = 0.0;
        bool initialised = false;

        double step(double target, double alpha)
        {
            if (!initialised) {
                value = target;
                initialised = true;
            } else {
                value += (target - value) * alpha;
            }
            return value;
        }
    };

    static constexpr int kGroupWidth = 4;
    static constexpr int kMaxGroups = kEqMaxCrossovers / kGroupWidth;

    void runCrossoverGroups(int groups, double x);
    void convertCrossoverLayout(bool toGroups, int groups);

    // Layout
    std::atomic<int32_t> bandCount_{0};
    double sampleRateHz_ = 100.0;
    double layoutCutHz_ = 0.0;
    double cutHz_ = 0.0;
    double topCentreHz_ = 0.0;
    double crossoversHz_[kEqMaxCrossovers]{};
    double gainTargets_[kEqMaxBands]{};
    EqBandType types_[kEqMaxBands]{};
    double q_[kEqMaxBands]{};
    double centresHz_[kEqMaxBands]{};

    // Gains
    Smoother gainSmoothers_[kEqMaxBands];
    double smoothedGains_[kEqMaxBands]{};

    // Crossovers
    Smoother crossoverSmoothers_[kEqMaxCrossovers];
    double effectiveCrossoversHz_[kEqMaxCrossovers]{};
    int32_t effectiveCount_ = 0;
    double crossoverG_[kEqMaxCrossovers]{};
    double crossoverLastHz_[kEqMaxCrossovers]{};
    SvfState crossoverStates_[kEqMaxCrossovers];
    double lowpassOut_[kEqMaxCrossovers]{};
    double compD_[kEqMaxCrossovers]{};
    double compHalfD2_[kEqMaxCrossovers]{};
    double compPrevOut_[kEqMaxCrossovers]{};
    double compPrevDiff_[kEqMaxCrossovers]{};

    // Band sections
    SvfCoeffs bandCoeffs_[kEqMaxBands];
    SvfState bandStates_[kEqMaxBands];
    double lastDesignGain_[kEqMaxBands]{};
    double centreG_[kEqMaxBands]{};
    double centreGSampleRate_ = 0.0;

    // Upper cut
    Smoother cutSmoother_;
    double cutLastHz_ = 0.0;
    double cutG_ = 0.0;
    SvfState cutState_;
    bool cutWasActive_ = true;
    double lastCutOutput_ = 0.0;

    // Change detection and smoothing coefficients
    bool spacingDirty_ = true;
    double spacingSampleRate_ = -1.0;
    double retuneSampleRate_ = 0.0;
    double lastDt_ = 0.0;
    double alphaGain_ = 0.0;
    double alphaCrossover_ = 0.0;
    double alphaEnergy_ = 0.0;
    double alphaBypass_ = 0.0;

    bool bypass_ = false;
    double bypassMix_ = 0.0;
    bool bypassMixInitialised_ = false;

    double energies_[kEqMaxBands]{};

    bool primeRequested_ = false;
    double primeLevel_ = 0.0;
    double lastLowestOutput_ = 0.0;
    bool hasProcessed_ = false;

    // Crossovers in groups of four: the four ic1 values, then the four ic2 values.
    bool vectorPathAllowed_ = true;
    bool vectorLayoutActive_ = false;
    alignas(32) double groupStates_[kMaxGroups][2 * kGroupWidth]{};

    mutable UiSnapshot<EqBandParams> parameterSnapshot_;
};

} // namespace fp
