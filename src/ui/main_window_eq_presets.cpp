// The EQ preset panel: the automatic save of EQ edits into the preset the panel is on.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"
#include "presets/preset_validation.h"

bool VantorelMainWindow::EqPresetSaveRequest::operator==(const EqPresetSaveRequest& other) const
{
    return revision == other.revision && profile == other.profile
           && vantorel::presets::samePresetIdentity(entry, other.entry);
}

bool VantorelMainWindow::isPresetSaveRequestCurrent(const EqPresetSaveRequest& request) const
{
    return settingsController && !settingsController->isProfileSavingPaused()
           && settingsController->activeProfileName() == request.profile && currentEqPreset
           && vantorel::presets::samePresetIdentity(*currentEqPreset, request.entry) && request.revision == eqRevision
           && request.revision == eqSavedRevision;
}

void VantorelMainWindow::autoSaveEqPreset(const EqPresetSaveRequest&)
{
    logNotAvailable("VantorelMainWindow::autoSaveEqPreset");
}
