#pragma once

// Reads the car's balance from its yaw response. In steady cornering it learns the yaw gain
// (yaw rate per steering × speed); while cornering fast it follows the residual yaw rate (what
// the car yaws beyond that gain) and the lateral acceleration over the last 200 ms: a residual
// that grows while the lateral acceleration holds reads as oversteer, one that shrinks as
// understeer. A reading must repeat for 30 ms before it counts, and lapses after 100 ms without
// confirmation. Fixed storage.
//
// The regression runs on every fast sample, so its sums are kept running over the span: each
// sample adds its point and takes out the one that left. Times enter relative to an anchor near
// the span, and the sums are made again from the ring whenever the anchor moves (once per span),
// so that rounding never builds up. A wild value (a residual or acceleration beyond any car) would
// leave its rounding behind in running sums: while one is in the span, the sums are made afresh
// on each sample, and once it has left, the running sums start again from the ring.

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

    // Sums over the regression span of the time since the anchor (u), the residual (r) and the
    // lateral acceleration (a), and of their products.
    struct Sums
    {
        double u = 0.0, r = 0.0, a = 0.0, uu = 0.0, ur = 0.0, ua = 0.0;
    };

    Reading regressionReading(double lateralAccel, bool& broken) const;
    void noteReading(Reading reading);
    static bool isWild(const Point& p);
    void addToSums(const Point& p, double sign);
    // Points in the sums: the newest of the ring, up to the span.
    std::size_t summed() const;
    // The sums of the newest summed() points, with the newest one's time as the origin.
    Sums sumsFromNewest() const;
    // Makes the running sums afresh, anchored at the newest point.
    void rebuildSums();

    RateWindows windows_;
    MedianHistory<2000> gainHistory_;
    bool gainKnown_ = false;
    double yawGain_ = 0.0;
    std::array<Point, 80> ring_{};
    std::size_t ringSize_ = 0;
    std::size_t ringNext_ = 0;
    Sums sums_;
    double anchorS_ = 0.0;
    std::size_t sinceAnchor_ = 0; // points added since the anchor moved
    std::size_t sinceWild_ = 0;   // points since the newest wild one, at most the span
    bool sumsHoldWild_ = false;   // a wild point went into the running sums since they were made
    Reading pending_ = None;
    uint64_t pendingRepeats_ = 0;
    Reading state_ = None;
    uint64_t sinceConfirmation_ = 0;
};

} // namespace fp
