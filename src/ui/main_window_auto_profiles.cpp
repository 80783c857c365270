// The automatic profile controls: the controller that follows the car, its four mode buttons, the
// profile text of the status bar and the Assign menu that ties the active profile to the reported
// car model or to the model at the reported circuit.

#include "ui/vantorel_main_window.h"

#include "settings/auto_profile_identity.h"
#include "settings/store/settings_broker.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QAction>
#include <QButtonGroup>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

namespace {

using Identity = AutoProfileController::CarIdentity;

// "&" would mark a shortcut in a menu text.
QString menuText(QByteArrayView bytes, std::optional<qint64> capacity)
{
    // "A & B" becomes "A && B", which the menu draws with a single ampersand.
    return decodeTelemetryText(bytes, capacity).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

void VantorelMainWindow::initAutoProfileControls()
{
    if (settingsBroker == nullptr || !settingsController)
        return;
    // Replacing the pointer destroys an earlier controller together with its connections.
    autoProfileController = std::make_unique<AutoProfileController>(settingsBroker, settingsController.get(),
                                                                     ui.settingsEditorWidget, nullptr);
    AutoProfileController* controller = autoProfileController.get();
    connect(controller, &AutoProfileController::statusChanged, this, &VantorelMainWindow::onAutoProfileStatus);
    connect(controller, &AutoProfileController::settingsWriteResult, this,
            [this](const QStringList& keys, SettingsTreeModel::CommitResult result,
                   SettingsController::WriteFailureNotice notice) {
                onSettingsWriteResult(keys, static_cast<int>(result), static_cast<int>(notice));
            });
    // Loaded after the connections above, so a signal emitted while loading reaches the window.
    // The status handler copes with a menu that does not exist yet.
    controller->loadMode();

    // Deleting a group leaves its radio buttons alive, as it does not own them.
    delete autoProfileModeGroup;
    autoProfileModeGroup = new QButtonGroup(this);
    // The ids are the numeric values of the controller's modes: syncAutoProfileModeButtons() casts
    // a mode to find its button and onAutoProfileModeChosen() casts back. A further mode needs a
    // row here and a wider range check there.
    const std::pair<QRadioButton*, int> buttons[] = {
        {ui.autoProfileManualRadioButton, 0},
        {ui.autoProfileSavedOnlyRadioButton, 1},
        {ui.autoProfileSavedAndNewRadioButton, 2},
        {ui.autoProfileSavedAndNewForCircuitsRadioButton, 3},
    };
    for (const auto& [button, id] : buttons) {
        if (button != nullptr)
            autoProfileModeGroup->addButton(button, id);
    }
    syncAutoProfileModeButtons();
    // idClicked reports user clicks and not setChecked(), so a sync does not come back as a mode
    // choice.
    connect(autoProfileModeGroup, &QButtonGroup::idClicked, this, &VantorelMainWindow::onAutoProfileModeChosen);

    if (QPushButton* assign = ui.useProfileForCarButton) {
        delete assign->menu();
        auto* menu = new QMenu(assign);
        menu->setToolTipsVisible(true);
        assign->setMenu(menu);
        // Forgetting the last build forces the new, empty menu to be filled; with equal values
        // refreshAssignMenu() would otherwise leave it empty.
        assignMenuBuilt.reset();
        connect(menu, &QMenu::aboutToShow, this, &VantorelMainWindow::refreshAssignMenu);
    }
    // Pausing or resuming saving changes the wording in the status bar, not the controller's
    // status, so the current status is shown again.
    connect(settingsController.get(), &SettingsController::profileSavingChanged, this, [this] {
        if (autoProfileController)
            onAutoProfileStatus(autoProfileController->status());
    });
    initProfileEditorActions();
    onAutoProfileStatus(controller->status());
}

void VantorelMainWindow::onAutoProfileStatus(const AutoProfileController::Status& status)
{
    if (statusBarPresenter) {
        const bool paused = settingsController && settingsController->isProfileSavingPaused();
        const QString format = paused ? tr("Profile (unsaved): %1") : tr("Profile: %1");
        statusBarPresenter->setProfileText(format.arg(status.profile),
                                           AutoProfileController::statusDetailText(status));
    }
    refreshAssignMenu();
}

void VantorelMainWindow::onAutoProfileModeChosen(int id)
{
    if (!autoProfileController)
        return;
    // Ids 0 to 3 are cast directly; another one, such as 7, falls back to SavedAndNew.
    const auto mode = id >= 0 && id <= 3 ? static_cast<AutoProfileController::Mode>(id)
                                         : AutoProfileController::Mode::SavedAndNew;
    // The clicked button is already checked when the controller refuses, so the sync moves the
    // mark back to the mode in force.
    if (mode != autoProfileController->mode() && !autoProfileController->setMode(mode))
        syncAutoProfileModeButtons();
}

void VantorelMainWindow::syncAutoProfileModeButtons()
{
    if (autoProfileModeGroup == nullptr || !autoProfileController)
        return;
    QAbstractButton* button = autoProfileModeGroup->button(static_cast<int>(autoProfileController->mode()));
    if (button == nullptr)
        return;
    // Blocks the button's own signals, so listeners to its toggling do not see the sync.
    const QSignalBlocker blocker(button);
    button->setChecked(true);
}

// Runs on each status, before the menu opens and after an assignment attempt. The entries are
// rebuilt only if the profile, the model or the circuit identity differs from the last build, so
// repeated statuses do not disturb an open menu. The button's state and tooltip are set on every
// call.
void VantorelMainWindow::refreshAssignMenu()
{
    QPushButton* assign = ui.useProfileForCarButton;
    QMenu* menu = assign != nullptr ? assign->menu() : nullptr;
    if (menu == nullptr)
        return;
    AssignMenuBuild wanted;
    if (settingsController && autoProfileController) {
        wanted.profile = settingsController->activeProfileName();
        wanted.model = autoProfileController->currentCarIdentity(false);
        wanted.circuit = autoProfileController->currentCarIdentity(true);
    }
    // The model alone decides; without a circuit identity the button still works and only the
    // second entry is disabled.
    assign->setEnabled(wanted.model.has_value());

    const bool same = assignMenuBuilt && assignMenuBuilt->profile == wanted.profile
        && assignMenuBuilt->model == wanted.model && assignMenuBuilt->circuit == wanted.circuit;
    if (!same) {
        // An open menu is closed so that an entry cannot change its meaning under the pointer.
        if (menu->isVisible())
            menu->close();
        assignMenuBuilt = wanted;
        const QList<QAction*> old = menu->actions();
        for (QAction* action : old) {
            menu->removeAction(action);
            // Deferred because this can run inside the action's own triggered signal, through
            // assignActiveProfile(); deleting it at once would destroy the sender during its
            // emission.
            action->deleteLater();
        }
        const QString model = wanted.model ? menuText(wanted.model->model, std::nullopt) : QString();
        const QString circuit =
            wanted.circuit ? menuText(wanted.circuit->circuit, kCircuitTextCapacity) : QString();
        const auto add = [this, menu, &wanted](bool withCircuit, const std::optional<Identity>& identity,
                                               const QString& text) {
            QAction* action = menu->addAction(text);
            action->setEnabled(identity.has_value());
            if (!identity)
                return;
            action->setToolTip(AutoProfileController::assignmentConfirmationText(wanted.profile, *identity));
            // Identity and profile are copied into the handler, so a click requests what the entry
            // showed, even if the car or the active profile has changed since.
            connect(action, &QAction::triggered, this,
                    [this, withCircuit, identity = *identity, profile = wanted.profile] {
                        assignActiveProfile(withCircuit, identity, profile);
                    });
        };
        add(false, wanted.model, wanted.model ? tr("Assign to %1").arg(model) : tr("Assign to model"));
        // The two-argument arg() fills both places in one pass, so a model name containing "%2" is
        // not replaced by the circuit.
        add(true, wanted.circuit,
            wanted.circuit ? tr("Assign to %1 at %2").arg(model, circuit) : tr("Assign to model at circuit"));
    }

    // Outside the rebuild because the telemetry state can change while both identities stay empty.
    if (autoProfileController
        && autoProfileController->status().telemetryState == AutoProfileController::TelemetryState::NoModel)
        assign->setToolTip(tr("LMU did not report the car model, so no assignment is available."));
    else if (wanted.model)
        assign->setToolTip(tr("Assign the active profile to the reported car model or circuit."));
    else
        assign->setToolTip(tr("Start a session to assign the active profile to the reported car model or circuit."));
}

void VantorelMainWindow::assignActiveProfile(bool withCircuit, const AutoProfileController::CarIdentity& identity,
                                             const QString& profile)
{
    if (!autoProfileController)
        return;
    using Result = AutoProfileController::AssignResult;
    using Readiness = SettingsController::ProfileChangeReadiness;
    // Identity and profile come from the clicked entry, not from the current state, which lets the
    // controller answer ChoiceChanged when they no longer match.
    switch (autoProfileController->assignProfile(withCircuit, identity, profile)) {
    case Result::Assigned:
        if (SettingsEditorWidget* editor = ui.settingsEditorWidget)
            editor->updateUsedByLabel();
        // The message has no timeout and stays until replaced or cleared. Its group and text are
        // remembered so that withdrawAssignmentNotice() can find it again.
        assignmentNotice = AssignmentNotice{assignmentGroup(identity),
                                            AutoProfileController::assignmentDoneText(profile, identity)};
        statusBar()->showMessage(assignmentNotice->text);
        break;
    case Result::ChoiceChanged:
        statusBar()->showMessage(tr("The assignment changed. Reopen Assign to see the current choices."));
        break;
    case Result::NotReady:
        switch (autoProfileController->lastAssignReadiness()) {
        // Proceed shares the busy text: the assignment was still refused, and the readiness gives
        // no more specific reason.
        case Readiness::Proceed:
        case Readiness::Wait:
            statusBar()->showMessage(tr("Vantorel is busy; nothing was recorded. Try again in a moment."));
            break;
        case Readiness::Closing:
            statusBar()->showMessage(tr("An update is starting; nothing was recorded."));
            break;
        case Readiness::EqWriteDropped:
            statusBar()->showMessage(tr("Apply or Revert the Profile Editor changes before assigning a profile."));
            break;
        case Readiness::EqWriteUnflushed:
            statusBar()->showMessage(tr("The pending EQ edit could not be saved; nothing was recorded."));
            break;
        }
        break;
    default: // a write failure arrives with the write report
        break;
    }
    // Whatever the result, the entries are brought up to date for the next attempt.
    refreshAssignMenu();
}

void VantorelMainWindow::withdrawAssignmentNotice(const std::optional<QStringList>& removedGroups)
{
    // No list withdraws whichever notice is pending; a list does so only if it contains the
    // notice's group, so an empty list changes nothing.
    if (!assignmentNotice || (removedGroups && !removedGroups->contains(assignmentNotice->group)))
        return;
    // Another message may have taken the line since; that one stays.
    if (statusBar()->currentMessage() == assignmentNotice->text)
        statusBar()->clearMessage();
    // Dropped even when another message holds the line, so a later call cannot act on this notice
    // again.
    assignmentNotice.reset();
}
