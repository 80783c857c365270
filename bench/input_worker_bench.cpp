// The game-input worker against the stand-in game at 400 Hz for 20 s, without real-time priority:
// the time from the game's Data event to the frame in the math ring, the worker thread's CPU use
// (its own input measurement report), and the frames lost while a consumer drains the ring.
//
// The game runs inside the benchmark on a thread of its own, so the instant of each update is
// known exactly; the consumer spins on the ring, so a frame is seen the moment it is pushed. The
// time from the end of the worker's copy to the ring is the worker's own share of the latency;
// the rest is the wake-up of its thread.

#include "lmu/capture_configuration.h"
#include "lmu/lmu_capture_session.h"
#include "lmu/native_capture_registry.h"
#include "lmu/wide_text.h"
#include "platform/cpu_pause.h"
#include "platform/process_identity.h"
#include "platform/process_snapshot.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/input/lmu_shared_memory_source.h"
#include "runtime/threads/steady_clock.h"
#include "standin_game.h"
#include "support/percentile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using benchsupport::percentileUs;

constexpr int64_t kWorkerPeriodNs = 2'500'000;
constexpr int64_t kRunNs = 20'000'000'000;
constexpr int64_t kPatienceNs = 10'000'000'000;

void sendReport(fp::RunTimeBuffers& buffers, fp::LmuSharedMemorySource& worker, fp::InputReportAction action)
{
    fp::InputControlCmd command;
    command.kind = fp::InputControlKind::CaptureReport;
    command.reportAction = action;
    buffers.inputControl.tryPush(command);
    worker.wake();
}

void BM_InputWorkerFromStandin400Hz(benchmark::State& state)
{
    const std::string stem = "vantorel-bench-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    const standin::StandinNames names = standin::namesWithStem(stem);
    standin::StandinGame game;
    if (game.create(names) != 0) {
        state.SkipWithError("the stand-in game could not create its objects");
        return;
    }
    lmu::NativeCaptureRegistry registry;
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    auto session = standin::inProcessCaptureSession(names, registry);
    fp::LmuSharedMemorySource worker(buffers->mathDoorbell, buffers->inputFrames, buffers->uiTelemetry,
                                     buffers->inputStats, buffers->inputControl, std::move(session));

    // The stand-in stamps update n with elapsed time n x period; dataAtNs[n] is when its Data
    // event was set. Frames are matched to updates once everything has stopped.
    const auto updates = static_cast<std::size_t>((kRunNs + 3 * kPatienceNs) / kWorkerPeriodNs);
    std::vector<int64_t> dataAtNs(updates, 0);
    std::vector<std::pair<std::size_t, int64_t>> seen; // update, time the frame was in the ring
    seen.reserve(updates);
    std::vector<int64_t> receiptToRingNs; // the worker's own share: from the end of the copy
    receiptToRingNs.reserve(updates);
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    uint64_t framesTaken = 0;

    std::thread consumer([&] {
        while (running.load(std::memory_order_relaxed)) {
            const std::size_t taken = buffers->inputFrames.popBatch(1024, [&](fp::InputFrame& frame) {
                const int64_t seenNs = fp::steadyNowNs();
                ++framesTaken;
                if (frame.hasTelemetry && measuring.load(std::memory_order_relaxed)) {
                    seen.emplace_back(std::llround(frame.telemetry.elapsedTime / 0.0025), seenNs);
                    receiptToRingNs.push_back(seenNs - frame.telemetry.receiptNs);
                }
            });
            if (taken == 0)
                platform::cpuPause();
        }
    });

    std::thread publisher([&] {
        int64_t due = fp::steadyNowNs();
        for (std::size_t n = 1; n < updates && running.load(std::memory_order_relaxed); ++n) {
            due += kWorkerPeriodNs;
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
            game.publishUpdate(kWorkerPeriodNs);
            dataAtNs[game.publishedUpdates() - 1] = game.lastDataSignalNs();
        }
    });

    worker.start(-1);
    fp::UiInputStats stats;
    for (auto _ : state) {
        const int64_t lockBy = fp::steadyNowNs() + kPatienceNs;
        while (!(stats = buffers->inputStats.read()).timing.valid && fp::steadyNowNs() < lockBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!stats.timing.valid) {
            state.SkipWithError("the worker did not lock the game's period");
            break;
        }
        const uint64_t dropsBefore = stats.inputDrops;
        measuring = true;
        sendReport(*buffers, worker, fp::InputReportAction::StartCounting);
        const int64_t start = fp::steadyNowNs();
        std::this_thread::sleep_for(std::chrono::nanoseconds(kRunNs));
        sendReport(*buffers, worker, fp::InputReportAction::FinishReport);
        const int64_t end = fp::steadyNowNs();
        while ((stats = buffers->inputStats.read()).captureReport.state == fp::InputCaptureReportState::Counting)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        measuring = false;
        state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
        state.counters["input_drops"] = static_cast<double>(stats.inputDrops - dropsBefore);
    }
    running = false;
    publisher.join();
    worker.stop();
    consumer.join();

    std::vector<int64_t> latenciesNs;
    for (const auto& [n, seenNs] : seen) {
        if (n < updates && dataAtNs[n] != 0)
            latenciesNs.push_back(seenNs - dataAtNs[n]);
    }

    const fp::InputCaptureReport& report = stats.captureReport;
    const double spanS = static_cast<double>(report.spanNs) * 1e-9;
    state.counters["updates_read"] = static_cast<double>(report.telemetryReceived);
    state.counters["data_to_ring_p50_us"] = percentileUs(latenciesNs, 0.50);
    state.counters["data_to_ring_p99_us"] = percentileUs(latenciesNs, 0.99);
    state.counters["data_to_ring_p999_us"] = percentileUs(latenciesNs, 0.999);
    state.counters["data_to_ring_max_us"] = percentileUs(latenciesNs, 1.0);
    state.counters["receipt_to_ring_p50_us"] = percentileUs(receiptToRingNs, 0.50);
    state.counters["receipt_to_ring_p99_us"] = percentileUs(receiptToRingNs, 0.99);
    state.counters["reader_cpu_pct"] =
        report.readerCpuValid && spanS > 0 ? 100.0 * static_cast<double>(report.readerCpuNs) * 1e-9 / spanS : -1.0;
    state.counters["report_input_drops"] = static_cast<double>(report.inputDrops);
    state.counters["lock_misses"] = static_cast<double>(report.lockMisses);
    state.counters["frames_taken"] = static_cast<double>(framesTaken);
    state.counters["hold_wakes"] = static_cast<double>(report.holdWakes);
    state.counters["data_wakes"] = static_cast<double>(report.dataWakes);
    state.counters["timeouts"] = static_cast<double>(report.holdTimeouts + report.dataTimeouts);
    state.counters["mean_lock_wait_us"] =
        report.lockSamples > 0 ? static_cast<double>(report.lockWaitTotalNs) * 1e-3 / static_cast<double>(report.lockSamples) : 0.0;
    state.counters["max_lock_copy_us"] = static_cast<double>(report.maxLockCopyNs) * 1e-3;
}
BENCHMARK(BM_InputWorkerFromStandin400Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
