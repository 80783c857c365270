// The window's side of the wheel's output: the suspend and resume handshake with the device
// worker, device settings and Retry, the LUT activation and its retries, the torque test, and the
// gate's answers on the wheel controls. The runtime controller is real; a scripted worker takes
// its device commands off the ring and answers through the snapshots the controller drains.

#include "ui/vantorel_main_window.h"

#include "calibration/calibration_gate_decisions.h"
#include "calibration/calibration_store.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "platform/device_notifications.h"
#include "support/log_lines.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using Access = VantorelMainWindowTestAccess;
namespace gate = vantorel::calibration::ui;

const std::string kOutputWheelA = "{AAAAAAAA-0000-0000-0000-000000000001}";
const std::string kOutputWheelB = "{BBBBBBBB-0000-0000-0000-000000000002}";
const QString kLutWarning =
    QStringLiteral("LUT activation failed; device remains disconnected until the file is fixed or changed.");

// Stands in for the device worker and the math processor: takes the device commands off the
// ring and publishes the status a worker would.
struct ScriptedWorker
{
    explicit ScriptedWorker(fp::RunTimeBuffers& given) : buffers(given) {}

    fp::RunTimeBuffers& buffers;
    fp::DeviceStatus status;
    fp::LutApplyState lut;
    bool confirmsOutput = true; // false: output requests wait until it is true again
    bool answersTests = true;   // false: a torque test is taken but its outcome left to the test
    int32_t boundState = 1;     // the state of a wheel it binds
    std::vector<fp::RuntimeCommand> taken;
    std::optional<fp::MsgSetOutputEnabled> unconfirmedOutput;

    void run()
    {
        buffers.deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) {
            status.lastCommandStamp = std::max(status.lastCommandStamp, command.stamp());
            if (const auto* settings = command.asDeviceSettings()) {
                std::memset(status.wantedDevice, 0, sizeof status.wantedDevice);
                std::strncpy(status.wantedDevice, settings->settings.wantedDevice.c_str(),
                             sizeof status.wantedDevice - 1);
                status.deviceState = settings->settings.wantedDevice.empty() ? 0 : boundState;
            } else if (const auto* output = command.asOutputEnabled()) {
                unconfirmedOutput = *output;
            } else if (command.asTorqueTest() != nullptr && answersTests) {
                status.testStamp = command.stamp();
                status.testResult = status.outputState == fp::OutputState::HeldConfirmed ? fp::TorqueTestResult::Done
                                                                                          : fp::TorqueTestResult::Refused;
            }
            taken.push_back(std::move(command));
        });
        if (unconfirmedOutput && confirmsOutput) {
            status.outputState = unconfirmedOutput->enable != 0 ? fp::OutputState::On : fp::OutputState::HeldConfirmed;
            status.outputAckStamp = unconfirmedOutput->stamp;
            unconfirmedOutput.reset();
        }
        buffers.deviceStatus.publish(status);
        buffers.lutApplyState.publish(lut);
    }

    template <typename Payload, typename Accessor>
    std::vector<Payload> sent(Accessor accessor) const
    {
        std::vector<Payload> found;
        for (const fp::RuntimeCommand& command : taken) {
            if (const auto* payload = (command.*accessor)())
                found.push_back(*payload);
        }
        return found;
    }
    std::vector<fp::MsgDeviceSettings> settingsSent() const
    {
        return sent<fp::MsgDeviceSettings>(&fp::RuntimeCommand::asDeviceSettings);
    }
    std::vector<fp::MsgTorqueTest> testsSent() const { return sent<fp::MsgTorqueTest>(&fp::RuntimeCommand::asTorqueTest); }
};

// The gate's log lines about one event, accepted or refused.
long gateEventLines(const std::vector<testsupport::LogLine>& lines, const std::string& event)
{
    return std::count_if(lines.begin(), lines.end(), [&](const testsupport::LogLine& line) {
        return line.message.find(event) != std::string::npos;
    });
}

class DeviceOutputTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        window.reset();
        testsupport::takeLogLines();
    }

    // A window over a store that holds the saved wheel A, with or without a stored LUT file.
    void build(bool savedA, std::optional<bool> storedLutEnabled = std::nullopt)
    {
        {
            QSettings store(parts.userSettings.windowStorePath(), QSettings::IniFormat);
            if (savedA) {
                store.setValue(QStringLiteral("Wheel/selectedInstanceGuid"), QString::fromStdString(kOutputWheelA));
                store.setValue(QStringLiteral("Wheel/selectedName"), QStringLiteral("Wheel A"));
            }
            if (storedLutEnabled) {
                const QString group = wheelAGroup();
                store.setValue(group + QStringLiteral("/version"), 1);
                store.setValue(group + QStringLiteral("/lutFilePath"), QStringLiteral("/luts/wheel-a.csv"));
                store.setValue(group + QStringLiteral("/lutEnabled"), *storedLutEnabled);
            }
        }
        window = parts.makeWindow(parts.completeBundle(), VantorelMainWindow::TrayAvailability::Unavailable,
                                  [this](const std::string& path, fp::StageBits bits, fp::LutIntent intent) {
                                      lutCalls.push_back({path, bits.has(fp::StageBits::Lut), intent});
                                      fp::LutSubmission answer = lutAnswers.empty() ? acceptNext() : lutAnswers.front();
                                      if (!lutAnswers.empty())
                                          lutAnswers.erase(lutAnswers.begin());
                                      if (answer.status == fp::LutSubmission::Queued)
                                          worker.lut = {answer.submissionId, bits.has(fp::StageBits::Lut)};
                                      return answer;
                                  });
        runtime = window->findChild<RuntimeController*>();
        ASSERT_NE(runtime, nullptr);
        runtime->setDrainInterval(3600 * 1000); // only the test drains
        testsupport::takeLogLines();
    }

    static QString wheelAGroup()
    {
        return QStringLiteral("DeviceCalibrations/") + *vantorel::calibration::deviceKeySegment(kOutputWheelA);
    }

    fp::LutSubmission acceptNext() { return {fp::LutSubmission::Queued, ++lastSubmission}; }

    void plugIn(std::vector<std::string> guids)
    {
        fp::FfbDeviceList list;
        for (const std::string& guid : guids)
            list.devices.push_back({guid == kOutputWheelA ? "Wheel A" : "Wheel B", guid, ""});
        list.incomplete = false;
        window->applyFfbDeviceList(list);
    }

    // One drain: the worker takes what was sent, then the window reads its answer.
    void batch()
    {
        worker.run();
        runtime->onDrainTick();
        outputs.push_back(Access::calibrationGate(*window).state().output);
    }

    // The window reads the game's controller file when it starts; the polarity stays unsettled,
    // and the wheel not ready, until that read ends.
    void settleGameFileRead()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !Access::lmuReadInFlight(*window) && !Access::lmuFileReadQueue(*window).isBusy();
        }));
        QCoreApplication::processEvents();
    }

    gate::GateState gateState() { return Access::calibrationGate(*window).state(); }

    template <typename T>
    T* named(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Steps of the output until the gate shows wheel Ready and output Live, at most 10.
    void runUntilLive()
    {
        settleGameFileRead();
        for (int i = 0; i < 10 && !(gateState().wheel == gate::WheelState::Ready &&
                                    gateState().output == gate::OutputState::Live);
             ++i)
            batch();
        ASSERT_EQ(gateState().wheel, gate::WheelState::Ready);
        ASSERT_EQ(gateState().output, gate::OutputState::Live);
    }

    struct LutCall
    {
        std::string path;
        bool lutBit = false;
        fp::LutIntent intent = fp::LutIntent::Reload;
    };

    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    RuntimeController* runtime = nullptr;
    ScriptedWorker worker{*parts.buffers};
    std::vector<gate::OutputState> outputs;
    std::vector<LutCall> lutCalls;
    std::vector<fp::LutSubmission> lutAnswers; // answered in order, then every submission accepted
    uint64_t lastSubmission = 0;
};

