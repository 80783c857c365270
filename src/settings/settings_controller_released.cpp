/*
 * Carries released control values in the stored profiles over through the broker, and makes sure a
 * backup exists before such values are touched. The carry goes through the profile names, backs up
 * each profile that has released values, and finally signals how many were carried with a backup
 * and where the backups lie. The same backup step decides whether stored values of a profile may
 * be discarded. A failed backup or a failed carry of released values is logged and emitted as a
 * Refused write result, and the loop goes on with the next profile.
 */
#include "settings/settings_controller.h"

#include "app/core/application_paths.h"
#include "app/core/logger.h"
#include "settings/installed_profiles.h"
#include "settings/profile_names.h"
#include "settings/released_backups.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_layout.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A backup's payload without the profile's sim record, which start-up itself writes right after
// the first carry: a backup made before it and one made after stand for the same profile.
// Nothing when the document holds no payload.
std::optional<QJsonObject> payloadWithoutProfileRecord(const QByteArray& document)
{
    // Each step yields an empty object when it finds nothing, so broken JSON, a missing payload
    // and an empty one all end as nullopt. A payload holding only the record gives an empty object
    // instead; prepareReleasedBackup reads the first as a failure and the second as nothing to
    // back up.
    QJsonObject payload = QJsonDocument::fromJson(document).object().value(QLatin1String("payload")).toObject();
    if (payload.isEmpty())
        return std::nullopt;
    payload.remove(QLatin1String(kProfileInfoGroupName));
    return payload;
}

} // namespace

void SettingsController::carryReleasedProfiles()
{
    if (broker_ == nullptr)
        return;
    int count = 0;
    QString folder;
    for (const QString& name : sanitizedProfileNames(broker_->profileNames())) {
        const auto [released, global] = broker_->profilePrefixesWithValues(name, options_, QString());
        if (!released.isEmpty()) {
            // A profile whose backup failed keeps its released values untouched.
            const std::optional<QString> backup = prepareReleasedBackup(name);
            if (!backup)
                continue;
            const SettingsBroker::ReleasedCarryResult carried =
                broker_->carryReleasedControlGroups(name, boundWidgets_, options_);
            if (carried == SettingsBroker::ReleasedCarryResult::Failed) {
                // The backup made just before stays, and the profile is left out of the count.
                reportProfileFailure(name, QStringLiteral("carry 0.1.0 values"));
            } else if (!backup->isEmpty()) {
                // An empty path means there was nothing to back up. Two profiles carried with a
                // backup and one without give a count of 2.
                folder = *backup;
                ++count;
            }
        } else if (!global.isEmpty()) {
            // With global values alone no backup is made, and a failure is only logged, without a
            // write result.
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

// Callers must tell three outcomes apart: nullopt is a failure that has already been reported, an
// empty string means nothing to back up, and a path is the folder holding the backup.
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
    // The backup keeps everything, the sim record included; only the choices of whether there is
    // anything to back up and whether a backup already made will do look past the record.
    if (bytes->isEmpty())
        return QString();
    const std::optional<QJsonObject> comparable = payloadWithoutProfileRecord(*bytes);
    if (!comparable) {
        reportProfileFailure(name, QStringLiteral("prepare 0.1.0 backup"));
        return std::nullopt;
    }
    if (comparable->isEmpty())
        return QString();
    // An existing file without a payload gives nullopt, which never equals the filled comparable,
    // so it cannot pass for a finished backup.
    const SameBackup sameBackup = [&comparable](const QByteArray& existing) {
        return payloadWithoutProfileRecord(existing) == comparable;
    };
    const ApplicationPaths::PathResult folder = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Profiles,
                                                                             true);
    if (!folder.error.isEmpty() || !saveReleasedBackupFile(QDir(folder.path), name, *bytes, sameBackup)) {
        reportProfileFailure(name, QStringLiteral("save 0.1.0 backup"));
        return std::nullopt;
    }
    return folder.path;
}

void SettingsController::reportProfileFailure(const QString& name, const QString& action)
{
    // The action has to be a verb phrase that completes this sentence.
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
    // subPath narrows only this search for released values; the backup below covers the whole
    // profile.
    if (broker_->profilePrefixesWithValues(profileName, options_, subPath).first.isEmpty())
        return SettingsBroker::ProfileDiscard::Proceed;
    // Tests the optional, not the string: an empty path also lets the discard proceed.
    if (prepareReleasedBackup(profileName))
        return SettingsBroker::ProfileDiscard::ProceedBackedUp;
    return SettingsBroker::ProfileDiscard::Refuse;
}
