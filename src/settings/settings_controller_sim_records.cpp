// Sim records: the note in each profile of which simulation it was made for, written once per
// profile at the end of the outermost batch of an operation.

#include "settings/settings_controller.h"

#include "app/core/logger.h"
#include "app/core/sim_id.h"
#include "settings/store/settings_layout.h"
#include "settings/store/stored_profile_name.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

const QString kProfileInfo = QLatin1String(kProfileInfoGroupName);
const QString kSimIdKey = QLatin1String(kProfileSimIdKey);
const QString kSimNameKey = QLatin1String(kProfileSimNameKey);

} // namespace

SettingsController::SimRecordBatch::SimRecordBatch(SettingsController& controller)
    : controller_(controller)
{
    ++controller_.simRecordDepth_;
}

SettingsController::SimRecordBatch::~SimRecordBatch()
{
    controller_.flushSimRecords();
}

void SettingsController::queueSimRecord(const QString& name)
{
    ++simRecordDepth_;
    if (!pendingSimRecords_.contains(name))
        pendingSimRecords_.append(name);
    flushSimRecords();
}

void SettingsController::flushSimRecords()
{
    if (--simRecordDepth_ > 0)
        return;
    const QStringList names = std::exchange(pendingSimRecords_, {});
    if (broker_ == nullptr)
        return;
    const QStringList stored = broker_->profileNames();
    QStringList done;
    for (const QString& name : names) {
        const std::optional<QString> found = storedProfileName(stored, name);
        if (found && !done.contains(*found))
            done.append(*found);
    }
    recordProfileSims(done);
}

std::optional<SettingsBroker::SubtreeReplacement> SettingsController::simRecordUpdate(const QString& name) const
{
    const QString group = broker_->profileGroup(name);
    const QMap<QString, QVariant> values = broker_->readGroup(group + QLatin1Char('/') + kProfileInfo);
    const std::optional<SimId> storedSim = simIdFromVariant(values.value(kSimIdKey));
    const SimId sim = storedSim.value_or(kSimIdLmu);
    const QString simName = simIdName(sim);
    const QVariant storedName = values.value(kSimNameKey);
    const bool upToDate = values.size() == 2 && storedSim.has_value()
        && storedName.typeId() == QMetaType::QString && storedName.toString() == simName;
    if (upToDate)
        return std::nullopt;
    return SettingsBroker::SubtreeReplacement{group, kProfileInfo,
                                              {{kSimIdKey, static_cast<int>(sim)}, {kSimNameKey, simName}}};
}

void SettingsController::recordProfileSims(const QStringList& names)
{
    QList<SettingsBroker::SubtreeReplacement> updates;
    QStringList updated;
    for (const QString& name : names) {
        if (std::optional<SettingsBroker::SubtreeReplacement> update = simRecordUpdate(name)) {
            updates.append(std::move(*update));
            updated.append(name);
        }
    }
    // One commit for all of them: each commit rewrites the whole store file. Should it fail, each
    // goes alone, into its own profile, so one that cannot take its record holds back no other.
    const auto alone = [this](const SettingsBroker::SubtreeReplacement& update) {
        return broker_->replaceSubtrees(update.group, {update});
    };
    QStringList failed;
    if (updates.size() > 1 && !broker_->replaceSubtrees(broker_->profilesGroup(), updates)) {
        for (int i = 0; i < updates.size(); ++i) {
            if (!alone(updates.at(i)))
                failed.append(updated.at(i));
        }
    } else if (updates.size() == 1 && !alone(updates.first())) {
        failed = updated;
    }

    // A failed sim record raises no notice of its own: the operation that queued it carries on.
    const WriteFailureNotice earlier = std::exchange(writeFailureNotice_, WriteFailureNotice::Quiet);
    const auto restore = qScopeGuard([this, earlier] { writeFailureNotice_ = earlier; });
    for (const QString& name : names) {
        const bool ok = !failed.contains(name);
        if (!ok)
            logWarning("Failed to record the sim of profile {}", name);
        emit settingsWriteResult({broker_->profileGroup(name) + QLatin1Char('/') + kProfileInfo},
                                 ok ? SettingsTreeModel::CommitResult::Committed
                                    : SettingsTreeModel::CommitResult::Refused);
    }
}
