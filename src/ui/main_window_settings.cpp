// The window's settings set-up: the one settings store and its broker, the settings controller
// with the bound controls, the diagnostics consent, and the developer playback panel.
//
// Least form: there is no settings store yet, so settingsBroker and settingsController stay
// null and nothing is bound, restored or saved; the log says so. Until developer mode exists the
// recording playback panel is shown on the Debug page and its requests go straight to the
// game-input worker. The profile work completes this file.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"
#include "ui/playback/recording_playback_panel.h"

#include <QGroupBox>
#include <QPushButton>

void VantorelMainWindow::initSettings()
{
    logNotAvailable("The settings store");

    if (RecordingPlaybackPanel* panel = ui.recordingPlaybackPanel) {
        connect(panel, &RecordingPlaybackPanel::playbackRequested, runtimeController.get(),
                &RuntimeController::sendPlaybackControl);
        // No developer mode to leave yet: the button would claim to save a setting that does not exist.
        if (auto* off = panel->findChild<QPushButton*>(QStringLiteral("disableDeveloperModeButton")))
            off->hide();
    }
    if (ui.developerPlaybackGroupBox != nullptr)
        ui.developerPlaybackGroupBox->setVisible(true);

    initDiagnosticsConsent();
}
