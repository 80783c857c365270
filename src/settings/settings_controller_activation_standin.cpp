// STAND-IN, removed when profile loading and activation land: the two calls the automatic
// profile choice makes, in their final signatures, doing the least that lets it run (copy a
// missing profile, load the profile's stored values, announce it). Start-up, the factory layer
// under the profile, the EQ-state check and Runtime/LastProfile come with that work.

#include "settings/settings_controller.h"

#include "app/core/logger.h"
#include "settings/profile_names.h"
#include "ui/settings_editor/settings_editor_widget.h"

#include <QScopeGuard>

// Switches to the profile a telemetry source names, or reloads the active one, by having the
// broker load stored values into the bound controls. Both methods turn back while restoring_ is
// set, and ask for readiness before they change anything. Both load between restoreScopeBegin and
// restoreScopeEnd, then queue a sim record and emit profileActivated while still inside that
// scope. The switch returns the name active afterwards, so a refusal hands back the old one.
QString SettingsController::activateProfileForTelemetry(const QString& target, QObject* editor, const QString& source,
                                                        bool skipTabWidgets)
{
    Q_UNUSED(skipTabWidgets);
    QString name = target.trimmed();
    if (restoring_ || broker_ == nullptr || activeProfile_.isEmpty() || name.isEmpty())
        return activeProfile_;
    const QStringList names = sanitizedProfileNames(broker_->profileNames());
    // Case is ignored: "gt3" finds a stored "GT3" and takes over that spelling. Without this the
    // test against the active name would miss, and a second profile differing only in case would
    // be copied.
    const auto stored = std::find_if(names.cbegin(), names.cend(), [&name](const QString& candidate) {
        return candidate.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (stored != names.cend())
        name = *stored;
    if (name == activeProfile_)
        return activeProfile_;
    if (profileChangeReadiness(ProfileChangePreparation::Flush) != ProfileChangeReadiness::Proceed)
        return activeProfile_;
    SimRecordBatch batch(*this);
    if (stored == names.cend()) {
        const QString from = source.isEmpty() ? activeProfile_ : source;
        const bool copied = broker_->copyProfile(from, name, boundWidgets_, options_, false);
        if (copied)
            queueSimRecord(name);
        emit settingsWriteResult({broker_->profileGroup(name)}, copied ? SettingsTreeModel::CommitResult::Committed
                                                                       : SettingsTreeModel::CommitResult::Refused);
        if (!copied) {
            logWarning("Skipping telemetry profile activation because copy failed (from='{}', to='{}').", from, name);
            return activeProfile_;
        }
    }
    const bool wasRestoring = std::exchange(restoring_, true);
    emit restoreScopeBegin(false);
    // The end signal goes out while restoring_ is still set, so its listeners can't start a reload
    // or another switch.
    const auto end = qScopeGuard([this, wasRestoring] {
        emit restoreScopeEnd(false);
        restoring_ = wasRestoring;
    });
    activeProfile_ = name;
    if (!boundWidgets_.empty())
        broker_->loadProfile(name, boundWidgets_, options_);
    if (auto* page = qobject_cast<SettingsEditorWidget*>(editor))
        page->setActiveProfile(name);
    queueSimRecord(name);
    emit profileActivated(name);
    return activeProfile_;
}

bool SettingsController::reloadActiveProfile()
{
    if (restoring_ || broker_ == nullptr || activeProfile_.isEmpty())
        return false;
    // The flush precedes the load, which would otherwise put older stored values over changes not
    // yet written.
    if (profileChangeReadiness(ProfileChangePreparation::Flush) != ProfileChangeReadiness::Proceed)
        return false;
    const bool wasRestoring = std::exchange(restoring_, true);
    emit restoreScopeBegin(false);
    const auto end = qScopeGuard([this, wasRestoring] {
        emit restoreScopeEnd(false);
        restoring_ = wasRestoring;
    });
    // With no bound controls there is nothing to load, but the profile is still announced.
    if (!boundWidgets_.empty())
        broker_->loadProfile(activeProfile_, boundWidgets_, options_);
    queueSimRecord(activeProfile_);
    emit profileActivated(activeProfile_);
    return true;
}
