// Profile management: adding a profile as a copy, copying, resetting one profile to the factory
// values, deleting, and resetting the whole store. The operations that can change what the user
// sees ask the main window first (the readiness check may flush pending writes into the store)
// and then check everything again, since that flush can change the profiles, the active profile
// and the editor.

#include "settings/settings_controller.h"

#include "app/core/logger.h"
#include "settings/store/key_paths.h"
#include "settings/store/stored_profile_name.h"

#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace {

using CalibrationReset = vantorel::calibration::CalibrationReset;

// deleteProfile rewrites this key whenever it would otherwise go on naming the profile being
// removed.
const QString kRuntimeLastProfileKey = QStringLiteral("Runtime/LastProfile");
const QString kDeviceCalibrationsGroup = QStringLiteral("DeviceCalibrations");


// The same keys with the same values; serials do not matter.
bool samePendingValues(const QHash<QString, SettingsTreeModel::PendingValue>& a,
                       const QHash<QString, SettingsTreeModel::PendingValue>& b)
{
    // With equal sizes one pass over a is enough: if each key of a is found in b, b has no key
    // left over.
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || other->value != it->value)
            return false;
    }
    return true;
}

} // namespace

bool SettingsController::editorShowsProfile(const QString& name) const
{
    return !editor_.isNull() && editor_->shownProfile() == name;
}

bool SettingsController::editorHasPendingEditsFor(const QString& name) const
{
    if (editor_.isNull() || broker_ == nullptr)
        return false;
    return editor_->model()->pendingEditsSnapshot().groups.contains(broker_->profileGroup(name));
}

// Returns 0 on success, otherwise the reason: 1 the source is not on show or not stored, 2 the
// name is no valid key segment, 3 it is already stored, 4 it is reserved, 5 the controller is
// busy, edits are pending or the readiness check said no, 6 the broker did not make the copy. The
// name is judged first, so a bad one is turned down without the main window being asked.
std::uint8_t SettingsController::addProfileFromCopy(const QString& newName, const QString& source,
                                                    const QStringList& reservedNames)
{
    if (!editorShowsProfile(source) || broker_ == nullptr)
        return 1;
    const std::optional<QString> stored = storedProfileName(broker_->profileNames(), source);
    if (!stored)
        return 1;
    const QString name = newName.trimmed();
    if (!isValidKeySegment(name))
        return 2;
    if (storedProfileName(broker_->profileNames(), name))
        return 3;
    if (reservedNames.contains(name, Qt::CaseInsensitive))
        return 4;
    // The readiness question stands last in the condition, so it is put to the main window only
    // when none of the cheaper tests has already said no.
    if (restoring_ || profileSavingPaused_ || editorHasPendingEditsFor(*stored)
        || profileChangeReadiness(ProfileChangePreparation::AskOnly) != ProfileChangeReadiness::Proceed)
        return 5;

    // The readiness check may have written the store.
    const QStringList names = broker_->profileNames();
    if (!editorShowsProfile(source) || !names.contains(*stored))
        return 1;
    if (restoring_ || profileSavingPaused_ || editorHasPendingEditsFor(*stored))
        return 5;
    if (storedProfileName(names, name))
        return 3;

    // From here each return leaves the operation through the guard. Locals go in reverse order, so
    // the record batch ends before the operation is left.
    enterProfileOperation();
    const auto leave = qScopeGuard([this] { leaveProfileOperation(); });
    const SimRecordBatch batch(*this);
    const bool ok = broker_->copyProfile(*stored, name, boundWidgets_, options_, false);
    if (ok)
        queueSimRecord(name);
    emit settingsWriteResult({broker_->profileGroup(name)}, ok ? SettingsTreeModel::CommitResult::Committed
                                                               : SettingsTreeModel::CommitResult::Refused);
    if (!ok)
        return 6;
    // Slots connected to the signal above may already have run, so the editor is checked again
    // before it is switched from the source to the copy.
    if (editorShowsProfile(source))
        editor_->showProfile(name);
    return 0;
}

// Neither asks the main window nor emits a write result: the caller learns the outcome from the
// returned bool alone. The sim record is queued only after a successful copy, under the target's
// name.
bool SettingsController::copyProfile(const QString& from, const QString& to)
{
    if (broker_ == nullptr)
        return false;
    const bool ok = broker_->copyProfile(from, to, boundWidgets_, options_, false);
    if (ok)
        queueSimRecord(to);
    return ok;
}

bool SettingsController::resetProfileToFactory(const QString& name)
{
    if (broker_ == nullptr)
        return false;
    const bool ok = broker_->resetProfileToFactory(name, boundWidgets_, options_, RestoreMode::Replace);
    if (ok)
        queueSimRecord(name);
    return ok;
}

