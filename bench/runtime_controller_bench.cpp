// One drain tick of the runtime controller with empty rings: the pending-slot pass, every return
// ring and snapshot read, and both signals. Once with nobody listening, once with a direct
// receiver as the main window connects one.

#include "runtime/engine/runtime_controller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

struct Harness
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender{buffers};
    fp::FfbWriteRecordRing writeRecords;
    RuntimeController controller{buffers, sender, nullptr, &writeRecords};
};

void BM_DrainTickEmptyRings(benchmark::State& state)
{
    Harness harness;
    for (auto _ : state)
        harness.controller.onDrainTick();
}
BENCHMARK(BM_DrainTickEmptyRings);

void BM_DrainTickEmptyRingsWithReceivers(benchmark::State& state)
{
    Harness harness;
    uint64_t frames = 0;
    QObject::connect(&harness.controller, &RuntimeController::runtimeDataReady,
                     [&](const RuntimeController::RuntimeDrainResult& data) { frames += data.forceFrames.size(); });
    QObject::connect(&harness.controller, &RuntimeController::runtimeUiReady,
                     [&](const RuntimeController::RuntimeUiSummary& summary) { frames += summary.writeRecords.size(); });
    for (auto _ : state)
        harness.controller.onDrainTick();
    benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_DrainTickEmptyRingsWithReceivers);

} // namespace
