// The window on the real engine: the workers run on their own threads over the wheel that
// start-up attaches from the environment, and the window adopts it from the device list and
// drives it as it would any wheel, while the test plays the game with a steady force. Bounds are
// generous; nothing here measures time.

#include "calibration/calibration_store.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "platform/device_notifications.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel_environment.h"
#include "presets/eq_preset_state.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/lut_submitter.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_fixture.h"
#include "runtime/pipeline/lut_file_loader.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/device_list_relay.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

class LiveEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::VirtualWheelSystem::instance().reset();
        qputenv(platform::kVirtualWheelEnvironmentVariable, "1");
        const auto attached = platform::attachVirtualWheelFromEnvironment();
        ASSERT_TRUE(attached.has_value());
        wheel = *attached;
        startWindow();
    }

    // The runtime and a window on it, the wheel chosen and its output on.
    void startWindow()
    {
        runtime = std::make_unique<fp::Runtime>(*buffers, std::make_unique<fp::WinFFBDevice>(), nullptr);
        fp::MathProcessor& math = runtime->math();
        lutSubmitter = std::make_shared<vantorel::calibration::LutSubmitter>(
            [](const std::string& path, vantorel::calibration::FfbLut& out, std::string& error) {
                return vantorel::calibration::loadLutFile(path, out, error);
            },
            [&math](const vantorel::calibration::FfbLut& lut, fp::StageBits bits) { return math.submitLut(lut, bits); });
        UiControllerBundle bundle = parts.completeBundle();
        bundle.runtime = std::make_unique<RuntimeController>(*buffers, runtime->mathCommandSender(), nullptr,
                                                             &runtime->device().writeRecordRing());
        window = parts.makeWindow(std::move(bundle), VantorelMainWindow::TrayAvailability::Unavailable,
                                  [submitter = lutSubmitter](const std::string& path, fp::StageBits bits,
                                                             fp::LutIntent intent) {
                                      return submitter->submitFile(path, bits, intent);
                                  });
        controller = window->findChild<RuntimeController*>();
        ASSERT_NE(controller, nullptr);
        runtime->device().setCooperativeWindow(
            reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window->nativeWindowForWheel())));
        runtime->device().setDeviceListCallback(
            [relay = window->deviceListRelay()](fp::FfbDeviceList list) { relay->post(std::move(list)); });
        ASSERT_TRUE(fp::startRuntime(*runtime));
    }

    void stopWindow()
    {
        if (runtime)
            runtime->stopWorkers();
        window.reset();
        lutSubmitter.reset();
        runtime.reset();
        buffers = std::make_unique<fp::RunTimeBuffers>();
    }

    void TearDown() override
    {
        wheelControl = {};
        stopWindow();
        buffers.reset();
        platform::VirtualWheelSystem::instance().reset();
        qunsetenv(platform::kVirtualWheelEnvironmentVariable);
        fp::resetEmergencyForceStopForTesting();
    }

    // The newest magnitude the wheel took, 0 before any.
    int32_t lastWheelMagnitude() const
    {
        int32_t magnitude = 0;
        for (const platform::VirtualEffectWrite& write : platform::VirtualWheelSystem::instance().effectWrites(wheel)) {
            if (write.applied)
                magnitude = write.magnitude;
        }
        return magnitude;
    }

    // The store file looks changed on disk, so the next read parses it as a restarted program
    // does: numbers, booleans and lists come back as text.
    void readStoreAsAfterARestart()
    {
        QFile file(parts.userSettings.windowStorePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
        ASSERT_TRUE(file.setFileTime(written.addSecs(5), QFileDevice::FileModificationTime));
    }

    // Plays the game at 400 Hz with one force, the window's event loop turning between frames,
    // until done holds; false when it does not within 20 s.
    bool playUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const fp::InputFrame frame = fp::test::makeFrame(game, platform::steadyNowNs(), ++sequence);
            if (buffers->inputFrames.tryPush(frame))
                buffers->mathDoorbell.ring();
            QCoreApplication::processEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::nanoseconds(fp::test::k400HzNs));
        }
        return false;
    }

    // Plays until the wheel has taken one non-zero magnitude over 100 frames and puts it in
    // settled; false when it does not within playUntil's time.
    bool playUntilSettled(int32_t& settled)
    {
        int sameFor = 0;
        return playUntil([&] {
            const int32_t now = lastWheelMagnitude();
            sameFor = now == settled ? sameFor + 1 : 0;
            settled = now;
            return settled != 0 && sameFor >= 100;
        });
    }

    // Unplugs the wheel and plugs it in again 150 ms later through the control pipe, as a script
    // does, the game playing meanwhile.
    void unplugAndPlugBack()
    {
        controlDir = std::make_unique<QTemporaryDir>();
        const QByteArray pipe = QFile::encodeName(controlDir->filePath(QStringLiteral("wheel")));
        ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
        qputenv(platform::kVirtualWheelControlVariable, pipe);
        wheelControl = platform::startVirtualWheelControlFromEnvironment(wheel);
        qunsetenv(platform::kVirtualWheelControlVariable);
        ASSERT_NE(wheelControl.control, nullptr) << wheelControl.error;
        const int script = ::open(pipe.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(script, 0);
        ASSERT_EQ(::write(script, "unplug\n", 7), 7);
        const auto unplugged = std::chrono::steady_clock::now();
        playUntil([&] { return std::chrono::steady_clock::now() - unplugged >= std::chrono::milliseconds(150); });
        ASSERT_EQ(::write(script, "plug\n", 5), 5);
        ::close(script);
    }

    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    MainWindowParts parts;
    std::unique_ptr<fp::Runtime> runtime;
    std::shared_ptr<vantorel::calibration::LutSubmitter> lutSubmitter;
    std::unique_ptr<VantorelMainWindow> window;
    RuntimeController* controller = nullptr;
    platform::VirtualWheelSystem::WheelId wheel = 0;
    std::unique_ptr<QTemporaryDir> controlDir;
    platform::VirtualWheelControlStart wheelControl;
    fp::test::InputSpec game{.force = 0.2};
    uint32_t sequence = 0;
};

