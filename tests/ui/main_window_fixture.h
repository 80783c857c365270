#pragma once

// The parts a main window is built from: real runtime buffers behind a runtime controller, and
// an update controller whose installer updater records what reaches it.

#include "settings/store/settings_broker.h"
#include "support/scoped_user_settings.h"
#include "ui/ui_controller_bundle.h"
#include "ui/vantorel_main_window.h"

#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class RecordingUpdater : public vantorel::updates::InstallerUpdater
{
public:
    using InstallerUpdater::InstallerUpdater;
    void enable(vantorel::updates::InstallerShutdownHooks given) override
    {
        hooks = std::move(given);
        ++enableCalls;
    }
    void setPublishedInstaller(std::optional<vantorel::updates::PublishedInstaller>) override {}
    void startDownload() override {}
    void cancel() override {}
    void install() override {}
    void handleSetupClose() override { ++setupCloseCalls; }
    void reset() override {}
    const vantorel::updates::InstallerUpdateState& state() const override { return updateState; }
    void refuseShutdown() { emit shutdownRefused(); }

    vantorel::updates::InstallerUpdateState updateState;
    vantorel::updates::InstallerShutdownHooks hooks;
    int enableCalls = 0;
    int setupCloseCalls = 0;
};

struct MainWindowParts
{
    // First, so that it outlives every window made from these parts.
    ScopedUserSettings userSettings;
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender mathSender{*buffers};
    QPointer<RecordingUpdater> updater;

    UiControllerBundle completeBundle()
    {
        UiControllerBundle bundle;
        bundle.telemetry = std::make_unique<TelemetryController>(TelemetryController::Options{});
        bundle.runtime = std::make_unique<RuntimeController>(*buffers, mathSender, nullptr, nullptr);
        bundle.crashUpload = std::make_unique<CrashUploadController>();
        vantorel::updates::ClientUpdateController::Config config;
        config.installerUpdaterFactory = [this](QObject* parent) {
            auto made = std::make_unique<RecordingUpdater>(parent);
            updater = made.get();
            return made;
        };
        bundle.update = std::make_unique<vantorel::updates::ClientUpdateController>(std::move(config));
        bundle.installationReport = std::make_unique<vantorel::installations::InstallationReportingController>(
            vantorel::installations::InstallationReportingController::Options{});
        return bundle;
    }

    // The EQ updates the window has sent the engine since the last call.
    std::vector<fp::EqUpdate> takeEqUpdates()
    {
        std::vector<fp::EqUpdate> updates;
        buffers->eqUpdates.popBatch(1024, [&](fp::EqUpdate& update) { updates.push_back(update); });
        return updates;
    }

    std::unique_ptr<VantorelMainWindow> makeWindow(
        UiControllerBundle bundle,
        VantorelMainWindow::TrayAvailability tray = VantorelMainWindow::TrayAvailability::Unavailable,
        VantorelMainWindow::LutSubmitFunction submitLut = nullptr)
    {
        return std::make_unique<VantorelMainWindow>(std::move(bundle), nullptr, nullptr, std::move(submitLut), tray);
    }
};

// A complete window with a real INI settings store in a temporary folder, handed to the window
// as its settings store. Tests reach the window's members through VantorelMainWindowTestAccess.
class WindowWithStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window = parts.makeWindow(parts.completeBundle());
        store = new QSettings(dir.filePath(QStringLiteral("store.ini")), QSettings::IniFormat, window.get());
        broker = new SettingsBroker(store, QStringLiteral("FFB Settings"), window.get());
    }
    void TearDown() override { window.reset(); }

    QTemporaryDir dir;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    QSettings* store = nullptr;
    SettingsBroker* broker = nullptr;
};
