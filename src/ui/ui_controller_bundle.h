#pragma once

// The UI-side controllers that start-up builds and hands to the main window in one move. A slot
// may be empty; the main window requires the runtime, update and installation-report slots.
// Destroying a bundle that still holds controllers deletes them in reverse slot order
// (installation report first, telemetry last).

#include "diagnostics/crash_upload_controller.h"
#include "diagnostics/installation_reporting_controller.h"
#include "diagnostics/telemetry_controller.h"
#include "runtime/engine/runtime_controller.h"
#include "updates/client_update_controller.h"

#include <memory>

struct UiControllerBundle
{
    std::unique_ptr<TelemetryController> telemetry;
    std::unique_ptr<RuntimeController> runtime;
    std::unique_ptr<CrashUploadController> crashUpload;
    std::unique_ptr<vantorel::updates::ClientUpdateController> update;
    std::unique_ptr<vantorel::installations::InstallationReportingController> installationReport;
};
