// Owed preset saves: an automatic save into a custom preset that met another writer's lock or a
// folder that could not be written is kept with the edit's own values and tried again until it
// is written or let go. It writes only what the user edited into the file as the edit found it:
// a file changed meanwhile is refused by the library, and the edit is then reported as lost.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "presets/preset_validation.h"

#include <QDir>
#include <QStatusBar>

#include <algorithm>

using vantorel::presets::MutationResult;

namespace {

// The same file, whatever its digest.
bool sameFile(const vantorel::presets::PresetEntry& a, const vantorel::presets::PresetEntry& b)
{
    return a.kind == b.kind && a.origin == b.origin && a.identity == b.identity && a.relativePath == b.relativePath;
}

} // namespace

void VantorelMainWindow::owePresetSave(OwedPresetSave save)
{
    // A later edit of the same panel into the same file holds the earlier one's values too.
    const auto same = std::find_if(owedPresetSaves.begin(), owedPresetSaves.end(), [&](const OwedPresetSave& owed) {
        return owed.panel == save.panel && sameFile(owed.entry, save.entry);
    });
    if (same != owedPresetSaves.end())
        *same = std::move(save);
    else
        owedPresetSaves.push_back(std::move(save));
    if (!owedPresetRetryTimer.isActive())
        owedPresetRetryTimer.start();
}

void VantorelMainWindow::noteOwnPresetWrite(PresetPanel panel, const PresetEntry& before, const PresetEntry& after)
{
    std::erase_if(owedPresetSaves, [&](const OwedPresetSave& owed) {
        return owed.panel == panel && sameFile(owed.entry, before);
    });
    for (OwedPresetSave& owed : owedPresetSaves) {
        if (sameFile(owed.entry, before) && owed.entry.sha256 == before.sha256)
            owed.entry = after;
    }
    if (owedPresetSaves.empty())
        owedPresetRetryTimer.stop();
}

void VantorelMainWindow::dropOwedPresetSaves(const PresetEntry& file)
{
    std::erase_if(owedPresetSaves, [&](const OwedPresetSave& owed) { return sameFile(owed.entry, file); });
    if (owedPresetSaves.empty())
        owedPresetRetryTimer.stop();
}

bool VantorelMainWindow::owedPresetSaveShown(const OwedPresetSave& save)
{
    if (!settingsController || settingsController->activeProfileName() != save.profile)
        return false;
    if (save.panel == PresetPanel::Eq) {
        const std::optional<QJsonObject> live = eqPresetDocument();
        return currentEqPreset && samePresetIdentity(*currentEqPreset, save.entry) && live && *live == save.values;
    }
    const VehiclePanelState& state = vehiclePanel(save.panel);
    return state.selectedEntry && samePresetIdentity(*state.selectedEntry, save.entry)
           && presetPanelValues(save.panel) == save.values;
}

MutationResult VantorelMainWindow::writeOwedPresetSave(const OwedPresetSave& save)
{
    ensurePresetLibrary();
    const bool previous = std::exchange(presetAutoSaveInProgress, true);
    const MutationResult result =
        save.panel == PresetPanel::Eq
            ? presetLibrary->saveVehiclePreset(save.entry, save.values)
            : presetLibrary->saveVehicleSection(save.entry, save.panel == PresetPanel::UnderOver, save.values);
    presetAutoSaveInProgress = previous;
    return result;
}