TEST_F(LiveEngineTest, MovingTheGainSliderRaisesTheForceOnTheWheel)
{
    auto* gain = window->findChild<QSlider*>(QStringLiteral("overallGainHorizontalSlider"));
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->value(), 100);

    // The force at gain 1.00 once it has settled: the same magnitude over 100 frames.
    int32_t settled = 0;
    ASSERT_TRUE(playUntilSettled(settled)) << "the wheel never settled at gain 1.00 (last magnitude " << settled
                                           << ")";

    gain->setValue(200);
    int32_t raised = settled;
    EXPECT_TRUE(playUntil([&] {
        raised = lastWheelMagnitude();
        return std::abs(raised) > std::abs(settled) * 3 / 2;
    })) << "at gain 2.00 the wheel stayed at " << raised << " from " << settled;
}

// X11 makes the native window anew at a show after a stays-on-top change and tells the widget
// nothing: the wheel on the running engine is bound to the window the server shows. Run on an X
// server of its own (vantorel_ui_guitests_x11); skipped where there is none.
TEST_F(LiveEngineTest, OnX11TheWheelIsBoundToTheWindowTheServerShows)
{
    // The offscreen platform may offer the X11 interface too, without a server behind it.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr)
        GTEST_SKIP() << "needs an X11 display";
    xcb_connection_t* connection = x11->connection();
    const auto viewable = [connection](uintptr_t id) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(id)), &error);
        const bool shown = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        std::free(error);
        return shown;
    };
    const auto held = [this] {
        return reinterpret_cast<uintptr_t>(platform::VirtualWheelSystem::instance().state(wheel).cooperativeWindow);
    };

    // Switched once the native window exists (start-up gave it to the wheel) and before the first
    // show, as a profile's settings may be; then switched on the shown window.
    for (const Qt::CheckState onTop : {Qt::Unchecked, Qt::Checked}) {
        SCOPED_TRACE(onTop == Qt::Checked ? "on the shown window" : "before the first show");
        VantorelMainWindowTestAccess::setAlwaysOnTop(*window, onTop);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const uintptr_t shown = window->windowHandle()->winId();
        ASSERT_TRUE(viewable(shown));
        EXPECT_TRUE(playUntil([&] { return held() == shown; })) << "held " << held() << ", shown " << shown;
    }
}

