// The profile editor page's profile pane: the list of saved profiles with its search field, the
// marking of the profile in use, the "Used by" text, and the requests Make current, Add (a named
// copy) and Delete. The page only asks; the main window carries the requests out and answers
// through setProfileList, setActiveProfile and showProfile. The list's selection always mirrors
// the shown profile.

#include "ui/settings_editor/settings_editor_widget.h"

#include "settings/store/settings_layout.h"

#include <QEvent>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

// The name must match a listed one exactly, and nothing qualifies while profiles are unavailable.
bool SettingsEditorWidget::canMakeCurrent(const QString& name) const
{
    return profilesAvailable_ && profileNames_.contains(name) && name != activeProfile_;
}

// The default profile cannot be deleted, in any spelling of upper and lower case; it is also what
// the page names as the replacement when the active profile goes.
bool SettingsEditorWidget::canDeleteProfile(const QString& name) const
{
    return profilesAvailable_ && profileNames_.contains(name)
        && name.compare(QLatin1String(kDefaultProfileName), Qt::CaseInsensitive) != 0;
}

// The test for empty keeps two empty names from counting as an active profile.
bool SettingsEditorWidget::isShowingActiveProfile() const
{
    return !shownProfile_.isEmpty() && shownProfile_ == activeProfile_;
}

QStringList SettingsEditorWidget::usesOf(const QString& name) const
{
    return usedByProvider_ ? usedByProvider_(name) : QStringList();
}

void SettingsEditorWidget::setUsedByProvider(UsedByProvider provider)
{
    usedByProvider_ = std::move(provider);
    // The text comes from the provider, so a new one has to show at once.
    updateUsedByLabel();
}

void SettingsEditorWidget::setCopyNameProvider(CopyNameProvider provider)
{
    copyNameProvider_ = std::move(provider);
}

void SettingsEditorWidget::markActiveProfileItem()
{
    // Derived from the list's current font, so this must run again when that font changes;
    // eventFilter() takes care of it.
    QFont bold = profileList_->font();
    bold.setBold(true);
    for (int row = 0; row < profileList_->count(); ++row) {
        QListWidgetItem* item = profileList_->item(row);
        const bool active = item->text() == activeProfile_;
        // An empty value removes the item's own font, and the item follows the list's font again.
        item->setData(Qt::FontRole, active ? QVariant(bold) : QVariant());
        item->setToolTip(active ? tr("Active profile") : QString());
    }
}

// Depends on the active and shown names, the name list and its availability, so it has to run
// after any of them changes.
void SettingsEditorWidget::updateProfileButtons()
{
    makeCurrentButton_->setText(isShowingActiveProfile() ? tr("Active profile") : tr("Make current"));
    const bool makeCurrent = canMakeCurrent(shownProfile_);
    makeCurrentButton_->setEnabled(makeCurrent);
    makeCurrentButton_->setToolTip(makeCurrent ? tr("Use the profile shown in the editor on the wheel now. In an "
                                                    "automatic mode, this choice stays until the game, car model or "
                                                    "circuit changes, or Vantorel restarts.")
                                               : QString());
    addButton_->setEnabled(profilesAvailable_ && !shownProfile_.isEmpty());
    deleteButton_->setEnabled(canDeleteProfile(shownProfile_));
    importButton_->setEnabled(!shownProfile_.isEmpty());
    exportButton_->setEnabled(true);
    onTreeSelectionChanged();
    updateApplyRevertButtons();
}

void SettingsEditorWidget::updateUsedByLabel()
{
    const QStringList uses = usesOf(shownProfile_);
    const QString text = uses.isEmpty() ? tr("No model or circuit uses this profile.")
                                        : tr("Used by: %1").arg(uses.join(QLatin1Char('\n')));
    // Setting the same text again would needlessly reset the cursor and selection in the field.
    if (usedBy_->toPlainText() != text)
        usedBy_->setPlainText(text);
}

void SettingsEditorWidget::applyProfileSearch()
{
    const QString search = profileSearch_->text();
    for (int row = 0; row < profileList_->count(); ++row) {
        QListWidgetItem* item = profileList_->item(row);
        item->setHidden(!item->text().contains(search, Qt::CaseInsensitive));
    }
    // Hiding the row of the shown profile clears the selection; once the search lets the row
    // through, it is selected again.
    syncProfileListSelection();
}