TEST_F(DeviceOutputTest, TheOutputIsSuspendedWhileTheWheelChangesAndResumedOnceItIsReady)
{
    build(false);
    lutAnswers = {{fp::LutSubmission::NotQueued, 0}}; // busy first: settings go out, naming no wheel
    plugIn({kOutputWheelA});
    ASSERT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kOutputWheelA));
    for (int i = 0; i < 4 && lutCalls.empty(); ++i)
        batch();
    ASSERT_EQ(lutCalls.size(), 1u) << "the submission waited for the output to be suspended";
    ASSERT_TRUE(QTest::qWaitFor([&] { return lutCalls.size() == 2; }, 5000)) << "the 25 ms retry";
    runUntilLive();

    std::vector<gate::OutputState> distinct;
    for (const gate::OutputState state : outputs) {
        if (distinct.empty() || distinct.back() != state)
            distinct.push_back(state);
    }
    EXPECT_EQ(distinct, (std::vector<gate::OutputState>{gate::OutputState::Suspending, gate::OutputState::Suspended,
                                                        gate::OutputState::Resuming, gate::OutputState::Live}));
    EXPECT_EQ(gateState().wheel, gate::WheelState::Ready);
    EXPECT_FALSE(gateState().owns(gate::OutputOwner::Startup));

    const std::vector<fp::MsgDeviceSettings> settings = worker.settingsSent();
    ASSERT_GE(settings.size(), 2u);
    EXPECT_EQ(settings.front().settings.wantedDevice, "") << "no wheel before a LUT activation is accepted";
    EXPECT_EQ(settings.front().settings.lutSubmissionId, 0u);
    EXPECT_EQ(settings.back().settings.wantedDevice, kOutputWheelA);
    EXPECT_EQ(settings.back().settings.lutSubmissionId, lastSubmission);
    ASSERT_GE(lutCalls.size(), 2u);
    EXPECT_EQ(lutCalls[1].intent, fp::LutIntent::ReuseLoaded) << "the busy engine's retry reuses the loaded LUT";

    // Ready and live: the periodic device check stops; unplugged with the wheel saved, it runs.
    batch(); // takes a check queued before the output went live
    worker.taken.clear();
    batch();
    batch();
    EXPECT_FALSE(std::any_of(worker.taken.begin(), worker.taken.end(),
                             [](const fp::RuntimeCommand& c) { return c.kind() == fp::CmdKind::CheckDevice; }));
    plugIn({kOutputWheelB});
    for (int i = 0; i < 3; ++i)
        batch();
    EXPECT_TRUE(std::any_of(worker.taken.begin(), worker.taken.end(),
                            [](const fp::RuntimeCommand& c) { return c.kind() == fp::CmdKind::CheckDevice; }));
}

// The drains' reading of the selected wheel follows every change of the selector, signalled or
// not: a wheel that is no longer the selected one never stays ready.
TEST_F(DeviceOutputTest, TheReadyWheelFollowsTheSelectorEvenWhenItChangesSilently)
{
    build(true);
    plugIn({kOutputWheelA, kOutputWheelB});
    runUntilLive();
    auto* selector = named<SearchableComboBox>("fFBDeviceSelectionComboBox");
    ASSERT_NE(selector, nullptr);
    const QString a = QString::fromStdString(kOutputWheelA);
    const QString b = QString::fromStdString(kOutputWheelB);
    const auto expectWheel = [&](const std::optional<QString>& id, gate::WheelState wheel) {
        batch();
        EXPECT_EQ(Access::currentDeviceId(*window), id);
        EXPECT_EQ(Access::currentDeviceId(*window), Access::freshDeviceId(*window));
        EXPECT_EQ(gateState().wheel, wheel);
    };
    const auto silently = [&](const std::function<void()>& change) {
        const QSignalBlocker blocker(selector);
        change();
    };
    const struct
    {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
        std::optional<QString> id;
    } cases[] = {
        {"another row", [&] { selector->QComboBox::setCurrentIndex(1); },
         [&] { selector->QComboBox::setCurrentIndex(0); }, b},
        {"no row", [&] { selector->QComboBox::setCurrentIndex(-1); },
         [&] { selector->QComboBox::setCurrentIndex(0); }, std::nullopt},
        {"the row's identity", [&] { selector->setItemData(0, QStringLiteral("{CCCC}")); },
         [&] { selector->setItemData(0, a); }, QStringLiteral("{CCCC}")},
        {"the same identity on another row", [&] { selector->setItemData(1, a.toLower()); },
         [&] { selector->setItemData(1, b); }, std::nullopt},
        {"a row inserted above", [&] { selector->insertItem(0, QStringLiteral("Wheel C"), QStringLiteral("{CCCC}")); },
         [&] { selector->setCurrentSourceIndex(selector->sourceIndex(1)); }, a},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        silently(c.change);
        expectWheel(c.id, c.id == a ? gate::WheelState::Ready : gate::WheelState::NotReady);
        silently(c.undo);
        expectWheel(a, gate::WheelState::Ready);
    }

    // The worker's wheel is compared as it reports it, in any letter case: another one is not ready.
    const auto workerWants = [&](const QString& guid) {
        std::memset(worker.status.wantedDevice, 0, sizeof worker.status.wantedDevice);
        std::strncpy(worker.status.wantedDevice, guid.toStdString().c_str(), sizeof worker.status.wantedDevice - 1);
    };
    workerWants(b);
    expectWheel(a, gate::WheelState::NotReady);
    workerWants(a.toLower());
    expectWheel(a, gate::WheelState::Ready);

    // A search keeps the committed wheel, whatever the filtered list shows.
    ASSERT_NE(selector->lineEdit(), nullptr);
    selector->lineEdit()->selectAll();
    QTest::keyClicks(selector->lineEdit(), QStringLiteral("Wheel B"));
    ASSERT_TRUE(selector->searchActive);
    expectWheel(a, gate::WheelState::Ready);
    selector->cancelSearch();
    expectWheel(a, gate::WheelState::Ready);
}

