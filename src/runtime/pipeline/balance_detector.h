#pragma once

// Reads the car's balance from its yaw response. In steady cornering it learns the yaw gain
// (yaw rate per steering × speed); while cornering fast it follows the residual yaw rate (what
// the car yaws beyond that gain) and the lateral acceleration over the last 200 ms: a residual
// that grows while the lateral acceleration holds reads as oversteer, one that shrinks as
// understeer. A reading must repeat for 30 ms before it counts, and lapses after 100 ms without
// confirmation. Fixed storage.

#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/pipeline/median_history.h"
#include "runtime/pipeline/rate_windows.h"

namespace fp {

class BalanceDetector
{
public:
    enum Reading : int32_t { None = 0, Oversteer = 1, Understeer = 2 };

    struct Sample
    {
        double timeS = 0.0;
        double yawRate = 0.0;
        double forwardSpeed = 0.0;
        double steering = 0.0;
        double lateralAccel = 0.0;
        bool steady = false;     // median yaw acceleration below 2 rad/s²
        bool axlesValid = false; // both axles measured
        bool fast = false;       // above 20 m/s
    };

    void configure(const RateWindows& windows);
    void reset();
    // The regression ring and the reading counters.
    void resetShortTerm();

    void addSample(const Sample& sample);
    // Every update period: the yaw gain from its history, once that holds a second of samples.
    void refresh();

    bool gainKnown() const { return gainKnown_; }
    double yawGain() const { return yawGain_; }
    Reading state() const { return state_; }

private:
    struct Point
    {
        double timeS = 0.0;
        double residual = 0.0;
        double lateralAccel = 0.0;
    };

    Reading regressionReading(double lateralAccel, bool& broken) const;
    void noteReading(Reading reading);

    RateWindows windows_;
    MedianHistory<2000> gainHistory_;
    bool gainKnown_ = false;
    double yawGain_ = 0.0;
    std::array<Point, 80> ring_{};
    std::size_t ringSize_ = 0;
    std::size_t ringNext_ = 0;
    Reading pending_ = None;
    uint64_t pendingRepeats_ = 0;
    Reading state_ = None;
    uint64_t sinceConfirmation_ = 0;
};

} // namespace fp