void SettingsEditorWidget::syncProfileListSelection()
{
    // The changes below come back through selectionChanged.
    if (syncingListSelection_)
        return;
    syncingListSelection_ = true;
    // Resets the flag on both ways out, the return inside the loop and the end of the function.
    // Left set, it would switch off later synchronising.
    const auto done = qScopeGuard([this] { syncingListSelection_ = false; });
    QItemSelectionModel* selection = profileList_->selectionModel();
    for (int row = 0; row < profileList_->count(); ++row) {
        const QListWidgetItem* item = profileList_->item(row);
        if (!item->isHidden() && item->text() == shownProfile_) {
            selection->select(profileList_->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    // The shown profile is hidden or not listed, so no other row may look selected.
    selection->clearSelection();
}

void SettingsEditorWidget::activateProfileItem(QListWidgetItem* item)
{
    if (item == nullptr || item->isHidden())
        return;
    // The item may be rebuilt away while the prompt is open.
    const QString name = item->text();
    // Activating the profile already shown asks nothing and requests nothing.
    if (name != shownProfile_ && resolvePendingEdits())
        emit profileSelectionRequested(name);
    // Runs whatever the answer was, so after a cancelled prompt the selection goes back to the
    // profile still shown.
    syncProfileListSelection();
}

bool SettingsEditorWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == profileList_) {
        if (event->type() == QEvent::FontChange) {
            // The event is not consumed; the list still handles its own font change.
            markActiveProfileItem();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                activateProfileItem(profileList_->currentItem());
                // Consumed here, so the list does not handle the same key press a second time.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsEditorWidget::showProfileRowMenu(const QPoint& position)
{
    const QListWidgetItem* item = profileList_->itemAt(position);
    if (item == nullptr)
        return;
    // Copied, because the menu outlives this call and the item may be gone by the time an action
    // is chosen.
    const QString name = item->text();
    const bool makeCurrent = canMakeCurrent(name);
    const bool remove = canDeleteProfile(name);
    if (!makeCurrent && !remove)
        return;
    // The click that opened the menu may have moved the selection, but the menu does not change
    // which profile is shown.
    syncProfileListSelection();

    auto* menu = new QMenu(profileList_);
    menu->setObjectName(QStringLiteral("profileRowMenu"));
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (makeCurrent) {
        QAction* action = menu->addAction(tr("Make current"));
        action->setObjectName(QStringLiteral("makeCurrentProfileAction"));
        connect(action, &QAction::triggered, this, [this, name] { requestMakeCurrent(name); });
    }
    if (remove) {
        QAction* action = menu->addAction(tr("Delete profile\u2026"));
        action->setObjectName(QStringLiteral("deleteProfileAction"));
        connect(action, &QAction::triggered, this, [this, name] { confirmDeleteProfile(name); });
    }
    menu->popup(profileList_->viewport()->mapToGlobal(position));
}

// The name is taken by value, so it stays valid even if the menu that held it goes away while the
// prompt is open.
void SettingsEditorWidget::requestMakeCurrent(QString name)
{
    // Asked again after the prompt: the profile may have been put in use meanwhile.
    if (canMakeCurrent(name) && resolvePendingEdits() && canMakeCurrent(name))
        emit makeCurrentRequested(name);
}

// Settles pending edits first, then asks for a name and requests a copy of the shown profile. The
// source name is copied at the start, since either dialog can run while the page changes.
void SettingsEditorWidget::addProfileFromShown()
{
    const QString source = shownProfile_;
    if (!profilesAvailable_ || source.isEmpty() || !resolvePendingEdits())
        return;
    // Taken after the prompt, which may itself have applied edits; the later check covers only the
    // time the name dialog was open.
    const SettingsTreeModel::EditTarget target = model_->currentTarget();
    const QString proposal = copyNameProvider_ ? copyNameProvider_(source) : tr("%1 copy").arg(source);
    bool accepted = false;
    QString entered;
    {
        const ProfileOperationGuard bracket(*this);
        entered = QInputDialog::getText(this, tr("Add profile"), tr("Profile name"), QLineEdit::Normal, proposal,
                                        &accepted);
    }
    if (!accepted)
        return;
    // Nothing was pending before the dialog, so any pending edit now was made while it was open.
    const bool changed = !model_->isCurrentTarget(target) || model_->hasPendingEdits();
    // The receiver checks and trims the name.
    if (!warnIfTargetChanged(changed))
        emit addProfileRequested(entered, source);
}

// Records what the question is based on, asks, and sends the request only if all of it still
// holds. Pending edits are not offered for saving; the question says they are lost.
void SettingsEditorWidget::confirmDeleteProfile(QString name)
{
    if (!canDeleteProfile(name))
        return;
    const SettingsTreeModel::EditTarget target = model_->currentTarget();
    const QString activeBefore = activeProfile_;
    const QString group = broker_.isNull() ? QString() : broker_->profileGroup(name);
    // The deleted profile's pending edits by generation, as the snapshot holds them.
    const auto generationsOf = [this, &group] {
        QHash<QString, qint64> generations;
        const SettingsTreeModel::PendingSnapshot snapshot = model_->pendingEditsSnapshot();
        const auto edits = snapshot.groups.constFind(group);
        // A profile without pending edits has no entry in the snapshot and gives an empty hash.
        if (edits != snapshot.groups.cend()) {
            for (auto it = edits->cbegin(); it != edits->cend(); ++it)
                generations.insert(it.key(), it->generation);
        }
        return generations;
    };
    const QHash<QString, qint64> pendingBefore = generationsOf();
    const QStringList uses = usesOf(name);
    // Deleting the active profile also changes which one is in use, so the question names the
    // profile that takes over.
    const QString question = name == activeProfile_
        ? tr("Delete %1 and switch to %2?").arg(name, QLatin1String(kDefaultProfileName))
        : tr("Delete %1?").arg(name);

    ProfileOperationGuard bracket(*this);
    QMessageBox box(QMessageBox::Question, tr("Delete profile"), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    QStringList notes;
    if (!uses.isEmpty()) {
        const int count = static_cast<int>(uses.size());
        notes.append(count == 1 ? tr("Also removes %n car model or circuit link.", nullptr, count)
                                : tr("Also removes %n car model or circuit links.", nullptr, count));
        box.setDetailedText(uses.join(QLatin1Char('\n')));
    }
    if (!pendingBefore.isEmpty())
        notes.append(tr("Unsaved edits to %1 are discarded too.").arg(name));
    box.setInformativeText(notes.join(QLatin1Char('\n')));
    const int answer = box.exec();
    // Ends the profile operation before the checks, so it covers neither the warning nor the
    // request.
    bracket.finish();
    if (answer != QMessageBox::Yes)
        return;
    // An edit made behind the question changes the generations, and a switch of the active profile
    // would make the question's wording wrong; either one stops the deletion.
    const bool unchanged = canDeleteProfile(name) && activeProfile_ == activeBefore
        && model_->isCurrentTarget(target) && generationsOf() == pendingBefore;
    if (!warnIfTargetChanged(!unchanged))
        emit deleteProfileRequested(name);
}

void SettingsEditorWidget::setActiveProfile(const QString& name)
{
    activeProfile_ = name;
    markActiveProfileItem();
    model_->setActiveGroup(broker_.isNull() ? QString() : broker_->profileGroup(name));
    // With nothing shown yet, the active profile becomes the first one shown.
    if (shownProfile_.isEmpty()) {
        showProfile(name);
        return;
    }
    // The shown profile's target changes between in use and not.
    if (shownProfile_ == activeProfile_)
        model_->reload();
    updateProfileButtons();
}

// Takes over a new list in a fixed order: availability, active profile, shown profile, then the
// rows. The rows come last because selecting and marking them depends on the names settled before.
void SettingsEditorWidget::setProfileList(const QStringList& names, const QString& activeName, bool available)
{
    profilesAvailable_ = available;
    updateProfileButtons();
    if (activeName != activeProfile_)
        setActiveProfile(activeName);
    // The shown profile is no longer listed, so the page moves to the active one.
    if (!names.contains(shownProfile_))
        showProfile(activeName);
    if (names != profileNames_) {
        profileNames_ = names;
        // Emptying and refilling the list moves the current row; blocked, this does not reach the
        // selection handling as if the user had done it.
        const QSignalBlocker blocker(profileList_->selectionModel());
        profileList_->clear();
        profileList_->addItems(names);
        const int shownRow = static_cast<int>(names.indexOf(shownProfile_));
        // Sets only the current row, where keyboard movement starts. NoUpdate leaves the selection
        // to the search step below.
        if (shownRow >= 0)
            profileList_->selectionModel()->setCurrentIndex(profileList_->model()->index(shownRow, 0),
                                                            QItemSelectionModel::NoUpdate);
        // The rows are new items without the bold font and tooltip.
        markActiveProfileItem();
    }
    // Rebuilt rows start out visible, so the search has to be applied again; this also restores
    // the selection.
    applyProfileSearch();
    // Repeated because the first call still worked with the old names, on which Make current and
    // Delete depend.
    updateProfileButtons();
    updateUsedByLabel();
}
