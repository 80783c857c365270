// Per-frame cost of the pipeline stages on the math processor's thread: smoothing with the
// adaptive filter and feed-forward, the extra effects on the 2.5 ms kernels, the slew limiter.

#include "runtime/pipeline/effects_state.h"
#include "runtime/pipeline/slew_rate_limiter.h"
#include "runtime/pipeline/smoothing_stage.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

namespace {

constexpr std::size_t kSignalLength = 4096;

// A force with road detail, between -0.9 and 0.9.
const std::array<double, kSignalLength>& signal()
{
    static const auto s = [] {
        std::array<double, kSignalLength> x{};
        for (std::size_t i = 0; i < kSignalLength; ++i)
            x[i] = 0.6 * std::sin(0.011 * i) + 0.2 * std::sin(0.37 * i) + 0.05 * std::sin(2.9 * i);
        return x;
    }();
    return s;
}

// At rest the adaptive filter blends detail back; at speed it learns the noise and the torque
// scale (a median over 256 samples at 400 Hz every frame).
void BM_SmoothingStageFrame(benchmark::State& state)
{
    fp::SmoothingStage stage;
    stage.configureForRate(400);
    fp::AdaptiveFilterInputs in;
    in.speed = static_cast<double>(state.range(0));
    in.steeringTorque = 12.0;
    in.fresh = true;
    const fp::FrameFlags flags;
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        stage.feedForward.setSteeringRate(x[(i + 100) & (kSignalLength - 1)] * 1e-3);
        benchmark::DoNotOptimize(stage.process(x[i & (kSignalLength - 1)], 0.0025, true, in, flags));
        ++i;
    }
    state.counters["medianValid"] = stage.adaptive.medianValid();
}
BENCHMARK(BM_SmoothingStageFrame)->Arg(0)->Arg(30)->ArgName("speed");

// Every effect sounding at once on the 2.5 ms block: ABS (61 taps, stretched), curb and flat
// curb (93 taps each) with boost, and the lock-up.
void BM_ExtraEffectsFrame(benchmark::State& state)
{
    auto block = std::make_unique<fp::KernelBlock>();
    fp::buildKernelBlock(*block, 2'500'000);
    fp::EffectsState effects;
    effects.attachBlock(block.get());
    fp::TelemetryEffectState telemetry;
    telemetry.stale = false;
    telemetry.absActive = true;
    telemetry.onCurb = true;
    telemetry.onFlatCurb = true;
    telemetry.steeringActivity = 0.7;
    telemetry.frontLockSeen = true;
    telemetry.lockDataMissing = false;
    telemetry.lockLevel = 0.6;
    fp::MathTuning tuning;
    tuning.absStrength = 30;
    tuning.curbStrength = 160;
    tuning.flatCurbStrength = 40;
    tuning.lockupStrength = 60;
    const fp::FrameFlags flags;
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        const double b = x[i & (kSignalLength - 1)];
        benchmark::DoNotOptimize(fp::applyExtraEffects(effects, 0.9 * b, b, 0.0025, telemetry, flags, tuning, false));
        ++i;
    }
}
BENCHMARK(BM_ExtraEffectsFrame);

void BM_SlewRateLimiterFrame(benchmark::State& state)
{
    fp::SlewRateLimiter limiter;
    const auto& x = signal();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(limiter.process(x[i & (kSignalLength - 1)] * 1.5, 2.5));
        ++i;
    }
}
BENCHMARK(BM_SlewRateLimiterFrame);

} // namespace
