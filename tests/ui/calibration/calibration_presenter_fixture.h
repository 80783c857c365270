/*
 * Builds a CalibrationPresenter on a real dialog, so that tests can press its controls and then
 * look at what it drafted, asked or emitted. Control runs from a widget to the presenter and on
 * into hook lambdas, which write to a HookLog and take their answers from it, so a test sets the
 * answers before it clicks. With an engine attached, the reply to a capture reaches the presenter
 * through drainUntil, which passes on each drain. The presenter is given plain pointers to the
 * dialog and the controller, so teardown starts with the presenter.
 */
#pragma once

// The calibration presenter with its dialog, every modal hook replaced by a recorder (a default
// box would block an offscreen test), and test access to its members and timers. Timers fire
// through their timeout signal, never by waiting. RuntimePresenterTest adds the real engine: a
// started runtime over the virtual wheel, bound and held at zero, drained by hand.

#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/calibration/rotated_image_label.h"

#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_controller.h"
#include "ui/widgets/qt_print.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Timers and the gate come back by reference, so a test can act on them; step, slot and drafts
// come back as copies, so a value read before a click doesn't change with it and must be read
// again.
struct CalibrationPresenterTestAccess
{
    using P = CalibrationPresenter;

    static QTimer& pollTimer(P& p) { return p.samplePollTimer; }
    static QTimer& timeoutTimer(P& p) { return p.sampleTimeoutTimer; }
    // Null until the presenter has created its animation object, so test the pointer before
    // passing the timer to fire().
    static QTimer* idleTimer(P& p) { return p.animation ? &p.animation->idleTimer : nullptr; }
    static QTimer* sweepTimer(P& p) { return p.animation ? &p.animation->sweepTimer : nullptr; }
    // Emits the timer's timeout as if its interval had passed.
    static void fire(QTimer& timer) { ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout")); }

    static P::CaptureStep captureStep(const P& p) { return p.captureStep; }
    static P::PendingSlot pendingSlot(const P& p) { return p.pendingSlot; }
    static P::AnimationState animationState(const P& p) { return p.animationState; }
    static std::optional<uint64_t> sampleRequest(const P& p) { return p.sampleRequest; }
    static std::optional<double> rangeDraft(const P& p) { return p.rangeDraft; }
    static std::optional<vantorel::calibration::SteeringGeometry> geometryDraft(const P& p) { return p.geometryDraft; }
    static std::optional<bool> polarityDraft(const P& p) { return p.polarityDraft; }
    static std::optional<P::LutDraft> lutDraft(const P& p) { return p.lutDraft; }
    static int32_t capturedSign(const P& p) { return p.capturedSign; }
    static const vantorel::calibration::ui::GateState& gateState(const P& p) { return p.gate->state(); }
    // The gate in use, for events the main window would send (a held polarity, a test).
    static vantorel::calibration::ui::CalibrationUiGate& gate(P& p) { return *p.gate; }
    static bool promptQueued(const P& p) { return p.promptQueued; }
    static uint64_t reconnectAttempt(const P& p) { return p.reconnectAttempt; }
    // Writes the field and nothing else: buttons that depend on a geometry draft keep their old
    // state until refreshGatedControls() runs.
    static void setGeometryDraft(P& p, const vantorel::calibration::SteeringGeometry& g) { p.geometryDraft = g; }
};

namespace calibration_test {

using Access = CalibrationPresenterTestAccess;
using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationSources;
using vantorel::calibration::DeviceCalibration;
using vantorel::calibration::DeviceIdentity;
using vantorel::calibration::SteeringGeometry;

// The text form of the instance GUID that RuntimePresenterTest gives its virtual wheel, so both
// fixtures describe the same device.
inline constexpr const char* kWheelGuid = "{E0000001-1111-2222-3344-556677889901}";

inline DeviceIdentity wheelIdentity(const std::string& guid = kWheelGuid)
{
    DeviceIdentity identity;
    identity.productName = "Test Wheel";
    identity.instanceGuid = guid;
    return identity;
}

// What the hooks were asked, and what they answer.
struct HookLog
{
    std::vector<QString> warnings; // title + "|" + text
    std::vector<QString> overrideQuestions;
    std::vector<CalibrationPresenter::UnreachableChoice> prompts;
    QString chosenFile;
    // When true, the fake loader reports success without opening a file or filling the FfbLut it
    // was handed, so paths in these tests need not exist.
    bool loads = true;
    std::string loadError;
    bool confirmAnswer = true;
    CalibrationPresenter::UnreachableAnswer promptAnswer = CalibrationPresenter::UnreachableAnswer::TryAgain;
    // Called by the file picker and the override question, before either returns its answer. The
    // warning and unreachable hooks don't call it.
    std::function<void()> duringPrompt; // runs inside a modal hook
};

class PresenterTest : public ::testing::Test
{
protected:
    void SetUp() override { makePresenter(nullptr); }

