#include "settings/settings_controller.h"

#include "app/core/least_form.h"

SettingsController::SettingsController(QObject* parent)
    : QObject(parent)
{
}

void SettingsController::watchBoundControls()
{
    logNotAvailable("SettingsController::watchBoundControls");
}
