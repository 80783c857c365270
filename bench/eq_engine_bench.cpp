// Cost of the EQ on the math thread (one sample with 16 bands, steady and while two band sets
// run during a crossfade, with the four-wide and the scalar crossover paths) and of the curve on
// the UI thread (responseDb per frequency, and a 512-point curve).

#include "runtime/eq/eq_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int kBands = 16;

std::unique_ptr<fp::EqEngine> makeEngine(bool vectorPath)
{
    auto engine = std::make_unique<fp::EqEngine>();
    engine->setSampleRate(400.0);
    engine->setVectorPathAllowed(vectorPath);
    double gains[kBands];
    uint8_t types[kBands];
    double q[kBands];
    for (int i = 0; i < kBands; ++i) {
        gains[i] = (i % 2 == 0 ? 1.0 : -1.0) * (1.0 + i % 5);
        types[i] = static_cast<uint8_t>(i % 4 == 1 ? 1 : 0); // Peaks among the Split bands
        q[i] = 1.0;
    }
    (void)engine->configureLogLayout(kBands, gains, 0.5, 150.0, true, 20.0, types, q);
    for (int n = 0; n < 4000; ++n)
        engine->process(std::sin(0.05 * n));
    return engine;
}

void processSamples(benchmark::State& state, fp::EqEngine& engine)
{
    double phase = 0.0;
    for (auto _ : state) {
        phase += 0.05;
        benchmark::DoNotOptimize(engine.process(std::sin(phase)));
    }
}

void BM_EqProcessSteady16(benchmark::State& state)
{
    auto engine = makeEngine(state.range(0) != 0);
    processSamples(state, *engine);
}
BENCHMARK(BM_EqProcessSteady16)->ArgName("vector")->Arg(1)->Arg(0);

void BM_EqProcessCrossfade16(benchmark::State& state)
{
    auto engine = makeEngine(state.range(0) != 0);
    double gains[kBands] = {};
    // A fade that outlasts the benchmark keeps both band sets running.
    (void)engine->configureLogLayout(kBands, gains, 0.5, 150.0, true, 1e15);
    processSamples(state, *engine);
}
BENCHMARK(BM_EqProcessCrossfade16)->ArgName("vector")->Arg(1)->Arg(0);

void BM_EqResponseDb16(benchmark::State& state)
{
    auto engine = makeEngine(true);
    double hz = 0.1;
    for (auto _ : state) {
        hz = hz > 190.0 ? 0.1 : hz * 1.01;
        benchmark::DoNotOptimize(engine->responseDb(hz));
    }
}
BENCHMARK(BM_EqResponseDb16);

// Every call meets another layout than the last one on this thread: the full preparation.
void BM_EqResponseDb16NewLayout(benchmark::State& state)
{
    auto first = makeEngine(true);
    auto second = makeEngine(true);
    double gains[kBands] = {};
    (void)second->configureLogLayout(kBands, gains, 0.4, 140.0, false, 0.0);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        benchmark::DoNotOptimize((flip ? first : second)->responseDb(12.0));
    }
}
BENCHMARK(BM_EqResponseDb16NewLayout);

void BM_EqResponseCurve512(benchmark::State& state)
{
    auto engine = makeEngine(true);
    for (auto _ : state) {
        for (int i = 0; i < 512; ++i)
            benchmark::DoNotOptimize(engine->responseDb(0.1 * std::pow(2000.0, i / 511.0)));
    }
}
BENCHMARK(BM_EqResponseCurve512)->Unit(benchmark::kMicrosecond);

} // namespace