TEST_F(DeviceOutputTest, TwoRetriesWhileSuspendingSendOneRebindOnceSuspended)
{
    build(false);
    settleGameFileRead();
    worker.confirmsOutput = false;
    worker.boundState = 3; // the wheel reports an error
    plugIn({kOutputWheelA});
    settleGameFileRead(); // the read the new wheel asks for, which holds its settings until it ends
    batch();
    batch();
    // Force the failed activation the worker would report once bound.
    ASSERT_TRUE(Access::calibrationGate(*window).handleEvent(gate::GateEvent::WheelNotReady, {}));
    worker.status.deviceState = 3;
    batch();
    Access::refreshCalibrationGate(*window); // as the device banner's new state does
    ASSERT_EQ(gateState().output, gate::OutputState::Suspending);
    QPushButton* retry = named<QPushButton>("ffbDeviceRetryButton");
    ASSERT_TRUE(retry->isEnabled()) << retry->toolTip().toStdString();

    worker.taken.clear();
    retry->click();
    retry->click();
    batch();
    EXPECT_TRUE(worker.settingsSent().empty()) << "nothing goes out while the output is still on";

    worker.confirmsOutput = true;
    for (int i = 0; i < 3; ++i)
        batch();
    const std::vector<fp::MsgDeviceSettings> settings = worker.settingsSent();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].settings.forceRebind, 1u);
}

TEST_F(DeviceOutputTest, TheGateRefusesTheWheelControlsWithAReasonTheUserCanRead)
{
    build(false);
    plugIn({kOutputWheelA});
    runUntilLive();
    QPushButton* refresh = named<QPushButton>("refreshFfbDevicesPushButton");
    QPushButton* test = named<QPushButton>("testFfbDevicePushButton");
    QPushButton* calibrate = named<QPushButton>("calibratePushButton");
    QPushButton* retry = named<QPushButton>("ffbDeviceRetryButton");
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_EQ(retry->toolTip(), QStringLiteral("Nothing to retry."));

    Access::setDataState(*window, 3); // the game's force is flowing
    Access::refreshCalibrationGate(*window);
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), gate::refusalText(12));
    EXPECT_TRUE(test->isEnabled());
    EXPECT_TRUE(calibrate->isEnabled());
    Access::setDataState(*window, 1);

    Access::setPendingCalibrationDialog(*window, QString::fromStdString(kOutputWheelA));
    Access::refreshCalibrationGate(*window);
    EXPECT_FALSE(calibrate->isEnabled()) << "the dialog asked for is on its way";
    Access::setPendingCalibrationDialog(*window, std::nullopt);

    ASSERT_TRUE(Access::requestTorqueTest(*window, 0.5f, 0));
    for (QWidget* control : std::initializer_list<QWidget*>{refresh, test, retry, named<QWidget>("enableLUTCheckBox"),
                                                            named<QWidget>("fFBDeviceSelectionComboBox")}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
        EXPECT_EQ(control->toolTip(), QStringLiteral("Wait for the test pulse to finish."));
    }
    EXPECT_TRUE(calibrate->isEnabled());
}

