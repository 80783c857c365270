// What the calibration presenter costs the main window on each 1 ms runtime drain while nothing
// about the wheel changes: the device status and the wheel's availability, handed over in the
// window's order, with the dialog hidden (from the first Calibrate until exit) and open.

#include "support/run_widget_benchmarks.h"

#include "calibration/calibration_ui_gate.h"
#include "runtime/core/device_status.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

namespace gate = vantorel::calibration::ui;

void BM_WheelReportPerDrain(benchmark::State& state)
{
    const bool open = state.range(0) != 0;
    constexpr const char* kGuid = "{7A3D0031-5E11-4D0A-9C21-000000000031}";
    CalibrationDialog dialog;
    CalibrationPresenter presenter(nullptr, &dialog, TestPulseSender(), nullptr);
    gate::CalibrationUiGate windowGate; // the main window's, with its wheel ready
    windowGate.handleEvent(gate::GateEvent::UserSelectWheel, {});
    windowGate.handleEvent(gate::GateEvent::WheelReady, {});
    presenter.setUiGate(&windowGate);
    presenter.setDeviceAvailable(true);
    if (open) {
        vantorel::calibration::DeviceIdentity identity;
        identity.productName = "Bench wheel";
        identity.instanceGuid = kGuid;
        presenter.openDialog(identity, {}, QString());
    } else {
        dialog.hide();
    }
    fp::DeviceStatus status;
    status.deviceState = 1;
    status.outputState = fp::OutputState::HeldConfirmed;
    std::strncpy(status.wantedDevice, kGuid, sizeof status.wantedDevice - 1);
    QCoreApplication::processEvents();

    const uint64_t before = presenter.gatedControlRefreshCount();
    for (auto _ : state) {
        presenter.handleDeviceStatus(status);
        presenter.setDeviceAvailable(windowGate.state().wheel == gate::WheelState::Ready);
    }
    state.counters["refreshes/drain"] =
        static_cast<double>(presenter.gatedControlRefreshCount() - before) / static_cast<double>(state.iterations());
    dialog.hide();
}
BENCHMARK(BM_WheelReportPerDrain)->ArgName("dialogOpen")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runWidgetBenchmarks(argc, argv);
}
