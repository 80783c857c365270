// One input frame through the whole force pipeline at 400 Hz with every stage on: telemetry
// stage with the under/oversteer analysis and its grip learner, smoothing with the adaptive
// filter and feed-forward, the extra effects on the 2.5 ms kernels, a 16-band EQ, the slip cue,
// soft clip, LUT and slew limiter. And loading a 100 KB LUT file.

#include "runtime/core/gen_param_types.h"
#include "runtime/pipeline/force_pipeline.h"
#include "runtime/pipeline/lut_file_loader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Times a synthetic drive replayed through a configured force pipeline, and separately the parsing
// of a LUT text file. driveFrames computes the input once; Rig sets up the pipeline and owns its
// simulated clock; Rig::frame() moves that clock one period, stamps the next stored frame and
// passes it through telemetry, then force. Both frame benchmarks first run 40,000 untimed frames,
// 100 simulated seconds, so the stages start with history.
constexpr int64_t kPipelinePeriodNs = 2'500'000;
// 8192 frames of 2.5 ms make a 20.48 s loop. The signals do not meet at the seam: corner is about
// -0.62 in the last frame and 0 in the first.
constexpr int kFrameCycle = 8192;

// A car lapping at 25 to 45 m/s: long corners in both directions with slip that builds past the
// grip limit, braking zones with ABS, kerbs, and the game's force following the corner.
std::vector<fp::InputFrame> driveFrames()
{
    std::vector<fp::InputFrame> frames(kFrameCycle);
    for (int i = 0; i < kFrameCycle; ++i) {
        const double t = i * 0.0025;
        const double corner = std::sin(t * 0.8);
        const double speed = 35.0 + 10.0 * std::cos(t * 0.3);
        // In degrees, peaking near 3.3, so it crosses the 2-degree threshold set in Rig in both
        // directions.
        const double slip = 3.0 * corner + 0.3 * std::sin(t * 7.0);
        const double rearSlip = slip * (1.0 + 0.4 * std::max(0.0, std::sin(t * 0.5)));
        fp::InputFrame& f = frames[static_cast<size_t>(i)];
        f.hasTelemetry = true;
        f.hasForce = true;
        f.hasTelemetrySourceSequence = true;
        fp::TelemetrySample& s = f.telemetry;
        s.periodSeconds = 0.0025;
        s.speed = speed;
        s.forwardVelocity = speed;
        s.velocityValid = true;
        s.lateralAccel = 14.0 * std::tanh(slip / 2.0);
        s.yawRate = 0.25 * corner;
        s.yawAcceleration = 0.2 * std::cos(t * 0.8);
        s.steering = 0.2 * corner;
        s.steeringShaftTorque = 20.0 * corner;
        // sin(0.4t) exceeds 0.8 from about 2.3 s to 5.5 s, and again from 18.0 s to the loop's
        // end.
        s.brake = std::max(0.0, std::sin(t * 0.4)) > 0.8 ? 0.9 : 0.0;
        s.absActive = s.brake > 0.5;
        s.absSetting = 2;
        s.surfaceFlags = (i / 400) % 5 == 0 ? 0x01 : 0;
        s.maxSurfaceType = s.surfaceFlags != 0 ? 5 : 0;
        for (int w = 0; w < 4; ++w) {
            // Wheels 0 and 1 take the front slip, 2 and 3 the rear, negated and in radians. With
            // lateral velocity set to speed times tan(a), the two velocities give back the chosen
            // angle: 3 degrees at 35 m/s is about -1.83 m/s.
            const double a = (w < 2 ? -slip : -rearSlip) * std::numbers::pi / 180.0;
            s.wheels[w].longitudinalGroundVelocity = speed;
            s.wheels[w].lateralGroundVelocity = speed * std::tan(a);
            s.wheels[w].tireLoad = 3500.0 + 800.0 * (w % 2 == 0 ? corner : -corner);
            s.wheels[w].rollingSpeed = speed * (s.brake > 0.5 && w < 2 ? 0.85 : 1.0);
        }
        f.force = 0.7 * std::tanh(1.5 * corner) + 0.05 * std::sin(t * 90.0);
    }
    return frames;
}

struct Rig
{
    // The pipeline gets a raw pointer to this block and a clock that captures this Rig. Declared
    // later, it is destroyed before both. A Rig must stay where it was built: after a move the
    // clock would still read the old object's nowNs.
    std::unique_ptr<fp::KernelBlock> block = std::make_unique<fp::KernelBlock>();
    int64_t nowNs = 1'000'000'000;
    std::unique_ptr<fp::ForcePipeline> pipeline;
    std::vector<fp::InputFrame> frames = driveFrames();
    uint32_t sequence = 0;
    int next = 0;

