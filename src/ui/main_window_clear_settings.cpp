// What the window does when "Clear All Settings" has run: every window-level state that lives
// outside the profile is brought back in line with the cleared store.

#include "ui/vantorel_main_window.h"

#include "ui/settings_editor/settings_editor_widget.h"

#include <QLabel>
#include <QStatusBar>

namespace gate = vantorel::calibration::ui;

void VantorelMainWindow::onSettingsResetCompleted(bool resetOk, vantorel::calibration::CalibrationReset calibration,
                                                  SettingsController::ResetAdmission admission)
{
    if (admission != SettingsController::ResetAdmission::Admitted) {
        statusBar()->showMessage(tr("Cannot clear settings right now. Your settings were kept."));
        return;
    }
    if (SettingsEditorWidget* editor = ui.settingsEditorWidget)
        editor->setActiveProfile(settingsController ? settingsController->activeProfileName() : QString());
    // The consents were withdrawn when the reset began; a failed reset must write the "off" values
    // again, a successful one left no key that could read as on.
    if (diagnosticsConsentController)
        diagnosticsConsentController->setPersistAllPending(!resetOk);
    if (!resetOk) {
        scheduleTelemetrySnapshotRefresh();
        return;
    }

    if (telemetryController)
        telemetryController->clearSession();
    restoreAdvancedViewToggles();
    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
        if (definition.plot == nullptr)
            continue;
        restoreOverlayColors(definition);
        restoreOverlayYAxisRange(definition);
    }
    layoutOverlayWindows();
    applyStoredAutomaticUpdateChecks();
    // Leaving developer mode stops playback and hides its panel.
    applyDeveloperMode(0);
    if (autoProfileController)
        autoProfileController->reloadAfterClearAll();
    withdrawAssignmentNotice(std::nullopt);
    if (SettingsEditorWidget* editor = ui.settingsEditorWidget)
        editor->updateUsedByLabel();
    syncAutoProfileModeButtons();
    clearPanelLayoutSaveNotice();

    // The cleared store holds none of the failed keys any more, except calibrations it kept.
    const QSet<QString> taken = std::exchange(unsavedSettingKeys, {});
    if (calibration == vantorel::calibration::CalibrationReset::Keep) {
        for (const QString& key : taken) {
            if (key.startsWith(QLatin1String("DeviceCalibrations/")))
                unsavedSettingKeys.insert(key);
        }
    }
    if (settingsSaveFailureLabel != nullptr)
        settingsSaveFailureLabel->hide();
    refreshSettingsWriteNotice();
    installationReportingController->setReportingScope(installationReportContext());

    if (calibration != vantorel::calibration::CalibrationReset::Delete)
        return;
    // The wheel's calibration is gone: the force stays held until the wheel is set up again.
    if (calibrationGate.state().output != gate::OutputState::Suspended)
        acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::OutputChange));
    if (resolvedDeviceId && !currentDeviceId())
        clearSelectedDeviceCalibration();
    else
        adoptStoredCalibration(std::nullopt, vantorel::calibration::CalibrationGroups::all(), false);
}