TEST_F(DeviceOutputTest, ABusyEngineIsRetriedAndAFailedFileIsReportedOncePerPath)
{
    build(true, true);
    lutAnswers = {{fp::LutSubmission::NotQueued, 0}, {fp::LutSubmission::LoadFailed, 0},
                  {fp::LutSubmission::LoadFailed, 0}};
    plugIn({kOutputWheelA});
    EXPECT_TRUE(named<QCheckBox>("enableLUTCheckBox")->isChecked()) << "the stored LUT file checks the box";
    EXPECT_EQ(Access::deferredLutActivation(*window), fp::LutIntent::Reload) << "it waits for the output to be off";
    // A later reuse waiting behind it does not weaken the reload.
    Access::submitLutActivation(*window, fp::LutIntent::ReuseLoaded);
    EXPECT_EQ(Access::deferredLutActivation(*window), fp::LutIntent::Reload);

    for (int i = 0; i < 4 && lutCalls.empty(); ++i)
        batch(); // once suspended the deferred submission goes out, and the engine is busy
    ASSERT_EQ(lutCalls.size(), 1u);
    EXPECT_EQ(lutCalls[0].path, "/luts/wheel-a.csv");
    EXPECT_TRUE(lutCalls[0].lutBit) << "the submission's stage word carries the LUT";
    EXPECT_EQ(lutCalls[0].intent, fp::LutIntent::Reload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lutCalls.size() == 2; }, 5000));
    EXPECT_EQ(lutCalls[1].intent, fp::LutIntent::ReuseLoaded);
    EXPECT_EQ(gateState().wheel, gate::WheelState::LutFailed);
    EXPECT_FALSE(named<QPushButton>("testFfbDevicePushButton")->isEnabled());

    testsupport::takeLogLines(); // the event loop above may have left some
    named<QPushButton>("ffbDeviceRetryButton")->click(); // fails again, with the same file
    ASSERT_EQ(lutCalls.size(), 3u);
    EXPECT_EQ(lutCalls[2].intent, fp::LutIntent::Reload);
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, kLutWarning.toStdString()), 1);
    EXPECT_EQ(gateEventLines(lines, "LutActivationFailed"), 0) << "the gate is told once";

    named<QPushButton>("ffbDeviceRetryButton")->click(); // accepted now
    EXPECT_EQ(gateState().wheel, gate::WheelState::Activating);
    runUntilLive();
    EXPECT_EQ(worker.settingsSent().back().settings.lutOn, 1u);
}

TEST_F(DeviceOutputTest, TheLutBoxSavesTheSwitchAndReactivatesTheLut)
{
    build(true, true);
    plugIn({kOutputWheelA});
    runUntilLive();
    QCheckBox* box = named<QCheckBox>("enableLUTCheckBox");
    ASSERT_TRUE(box->isEnabled()) << box->toolTip().toStdString();
    const size_t before = lutCalls.size();
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(gateState().owns(gate::OutputOwner::OutputChange));
    runUntilLive();
    ASSERT_EQ(lutCalls.size(), before + 1);
    EXPECT_EQ(lutCalls.back().path, "") << "switched off: no LUT";
    EXPECT_EQ(lutCalls.back().intent, fp::LutIntent::Reload);
    EXPECT_EQ(worker.settingsSent().back().settings.wantedDevice, kOutputWheelA) << "an empty LUT still drives the wheel";
    EXPECT_EQ(worker.settingsSent().back().settings.lutOn, 0u);
    QSettings store(parts.userSettings.windowStorePath(), QSettings::IniFormat);
    EXPECT_FALSE(store.value(wheelAGroup() + QStringLiteral("/lutEnabled")).toBool());
    EXPECT_TRUE(store.contains(wheelAGroup() + QStringLiteral("/lutFilePath")));

    // Without the wheel, and so without its stored LUT file, the box snaps back.
    plugIn({kOutputWheelB});
    box->setChecked(true);
    EXPECT_FALSE(box->isChecked());
}

