// The profile box on the FFB page and the Profile Editor's profile actions: the list (with the
// preferred profile made when it is missing), switching by hand, and the editor's selection, add
// and delete requests with their refusals. Profile names are compared ignoring case, as the
// store's own operations compare them; the INI keys underneath are case-sensitive, so a name is
// always looked up among the stored names, never read by key.

#include "ui/vantorel_main_window.h"

#include "settings/profile_names.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QSignalBlocker>
#include <QStatusBar>

#include <algorithm>

namespace {

// Keeps the FFB page's profile box and the Profile Editor's list in step with the names in the
// settings broker, and turns the editor's requests into calls on the settings controller.
// initProfileEditorActions connects the editor's signals to the onEditor handlers. Switching,
// selecting and deleting first resolve the requested key through storedProfileName, while adding
// leaves the checks to the controller. When a name is no longer stored or the set of profiles
// changes, refreshProfileList rebuilds both lists. A switch or a delete also informs the automatic
// profile controller, if there is one.
bool containsIgnoringCase(const QStringList& names, const QString& name)
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&name](const QString& other) { return other.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

// Trims the request and returns the first stored name that equals it ignoring case, in the store's
// spelling: " gt3 " finds a stored "GT3" and returns "GT3". An empty result means no match or no
// broker, so callers test for it before using the name.
QString VantorelMainWindow::storedProfileName(const QString& name) const
{
    if (settingsBroker == nullptr)
        return {};
    const QString wanted = name.trimmed();
    const QStringList names = settingsBroker->profileNames();
    const auto found = std::find_if(names.cbegin(), names.cend(), [&wanted](const QString& stored) {
        return stored.compare(wanted, Qt::CaseInsensitive) == 0;
    });
    return found == names.cend() ? QString() : *found;
}

// More than a repaint: it may create the preferred profile in the store before filling the box and
// the editor from one list. Without a controller or a broker the list holds at most one name, the
// active or else the preferred one, and the box is disabled.
void VantorelMainWindow::refreshProfileList()
{
    SearchableComboBox* box = ui.currentProfileComboBox;
    if (box == nullptr)
        return;
    const bool available = settingsController != nullptr && settingsBroker != nullptr;
    QStringList names = available ? sanitizedProfileNames(settingsBroker->profileNames()) : QStringList();
    const QString active = settingsController ? settingsController->activeProfileName().trimmed() : QString();
    const QString preferred = preferredProfileName.trimmed();

    if (available && !preferred.isEmpty() && !containsIgnoringCase(names, preferred)) {
        bool attempted = false;
        bool created = false;
        if (settingsBroker->hasFactoryCapture()) {
            attempted = true;
            created = settingsController->resetProfileToFactory(preferred);
        }
        // Without a factory capture, or when the reset failed, the active profile is copied, or
        // the first listed one when none is active. A source spelled exactly like the preferred
        // name is skipped, since a copy onto itself could not create it.
        if (!created) {
            const QString source = !active.isEmpty() ? active : names.value(0);
            if (!source.isEmpty() && source != preferred) {
                attempted = true;
                created = settingsController->copyProfile(source, preferred);
            }
        }
        // Reported only when something was tried, under the preferred profile's group: 0 for
        // created, 2 for failed.
        if (attempted)
            onSettingsWriteResult({settingsBroker->profileGroup(preferred)}, created ? 0 : 2, 0);
        // The store is read again, so this step lists the name only if the store now has it.
        if (sanitizedProfileNames(settingsBroker->profileNames()).contains(preferred))
            names.append(preferred);
    }
    // The active profile is listed even if the store does not name it, so that the row search
    // below can find it.
    if (!active.isEmpty() && !names.contains(active))
        names.append(active);
    if (names.isEmpty() && !preferred.isEmpty())
        names.append(preferred);

    // This drops exact repeats only; names that differ in case both stay.
    names.removeDuplicates();
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const auto first = std::find_if(names.begin(), names.end(), [&preferred](const QString& name) {
        return name.compare(preferred, Qt::CaseInsensitive) == 0;
    });
    // Moves the preferred profile to the front and keeps the rest in order: A, B, Main, Z with
    // Main preferred becomes Main, A, B, Z.
    if (first != names.end())
        std::rotate(names.begin(), first, first + 1);

    // Marks the refill as the program's own. The blocker below silences only the box, so the flag
    // also spans the editor's setProfileList.
    profileListUpdating = true;
    {
        const QSignalBlocker blocker(box);
        box->clear();
        for (const QString& name : names)
            box->addItem(name, name);
        const QString selection = active.isEmpty() ? preferred : active;
        if (!selection.isEmpty()) {
            int row = -1;
            for (int i = 0; i < box->count(); ++i) {
                if (box->itemData(i).toString() == selection) {
                    row = i;
                    break;
                }
            }
            // If no row matches the selection exactly, the first row is chosen, or -1 for an empty
            // box.
            box->setCurrentIndex(row >= 0 ? row : (box->count() > 0 ? 0 : -1));
        }
        box->setEnabled(available && box->count() > 0);
        if (ui.settingsEditorWidget != nullptr)
            ui.settingsEditorWidget->setProfileList(names, selection, available);
    }
    profileListUpdating = false;
}

// Returns the name the controller reports, which need not be the one requested: the active profile
// if the request is not stored, or an empty string without a controller or broker. Callers must
// compare the result to learn whether the switch happened.
QString VantorelMainWindow::switchProfileByHand(const QString& requested, bool fromEditor)
{
    if (!settingsController || settingsBroker == nullptr)
        return {};
    const QString stored = storedProfileName(requested);
    if (stored.isEmpty()) {
        refreshProfileList();
        return settingsController->activeProfileName();
    }
    const QString result =
        settingsController->activateProfileForTelemetry(stored, ui.settingsEditorWidget, QString(), fromEditor);
    // Only a completed switch places the manual hold. Otherwise the refresh puts the box back on
    // the active profile, away from the row just picked.
    if (result == stored) {
        if (autoProfileController)
            autoProfileController->holdForManualPick(true);
    } else {
        refreshProfileList();
    }
    return result;
}

void VantorelMainWindow::onEditorMakeCurrent(const QString& key)
{
    const QString result = switchProfileByHand(key, true);
    if (result != key) {
        statusBar()->showMessage(tr("Cannot switch to %1 right now. Try again.").arg(key), kTransientStatusMs);
        return;
    }
    SettingsEditorWidget* editor = ui.settingsEditorWidget;
    if (editor != nullptr && editor->shownProfile() != result)
        editor->showProfile(result);
    // Read after the switch, because switchProfileByHand is what places the hold this message
    // tells of.
    if (autoProfileController
        && autoProfileController->status().reason == AutoProfileController::Reason::PickedByHand) {
        statusBar()->showMessage(tr("Switched to %1. Profile from telemetry keeps this choice until the game, car "
                                    "model or circuit changes, or Vantorel restarts.")
                                     .arg(result),
                                 5000);
    }
}

// Only changes which profile the editor shows; the active profile stays as it is.
void VantorelMainWindow::onEditorProfileSelected(const QString& key)
{
    const QString stored = storedProfileName(key);
    if (stored.isEmpty()) {
        refreshProfileList();
        return;
    }
    if (ui.settingsEditorWidget != nullptr)
        ui.settingsEditorWidget->showProfile(stored);
}

void VantorelMainWindow::onEditorAddProfile(const QString& name, const QString& expectedSource)
{
    if (!settingsController)
        return;
    const QStringList reserved = autoProfileController ? autoProfileController->reservedProfileNames() : QStringList();
    // The name goes to the controller as typed, and the trimmed form serves only the messages.
    // Code 0 means added, 1 to 5 are refusals worded below.
    const std::uint8_t code = settingsController->addProfileFromCopy(name, expectedSource, reserved);
    const QString shown = name.trimmed();
    QString text;
    switch (code) {
    case 0:
        refreshProfileList();
        return;
    case 1:
        text = tr("Reopen Add from the profile you want to copy.");
        break;
    case 2:
        text = tr("That profile name is invalid. Enter a name without slashes or percent signs.");
        break;
    case 3:
        text = tr("A profile named %1 already exists. Choose a different name.").arg(shown);
        break;
    case 4:
        text = tr("Automatic profile creation has reserved %1. Choose a different name.").arg(shown);
        break;
    case 5:
        text = settingsController->isProfileSavingPaused()
            ? tr("Profile saving is paused after a storage failure. Try again when saving resumes.")
            : tr("Cannot add a profile right now. Try again when editing resumes.");
        break;
    default:
        return; // a write failure, reported by its write result
    }
    // Shown without a timeout, so the refusal stays until another message replaces it or it is
    // cleared.
    statusBar()->showMessage(text);
}

void VantorelMainWindow::onEditorDeleteProfile(const QString& key)
{
    if (!settingsController || settingsBroker == nullptr)
        return;
    const QString found = storedProfileName(key);
    bool active = false;
    QStringList assignments;
    std::optional<AutoProfileController::CarIdentity> current;
    // Gathered before the delete, while the profile and its assignments can still be looked up.
    // The assignment in use is asked for only when the profile is not active, as only that branch
    // needs it.
    if (!found.isEmpty()) {
        active = found == settingsController->activeProfileName();
        if (autoProfileController) {
            assignments = autoProfileController->assignmentsForProfile(found);
            if (!active)
                current = autoProfileController->activeAssignmentUsing(found);
        }
    }
    // A key with no stored match is passed on as given, with no assignments, and the controller's
    // code decides what the user is told.
    const std::uint8_t code = settingsController->deleteProfile(found.isEmpty() ? key : found, assignments);
    switch (code) {
    case 0: {
        if (autoProfileController) {
            if (active)
                autoProfileController->holdForManualPick(false);
            else
                autoProfileController->forgetAssignment(current);
        }
        withdrawAssignmentNotice(assignments);
        // Unsaved keys under the deleted profile or its assignments have nothing left to be saved
        // to, so they leave the set and the write notice is refreshed.
        QStringList gone = assignments;
        gone.append(settingsBroker->profileGroup(found));
        bool removed = false;
        for (auto it = unsavedSettingKeys.begin(); it != unsavedSettingKeys.end();) {
            const bool under = std::any_of(gone.cbegin(), gone.cend(), [&it](const QString& prefix) {
                // The slash keeps neighbours apart: prefix "a/GT" takes "a/GT/gain" but leaves
                // "a/GT3/gain".
                return *it == prefix || it->startsWith(prefix + QLatin1Char('/'));
            });
            if (under) {
                it = unsavedSettingKeys.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        if (removed)
            refreshSettingsWriteNotice();
        refreshProfileList();
        return;
    }
    case 1:
        statusBar()->showMessage(tr("Reopen Delete for the profile you want to remove."));
        return;
    case 2:
        statusBar()->showMessage(active || !settingsController->isProfileSavingPaused()
                                     ? tr("Cannot delete that profile right now. Try again when editing resumes.")
                                     : tr("Profile saving is paused after a storage failure. Try again when saving "
                                          "resumes."));
        return;
    default:
        return; // a write failure, reported by its write result
    }
}

// Counts both stored and reserved names as taken, the two kinds of clash that onEditorAddProfile
// reports as codes 3 and 4. For "GT3" the base is "GT3 copy" in the untranslated text.
QString VantorelMainWindow::proposedCopyName(const QString& source) const
{
    QStringList taken = settingsBroker != nullptr ? settingsBroker->profileNames() : QStringList();
    if (autoProfileController)
        taken += autoProfileController->reservedProfileNames();
    return uniqueNumberedName(tr("%1 copy").arg(source), taken);
}

// Call once per editor: a second call would connect the lambdas again and run each request twice.
// The providers look at autoProfileController when asked, so it may still be absent here.
void VantorelMainWindow::initProfileEditorActions()
{
    SettingsEditorWidget* editor = ui.settingsEditorWidget;
    if (editor == nullptr)
        return;
    editor->setUsedByProvider([this](const QString& profile) {
        return autoProfileController ? autoProfileController->assignmentList(profile) : QStringList();
    });
    editor->setCopyNameProvider([this](const QString& source) { return proposedCopyName(source); });
    connect(editor, &SettingsEditorWidget::profileSelectionRequested, this,
            [this](const QString& key) { onEditorProfileSelected(key); });
    connect(editor, &SettingsEditorWidget::makeCurrentRequested, this,
            [this](const QString& key) { onEditorMakeCurrent(key); });
    connect(editor, &SettingsEditorWidget::addProfileRequested, this,
            [this](const QString& name, const QString& source) { onEditorAddProfile(name, source); });
    connect(editor, &SettingsEditorWidget::deleteProfileRequested, this,
            [this](const QString& key) { onEditorDeleteProfile(key); });
}