// Returns 0 when deleted, 1 when there is nothing to delete here or the situation changed during
// the question, 2 when busy, refused or edited meanwhile, 3 when the broker could not remove it.
// The preferred profile is turned down because it takes over when the active one is deleted.
std::uint8_t SettingsController::deleteProfile(const QString& name, const QStringList& extraKeys)
{
    if (broker_ == nullptr)
        return 1;
    const std::optional<QString> stored = storedProfileName(broker_->profileNames(), name);
    if (!stored || stored->compare(preferredProfile_, Qt::CaseInsensitive) == 0)
        return 1;
    const bool deletingActive = stored->compare(activeProfile_, Qt::CaseInsensitive) == 0;
    const QString activeAtStart = activeProfile_;
    const QString group = broker_->profileGroup(*stored);

    // The pending edits of the profile being deleted, to be settled once it is gone.
    const QPointer<SettingsEditorWidget> snapshotEditor = editor_;
    SettingsTreeModel::PendingSnapshot snapshot;
    if (!snapshotEditor.isNull()) {
        snapshot = snapshotEditor->model()->pendingEditsSnapshot();
        // Cut down to this one group, so that dropping the snapshot after the removal leaves the
        // pending edits of other profiles alone.
        const auto edits = snapshot.groups.value(group);
        snapshot.groups.clear();
        if (!edits.isEmpty())
            snapshot.groups.insert(group, edits);
    }

    // Paused saving blocks the removal of another profile but not of the active one. Either way
    // the preferred profile must still be stored. The names are a parameter so that the same test
    // can run again on a fresh list after the readiness check.
    const auto busy = [&](const QStringList& names) {
        return restoring_ || (profileSavingPaused_ && !deletingActive)
            || !storedProfileName(names, preferredProfile_).has_value();
    };
    if (busy(broker_->profileNames()))
        return 2;

    ProfileChangePreparation preparation = ProfileChangePreparation::AskOnly;
    if (deletingActive)
        preparation = hasPendingEqEdits() ? ProfileChangePreparation::FlushWithEqEdits
                                          : ProfileChangePreparation::Flush;
    const ProfileChangeReadiness answer = profileChangeReadiness(preparation);
    // A dropped EQ write counts as a yes only if the question was asked with EQ edits pending; as
    // an answer to the other preparations it ends the deletion with 2.
    const bool discardEqEdit = preparation == ProfileChangePreparation::FlushWithEqEdits
        && answer == ProfileChangeReadiness::EqWriteDropped;
    if (!discardEqEdit && answer != ProfileChangeReadiness::Proceed)
        return 2;

    // The readiness check may have changed the store, the active profile and the editor.
    if (broker_ == nullptr || activeProfile_ != activeAtStart || editor_.data() != snapshotEditor.data())
        return 1;
    const QStringList names = broker_->profileNames();
    if (!names.contains(*stored))
        return 1;
    if (busy(names))
        return 2;
    // Dereferenced without a test because busy(names) has just found the preferred profile in this
    // same list.
    const QString preferredStored = *storedProfileName(names, preferredProfile_);
    // Edits that appeared or changed while the question was open are not in the snapshot, so the
    // deletion stops instead of discarding them unseen.
    if (!snapshotEditor.isNull()) {
        const auto now = snapshotEditor->model()->pendingEditsSnapshot().groups.value(group);
        if (!samePendingValues(now, snapshot.groups.value(group)))
            return 2;
    }

    // Keeps the remembered last profile from naming a deleted one. With "Rock" remembered,
    // deleting it while active stores the preferred profile, deleting it while inactive stores the
    // active one, and deleting an inactive "Jazz" leaves the key alone.
    QMap<QString, QVariant> values;
    if (deletingActive) {
        values.insert(kRuntimeLastProfileKey, preferredStored);
    } else if (broker_->value(kRuntimeLastProfileKey).toString().compare(*stored, Qt::CaseInsensitive) == 0) {
        const std::optional<QString> active = storedProfileName(names, activeProfile_);
        if (!active)
            return 2;
        values.insert(kRuntimeLastProfileKey, *active);
    }

    enterProfileOperation();
    const auto leave = qScopeGuard([this] { leaveProfileOperation(); });
    const bool ok = broker_->removeProfile(*stored, extraKeys, values);
    QStringList keys{group};
    keys.append(extraKeys);
    keys.append(values.keys());
    if (!ok) {
        emit settingsWriteResult(keys, SettingsTreeModel::CommitResult::Refused);
        return 3;
    }
    // Pending work is thrown away only after the removal succeeded; the refusal above returns with
    // the EQ edit and the editor's edits still in place.
    if (discardEqEdit) {
        if (eqEditGroup_ == group)
            clearEqEditTracking();
        emit activeProfileEqEditDiscardRequested();
    }
    if (!snapshotEditor.isNull() && snapshot.source.data() == broker_->store())
        snapshotEditor->model()->dropSnapshotEdits(snapshot);
    emit settingsWriteResult(keys, SettingsTreeModel::CommitResult::Committed);
    if (deletingActive)
        activateProfile(preferredStored, editor_.data(), true, true);
    return 0;
}

