// The calibration dialog driven as a user would: the engine runs with a virtual wheel whose force
// output stays held at zero, the dialog opens for that wheel, and for each capture the wheel is
// turned (centre 0, +90 at 0.25, -90 at -0.25 of the axis) before its button is pressed. Apply's
// request is printed. Usage: vantorel-calibration-demo [--screenshot FILE]

#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_controller.h"
#include "runtime/engine/runtime_stop_guard.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/calibration/rotated_image_label.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <fmt/core.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The longest time without progress before the run gives up. It is counted in timer ticks of 50
// ms, so the 101st tick in a row without progress ends it.
constexpr int kStepTimeoutMs = 5000;
constexpr int kScreenshotDelayMs = 600; // about a third of the sweep towards +90

// One position to capture: the button to press, the label that shows the result, and where on the
// axis the wheel has to stand. The pointers belong to the dialog, which must outlive the list.
struct Capture
{
    const char* name;
    QPushButton* button;
    QLabel* value;
    double position;
};

// Bit i selects names[i], so the names must keep the order of the bits: bits 5 (binary 101) gives
// "range, polarity". Bits above the fourth are ignored, and with none of the four set the text is
// "none".
std::string groupNames(vantorel::calibration::CalibrationGroups groups)
{
    static const char* const names[] = {"range", "geometry", "polarity", "LUT"};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if ((groups.bits & (1u << i)) != 0)
            text += (text.empty() ? "" : ", ") + std::string(names[i]);
    }
    return text.empty() ? "none" : text;
}

