// Sim records: the note in each profile of which simulation it was made for, written once per
// profile at the end of the outermost batch of an operation.

#include "settings/settings_controller.h"

#include "app/core/logger.h"
#include "app/core/sim_id.h"
#include "settings/store/stored_profile_name.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

namespace {

const QString kProfileInfo = QStringLiteral("ProfileInfo");
const QString kSimIdKey = QStringLiteral("simId");
const QString kSimNameKey = QStringLiteral("simName");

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
        if (found && !done.contains(*found)) {
            done.append(*found);
            recordProfileSim(*found);
        }
    }
}

void SettingsController::recordProfileSim(const QString& name)
{
    const QString group = broker_->profileGroup(name);
    const QString infoGroup = group + QLatin1Char('/') + kProfileInfo;
    const QMap<QString, QVariant> values = broker_->readGroup(infoGroup);
    const std::optional<SimId> storedSim = simIdFromVariant(values.value(kSimIdKey));
    const SimId sim = storedSim.value_or(kSimIdLmu);
    const QString simName = simIdName(sim);
    const QVariant storedName = values.value(kSimNameKey);
    const bool upToDate = values.size() == 2 && storedSim.has_value()
        && storedName.typeId() == QMetaType::QString && storedName.toString() == simName;
    bool ok = upToDate;
    if (!upToDate) {
        SettingsBroker::SubtreeReplacement record{group, kProfileInfo,
                                                  {{kSimIdKey, static_cast<int>(sim)}, {kSimNameKey, simName}}};
        ok = broker_->saveGroup(group, {}, {}, SettingsOptions{}, {}, {}, record, {}, WidgetWriteIntent::PlainValues);
        if (!ok)
            logWarning("Failed to record the sim of profile {}", name);
    }
    // A failed sim record raises no notice of its own: the operation that queued it carries on.
    const WriteFailureNotice earlier = std::exchange(writeFailureNotice_, WriteFailureNotice::Quiet);
    const auto restore = qScopeGuard([this, earlier] { writeFailureNotice_ = earlier; });
    emit settingsWriteResult({infoGroup},
                             ok ? SettingsTreeModel::CommitResult::Committed : SettingsTreeModel::CommitResult::Refused);
}
