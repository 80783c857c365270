#pragma once

// The parametric EQ of the force pipeline: 2 to 16 bands split from the signal by complementary
// crossovers, a gain per band, band-shaping sections, an optional upper cut, and a fade from the
// old to the new filter bank whenever the layout changes.
//
// Threads: the math thread (the math processor's worker, or the UI thread before any worker
// runs) configures and processes. The UI thread calls only responseDb and readSpectrum; it reads
// activeIndex, targetIndex, the band sets' band counts and sampleRateHz as atomics and
// everything else through snapshots that the math thread publishes without waiting (the
// topology and layout snapshots here, the band sets' parameter snapshots, the level buffers).
// The band sets never move while the engine lives: a layout change rebuilds the idle one in
// place. Nothing on the math thread allocates or blocks.

#include "runtime/core/ui_snapshot.h"
#include "runtime/eq/eq_band_levels.h"
#include "runtime/eq/eq_band_set.h"
#include "runtime/eq/eq_topology.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace fp {

class EqEngine
{
public:
    // What became of a layout or gains update, so the caller can report honestly.
    enum class ConfigureResult : uint8_t {
        Refused,  // invalid; the engine keeps what it had
        Applied,  // running now, or fading in
        Deferred, // accepted; fades in when the fade that runs now has ended
    };

    EqEngine();
    EqEngine(const EqEngine&) = delete;
    EqEngine& operator=(const EqEngine&) = delete;

    // Math thread. types (may be null: all Split), q (may be null: all 0.707) and centresHz
    // (may be null: derived from the crossovers) hold one entry per band.
    ConfigureResult configureBands(int32_t bandCount, const double* gainsDb, const double* crossoversHz,
                                   int32_t crossoverCount, double fMinHz, double fMaxHz, bool cutEnabled,
                                   double crossfadeMs, const uint8_t* types = nullptr, const double* q = nullptr,
                                   const double* centresHz = nullptr);
    // Bands evenly spaced between fMinHz and fMaxHz on a linear or a logarithmic axis.
    ConfigureResult configureLinearLayout(int32_t bandCount, const double* gainsDb, double fMinHz, double fMaxHz,
                                          bool cutEnabled, double crossfadeMs, const uint8_t* types = nullptr,
                                          const double* q = nullptr);
    ConfigureResult configureLogLayout(int32_t bandCount, const double* gainsDb, double fMinHz, double fMaxHz,
                                       bool cutEnabled, double crossfadeMs, const uint8_t* types = nullptr,
                                       const double* q = nullptr);
    // New gains for the current layout; count must equal bandCount().
    ConfigureResult setGains(const double* gainsDb, int32_t count);
    // The upper cut of the current layout; 0 switches it off.
    void setCutFrequency(double hz);
    // A ceiling: bands whose centre lies above it are dropped and the cut is lowered to it.
    void setMaxCutFrequency(std::optional<double> hz);
    void setSampleRate(double hz);
    // Fades between filtered and dry signal. A rebuilt band set does not inherit the flag, so
    // the owner sets it before every sample.
    void setBypass(bool on);
    // Band count of the latest accepted layout, as requested (before the ceiling). The runtime's
    // engine: math thread.
    int32_t bandCount() const;
    double process(double x);
    // After a change of the frame rate: clears the running filter state.
    void resetState();

    // UI thread. Steady-state magnitude response in dB of the layout running or about to run.
    double responseDb(double hz) const;
    // RMS level of every configured band; 0 for bands above the ceiling and until levels of the
    // current layout exist.
    void readSpectrum(std::vector<double>& out) const;

    // Tests and benchmarks compare the scalar and the four-wide crossover paths.
    void setVectorPathAllowed(bool allowed);

private:
    enum class Handover { Fade, Immediate };

    ConfigureResult configureEven(bool logAxis, int32_t bandCount, const double* gainsDb, double fMinHz,
                                  double fMaxHz, bool cutEnabled, double crossfadeMs, const uint8_t* types,
                                  const double* q);
    ConfigureResult installRequest(const EqTopology& record);
    EqTopology applyMaxCut(const EqTopology& record) const;
    double cutInForce(int32_t bandCount, double layoutCutHz) const;
    ConfigureResult rebuildInactiveSet(const EqTopology& record, Handover mode);
    void storeDeferred(const EqTopology& record);
    void clearDeferred();
    void publishLayout();
    void bumpLayout(int32_t effectiveCount);
    void resetLevels(int32_t count);
    void publishLevels(const double* energies, int32_t count);
    void refreshCut(EqBandSet& set, double layoutCutHz);
    double usableSampleRate() const;
    EqBandSet* activeSet();
    EqBandSet* targetSet();
    bool loadResponseSource(EqBandParams& params) const;

    EqBandSet sets_[2];
    std::atomic<int32_t> activeIndex_{-1};
    std::atomic<int32_t> targetIndex_{-1};
    std::optional<double> maxCutHz_;
    EqTopology request_;
    EqTopology deferred_;
    mutable UiSnapshot<EqTopology> topologySnapshot_;
    std::atomic<double> sampleRateHz_{100.0};
    double fadePosition_ = 1.0;
    double fadeRatePerSecond_ = 0.0;
    EqLayoutInfo layoutInfo_;
    mutable UiSnapshot<EqLayoutInfo> layoutSnapshot_;
    EqBandLevels levels_;
    int32_t levelCounter_ = 0;
};

} // namespace fp