// The completed signal goes out on each path. The starting signal and the Refused write result
// need admission, so a reset turned away earlier reports only its completion, with admission still
// Refused.
void SettingsController::onDestroyAllSettingsRequested(CalibrationReset calibration)
{
    const SimRecordBatch batch(*this);
    ResetAdmission admission = ResetAdmission::Refused;
    const bool ok = resetAllSettings(calibration, [this, &admission] {
        admission = ResetAdmission::Admitted;
        emit settingsResetStarting();
    });
    if (!ok && admission == ResetAdmission::Admitted && broker_ != nullptr)
        emit settingsWriteResult({broker_->profileGroup(activeProfile_)}, SettingsTreeModel::CommitResult::Refused);
    emit settingsResetCompleted(ok, calibration, admission);
}

// Asks, resets the store from the widgets, then loads the active profile back. Returns true only
// if that load restored something, so false can also follow a store that has already been reset.
bool SettingsController::resetAllSettings(CalibrationReset calibration, const std::function<void()>& onAdmitted)
{
    if (broker_ == nullptr || boundWidgets_.empty() || activeProfile_.isEmpty())
        return false;
    const QPointer<SettingsEditorWidget> snapshotEditor = editor_;
    SettingsTreeModel::PendingSnapshot snapshot;
    if (!snapshotEditor.isNull())
        snapshot = snapshotEditor->model()->pendingEditsSnapshot();
    if (askProfileChangeReadinessHook(ProfileChangePreparation::AskOnly) != ProfileChangeReadiness::Proceed)
        return false;
    if (editor_.data() != snapshotEditor.data())
        return false;
    // Edits made during the question would be missing from the snapshot, so any difference stops
    // the reset. The comparison is skipped when the model has moved to another source, where the
    // two sets cannot be compared.
    if (!snapshotEditor.isNull() && snapshotEditor->model()->settingsSource() == snapshot.source.data()
        && !(snapshotEditor->model()->pendingEditsSnapshot() == snapshot))
        return false;

    const QList<QString> keep =
        calibration == CalibrationReset::Keep ? QList<QString>{kDeviceCalibrationsGroup} : QList<QString>{};
    // The widgets may still change once the reset is admitted (the window puts the defaults in),
    // before they are captured: that happens inside a restore scope.
    bool scopeOpen = false;
    const bool wasRestoring = restoring_;
    // Runs on each return, after the reload too, so the widgets are loaded while restoring_ is
    // still set. Putting back the earlier value keeps an outer restore going.
    const auto closeScope = qScopeGuard([this, &scopeOpen, wasRestoring] {
        if (scopeOpen)
            emit restoreScopeEnd(false);
        restoring_ = wasRestoring;
    });
    const bool ok = broker_->resetStoreFromWidgets(activeProfile_, boundWidgets_, options_, keep,
                                                   [this, &onAdmitted, &scopeOpen] {
                                                       if (onAdmitted)
                                                           onAdmitted();
                                                       // Should the broker call this more than once, the
                                                       // open scope ends before the next begins, which
                                                       // keeps the begin and end signals paired.
                                                       if (scopeOpen)
                                                           emit restoreScopeEnd(false);
                                                       restoring_ = true;
                                                       scopeOpen = true;
                                                       emit restoreScopeBegin(false, RestoreKind::Replacement);
                                                   });
    if (!ok) {
        logWarning("Failed to reset settings for profile {}", activeProfile_);
        // An open scope means the widgets may already hold the defaults, so the crash context is
        // refreshed although the reset failed.
        if (scopeOpen)
            emit crashContextNeedsRefresh();
        return false;
    }
    clearEqEditTracking();
    emit activeProfileEqEditDiscardRequested();
    if (!snapshotEditor.isNull() && snapshot.source.data() == broker_->store())
        snapshotEditor->model()->dropSnapshotEdits(snapshot);
    const LoadReport report = broker_->loadProfile(activeProfile_, boundWidgets_, options_);
    if (report.restoredCount > 0) {
        announceActiveProfile();
        emit crashContextNeedsRefresh();
        return true;
    }
    logWarning("Reset reload applied no settings for profile {}", activeProfile_);
    emit crashContextNeedsRefresh();
    return false;
}