TEST_F(DeviceOutputTest, TheTestButtonSendsItsPulseOnceTheGameForceIsSuspended)
{
    build(false);
    plugIn({kOutputWheelA});
    runUntilLive();
    worker.answersTests = false;
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QDoubleSpinBox*>()->setValue(100.0);
        dialog->accept();
    });
    named<QPushButton>("testFfbDevicePushButton")->click();
    EXPECT_TRUE(worker.testsSent().empty());
    EXPECT_FALSE(Access::requestTorqueTest(*window, 0.5f, 0)) << "one test at a time";
    for (int i = 0; i < 6 && worker.testsSent().empty(); ++i) {
        worker.confirmsOutput = i > 0; // the first batch only asks for the suspension
        batch();
    }
    const std::vector<fp::MsgTorqueTest> tests = worker.testsSent();
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_FLOAT_EQ(tests[0].amplitude, 1.0f);
    EXPECT_EQ(tests[0].seconds, 3u);
    EXPECT_EQ(tests[0].waveform, 0u) << "the Test button's origin";
    EXPECT_EQ(gateState().activity, gate::DeviceActivity::TorqueTest);

    // A status that reports an older test finishes nothing.
    const uint64_t testId = tests[0].stamp;
    worker.status.testStamp = testId - 1;
    worker.status.testResult = fp::TorqueTestResult::Done;
    batch();
    EXPECT_TRUE(gateState().owns(gate::OutputOwner::Test));
    EXPECT_EQ(gateState().activity, gate::DeviceActivity::TorqueTest);
    worker.status.testStamp = testId;
    batch();
    EXPECT_FALSE(gateState().owns(gate::OutputOwner::Test));
    EXPECT_EQ(gateState().activity, gate::DeviceActivity::Idle);
    runUntilLive(); // the game's force comes back
}

// An unplugged wheel leaves the list, but the engine goes on looking for it: the dialog shows the
// attempts and asks what to do only once they run out.
TEST_F(DeviceOutputTest, TheOpenDialogAsksWhatToDoWhenItsUnpluggedWheelDoesNotComeBack)
{
    build(true);
    plugIn({kOutputWheelA, kOutputWheelB});
    auto* dialog = new CalibrationDialog(window.get());
    auto* presenter = new CalibrationPresenter(runtime, dialog, {}, window.get());
    presenter->setUiGate(&Access::calibrationGate(*window));
    int prompts = 0;
    presenter->setUnreachablePromptFnForTesting([&](QWidget*, const QString&, const QString& text,
                                                    CalibrationPresenter::UnreachableChoice) {
        ++prompts;
        EXPECT_TRUE(text.contains(QStringLiteral("Wheel A"))) << text.toStdString();
        return CalibrationPresenter::UnreachableAnswer::Close;
    });
    Access::setCalibrationDialog(*window, dialog, presenter);
    vantorel::calibration::DeviceIdentity identity;
    identity.productName = "Wheel A";
    identity.instanceGuid = kOutputWheelA;
    presenter->openDialog(identity, {}, QString());
    ASSERT_TRUE(dialog->isVisible());

    plugIn({kOutputWheelA, kOutputWheelB}); // the same list: its wheel is still there
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 0);
    worker.status.deviceState = 1;
    batch(); // the baseline
    plugIn({kOutputWheelB});
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 0);
    worker.status.deviceState = 2;
    for (int attempt = 0; attempt <= 5; ++attempt) {
        worker.status.writeFailures = static_cast<uint64_t>(attempt);
        batch();
        QCoreApplication::processEvents();
        const QString line = QStringLiteral("Reconnecting to the wheel (attempt %1 of 5)").arg(std::max(attempt, 1));
        EXPECT_EQ(dialog->torqueStatusLabel->text().toStdString(), line.toStdString());
    }
    EXPECT_EQ(prompts, 0);
    worker.status.writeFailures = 6;
    batch();
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts, 1);
}

