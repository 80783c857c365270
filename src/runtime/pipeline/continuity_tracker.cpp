/*
 * Compares each input frame with the state kept from the one before and returns a verdict. A
 * changed identity epoch or rewind count is checked first and rules out the other judgements;
 * otherwise the step is measured by elapsed time, or by the source sequence while no valid elapsed
 * time has been seen since the last change. Every call overwrites the stored state, so frames have
 * to be passed once each and in order.
 */
#include "runtime/pipeline/continuity_tracker.h"

#include <cmath>

namespace fp {
namespace {

constexpr int64_t kContinuityWindowNs = 30'000'000;
constexpr double kElapsedToleranceS = 1e-6;

} // namespace

uint32_t periodsIn30Ms(double periodS)
{
    const double periodNs = periodS * 1e9;
    if (!std::isfinite(periodNs) || periodNs < 1.0 || periodNs > static_cast<double>(kContinuityWindowNs))
        return 0;
    // The range check keeps the truncated period at 1 ns or more, so this never divides by zero. A
    // period of 0.004 s gives 30 / 4 = 7.
    return static_cast<uint32_t>(kContinuityWindowNs / static_cast<int64_t>(periodNs));
}

ContinuityVerdict ContinuityTracker::observe(const InputFrame& frame, int64_t maxAgeNs)
{
    const TelemetrySample& t = frame.telemetry;
    const bool carries = frame.hasTelemetry;
    const int64_t receiveNs = carries ? t.receiptNs : frame.forceReceiptNs;
    ContinuityVerdict verdict;

    if (hasPrevious_ && t.identityEpoch != identityEpoch_)
        verdict.change = TelemetryChange::VehicleOrCircuit;
    else if (hasPrevious_ && t.elapsedRewinds != elapsedRewinds_)
        verdict.change = TelemetryChange::ClockWentBack;

    if (verdict.change != TelemetryChange::None) {
        elapsedTimingSeen_ = t.elapsedTimeValid;
    } else if (hasPrevious_) {
        elapsedTimingSeen_ = elapsedTimingSeen_ || t.elapsedTimeValid;
        if (carries) {
            const double period = t.periodSeconds;
            const uint32_t maxCount = periodsIn30Ms(period);
            bool glitch = false;
            uint32_t count = 1;
            if (t.elapsedTimeValid && std::isfinite(t.elapsedTime) && elapsedValid_) {
                const double difference = t.elapsedTime - elapsedS_;
                const double frames = std::round(difference / period);
                // With a 0.004 s period, an advance of 0.012 s is three frames, while 0.014 s lies
                // 0.002 s off the nearest whole count and is a glitch. The division by a zero
                // period above does no harm, as that period is rejected here.
                glitch = !std::isfinite(period) || period <= 0.0 || !std::isfinite(difference) || difference <= 0.0
                    || !(frames >= 1.0) || frames > maxCount
                    || std::fabs(difference - frames * period) > kElapsedToleranceS;
                if (!glitch)
                    count = static_cast<uint32_t>(frames);
            } else if (elapsedTimingSeen_ || absent_ || !frame.hasTelemetrySourceSequence || !sourceSequenceValid_) {
                glitch = true;
            } else {
                // Unsigned subtraction survives the wrap: from 4294967295 to 2 is a step of 3.
                const uint32_t difference = frame.telemetrySourceSequence - sourceSequence_;
                glitch = difference == 0 || difference > maxCount;
                if (!glitch)
                    count = difference;
            }
            verdict.glitch = glitch;
            verdict.frameCount = count;
        }
        verdict.late = receiveNs - receiveNs_ > maxAgeNs;
    }

    hasPrevious_ = true;
    receiveNs_ = receiveNs;
    sourceSequence_ = frame.telemetrySourceSequence;
    sourceSequenceValid_ = frame.hasTelemetrySourceSequence;
    absent_ = !carries;
    identityEpoch_ = t.identityEpoch;
    elapsedRewinds_ = t.elapsedRewinds;
    // A frame without telemetry keeps the last elapsed time, so the next sample is measured across
    // the gap.
    if (carries) {
        elapsedS_ = t.elapsedTime;
        elapsedValid_ = t.elapsedTimeValid && std::isfinite(t.elapsedTime);
    }
    return verdict;
}

} // namespace fp
