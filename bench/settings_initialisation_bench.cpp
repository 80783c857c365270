// The window's settings set-up and its restore scopes, offscreen:
// - initSettings over the whole catalogue (the construction step that runs it), on a first start
//   and on a restart over the store the first start wrote;
// - the end of a restore scope that owes nothing, the cost every profile load, preset and reset
//   pays at least once.

#include "app/core/logger.h"
#include "main_window_test_access.h"
#include "support/main_window_parts.h"
#include "support/drop_log.h"
#include "support/thread_cpu.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <memory>

namespace {

using benchsupport::dropLog;
using benchsupport::threadCpuSeconds;

using Clock = std::chrono::steady_clock;
using Access = VantorelMainWindowTestAccess;

// The construction step that runs initSettings, and the one after it.
constexpr int kSettingsStep = 24;

void useSettingsFolder(const QString& path)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

std::unique_ptr<VantorelMainWindow> makeWindow(fp::RunTimeBuffers& buffers, fp::MathCommandSender& sender)
{
    return std::make_unique<VantorelMainWindow>(
        benchsupport::windowBundle(std::make_unique<RuntimeController>(buffers, sender, nullptr, nullptr)), nullptr,
        nullptr, nullptr, VantorelMainWindow::TrayAvailability::Unavailable);
}

// Argument 0: a first start, each in an empty folder; 1: a restart over what a first start wrote.
void BM_InitSettings(benchmark::State& state)
{
    const bool restart = state.range(0) == 1;
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender(*buffers);
    Clock::time_point stepStart;
    Clock::duration measured{};
    double cpuStart = 0.0;
    double cpuTotal = 0.0;
    VantorelMainWindow::setStepObserverForTesting(
        [&](VantorelMainWindow&, VantorelMainWindow::Lifecycle phase, int step) {
            if (phase != VantorelMainWindow::Lifecycle::Construction)
                return;
            if (step == kSettingsStep) {
                cpuStart = threadCpuSeconds();
                stepStart = Clock::now();
            } else if (step == kSettingsStep + 1) {
                measured = Clock::now() - stepStart;
                cpuTotal += threadCpuSeconds() - cpuStart;
            }
        });

    QTemporaryDir kept;
    if (restart) {
        useSettingsFolder(kept.path());
        makeWindow(*buffers, sender).reset();
        cpuTotal = 0.0;
    }
    for (auto _ : state) {
        QTemporaryDir fresh;
        useSettingsFolder(restart ? kept.path() : fresh.path());
        auto window = makeWindow(*buffers, sender);
        state.SetIterationTime(std::chrono::duration<double>(measured).count());
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        buffers->mathCommands.popBatch(4096, [](fp::RuntimeCommand&) {});
        dropLog();
    }
    VantorelMainWindow::setStepObserverForTesting({});
    state.counters["cpu_ms"] = cpuTotal * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InitSettings)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_EndRestoreScopeWithNothingOwed(benchmark::State& state)
{
    QTemporaryDir folder;
    useSettingsFolder(folder.path());
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender(*buffers);
    auto window = makeWindow(*buffers, sender);
    dropLog();
    for (auto _ : state) {
        Access::beginRestoreScope(*window, true);
        const Clock::time_point start = Clock::now();
        Access::endRestoreScope(*window);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (Access::restoreDepth(*window) != 0 || Access::paramPushTimer(*window).isActive())
        state.SkipWithError("the scope left something owed");
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dropLog();
}
BENCHMARK(BM_EndRestoreScopeWithNothingOwed)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