TEST_F(DeviceOutputTest, TheDialogShowsTheEnginesReconnectionAndTouchesItsControlsOnlyForAChange)
{
    build(false);
    plugIn({kOutputWheelA});
    runUntilLive();
    named<QPushButton>("calibratePushButton")->click();
    settleGameFileRead();
    CalibrationDialog* dialog = Access::calibrationDialog(*window);
    CalibrationPresenter* presenter = Access::calibrationPresenter(*window);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    int prompts = 0;
    presenter->setUnreachablePromptFnForTesting([&](QWidget*, const QString&, const QString&,
                                                    CalibrationPresenter::UnreachableChoice) {
        ++prompts;
        return CalibrationPresenter::UnreachableAnswer::TryAgain;
    });
    for (int i = 0; i < 10; ++i)
        batch(); // the game's force is suspended for the dialog
    ASSERT_EQ(gateState().output, gate::OutputState::Suspended);

    // Each step of the wheel, then drains that bring nothing new: those touch no control.
    const QString ready =
        QStringLiteral("Send a test pulse at any time to confirm the force direction.\nHold the wheel with both hands.");
    const struct
    {
        const char* name;
        int32_t deviceState;
        uint64_t attempts;   // the engine's reconnection counter
        uint64_t generation; // raised when the engine acquires the wheel again
        QString status;
    } steps[] = {
        {"working", 1, 0, 0, ready},
        {"lost", 2, 1, 0, QStringLiteral("Reconnecting to the wheel (attempt 1 of 5)")},
        {"second attempt", 2, 2, 0, QStringLiteral("Reconnecting to the wheel (attempt 2 of 5)")},
        {"third attempt", 2, 3, 0, QStringLiteral("Reconnecting to the wheel (attempt 3 of 5)")},
        {"back", 1, 3, 1, ready},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        worker.status.deviceState = step.deviceState;
        worker.status.writeFailures = step.attempts;
        worker.status.deviceGeneration = step.generation;
        batch();
        EXPECT_EQ(dialog->torqueStatusLabel->text(), step.status);
        EXPECT_EQ(gateState().wheel, step.deviceState == 1 ? gate::WheelState::Ready : gate::WheelState::NotReady);
        const uint64_t refreshes = presenter->gatedControlRefreshCount();
        for (int i = 0; i < 20; ++i)
            batch();
        EXPECT_EQ(presenter->gatedControlRefreshCount(), refreshes);
        EXPECT_EQ(dialog->torqueStatusLabel->text(), step.status);
        presenter->handleSampleRequest(); // what the dialog's position poll does every second
        EXPECT_EQ(dialog->torqueStatusLabel->text(), step.status);
    }
    EXPECT_EQ(prompts, 0);

    // A hidden dialog costs nothing on the drain, and hears of the wheel only when it changes.
    dialog->reject();
    for (int i = 0; i < 10; ++i)
        batch();
    uint64_t refreshes = presenter->gatedControlRefreshCount();
    for (int i = 0; i < 20; ++i)
        batch();
    EXPECT_EQ(presenter->gatedControlRefreshCount(), refreshes);
    worker.status.deviceState = 2;
    batch();
    EXPECT_GT(presenter->gatedControlRefreshCount(), refreshes);
    EXPECT_EQ(dialog->torqueStatusLabel->text(), QStringLiteral("Wheel unavailable; reconnect it to continue calibration."));
    refreshes = presenter->gatedControlRefreshCount();
    for (int i = 0; i < 20; ++i)
        batch();
    EXPECT_EQ(presenter->gatedControlRefreshCount(), refreshes);
    // Back again: the line says so no longer.
    worker.status.deviceState = 1;
    batch();
    EXPECT_EQ(dialog->torqueStatusLabel->text(), ready);
}

TEST_F(DeviceOutputTest, AVolumeBroadcastQueuesTheGameFileReadAndOtherBroadcastsDoNot)
{
    build(false);
    Access::setLmuReadInFlight(*window, true); // keeps the queued read waiting, so it shows
    platform::broadcastDeviceChange(platform::kDbtDeviceArrival, platform::kDbtDevTypeDeviceInterface);
    platform::broadcastDeviceChange(platform::kDbtDevNodesChanged, std::nullopt);
    EXPECT_FALSE(Access::lmuReadQueued(*window));
    platform::broadcastDeviceChange(platform::kDbtDeviceRemoveComplete, platform::kDbtDevTypeVolume);
    EXPECT_TRUE(Access::lmuReadQueued(*window));
    Access::setLmuReadInFlight(*window, false);
}

} // namespace
