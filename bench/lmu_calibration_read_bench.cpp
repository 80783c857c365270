// The main window's side of a read of the game's controller file, offscreen: its completion on
// the GUI thread, the part that competes with the 1 ms runtime drain. The file work runs on the
// game-file thread and is not measured. A document of 16 devices stands for a crowded set-up; one
// of them is the selected wheel.

#include "app/core/logger.h"
#include "calibration/lmu_control_reader.h"
#include "main_window_test_access.h"
#include "support/main_window_parts.h"
#include "support/drop_log.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <memory>

namespace {

using benchsupport::dropLog;

using Access = VantorelMainWindowTestAccess;
using Snapshot = vantorel::calibration::LmuControlSnapshot;

std::shared_ptr<const Snapshot> crowdedSnapshot()
{
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->path = "/games/lmu/UserData/player/direct input.json";
    snapshot->status = Snapshot::ReadNow;
    vantorel::calibration::LmuControlDocument document;
    for (int i = 0; i < 16; ++i) {
        vantorel::calibration::LmuControlDevice device;
        device.name = "Device " + std::to_string(i);
        device.productGuid = "{PRODUCT-" + std::to_string(i) + "}";
        device.maxRotationDeg = 900.0;
        document.devices.push_back(device);
    }
    snapshot->document = std::move(document);
    return snapshot;
}

// found: the read found the game (its folder is then remembered; stored after the first pass).
void BM_LmuReadCompletion(benchmark::State& state)
{
    const bool found = state.range(0) != 0;
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender(*buffers);
    auto window = benchsupport::windowOn(std::make_unique<RuntimeController>(*buffers, sender, nullptr, nullptr));
    // A wheel of the document is selected, so each completion also resolves its calibration
    // through the game's controls and the hints database.
    Access::setDeviceHintDatabase(*window, VANTOREL_DEVICE_HINTS_DB);
    fp::FfbDeviceList list;
    list.devices = {{"Device 3", "{00000000-0000-0000-0000-000000000003}", "{PRODUCT-3}"}};
    list.incomplete = false;
    window->applyFfbDeviceList(list);
    // The construction's and the wheel's own reads end first, so the completions below are the only ones.
    while (Access::lmuReadInFlight(*window) || Access::lmuFileReadQueue(*window).isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const std::shared_ptr<const Snapshot> snapshot = crowdedSnapshot();
    std::optional<vantorel::LMUInstallation> installation;
    if (found)
        installation = vantorel::makeLmuInstallation(QStringLiteral("/games/steamapps/common/Le Mans Ultimate"));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Access::completeLmuRead(*window, installation, snapshot);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        dropLog();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    window.reset();
    dropLog();
}
BENCHMARK(BM_LmuReadCompletion)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