// A LUT file stored for the wheel, the Test button at 100 %, the wheel unplugged and plugged in
// again: the window follows each of them on the running engine.
TEST_F(LiveEngineTest, TheWindowActivatesTheStoredLutTestsUnplugsAndReplugsItsWheel)
{
    const QString guid = QString::fromStdString(
        platform::utf16ToUtf8(platform::stringFromClsid(platform::kEnvironmentWheelInstanceGuid)));
    auto* selector = window->findChild<SearchableComboBox*>(QStringLiteral("fFBDeviceSelectionComboBox"));
    const auto gameForceArrives = [&] {
        const int32_t magnitude = std::abs(lastWheelMagnitude());
        return magnitude > 0 && magnitude < 9000;
    };

    // Stored before the first device list reaches the window, which has not run its events yet.
    QTemporaryDir dir;
    const std::string lutPath = dir.filePath(QStringLiteral("wheel.lut")).toStdString();
    std::ofstream(lutPath) << "0|0\n0.5|0.6\n1|1\n";
    vantorel::calibration::DeviceCalibration calibration;
    calibration.identity.instanceGuid = guid.toStdString();
    calibration.lut = vantorel::calibration::LutReference{lutPath, true};
    const vantorel::calibration::CalibrationStore store(VantorelMainWindowTestAccess::broker(*window));
    const auto write = store.prepareSave(calibration.identity, calibration,
                                         vantorel::calibration::CalibrationGroups::all());
    ASSERT_TRUE(write && store.commit(*write));

    ASSERT_TRUE(playUntil(gameForceArrives)) << "the adopted wheel never took the game's force";
    ASSERT_EQ(VantorelMainWindowTestAccess::currentDeviceId(*window), guid);
    EXPECT_TRUE(window->findChild<QCheckBox*>(QStringLiteral("enableLUTCheckBox"))->isChecked());

    auto* test = window->findChild<QPushButton*>(QStringLiteral("testFfbDevicePushButton"));
    ASSERT_TRUE(playUntil([&] { return test->isEnabled(); })) << test->toolTip().toStdString();
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->findChild<QDoubleSpinBox*>()->setValue(100.0);
            dialog->accept();
        }
    });
    platform::VirtualWheelSystem::instance().clearEffectWrites(wheel);
    test->click();
    EXPECT_TRUE(playUntil([&] { return std::abs(lastWheelMagnitude()) >= 9900; })) << "no full-strength pulse";
    EXPECT_TRUE(playUntil(gameForceArrives)) << "the game's force did not come back after the test";

    // Unplugged: the list lacks it and the selector names the saved wheel.
    platform::VirtualWheelSystem::instance().detach(wheel);
    platform::notifyDeviceInterfaceChange(platform::kDbtDeviceRemoveComplete, platform::kGuidDevInterfaceHid, u"wheel");
    EXPECT_TRUE(playUntil([&] { return !VantorelMainWindowTestAccess::currentDeviceId(*window).has_value(); }));
    EXPECT_TRUE(selector->placeholderText().startsWith(QStringLiteral("Saved wheel not connected")))
        << selector->placeholderText().toStdString();

    const auto attached = platform::attachVirtualWheelFromEnvironment();
    ASSERT_TRUE(attached.has_value());
    wheel = *attached;
    platform::notifyDeviceInterfaceChange(platform::kDbtDeviceArrival, platform::kGuidDevInterfaceHid, u"wheel");
    EXPECT_TRUE(playUntil([&] { return VantorelMainWindowTestAccess::currentDeviceId(*window) == guid; }))
        << "the saved wheel was not selected again";
    EXPECT_TRUE(playUntil(gameForceArrives)) << "the replugged wheel never took the game's force";
}