    void TearDown() override
    {
        // The presenter holds a raw pointer to the dialog, so it has to go first.
        presenter.reset();
        dialog.reset();
    }

    // Also replaces an existing pair, in the same order as TearDown. The hooks capture this and
    // read the fixture members at call time, so a test may change an answer after the presenter is
    // built.
    void makePresenter(RuntimeController* runtime)
    {
        presenter.reset();
        dialog = std::make_unique<CalibrationDialog>();
        // Stands in for the sender of test pulses: each request is recorded, even one that
        // senderAccepts then refuses.
        presenter = std::make_unique<CalibrationPresenter>(runtime, dialog.get(), [this](float strength, std::chrono::seconds duration) {
            pulses.push_back({strength, duration});
            return senderAccepts;
        });
        presenter->setLutFileDialogFnForTesting([this](QWidget*, const QString&, const QString&, const QString&) {
            // Runs before chosenFile is read, so the callback can close or reopen the dialog while
            // the presenter is still waiting for the picker.
            if (hooks.duringPrompt)
                hooks.duringPrompt();
            return hooks.chosenFile;
        });
        presenter->setLutLoaderFnForTesting([this](const std::string&, vantorel::calibration::FfbLut&, std::string& error) {
            // The error text is copied on success as well; the return value alone says whether the
            // load worked.
            error = hooks.loadError;
            return hooks.loads;
        });
        presenter->setLutWarningFnForTesting([this](QWidget*, const QString& title, const QString& text) {
            hooks.warnings.push_back(title + QLatin1Char('|') + text);
        });
        presenter->setConfirmOverrideFnForTesting([this](QWidget*, const QString&, const QString& text) {
            hooks.overrideQuestions.push_back(text);
            if (hooks.duringPrompt)
                hooks.duringPrompt();
            return hooks.confirmAnswer;
        });
        presenter->setUnreachablePromptFnForTesting(
            [this](QWidget*, const QString&, const QString&, CalibrationPresenter::UnreachableChoice choice) {
                hooks.prompts.push_back(choice);
                return hooks.promptAnswer;
            });
    }

    // The device is marked available before the dialog opens. A failed ASSERT here returns from
    // this helper only, and the calling test carries on.
    void open(const CalibrationSources& sources = {}, const DeviceIdentity& identity = wheelIdentity())
    {
        presenter->setDeviceAvailable(true);
        presenter->openDialog(identity, sources, QString());
        ASSERT_TRUE(dialog->isVisible());
    }

    // Types a range as the user does, over whatever the box shows.
    void typeRange(const QString& text)
    {
        // The keys go to the line edit inside the spin box, so they pass through its validation
        // and editing signals, which setValue() would skip. Selecting everything first makes the
        // typed text replace the old number instead of being inserted into it.
        auto* editor = dialog->rangeSpinBox->findChild<QLineEdit*>();
        editor->selectAll();
        QTest::keyClicks(editor, text);
    }

    QPushButton* applyButton() const { return dialog->buttonBox->button(QDialogButtonBox::Apply); }
    QString status() const { return dialog->torqueStatusLabel->text(); }
    QString info() const { return dialog->infoLabel->text(); }

    struct Pulse
    {
        float strength;
        std::chrono::seconds duration;
    };

    HookLog hooks;
    std::vector<Pulse> pulses;
    bool senderAccepts = true;
    std::unique_ptr<CalibrationDialog> dialog;
    std::unique_ptr<CalibrationPresenter> presenter;
};

// The axis value the wheel reports after setPosition(position): the wheel works in raw steps.
inline double reportedPosition(double position)
{
    // Maps -1..1 onto the raw steps 0..65535 and rounds. Position 0 gives 32767.5, which lround
    // takes up to 32768, and the next line turns that into 2 * 0.5 / 65535, about 0.0000153. A
    // centered wheel therefore doesn't report exactly 0, and tests should compare with this value,
    // not with the position they set.
    const long raw = std::lround((position + 1.0) * 0.5 * 65535.0);
    return 2.0 * (static_cast<double>(raw) - 32767.5) / 65535.0;
}

class RuntimePresenterTest : public PresenterTest
{
protected:
    // One instance serves the whole process, so SetUp and TearDown both reset it; a wheel left
    // attached would be there for the next test.
    static platform::VirtualWheelSystem& wheels() { return platform::VirtualWheelSystem::instance(); }

