#include "diagnostics/crash_upload_controller.h"

#include "app/core/least_form.h"
#include "diagnostics/telemetry_controller.h"

CrashUploadController::CrashUploadController(QObject* parent)
    : QObject(parent)
{
}

void CrashUploadController::dispatchPendingCrashReports()
{
    if (telemetryController_ != nullptr)
        telemetryController_->dispatchPendingCrashReports();
    else
        emit dispatchPendingCrashReportsRequested();
}

void CrashUploadController::refreshProfileContext()
{
    if (telemetryController_ != nullptr)
        telemetryController_->refreshProfileContext();
}

void CrashUploadController::handleRetryWorkChanged(bool, const QDateTime&)
{
    logNotAvailable("Crash report retries");
}

void CrashUploadController::handleCrashReportStateChanged(int)
{
    logNotAvailable("Crash report notices");
}

void CrashUploadController::handleSupportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash)
{
    emit supportInfoChanged(lastHeartbeat, lastCrash);
}