// The EQ a window is built on is the one the engine runs, read from the store as text as after a
// restart, its centres below the view's construction range; the user's band-count edit reaches
// the engine as the one topology it owes and the profile as the new default layout.
TEST_F(LiveEngineTest, TheStoredEqReachesTheEngineAndABandCountEditReachesEngineAndStore)
{
    using Access = VantorelMainWindowTestAccess;
    vantorel::presets::EqPresetState custom;
    custom.bandCount = 5;
    custom.topologyMode = 1;
    custom.centersHz = {1.0, 4.0, 12.0, 40.0, 120.0};
    custom.gainsDb = {1.0, -2.0, 3.0, -4.0, 5.0};
    ASSERT_TRUE(Access::applyEqState(*window, custom)) << "saved into the active profile";
    stopWindow();
    readStoreAsAfterARestart();
    startWindow();

    const fp::EqEngine& engine = runtime->math().eqEngine();
    std::vector<double> levels;
    auto engineBands = [&] {
        engine.readSpectrum(levels);
        return levels.size();
    };
    auto* graph = window->findChild<EqGraphView*>(QStringLiteral("eqGraphicsView"));
    auto* bands = window->findChild<QSpinBox*>(QStringLiteral("eqBandSpinBox"));
    ASSERT_NE(graph, nullptr);
    ASSERT_NE(bands, nullptr);
    EXPECT_EQ(bands->value(), 5);
    EXPECT_EQ(graph->centersHz(), custom.centersHz);
    EXPECT_EQ(graph->gainsDb(), custom.gainsDb);
    EXPECT_TRUE(playUntil([&] { return engineBands() == 5; })) << "the engine runs " << levels.size() << " bands";

    const uint64_t revision = Access::eqRevision(*window);
    {
        const QSignalBlocker blocker(bands);
        bands->setValue(7);
    }
    Access::noteEqEdited(*window, 0, bands);
    ASSERT_TRUE(Access::flushEqTopology(*window, false));
    EXPECT_EQ(Access::eqRevision(*window), revision + 1);
    EXPECT_EQ(Access::eqSubmittedRevision(*window), revision + 1) << "one topology update went out";
    EXPECT_EQ(Access::eqSavedRevision(*window), revision + 1);
    EXPECT_TRUE(playUntil([&] { return engineBands() == 7; })) << "the engine runs " << levels.size() << " bands";

    const QList<double> defaults = EqGraphView::defaultCentersHz(7, 0.5, 48.0, false);
    EXPECT_EQ(graph->centersHz(), defaults);
    QSettings reopened(parts.userSettings.windowStorePath(), QSettings::IniFormat);
    QStringList centreKeys;
    for (const QString& key : reopened.allKeys()) {
        if (key.contains(QStringLiteral("/Profiles/Default/")) && key.endsWith(QStringLiteral("eqCentersHz")))
            centreKeys.append(key);
    }
    ASSERT_EQ(centreKeys.size(), 1) << centreKeys.join(' ').toStdString();
    QList<double> stored;
    for (const QVariant& value : reopened.value(centreKeys.front()).toList())
        stored.append(value.toDouble());
    ASSERT_EQ(stored.size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(stored[i], defaults[i]);
}


// The calibration dialog through an unplug and a plug 150 ms later by the control pipe, as a
// script does: the reconnection line shows while the engine's attempts run, counted from 1,
// and the wheel comes back without a question. Texts are taken after each drain, as the window
// hands the drain to the presenter.
TEST_F(LiveEngineTest, TheCalibrationDialogShowsTheReconnectionOfAnUnpluggedWheel)
{
    using Access = VantorelMainWindowTestAccess;
    auto* calibrate = window->findChild<QPushButton*>(QStringLiteral("calibratePushButton"));
    ASSERT_TRUE(playUntil([&] { return calibrate->isEnabled(); })) << calibrate->toolTip().toStdString();
    calibrate->click();
    ASSERT_TRUE(playUntil([&] { return Access::calibrationDialog(*window) != nullptr; }));
    CalibrationDialog* dialog = Access::calibrationDialog(*window);
    int prompts = 0;
    Access::calibrationPresenter(*window)->setUnreachablePromptFnForTesting(
        [&prompts](QWidget*, const QString&, const QString&, CalibrationPresenter::UnreachableChoice) {
            ++prompts;
            return CalibrationPresenter::UnreachableAnswer::Close;
        });
    const QString ready = QStringLiteral("Send a test pulse at any time to confirm the force direction.\n"
                                         "Hold the wheel with both hands.");
    ASSERT_TRUE(playUntil([&] { return dialog->torqueStatusLabel->text() == ready; }));
    QStringList texts{ready};
    QObject::connect(controller, &RuntimeController::runtimeDataReady, dialog, [&texts, dialog] {
        if (texts.last() != dialog->torqueStatusLabel->text())
            texts.append(dialog->torqueStatusLabel->text());
    });

    unplugAndPlugBack();
    EXPECT_TRUE(playUntil([&] { return texts.size() > 1 && texts.last() == ready; }))
        << texts.join(" | ").toStdString();

    const QStringList reconnecting = texts.filter(QStringLiteral("Reconnecting to the wheel"));
    EXPECT_FALSE(reconnecting.isEmpty()) << texts.join(" | ").toStdString();
    for (const QString& text : reconnecting)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Reconnecting to the wheel \\(attempt [1-5] of 5\\)$"))
                        .match(text)
                        .hasMatch())
            << text.toStdString();
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(dialog->isVisible());
}

