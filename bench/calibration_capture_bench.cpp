// One capture of the calibration wizard on the real engine and a virtual wheel held at zero: from
// the press of Capture Center to the drain that carries the averaged sample, handed to the
// presenter as the main window does. The device reads the wheel five times 2 ms apart; the drain
// runs every millisecond. Reports the median and the 90th percentile next to the 1000 ms time-out.

#include "support/percentile.h"

#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_controller.h"
#include "runtime/engine/runtime_stop_guard.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Drives the calibration dialog and its presenter by hand on one thread, with the runtime and its
// device worker behind them. The wheel is attached before the runtime starts, the settings then
// ask for it by GUID, and no capture begins until a drain reports it held. Each pass clicks for a
// new run, clicks for the centre, and then alternates sleeps and drains until the centre label
// shows a value. The process-wide wheel system is reset on entry and at the normal end.
void BM_CaptureRoundTrip(benchmark::State& state)
{
    platform::VirtualWheelSystem& wheels = platform::VirtualWheelSystem::instance();
    wheels.reset();
    platform::VirtualWheelSpec spec;
    spec.instanceGuid = platform::Guid{0x7A3D0021u, 0x5E11, 0x4D0A, {0x9C, 0x21, 0, 0, 0, 0, 0, 0x21}};
    spec.name = u"Bench wheel";
    // Must be taken before spec is moved into attach. The same text later names the wheel in the
    // device settings and in the dialog's identity.
    const std::string guid = platform::utf16ToUtf8(platform::stringFromClsid(spec.instanceGuid));
    wheels.attach(std::move(spec));

    fp::RunTimeBuffers buffers;
    fp::Runtime runtime(buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
    // A non-null placeholder handle: no native window is created here.
    runtime.device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
    if (!fp::startRuntime(runtime)) {
        state.SkipWithError("the runtime did not start");
        return;
    }
    // Declared after the runtime, so it is destroyed before it on each return path below.
    fp::RuntimeStopGuard stopGuard(runtime);
    RuntimeController controller(buffers, runtime.mathCommandSender(), nullptr, &runtime.device().writeRecordRing());
    fp::DeviceSettings settings;
    settings.wantedDevice = guid;
    controller.applyDeviceSettings(settings);

    CalibrationDialog dialog;
    CalibrationPresenter presenter(&controller, &dialog, TestPulseSender(), nullptr);
    // Hands over the status before the data of the same drain, and returns the result so that the
    // wait below can read it too.
    const auto drainOnce = [&] {
        const RuntimeController::RuntimeDrainResult result = controller.drain();
        presenter.handleDeviceStatus(result.deviceStatus);
        presenter.handleRuntimeData(result);
        return result;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto result = drainOnce();
        // Both must hold in the same drain: the device state alone does not show that the output
        // is held.
        if (result.deviceStatus.deviceState == 1 && result.deviceStatus.outputState == fp::OutputState::HeldConfirmed)
            break;
        if (Clock::now() > deadline) {
            state.SkipWithError("the wheel was not held at zero within 20 s");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    presenter.setDeviceAvailable(true);
    vantorel::calibration::DeviceIdentity identity;
    identity.productName = "Bench wheel";
    identity.instanceGuid = guid;
    presenter.openDialog(identity, {}, QString());

    std::vector<int64_t> roundTripsNs;
    for (auto _ : state) {
        dialog.capturePositionsButton->click(); // a new run: the centre button is the one to press
        // Started after the new run is set up, so that click is not part of the round trip.
        const auto start = Clock::now();
        dialog.captureCenterButton->click();
        // Relies on the new run having put the label back to n/a. With an old value still there
        // the loop would end at once and record almost no time.
        while (dialog.centerValueLabel->text() == QStringLiteral("n/a")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            drainOnce();
            // Twice the reported 1000 ms time-out, so a capture that runs into it can put its
            // message in the label before that text becomes the error.
            if (Clock::now() - start > std::chrono::seconds(2)) {
                state.SkipWithError(dialog.torqueStatusLabel->text().toStdString().c_str());
                return;
            }
        }
        const auto elapsed = Clock::now() - start;
        roundTripsNs.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        // Pending Qt events are handled after the elapsed time is taken, so they do not count.
        QCoreApplication::processEvents();
    }
    dialog.reject();
    // The factor 1e-3 turns microseconds into milliseconds: 11000 becomes 11.
    state.counters["median_ms"] = benchsupport::percentileUs(roundTripsNs, 0.5) * 1e-3;
    state.counters["p90_ms"] = benchsupport::percentileUs(roundTripsNs, 0.9) * 1e-3;
    state.counters["max_ms"] = benchsupport::percentileUs(roundTripsNs, 1.0) * 1e-3;
    state.counters["timeout_ms"] = 1000;
    wheels.reset();
}
BENCHMARK(BM_CaptureRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace
