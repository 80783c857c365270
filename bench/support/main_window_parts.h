#pragma once

// A main window offscreen for a benchmark: a complete controller bundle around a runtime
// controller of the benchmark's choice, with the settings store in a folder of the benchmark's
// own, never the user's.

#include "ui/ui_controller_bundle.h"
#include "ui/vantorel_main_window.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace benchsupport {

inline void isolateUserSettings()
{
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

inline UiControllerBundle windowBundle(std::unique_ptr<RuntimeController> runtime)
{
    UiControllerBundle made;
    made.telemetry = std::make_unique<TelemetryController>(TelemetryController::Options{});
    made.runtime = std::move(runtime);
    made.crashUpload = std::make_unique<CrashUploadController>();
    made.update = std::make_unique<vantorel::updates::ClientUpdateController>(
        vantorel::updates::ClientUpdateController::Config{});
    made.installationReport = std::make_unique<vantorel::installations::InstallationReportingController>(
        vantorel::installations::InstallationReportingController::Options{});
    return made;
}

inline std::unique_ptr<VantorelMainWindow> windowOn(std::unique_ptr<RuntimeController> runtime)
{
    isolateUserSettings();
    return std::make_unique<VantorelMainWindow>(windowBundle(std::move(runtime)), nullptr, nullptr, nullptr,
                                                VantorelMainWindow::TrayAvailability::Unavailable);
}

} // namespace benchsupport
