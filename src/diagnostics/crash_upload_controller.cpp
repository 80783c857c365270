#include "diagnostics/crash_upload_controller.h"

CrashUploadController::CrashUploadController(QObject* parent)
    : QObject(parent)
{
}