// The calibration dialog with a LUT file that was loaded and then deleted before Apply: the
// engine gets no table and the wheel no force, yet the wheel is not lost. The dialog keeps Clear
// LUT and Apply, which take the table away so that the game's force comes back.
class LutFailureTest : public LiveEngineTest
{
protected:
    void SetUp() override
    {
        LiveEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(lutPath.toStdString()) << "0|0\n0.5|0.6\n1|1\n";
        // The game's force at full strength, as the wheel takes it before any calibration.
        ASSERT_TRUE(playUntilSettled(gameForce))
            << "the wheel never settled on the game's force (last magnitude " << gameForce << ")";
        // What the engine reports and what the dialog shows, after each drain as the user sees it.
        QObject::connect(controller, &RuntimeController::runtimeDataReady, window.get(),
                         [this](const RuntimeController::RuntimeDrainResult& data) {
                             engineLut = data.lutApplyState;
                             if (data.deviceStatusNew)
                                 engineDevice = data.deviceStatus;
                             CalibrationDialog* dialog = VantorelMainWindowTestAccess::calibrationDialog(*window);
                             if (dialog == nullptr || !dialog->isVisible())
                                 return;
                             const auto note = [](QStringList& seen, const QString& text) {
                                 if (seen.isEmpty() || seen.last() != text)
                                     seen.append(text);
                             };
                             note(lines, dialog->torqueStatusLabel->text());
                             note(applyTips, applyButton(dialog)->toolTip());
                         });
    }

    static QPushButton* applyButton(CalibrationDialog* dialog)
    {
        return dialog->buttonBox->button(QDialogButtonBox::Apply);
    }

    // The dialog's status lines so far, for a failure message.
    std::string seen() const { return lines.join(QStringLiteral(" | ")).toStdString(); }

    // Opens the dialog and waits for its first status line.
    CalibrationDialog* openDialog(const QString& firstLine)
    {
        using Access = VantorelMainWindowTestAccess;
        auto* calibrate = window->findChild<QPushButton*>(QStringLiteral("calibratePushButton"));
        EXPECT_TRUE(playUntil([&] { return calibrate->isEnabled(); })) << calibrate->toolTip().toStdString();
        calibrate->click();
        EXPECT_TRUE(playUntil([&] {
            return Access::calibrationDialog(*window) != nullptr && Access::calibrationDialog(*window)->isVisible();
        }));
        CalibrationDialog* dialog = Access::calibrationDialog(*window);
        if (dialog == nullptr)
            return nullptr;
        CalibrationPresenter* presenter = Access::calibrationPresenter(*window);
        presenter->setLutFileDialogFnForTesting(
            [this](QWidget*, const QString&, const QString&, const QString&) { return lutPath; });
        presenter->setUnreachablePromptFnForTesting(
            [this](QWidget*, const QString&, const QString&, CalibrationPresenter::UnreachableChoice) {
                ++prompts;
                return CalibrationPresenter::UnreachableAnswer::Close;
            });
        EXPECT_TRUE(playUntil([&] { return dialog->torqueStatusLabel->text() == firstLine; }))
            << dialog->torqueStatusLabel->text().toStdString();
        return dialog;
    }