bool VantorelMainWindow::retryOwedPresetSaves(bool now)
{
    if (owedPresetSaves.empty())
        return true;
    // Not in the middle of the window's own preset work, nor once the update is being installed.
    if (!settingsController || updateShutdownApproved || vehiclePresetWorkInProgress())
        return false;
    for (std::size_t i = 0; i < owedPresetSaves.size();) {
        const OwedPresetSave save = owedPresetSaves[i];
        const bool shown = owedPresetSaveShown(save);
        const std::optional<PresetEntry>& onPanel =
            save.panel == PresetPanel::Eq ? currentEqPreset : vehiclePanel(save.panel).selectedEntry;
        const bool here = onPanel && samePresetIdentity(*onPanel, save.entry)
                          && settingsController->activeProfileName() == save.profile;
        // The panel is still on the file with other values, or under the hand: its own next save
        // carries this edit along. Now (a way out, another profile) it goes as it is.
        if (!now && here && (!shown || (save.panel != PresetPanel::Eq && isVehiclePanelHeld(save.panel)))) {
            ++i;
            continue;
        }
        const MutationResult result = writeOwedPresetSave(save);
        if (!result.entry && result.issue.mayPassLater()) {
            owedPresetSaves[i].failure = result.issue;
            ++i;
            continue;
        }
        owedPresetSaves.erase(owedPresetSaves.begin() + static_cast<std::ptrdiff_t>(i));
        if (!result.entry) {
            // The file is gone or was changed on disk: the edit cannot go into it any more.
            reportPresetSaveFailure(result.issue, save.panel == PresetPanel::Eq ? PresetFailureReport::LogOnly
                                                                                 : PresetFailureReport::Show);
            continue;
        }
        noteOwnPresetWrite(save.panel, save.entry, *result.entry);
        logInfo("Preset changes written to '{}' after an earlier save had failed", result.entry->relativePath);
        statusBar()->showMessage(tr("Your changes to %1 are saved now.").arg(result.entry->displayName),
                                 kTransientStatusMs);
        if (presetLibraryWarningBox && presetLibraryWarningBox->text() == save.failure.message)
            presetLibraryWarningBox->hide(); // it told of this very failure
        if (!shown) {
            followOwedPresetFile(save, *result.entry);
        } else if (save.panel == PresetPanel::Eq) {
            adoptSavedEqPreset(save.entry, *result.entry, save.values);
        } else {
            updateCompanionPanelAfterSave(save.panel, save.entry, *result.entry);
            completeVehiclePresetMutation(save.panel, result, PresetFailureReport::LogOnly);
        }
    }
    if (owedPresetSaves.empty())
        owedPresetRetryTimer.stop();
    return owedPresetSaves.empty();
}

void VantorelMainWindow::followOwedPresetFile(const OwedPresetSave& save, const PresetEntry& saved)
{
    const PresetEntry& before = save.entry;
    QList<PresetEntry>& listed = save.panel == PresetPanel::Eq ? eqPresetEntries : vehiclePresetEntries;
    for (PresetEntry& entry : listed) {
        if (sameFile(entry, before))
            entry = saved;
    }
    if (save.panel == PresetPanel::Eq) {
        if (pendingEqPresetAutoSave && samePresetIdentity(pendingEqPresetAutoSave->entry, before))
            pendingEqPresetAutoSave->entry = saved;
        if (eqPresetStateCache && eqPresetStateCache->identity == before.identity)
            eqPresetStateCache.reset();
        if (!currentEqPreset || !samePresetIdentity(*currentEqPreset, before))
            return;
        // The panel is on the file in another profile, or with another EQ: it names the file
        // only while its EQ is the file's.
        if (const std::optional<PresetEntry> same = eqPresetMatchingLiveEq(saved)) {
            setCurrentEqPreset(same);
        } else {
            selectEqPresetRow(0);
            noteSetAsidePreset(saved, PresetPanel::Eq, SetAsideCause::Restore);
        }
        return;
    }
    std::array<std::optional<PresetEntry>, 2> unaffected;
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        VehiclePanelState& state = vehiclePanel(panel);
        const std::size_t index = panel == PresetPanel::Slew ? 0 : 1;
        if (!state.selectedEntry || !samePresetIdentity(*state.selectedEntry, before)) {
            unaffected[index] = state.selectedEntry;
            continue;
        }
        state.selectedEntry = saved;
        if (state.pendingSave && samePresetIdentity(state.pendingSave->entry, before))
            state.pendingSave->entry = saved;
    }
    // Each panel on the file checks it anew: the section the save wrote may not be the values the
    // panel shows in this profile.
    setAsideUnshownVehiclePresets(unaffected, SetAsideCause::Restore);
}

QString VantorelMainWindow::owedPresetSaveCauses() const
{
    QStringList causes;
    for (const OwedPresetSave& owed : owedPresetSaves) {
        // The library's message names the file, the folder or the lock file the save met.
        const QString& message = owed.failure.message;
        const QString subject = QDir::toNativeSeparators(owed.failure.subject);
        const QString text = message.section(QLatin1Char('\n'), 0, 0);
        const QString cause = text.contains(subject) ? text : text + QLatin1Char(' ') + subject;
        if (!causes.contains(cause))
            causes.append(cause);
    }
    return causes.join(QLatin1Char('\n'));
}
