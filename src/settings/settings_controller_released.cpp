#include "settings/settings_controller.h"

#include "app/core/application_paths.h"
#include "app/core/logger.h"
#include "settings/installed_profiles.h"
#include "settings/released_backups.h"
#include "settings/store/key_paths.h"

#include <QDir>
#include <QSet>

namespace {

// The stored profile names that are valid keys, each once, in their order.
QStringList validProfileNames(const QStringList& names)
{
    QStringList valid;
    QSet<QString> seen;
    for (const QString& name : names) {
        if (isValidKeySegment(name) && !seen.contains(name)) {
            seen.insert(name);
            valid.append(name);
        }
    }
    return valid;
}

} // namespace

void SettingsController::carryReleasedProfiles()
{
    if (broker_ == nullptr)
        return;
    int count = 0;
    QString folder;
    for (const QString& name : validProfileNames(broker_->profileNames())) {
        const auto [released, global] = broker_->profilePrefixesWithValues(name, options_, QString());
        if (!released.isEmpty()) {
            // A profile whose backup failed keeps its released values untouched.
            const std::optional<QString> backup = prepareReleasedBackup(name);
            if (!backup)
                continue;
            const SettingsBroker::ReleasedCarryResult carried =
                broker_->carryReleasedControlGroups(name, boundWidgets_, options_);
            if (carried == SettingsBroker::ReleasedCarryResult::Failed) {
                reportProfileFailure(name, QStringLiteral("carry 0.1.0 values"));
            } else if (!backup->isEmpty()) {
                folder = *backup;
                ++count;
            }
        } else if (!global.isEmpty()) {
            if (broker_->carryReleasedControlGroups(name, boundWidgets_, options_)
                == SettingsBroker::ReleasedCarryResult::Failed)
                logWarning("Failed to remove retired controls from profile {}", name);
        }
    }
    if (count > 0)
        emit releasedProfilesCarried(count, folder);
}

void SettingsController::runInstalledProfileImport()
{
    importInstalledProfiles(broker_, boundWidgets_, options_, dataBaseDirs_,
                            [this](const QString& profileGroup, SettingsTreeModel::CommitResult result) {
                                emit settingsWriteResult({profileGroup}, result);
                            });
}

std::optional<QString> SettingsController::prepareReleasedBackup(const QString& name)
{
    if (broker_ == nullptr) {
        reportProfileFailure(name, QStringLiteral("prepare 0.1.0 backup"));
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes =
        broker_->exportProfileJson(name, boundWidgets_, options_, profileRecordExportRules());
    if (!bytes) {
        reportProfileFailure(name, QStringLiteral("prepare 0.1.0 backup"));
        return std::nullopt;
    }
    if (bytes->isEmpty())
        return QString();
    const ApplicationPaths::PathResult folder = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Profiles,
                                                                             true);
    if (!folder.error.isEmpty() || !saveReleasedBackupFile(QDir(folder.path), name, *bytes)) {
        reportProfileFailure(name, QStringLiteral("save 0.1.0 backup"));
        return std::nullopt;
    }
    return folder.path;
}

void SettingsController::reportProfileFailure(const QString& name, const QString& action)
{
    logWarning("Failed to {} for profile {}", action, name);
    if (broker_ != nullptr)
        emit settingsWriteResult({broker_->profileGroup(name)}, SettingsTreeModel::CommitResult::Refused);
}

SettingsBroker::ProfileDiscard SettingsController::decideProfileDiscard(const QString& profileName,
                                                                       const QString& subPath)
{
    // Released values may go only once the profile's backup exists.
    if (broker_ == nullptr)
        return SettingsBroker::ProfileDiscard::Refuse;
    if (broker_->profilePrefixesWithValues(profileName, options_, subPath).first.isEmpty())
        return SettingsBroker::ProfileDiscard::Proceed;
    if (prepareReleasedBackup(profileName))
        return SettingsBroker::ProfileDiscard::ProceedBackedUp;
    return SettingsBroker::ProfileDiscard::Refuse;
}