    // Loads the LUT file, switches it on, deletes the file and presses Apply; then the game plays
    // on for 500 ms.
    void applyDeletedLut(CalibrationDialog* dialog)
    {
        dialog->lutLoadButton->click();
        dialog->lutEnabledCheckBox->click();
        ASSERT_TRUE(dialog->lutEnabledCheckBox->isChecked());
        ASSERT_TRUE(QFile::remove(lutPath));
        ASSERT_TRUE(playUntil([&] { return applyButton(dialog)->isEnabled(); }))
            << applyButton(dialog)->toolTip().toStdString();
        platform::VirtualWheelSystem::instance().clearEffectWrites(wheel);
        lines.clear();
        applyTips.clear();
        applyButton(dialog)->click();
        playFor(std::chrono::milliseconds(500));
    }

    void clearLutAndApply(CalibrationDialog* dialog)
    {
        dialog->lutClearButton->click();
        ASSERT_TRUE(playUntil([&] { return applyButton(dialog)->isEnabled(); }))
            << applyButton(dialog)->toolTip().toStdString() << " | " << seen();
        applyButton(dialog)->click();
    }

    void playFor(std::chrono::milliseconds span)
    {
        const auto start = std::chrono::steady_clock::now();
        playUntil([&] { return std::chrono::steady_clock::now() - start >= span; });
    }

    struct ForceBack
    {
        std::chrono::milliseconds first{-1}; // the first force other than zero
        std::chrono::milliseconds full{-1};  // the game's force at full strength again
    };

    // Closes the dialog and plays until the game's force is back at full strength, at most 20 s.
    ForceBack closeUntilGameForce(CalibrationDialog* dialog)
    {
        platform::VirtualWheelSystem::instance().clearEffectWrites(wheel);
        const auto closed = std::chrono::steady_clock::now();
        const auto since = [&closed] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
        };
        ForceBack back;
        dialog->reject();
        playUntil([&] {
            if (back.first.count() < 0 && forceWritten())
                back.first = since();
            // Within 2 %: the newest frame may round one step apart from the settled one.
            if (std::abs(lastWheelMagnitude() - gameForce) <= std::abs(gameForce) / 50)
                back.full = since();
            return back.full.count() >= 0;
        });
        return back;
    }

    // The game's force comes back within a second of closing the dialog.
    void expectGameForceBack(CalibrationDialog* dialog)
    {
        const ForceBack back = closeUntilGameForce(dialog);
        EXPECT_GE(back.first.count(), 0) << "no force reached the wheel";
        EXPECT_LT(back.first, std::chrono::seconds(1));
        EXPECT_GE(back.full.count(), 0) << "the game's force " << gameForce << " never came back; last "
                                        << lastWheelMagnitude();
    }

    // The remedy the failure names: Clear LUT and Apply leave no table in force, the main LUT box
    // off, and bring the game's force back once the dialog closes.
    void expectTheRemedyBringsBackTheGamesForce(CalibrationDialog* dialog)
    {
        clearLutAndApply(dialog);
        EXPECT_TRUE(playUntil([&] { return dialog->torqueStatusLabel->text() == kReady; })) << seen();
        expectGameForceBack(dialog);
        EXPECT_FALSE(engineLut.lutOn);
        EXPECT_FALSE(lutBoxChecked());
        EXPECT_EQ(prompts, 0);
    }

    // A force other than zero reached the wheel since its writes were last cleared.
    bool forceWritten() const
    {
        for (const platform::VirtualEffectWrite& write : platform::VirtualWheelSystem::instance().effectWrites(wheel)) {
            if (write.applied && write.magnitude != 0)
                return true;
        }
        return false;
    }

    // What the failure leaves: the dialog names the LUT, not a reconnection, the engine holds no
    // table and drives no wheel.
    void expectFailureShown() const
    {
        EXPECT_TRUE(lines.filter(QStringLiteral("Reconnecting")).isEmpty()) << seen();
        EXPECT_FALSE(applyTips.contains(QStringLiteral("Reconnecting to the wheel.")))
            << applyTips.join(" | ").toStdString();
        EXPECT_TRUE(!lines.isEmpty() && lines.last() == kLutFailed) << seen();
        EXPECT_FALSE(engineLut.lutOn);
        EXPECT_EQ(engineDevice.deviceState, 0) << "the engine drives no wheel";
        EXPECT_EQ(engineDevice.wantedDevice[0], '\0');
    }

    bool lutBoxChecked() const
    {
        return window->findChild<QCheckBox*>(QStringLiteral("enableLUTCheckBox"))->isChecked();
    }

    static inline const QString kReady = QStringLiteral(
        "Send a test pulse at any time to confirm the force direction.\nHold the wheel with both hands.");
    static inline const QString kLutFailed =
        QStringLiteral("The LUT could not be activated; fix the file or change it in Calibration.");

    QTemporaryDir lutDir;
    const QString lutPath = lutDir.filePath(QStringLiteral("wheel.lut"));
    fp::LutApplyState engineLut;
    fp::DeviceStatus engineDevice;
    QStringList lines;
    QStringList applyTips;
    int prompts = 0;
    int32_t gameForce = 0;
};

