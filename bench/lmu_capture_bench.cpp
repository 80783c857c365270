// Live capture against the stand-in game at 400 Hz for 20 s: the share of published updates
// that are read, and the time spent on the game's lock (lock wait plus copy) per read. And the
// crash-time release of the game's lock in every state the registry can be in, which must stay
// within 1 ms.

#include "lmu/lmu_capture_session.h"
#include "lmu/native_capture_registry.h"
#include "lmu/wide_text.h"
#include "platform/steady_time.h"
#include "support/percentile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using benchsupport::percentileUs;

// 2.5 ms between updates is 400 Hz, so the 20 s run spans about 8,000 updates.
constexpr int64_t kCapturePeriodNs = 2'500'000;
constexpr int64_t kCaptureRunNs = 20'000'000'000;

void BM_CaptureFromStandin400Hz(benchmark::State& state)
{
    // A fresh UUID in every object name keeps this run apart from a running game and from other
    // runs of the bench.
    const std::string stem = "vantorel-bench-" + QUuid::createUuid().toString(QUuid::Id128).toStdString();
    lmu::CaptureConfiguration configuration;
    configuration.dataMapName = lmu::wideFromUtf8(stem + "_Data");
    configuration.holdEventName = lmu::wideFromUtf8(stem + "_Hold");
    configuration.dataEventName = lmu::wideFromUtf8(stem + "_DataEvent");
    configuration.lockMapName = lmu::wideFromUtf8(stem + "_Lock");
    configuration.lockEventName = lmu::wideFromUtf8(stem + "_LockEvent");
    configuration.publisherImageName = L"Standin-Bench.exe";
    auto argument = [](const std::wstring& text) { return QString::fromStdWString(text); };

    QProcess game;
    game.start(VANTOREL_LMU_STANDIN_PATH,
               {"--quiet", "--rate", "400", "--image-name", argument(configuration.publisherImageName), "--data-map",
                argument(configuration.dataMapName), "--hold-event", argument(configuration.holdEventName),
                "--data-event", argument(configuration.dataEventName), "--lock-map",
                argument(configuration.lockMapName), "--lock-event", argument(configuration.lockEventName)});
    if (!game.waitForStarted(30'000) || !game.waitForReadyRead(30'000)) {
        state.SkipWithError("the stand-in game did not start");
        return;
    }

    // Declared before the session so that it is destroyed after it: the session's reader is handed
    // this registry.
    lmu::NativeCaptureRegistry registry;
    lmu::LmuCaptureSession session(configuration,
                                   std::make_unique<lmu::LmuSharedMemoryReader>(
                                       configuration.dataMapName, configuration.holdEventName,
                                       configuration.dataEventName, configuration.lockMapName,
                                       configuration.lockEventName, registry));
    std::vector<int64_t> lockAndCopyNs;
    // Room for 16,000 samples, twice the 8,000 updates expected, so that the vector does not
    // reallocate between polls.
    lockAndCopyNs.reserve(static_cast<std::size_t>(kCaptureRunNs / kCapturePeriodNs) * 2);
    std::set<int64_t> updates;
    for (auto _ : state) {
        // Connecting may take up to 10 s and stays out of the measured time, which starts at the
        // line after the loop.
        const int64_t connectBy = platform::steadyNowNs() + 10'000'000'000;
        while (session.status().state != lmu::CaptureState::Connected && platform::steadyNowNs() < connectBy)
            session.poll(10, kCapturePeriodNs);
        const int64_t start = platform::steadyNowNs();
        while (platform::steadyNowNs() - start < kCaptureRunNs) {
            const lmu::CaptureResult result = session.poll(10, kCapturePeriodNs);
            if (result.kind != lmu::CaptureResultKind::Snapshot)
                continue;
            lockAndCopyNs.push_back(result.snapshot.lockWaitNs + result.snapshot.copyNs);
            // The stand-in stamps each update with its number times the period.
            const lmu::VehicleTelemetry& car = result.snapshot.playerTelemetry;
            // Dividing gives the update's number back: 2.5 s elapsed at a step of 0.0025 s is
            // update 1000. Rounding absorbs the floating-point error, and the set counts an update
            // that was read twice once.
            updates.insert(std::llround(car.mElapsedTime / car.mDeltaTime));
        }
        state.SetIterationTime(static_cast<double>(platform::steadyNowNs() - start) * 1e-9);
    }
    game.write("exit\n");
    game.waitForFinished(30'000);

    // Counted from the first to the last update read, both included, so updates outside that span
    // are not held against the reader. With first 100 and last 8099, 8,000 were published; 7,992
    // distinct ones read would give 99.9 %.
    const double published = updates.empty() ? 0.0 : static_cast<double>(*updates.rbegin() - *updates.begin() + 1);
    const double read = static_cast<double>(updates.size());
    state.counters["published"] = published;
    state.counters["read"] = read;
    state.counters["read_pct"] = published > 0 ? 100.0 * read / published : 0.0;
    state.counters["lock_copy_p50_us"] = percentileUs(lockAndCopyNs, 0.50);
    state.counters["lock_copy_p99_us"] = percentileUs(lockAndCopyNs, 0.99);
    state.counters["lock_copy_p999_us"] = percentileUs(lockAndCopyNs, 0.999);
    state.counters["lock_copy_max_us"] = percentileUs(lockAndCopyNs, 1.0);
    state.counters["contentions"] = static_cast<double>(session.status().lockContentions);
    state.counters["failures"] = static_cast<double>(session.status().readFailures);
}
BENCHMARK(BM_CaptureFromStandin400Hz)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The registry states a crash can find.
enum class CrashCase { NoReader, Registered, LockHeld, AcquireSpinning, SpinOnTheCrashingThread };

// A signal handler receives only the signal number, so the registry to release and the time taken
// pass through these globals.
lmu::NativeCaptureRegistry* gCrashRegistry = nullptr;
std::atomic<int64_t> gCrashNs{0};

// Runs on the thread that pthread_kill names, interrupting it inside acquireGameLock, so the
// release happens on top of the acquire it has to end.
void crashOnThisThread(int)
{
    const int64_t start = platform::steadyNowNs();
    gCrashRegistry->releaseForCrash();
    gCrashNs = platform::steadyNowNs() - start;
}

// Each iteration brings a new registry into the state under test and times only releaseForCrash();
// the set-up and the joins are not counted.
void BM_CrashRelease(benchmark::State& state)
{
    const auto crashCase = static_cast<CrashCase>(state.range(0));
    platform::Event releaseEvent;
    releaseEvent.createUnnamed(false, false);
    const auto previous = std::signal(SIGUSR2, crashOnThisThread);
    std::vector<int64_t> samplesNs;
    samplesNs.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        auto registry = std::make_unique<lmu::NativeCaptureRegistry>();
        alignas(8) int32_t words[2] = {1, 0}; // one game thread waits
        std::atomic<bool> stop{false};
        std::thread spinner;
        if (crashCase != CrashCase::NoReader) {
            const uint64_t ticket = registry->registerReader(words, releaseEvent.handle()).ticket;
            if (crashCase == CrashCase::LockHeld) {
                // words[1] is still 0 here, so the game's lock is free to be taken on this thread.
                registry->acquireGameLock(ticket, INT64_MAX, INT64_MAX, stop);
            } else if (crashCase == CrashCase::AcquireSpinning || crashCase == CrashCase::SpinOnTheCrashingThread) {
                // Stored before the spinner starts, so that it finds the lock taken and has to
                // keep trying.
                std::atomic_ref<int32_t>(words[1]).store(1); // the game holds its lock
                spinner = std::thread([&] { registry->acquireGameLock(ticket, INT64_MAX, INT64_MAX, stop); });
                // Without this wait the release could run before the spinner has entered its
                // acquire, and a different state would be measured.
                while (registry->state() != lmu::NativeCaptureRegistry::kAcquiring)
                    std::this_thread::yield();
            }
        }
        int64_t elapsedNs = 0;
        if (crashCase == CrashCase::SpinOnTheCrashingThread) {
            gCrashRegistry = registry.get();
            gCrashNs = -1;
            pthread_kill(spinner.native_handle(), SIGUSR2);
            // Nothing here sets stop or clears words[1], so the join relies on the release to end
            // the acquire. Once it returns the handler has finished too, and gCrashNs holds its
            // time.
            spinner.join();
            elapsedNs = gCrashNs.load();
        } else {
            const int64_t start = platform::steadyNowNs();
            benchmark::DoNotOptimize(registry->releaseForCrash());
            elapsedNs = platform::steadyNowNs() - start;
            // Joined after the time is taken, and before words and stop, which the thread uses by
            // reference, go out of scope.
            if (spinner.joinable())
                spinner.join();
        }
        samplesNs.push_back(elapsedNs);
        state.SetIterationTime(static_cast<double>(elapsedNs) * 1e-9);
        // The event is shared by all iterations, unlike the registry and the words, so what one
        // release did to it must not reach the next sample.
        releaseEvent.reset();
    }
    // By now every spinner is joined, so no signal to one can still be pending when the old
    // handler returns.
    std::signal(SIGUSR2, previous);
    state.counters["p99_us"] = percentileUs(samplesNs, 0.99);
    state.counters["max_us"] = percentileUs(samplesNs, 1.0);
}
// With 500 samples a case, about five lie above the 99th percentile, so max_us shows the single
// worst release.
BENCHMARK(BM_CrashRelease)
    ->ArgName("case")
    ->Arg(static_cast<int>(CrashCase::NoReader))
    ->Arg(static_cast<int>(CrashCase::Registered))
    ->Arg(static_cast<int>(CrashCase::LockHeld))
    ->Arg(static_cast<int>(CrashCase::AcquireSpinning))
    ->Arg(static_cast<int>(CrashCase::SpinOnTheCrashingThread))
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
