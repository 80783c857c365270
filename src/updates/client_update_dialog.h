#pragma once

// The window that shows the installed and offered versions, the release notes and the update
// preferences. GUI thread only.
//
// Least form: versions, release notes and the update actions come with the update subsystem.
// The dialog says so, and offers only the automatic-checks box, whose changes it asks for through
// automaticChecksRequested.

#include "updates/client_update_controller.h"

#include <QDialog>

class QCheckBox;

namespace vantorel::updates {

struct UpdateStatusTexts
{
    QString shortText; // what the status bar's updates button shows
    QString fullText;
};

// The update state in a few words, for the dialog and the status bar's updates button.
UpdateStatusTexts updateStatusTexts(const ClientUpdateController::State& state);

class ClientUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    ClientUpdateDialog(ClientUpdateController* controller, QWidget* parent);

    // Checks the box exactly when preference is 1, without a request.
    void setAutomaticChecksPreference(int preference);

signals:
    void automaticChecksRequested(int preference);
    void developerModeUnlockRequested();

private:
    QCheckBox* automaticChecksBox_ = nullptr;
};

} // namespace vantorel::updates