void printRequest(const CalibrationPresenter::ApplyRequest& request)
{
    const auto& c = request.calibration;
    fmt::print("Apply: draftGroups {} ({})\n", request.draftGroups.bits, groupNames(request.draftGroups));
    if (c.rangeDeg)
        fmt::print("  range {:.1f} degrees\n", *c.rangeDeg);
    if (c.geometry) {
        fmt::print("  sign {:+d}, centre {:.4f}, +90 {:.4f}, -90 {:.4f}, lopsided {}\n", c.geometry->steeringSign,
                   c.geometry->centerSample, c.geometry->plusSample, c.geometry->minusSample,
                   c.geometry->asymmetryWarning ? "yes" : "no");
    }
    // Tests whether a value is present, not what it is, so an invert that was switched off is
    // still printed, as "off".
    if (c.invert)
        fmt::print("  invert {}\n", *c.invert ? "on" : "off");
    fmt::print("  wheel {} {}\n", c.identity.productName, c.identity.instanceGuid.value_or(""));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QString screenshot;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    // A --screenshot without a file name after it leaves the name empty, and no picture is taken.
    if (at >= 0 && at + 1 < arguments.size())
        screenshot = arguments.at(at + 1);

    platform::VirtualWheelSystem& wheels = platform::VirtualWheelSystem::instance();
    platform::VirtualWheelSpec spec;
    spec.instanceGuid = platform::Guid{0x7A3D0011u, 0x5E11, 0x4D0A, {0x9C, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11}};
    spec.productGuid = platform::Guid{0x7A3D0012u, 0x5E11, 0x4D0A, {}};
    spec.name = u"Vantorel demo wheel";
    const platform::VirtualWheelSystem::WheelId wheel = wheels.attach(spec);
    // Used both as the device the engine is asked for and as the identity given to the dialog, so
    // both mean the wheel attached above.
    const std::string guid = platform::utf16ToUtf8(platform::stringFromClsid(spec.instanceGuid));

    fp::RunTimeBuffers buffers;
    fp::Runtime runtime(buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
    runtime.device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
    if (!fp::startRuntime(runtime)) {
        std::fprintf(stderr, "The runtime did not start.\n");
        return 1;
    }
    // Objects are destroyed in reverse order: presenter, dialog and controller first, then this
    // guard, then the runtime and its buffers. Each thus goes before those it was given; keep the
    // declarations in this order.
    fp::RuntimeStopGuard stopGuard(runtime);
    RuntimeController controller(buffers, runtime.mathCommandSender(), nullptr, &runtime.device().writeRecordRing());

    CalibrationDialog dialog;
    // No test pulse here: the output stays held for the whole run.
    CalibrationPresenter presenter(&controller, &dialog, TestPulseSender(), nullptr);

    // Set to 1 when the picture cannot be saved, and passed on when Apply ends the run.
    int exitCode = 0;
    bool opened = false;
    QObject::connect(&controller, &RuntimeController::runtimeDataReady,
                     [&](const RuntimeController::RuntimeDrainResult& data) {
                         // The dialog waits until the output is confirmed as held, not merely
                         // until the wheel is found.
                         const bool ready = data.deviceStatus.deviceState == 1
                             && data.deviceStatus.outputState == fp::OutputState::HeldConfirmed;
                         // Opens the dialog once; later results never open it again, even if the
                         // device drops out and returns.
                         if (!opened && ready) {
                             opened = true;
                             presenter.setDeviceAvailable(true);
                             vantorel::calibration::DeviceIdentity identity;
                             identity.productName = "Vantorel demo wheel";
                             identity.instanceGuid = guid;
                             presenter.openDialog(identity, {}, QString());
                         }
                         // Not an else: the result that opened the dialog is also the first one
                         // the presenter receives.
                         if (opened) {
                             presenter.handleDeviceStatus(data.deviceStatus);
                             presenter.handleRuntimeData(data);
                         }
                     });
    QObject::connect(&presenter, &CalibrationPresenter::applyRequested, &app,
                     [&](const CalibrationPresenter::ApplyRequest& request) {
                         printRequest(request);
                         dialog.accept();
                         QApplication::exit(exitCode);
                     });

    fp::DeviceSettings settings;
    settings.wantedDevice = guid;
    controller.applyDeviceSettings(settings);
    // Started after the connections and the device settings are in place, so the handler above
    // sees the results from the first one on.
    controller.startDrainTimer();

    // Worked through in this order. The picture is tied to index 0, so another first entry would
    // change what it shows.
    const std::vector<Capture> captures = {
        {"centre", dialog.captureCenterButton, dialog.centerValueLabel, 0.0},
        {"+90", dialog.capturePlusButton, dialog.plusValueLabel, 0.25},
        {"-90", dialog.captureMinusButton, dialog.minusValueLabel, -0.25},
    };
    // One move every 50 ms: start the run, then per capture turn the wheel, press, and wait for
    // the value; last, Apply.
    bool started = false;
    // Index of the capture in progress; once it equals captures.size(), only Apply remains.
    std::size_t next = 0;
    bool pressed = false;
    bool shotPending = false; // the next capture waits for the picture
    // Time since the last progress, not since the start, so each step gets the full limit.
    int waitedMs = 0;
    QTimer step;
    step.setInterval(50);
    QObject::connect(&step, &QTimer::timeout, &app, [&] {
        // Counted before any check, so a dialog that never opens also runs into the limit.
        waitedMs += step.interval();
        if (waitedMs > kStepTimeoutMs) {
            std::fprintf(stderr, "Stuck before the %s step: %s\n", next < captures.size() ? captures[next].name : "Apply",
                         qPrintable(dialog.torqueStatusLabel->text()));
            QApplication::exit(1);
            return;
        }
        if (!opened || !dialog.isVisible() || shotPending) {
            // The delay before the picture is intended and must not count as being stuck.
            if (shotPending)
                waitedMs = 0;
            return;
        }
        if (!started) {
            if (dialog.capturePositionsButton->isEnabled()) {
                dialog.capturePositionsButton->click();
                started = true;
                waitedMs = 0;
            }
            return;
        }
        // The click is repeated on each tick while the button is enabled, until the Apply request
        // ends the event loop or the limit is reached.
        if (next == captures.size()) {
            QPushButton* apply = dialog.buttonBox->button(QDialogButtonBox::Apply);
            if (apply->isEnabled())
                apply->click();
            return;
        }
        const Capture& capture = captures[next];
        if (!pressed) {
            // Set again on each tick until the button takes the press. The wheel then rests there
            // until the value arrives, because the next capture does not begin earlier.
            wheels.setPosition(wheel, capture.position);
            if (capture.button->isEnabled()) {
                capture.button->click();
                pressed = true;
            }
            return;
        }
        // The label still shows no value. While the button is disabled the capture is running;
        // once it is enabled again without a value, the attempt has ended in vain.
        if (capture.value->text() == QStringLiteral("n/a")) {
            if (capture.button->isEnabled())
                pressed = false; // the request could not start or timed out: press again
            return;
        }
        fmt::print("Captured {} at {}\n", capture.name, capture.value->text().toStdString());
        // Shows each line at once even when the output goes to a pipe, where it would otherwise be
        // held back.
        std::fflush(stdout);
        // Taken after the centre capture, while the dialog is already guiding towards +90;
        // shotPending keeps the wheel from being turned meanwhile.
        if (next == 0 && !screenshot.isEmpty()) {
            shotPending = true;
            // The other variables are captured by reference, which holds because main stays in
            // app.exec() while the timer can fire. With the dialog as context, the call is dropped
            // if the dialog is destroyed first.
            QTimer::singleShot(kScreenshotDelayMs, &dialog, [&, screenshot] {
                const bool saved = dialog.grab().save(screenshot);
                std::fprintf(stderr, "%s %s (picture at %.1f degrees)\n", saved ? "saved" : "could not save",
                             qPrintable(screenshot), dialog.calibrationWheelLabel->rotationAngle());
                // Only recorded here: the run carries on through the other captures, and the code
                // is returned when Apply is handled.
                if (!saved)
                    exitCode = 1;
                shotPending = false;
            });
        }
        ++next;
        pressed = false;
        waitedMs = 0;
    });
    step.start();

    return app.exec();
}