    Rig()
    {
        fp::buildKernelBlock(*block, kPipelinePeriodNs);
        pipeline = std::make_unique<fp::ForcePipeline>(400.0, [this] { return nowNs; });
        fp::FrameTiming timing;
        timing.periodNs = kPipelinePeriodNs;
        timing.telemetryPeriodNs = kPipelinePeriodNs;
        timing.maxFrequencyHz = 192.0;
        timing.valid = true;
        pipeline->configureForRate(timing, block.get());
        pipeline->setStageBits(fp::StageBits{fp::StageBits::kAll});

        fp::MsgSetParams m;
        m.setInt(fp::GEN_BLEND_ORIGINAL_PERCENT, 10)
            .setFloat(fp::GEN_OVERALL_GAIN, 1.1f)
            .setFloat(fp::GEN_UO_THRESHOLD_DEG, 2.0f)
            .setFloat(fp::GEN_UNDERSTEER_GAIN, 0.8f)
            .setFloat(fp::GEN_UNDERSTEER_CONST, 2.0f)
            .setFloat(fp::GEN_OVERSTEER_GAIN, 0.8f)
            .setFloat(fp::GEN_OVERSTEER_CONST, 2.0f)
            .setInt(fp::GEN_UNDERSTEER_FEEL, 3)
            .setInt(fp::GEN_OVERSTEER_FEEL, 1)
            .setFloat(fp::GEN_CURB_INTENSITY, 150.0f)
            .setFloat(fp::GEN_FLAT_CURB_INTENSITY, 60.0f)
            .setFloat(fp::GEN_LOCKUP_INTENSITY, 50.0f);
        pipeline->applyParams(m);

        fp::EqUpdate eq;
        eq.kind = fp::EqUpdateKind::LogSpaced;
        eq.bandCount = eq.shapeCount = 16;
        eq.minFrequencyHz = 0.5;
        eq.maxFrequencyHz = 150.0;
        for (int b = 0; b < 16; ++b) {
            eq.gainsDb[b] = 3.0 * std::sin(b);
            eq.q[b] = 0.707;
            eq.bandTypes[b] = b == 5 ? 1 : 0;
        }
        if (!pipeline->applyEqUpdate(eq))
            std::fprintf(stderr, "the 16-band EQ was refused\n");
        pipeline->lutSlot(0) = vantorel::calibration::FfbLut(
            std::vector<vantorel::calibration::LutPoint>{{0.0, 0.0}, {0.3, 0.4}, {0.7, 0.8}, {1.0, 1.0}});
    }

    double frame()
    {
        // The clock moves first, so both receipt stamps equal the time the pipeline reads during
        // this frame. The sequence keeps rising across the wrap, so a replayed frame does not
        // carry its old number.
        nowNs += kPipelinePeriodNs;
        fp::InputFrame& f = frames[static_cast<size_t>(next)];
        next = (next + 1) % kFrameCycle;
        f.telemetry.receiptNs = nowNs;
        f.forceReceiptNs = nowNs;
        f.telemetrySourceSequence = ++sequence;
        pipeline->processTelemetry(f);
        return pipeline->processForce(fp::ForceSample::of(f)).force;
    }
};

void BM_PipelineFrame(benchmark::State& state)
{
    Rig rig;
    for (int i = 0; i < 40000; ++i) // past the grip learner's first second
        rig.frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.frame());
    // Shows whether the warm-up sufficed: 0 means the timed frames ran without a learned front
    // stiffness.
    state.counters["learned"] = rig.pipeline->analysis().learner().front().stiffnessKnown() ? 1 : 0;
}
BENCHMARK(BM_PipelineFrame);

// The distribution over 10^6 frames, each timed on its own.
void BM_PipelineFrameDistribution(benchmark::State& state)
{
    Rig rig;
    for (int i = 0; i < 40000; ++i)
        rig.frame();
    constexpr size_t kFrames = 1'000'000;
    std::vector<double> ns(kFrames);
    for (auto _ : state) {
        for (size_t i = 0; i < kFrames; ++i) {
            // Each sample includes the cost of reading the clock. Frames run back to back in real
            // time, while the pipeline's own clock still advances 2.5 ms per frame.
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(rig.frame());
            ns[i] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        }
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[kFrames / 2];
    state.counters["p99_ns"] = ns[kFrames * 99 / 100];
    // Index 999,000 of the sorted samples, leaving 1000 samples from there to the maximum.
    state.counters["p999_ns"] = ns[kFrames * 999 / 1000];
    state.counters["max_ns"] = ns.back();
}
BENCHMARK(BM_PipelineFrameDistribution)->Iterations(1)->Unit(benchmark::kMillisecond);

// A LUT file just under 100 KB: a curve in percent with about 8000 points.
void BM_LoadLutFile(benchmark::State& state)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantorel_bench_lut.txt";
    {
        // Binary mode keeps each newline one byte, so written, which starts at the header's 14
        // bytes, matches the file size. The enclosing scope closes the stream before the first
        // load.
        std::ofstream out(path, std::ios::binary);
        out << "# bench curve\n";
        size_t written = 14;
        // Size ends the loop, not the end of the curve, so the last line may pass 100,000 bytes
        // slightly.
        for (int i = 0; written < 100 * 1000; ++i) {
            char line[64];
            const double x = -100.0 + i * 0.025;
            const int n = std::snprintf(line, sizeof line, "%.3f|%.4f\n", x, std::tanh(x / 40.0) * 100.0);
            out.write(line, n);
            written += static_cast<size_t>(n);
        }
    }
    vantorel::calibration::FfbLut lut;
    std::string error;
    for (auto _ : state) {
        if (!vantorel::calibration::loadLutFile(path.string(), lut, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(lut);
    }
    state.counters["points"] = static_cast<double>(lut.points().size());
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_LoadLutFile)->Unit(benchmark::kMillisecond);

} // namespace
