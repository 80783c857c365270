// The update hand-off in the window: the installer's four shutdown hooks (approve, ask the user,
// restore the interface, quit), the "cannot close yet" notice, the update dialog with the status
// bar's updates button, the developer mode and the queued device refresh.
//
// The prompt and the notice never run a nested event loop: the prompt is window-modal and its
// answer arrives through finished, after the hook that opened it has returned.

#include "ui/vantorel_main_window.h"

#include "app/core/application_quitting.h"
#include "app/core/logger.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "updates/client_update_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr Qt::WindowFlags kBoxFlags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;

} // namespace

void VantorelMainWindow::initializeInstallerUpdates()
{
    if (installerShutdownHooksInstalled || !updateController)
        return;
    installerShutdownHooksInstalled = true;
    connect(updateController.get(), &vantorel::updates::ClientUpdateController::installerShutdownRefused, this,
            [this] { showCannotCloseYet(); });
    vantorel::updates::InstallerShutdownHooks hooks;
    hooks.approve = [this] { return requestUpdateShutdown(); };
    hooks.quit = [] { QCoreApplication::quit(); };
    hooks.restoreUi = [this] { restoreUiAfterUpdateRefusal(); };
    hooks.askUser = [this](ShutdownAnswer done) { confirmCloseWithUnappliedEdits(std::move(done)); };
    updateController->setInstallerShutdownHooks(std::move(hooks));
}

VantorelMainWindow::ShutdownApproval VantorelMainWindow::requestUpdateShutdown()
{
    updateShutdownRefusalReason.clear();
    const auto refuse = [this](const QString& reason) {
        updateShutdownRefusalReason = reason;
        logInfo("Update shutdown postponed: {}", reason);
        return ShutdownApproval::Refused;
    };
    if (updateShutdownApproved)
        return refuse(tr("An update is already being started. Wait for the installer."));
    if (vantorel::utils::isApplicationQuitting())
        return refuse(tr("Vantorel is already closing. Restart it after it exits, then try again."));
    const ExitReadiness readiness = settleBeforeExit(updateLossesAccepted);
    if (readiness == ExitReadiness::LoadingProfile)
        return refuse(profileLoadingReason());
    if (readiness != ExitReadiness::Ready) {
        // Asked as a close asks; a go-on approves the next request. A failed preset save stays
        // owed until then: the next request tries it again.
        updateQuestion = readiness;
        return ShutdownApproval::NeedsConfirmation;
    }
    // Approving would let setup close the program and lose what was not written.
    if (!saveMainWindowGeometry())
        return refuse(tr("Vantorel could not save the window layout. Check that the settings folder can be "
                         "written, then try again."));

    updateShutdownApproved = true;
    if (updateShutdownNotice && updateShutdownNotice->isVisible())
        updateShutdownNotice->hide();
    QWidget* dialog = updateDialog;
    const bool dialogWasEnabled = dialog != nullptr && dialog->isEnabled();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == dialog || !top->isEnabled())
            continue;
        widgetsDisabledForUpdate.append(top);
        top->setEnabled(false);
    }
    // A child dialog follows its parent's enabled state; the update dialog must stay usable.
    if (dialogWasEnabled)
        dialog->setEnabled(true);
    return ShutdownApproval::Approved;
}

void VantorelMainWindow::confirmCloseWithUnappliedEdits(ShutdownAnswer done)
{
    if (updateDraftPrompt || exitPrompt) {
        done(ShutdownApproval::Refused);
        return;
    }
    const EditorWork work = unappliedEditorWork();
    ExitReadiness reason = std::exchange(updateQuestion, ExitReadiness::Ready);
    if (reason == ExitReadiness::Ready && !work.isEmpty())
        reason = ExitReadiness::UnappliedEdits;
    if (reason == ExitReadiness::Ready || (reason == ExitReadiness::UnappliedEdits && work.isEmpty())) {
        done(ShutdownApproval::Approved); // nothing left to ask about: the next request decides
        return;
    }
    QMessageBox* box = openExitQuestion(reason, QStringLiteral("updateDraftPrompt"));
    updateDraftPrompt = box;
    connect(box, &QMessageBox::finished, this,
            [this, box, reason, work, done = std::move(done)] {
                onUpdatePromptFinished(box, reason, work, done);
            });
}