    void SetUp() override
    {
        wheels().reset();
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = platform::Guid{0xE0000001u, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01}};
        spec.productGuid = platform::Guid{0xE1000001u, 0x0ABC, 0x0DEF, {}};
        spec.name = u"Test Wheel";
        // Must come before the attach below, which moves spec away. The engine settings and the
        // dialog identity both use this string, so they name the same wheel.
        guid = platform::utf16ToUtf8(platform::stringFromClsid(spec.instanceGuid));
        wheel = wheels().attach(std::move(spec));

        buffers = std::make_unique<fp::RunTimeBuffers>();
        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        // A made-up non-null handle; no window is created for it.
        runtime->device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
        // Takes the command sender and the write record ring from the runtime, so the runtime is
        // built before it and destroyed after it.
        controller = std::make_unique<RuntimeController>(*buffers, runtime->mathCommandSender(), nullptr,
                                                         &runtime->device().writeRecordRing());
        ASSERT_TRUE(fp::startRuntime(*runtime));
        fp::DeviceSettings settings;
        settings.wantedDevice = guid;
        controller->applyDeviceSettings(std::move(settings));
        // The output stays held: the device takes samples only from a wheel at a confirmed zero.
        drainUntil([](const RuntimeController::RuntimeDrainResult& r) {
            // No presenter exists during this wait, so the drains of the start-up are dropped and
            // the presenter made below starts without having seen them.
            return r.deviceStatus.outputState == fp::OutputState::HeldConfirmed && r.deviceStatus.deviceState == 1;
        });
        makePresenter(controller.get());
    }

    void TearDown() override
    {
        // The base class owns these two and its members are destroyed after those of this class.
        // Without the explicit resets the presenter would outlive the controller it points to.
        presenter.reset();
        dialog.reset();
        // The workers stop while the controller, runtime and buffers still exist, so no thread
        // runs on into freed objects. TearDown also runs when an ASSERT in SetUp has failed.
        if (runtime)
            runtime->stopWorkers();
        controller.reset();
        runtime.reset();
        buffers.reset();
        wheels().reset();
        fp::resetEmergencyForceStopForTesting();
    }

    void open(const CalibrationSources& sources = {})
    {
        PresenterTest::open(sources, wheelIdentity(guid));
        // The poll would race the captures for the wheel; tests fire it themselves.
        Access::pollTimer(*presenter).stop();
    }

    // Drains as the main window does, handing each drain to the presenter, until done holds (at
    // most 20 s).
    RuntimeController::RuntimeDrainResult drainUntil(const std::function<bool(const RuntimeController::RuntimeDrainResult&)>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            RuntimeController::RuntimeDrainResult result = controller->drain();
            // SetUp calls this before there is a presenter, hence the test.
            if (presenter) {
                presenter->handleDeviceStatus(result.deviceStatus);
                presenter->handleRuntimeData(result);
            }
            // Delivers posted events before done is asked, so the condition sees what the two
            // handlers above have queued.
            QCoreApplication::processEvents();
            if (done(result))
                return result;
            // Looked at after done, so a condition met on the last pass still counts. On timeout
            // the failure is non-fatal and the last drain is returned; the caller goes on with its
            // condition unmet.
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the engine did not get there within 20 s";
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Holds the wheel at position, presses the capture button and waits for the reply.
    void captureAt(QPushButton* button, double position)
    {
        wheels().setPosition(wheel, position);
        // click() on a disabled button does nothing, so this stops early and prints the tooltip as
        // the reason.
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << ": " << button->toolTip().toStdString();
        button->click();
        // None is also the idle state. If the click had started no request, the wait below would
        // end on its first pass and look like a finished capture.
        ASSERT_NE(Access::pendingSlot(*presenter), CalibrationPresenter::PendingSlot::None) << status().toStdString();
        drainUntil([&](const auto&) { return Access::pendingSlot(*presenter) == CalibrationPresenter::PendingSlot::None; });
    }

    // Opens the capture steps, then takes center, plus and minus in that order. The wait in
    // captureAt ends when the slot is free again, whatever the reply was, so callers check the
    // resulting draft or status themselves.
    void captureAll(double center, double plus, double minus)
    {
        dialog->capturePositionsButton->click();
        captureAt(dialog->captureCenterButton, center);
        captureAt(dialog->capturePlusButton, plus);
        captureAt(dialog->captureMinusButton, minus);
    }

    // Declared in the order they are built, so that implicit destruction, which runs in reverse,
    // would also drop the controller first and the buffers last.
    std::unique_ptr<fp::RunTimeBuffers> buffers;
    std::unique_ptr<fp::Runtime> runtime;
    std::unique_ptr<RuntimeController> controller;
    platform::VirtualWheelSystem::WheelId wheel = 0;
    std::string guid;
};

} // namespace calibration_test