TEST_F(LutFailureTest, ClearLutAndApplyInTheSameVisitBringBackTheGamesForce)
{
    CalibrationDialog* dialog = openDialog(kReady);
    ASSERT_NE(dialog, nullptr);
    applyDeletedLut(dialog);
    expectFailureShown();
    EXPECT_FALSE(forceWritten());
    EXPECT_EQ(VantorelMainWindowTestAccess::calibrationGate(*window).state().wheel,
              vantorel::calibration::ui::WheelState::LutFailed);

    expectTheRemedyBringsBackTheGamesForce(dialog);
}

TEST_F(LutFailureTest, ClearLutAndApplyInAReopenedDialogBringBackTheGamesForce)
{
    CalibrationDialog* dialog = openDialog(kReady);
    ASSERT_NE(dialog, nullptr);
    applyDeletedLut(dialog);
    dialog->reject();
    platform::VirtualWheelSystem::instance().clearEffectWrites(wheel);
    playFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(forceWritten()) << "the failed LUT leaves the wheel without force";
    EXPECT_TRUE(lutBoxChecked()) << "the stored switch is on; the table is not";

    lines.clear();
    applyTips.clear();
    dialog = openDialog(kLutFailed);
    ASSERT_NE(dialog, nullptr);
    playFor(std::chrono::milliseconds(500));
    expectFailureShown();

    expectTheRemedyBringsBackTheGamesForce(dialog);
}

// A wheel really unplugged after the output was released and driven again still shows its
// reconnection, and Apply waits for it.
TEST_F(LutFailureTest, AWheelUnpluggedAfterTheRemedyShowsItsReconnection)
{
    CalibrationDialog* dialog = openDialog(kReady);
    ASSERT_NE(dialog, nullptr);
    applyDeletedLut(dialog);
    clearLutAndApply(dialog);
    ASSERT_TRUE(playUntil([&] { return dialog->torqueStatusLabel->text() == kReady; })) << seen();

    lines.clear();
    applyTips.clear();
    unplugAndPlugBack();
    EXPECT_TRUE(playUntil([&] { return lines.size() > 1 && lines.last() == kReady; })) << seen();
    const QStringList reconnecting = lines.filter(QStringLiteral("Reconnecting to the wheel"));
    EXPECT_FALSE(reconnecting.isEmpty()) << seen();
    for (const QString& text : reconnecting)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Reconnecting to the wheel \\(attempt [1-5] of 5\\)$"))
                        .match(text)
                        .hasMatch())
            << text.toStdString();
    EXPECT_TRUE(applyTips.contains(QStringLiteral("Reconnecting to the wheel.")))
        << applyTips.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(prompts, 0);
    EXPECT_TRUE(dialog->isVisible());
}

} // namespace