void VantorelMainWindow::onUpdatePromptFinished(QMessageBox* box, ExitReadiness reason, const EditorWork& work,
                                                const ShutdownAnswer& done)
{
    // The restore hook closed the prompt: nobody waits for this answer any more.
    if (box != updateDraftPrompt.data())
        return;
    updateDraftPrompt.clear();
    const bool goOn = box->clickedButton() == box->button(QMessageBox::Discard);
    box->deleteLater();
    if (!goOn) {
        done(ShutdownApproval::Cancelled);
        return;
    }
    takeGoOn(reason, work, updateLossesAccepted);
    done(ShutdownApproval::Approved);
}

void VantorelMainWindow::restoreUiAfterUpdateRefusal()
{
    confirmedUnappliedChanges.reset();
    updateLossesAccepted = {};
    updateQuestion = ExitReadiness::Ready;
    if (updateDraftPrompt) {
        QMessageBox* box = updateDraftPrompt.data();
        updateDraftPrompt.clear();
        box->reject();
        box->deleteLater();
    }
    for (const QPointer<QWidget>& widget : std::as_const(widgetsDisabledForUpdate)) {
        if (widget)
            widget->setEnabled(true);
    }
    widgetsDisabledForUpdate.clear();
    updateShutdownApproved = false;
}

void VantorelMainWindow::showCannotCloseYet()
{
    if (!updateShutdownNotice) {
        auto* notice = new QMessageBox(QMessageBox::Information, tr("Vantorel cannot close yet"), QString(),
                                       QMessageBox::Ok, this, kBoxFlags);
        notice->setObjectName(QStringLiteral("updateShutdownNotice"));
        notice->setWindowModality(Qt::NonModal);
        updateShutdownNotice = notice;
    }
    const QString reason = std::exchange(updateShutdownRefusalReason, QString());
    updateShutdownNotice->setText(reason.isEmpty() ? tr("Vantorel did not get ready to close in time. Try again.")
                                                   : reason);
    if (!isVisible() || isMinimized())
        showNormal();
    updateShutdownNotice->show();
    updateShutdownNotice->raise();
}

VantorelMainWindow::EditorWork VantorelMainWindow::unappliedEditorWork() const
{
    EditorWork work{unappliedEditorChanges(), {}};
    if (const SettingsEditorWidget* editor = ui.settingsEditorWidget)
        work.refused = editor->refusedTexts();
    return work;
}

VantorelMainWindow::PendingEditsSnapshot VantorelMainWindow::unappliedEditorChanges() const
{
    const SettingsEditorWidget* editor = ui.settingsEditorWidget;
    if (editor == nullptr || editor->model() == nullptr || !editor->model()->hasAnyPendingEdits())
        return {};
    return editor->model()->pendingEditsSnapshot();
}

void VantorelMainWindow::showUpdateDialog()
{
    if (updateDialog == nullptr) {
        updateDialog = new vantorel::updates::ClientUpdateDialog(updateController.get(), this);
        connect(updateDialog, &vantorel::updates::ClientUpdateDialog::developerModeUnlockRequested, this,
                [this] { setDeveloperMode(1); });
        connect(updateDialog, &vantorel::updates::ClientUpdateDialog::automaticChecksRequested, this,
                [this](int preference) { setAutomaticUpdateChecks(preference); });
    }
    refreshUpdatesStatusButton();
    updateDialog->show();
    updateDialog->raise();
    updateDialog->activateWindow();
}

void VantorelMainWindow::refreshUpdatesStatusButton()
{
    if (!updateController)
        return;
    refreshSettingsWriteNotice();
    if (updatesStatusButton == nullptr)
        return;
    const vantorel::updates::UpdateStatusTexts status = vantorel::updates::updateStatusTexts(updateController->state());
    updatesStatusButton->setText(status.shortText);
    updatesStatusButton->setToolTip(
        tr("View versions, release notes, and update preferences. %1").arg(status.fullText));
}

void VantorelMainWindow::applyDeveloperMode(int mode)
{
    if (mode == developerMode)
        return;
    developerMode = mode;
    if (mode == 0 && runtimeController)
        runtimeController->sendPlaybackControl({vantorel::recording::PlaybackCommand::Stop, QString(), false});
    if (ui.developerPlaybackGroupBox != nullptr)
        ui.developerPlaybackGroupBox->setVisible(mode == 1);
}
