// SettingsBroker: the released-layout carry of one profile.

#include "settings/store/settings_broker.h"

#include "app/core/sim_id.h"
#include "settings/store/key_paths.h"
#include "settings/store/released_carry.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_layout.h"
#include "settings/store/settings_store_editing.h"
#include "settings/store/widget_settings_keys.h"

#include <algorithm>

// Moves one profile's released-layout keys into the groups that planReleasedCarry plans, then
// removes the retired prefixes, all in one transaction on the profile's group. The profile is read
// once and its keys are sorted into two prefix lists: an entry in the first calls for a plan, and
// a plan that cannot be made ends the carry before the transaction starts. With both lists empty
// nothing is written. NothingCarried therefore also covers a profile that only lost the second
// list's keys, while Carried needs at least one planned group.
SettingsBroker::ReleasedCarryResult SettingsBroker::carryReleasedControlGroups(const QString& name,
                                                                               const std::vector<QWidget*>& widgets,
                                                                               const SettingsOptions& options)
{
    if (!store_ || !isValidKeySegment(name))
        return ReleasedCarryResult::Failed;
    const QString profile = profileGroup(name);
    const QMap<QString, QVariant> values = readGroup(profile);
    const QStringList keys = values.keys();
    const PrefixPresence presence = prefixesInKeyList(keys, options);

    ReleasedCarryPlan plan;
    if (!presence.first.isEmpty()) {
        std::optional<ReleasedCarryPlan> planned = planReleasedCarry(name, values, widgets, options);
        if (!planned)
            return ReleasedCarryResult::Failed;
        plan = std::move(*planned);
    } else if (presence.second.isEmpty()) {
        return ReleasedCarryResult::NothingCarried;
    }

    // A profile that held nothing but retired controls would be left empty: it becomes a profile
    // of the one simulator those versions knew.
    const QStringList& globalPrefixes = presence.second;
    // A single key outside the prefix list, or a single planned group, makes this false, and the
    // profile info below is then left alone.
    const bool onlyGlobal = plan.groupWrites.isEmpty()
        && std::all_of(keys.cbegin(), keys.cend(),
                       [&options](const QString& key) { return matchesKeyPrefixList(key, options); });

    const SettingsFallbackGuard fallbacksOff(store_, kFallbacksOff);
    const bool written = writeTransaction(
        profile, CommitScope::Group,
        [&](QSettings* scratch) {
            scratch->beginGroup(profile);
            for (auto group = plan.groupWrites.cbegin(); group != plan.groupWrites.cend(); ++group) {
                // Emptied before it is filled, so a key the group held before survives only if the
                // plan writes it again.
                removeKeysUnderPrefix(*scratch, group.key());
                for (auto it = group->cbegin(); it != group->cend(); ++it)
                    scratch->setValue(it.key(), it.value());
            }
            if (onlyGlobal) {
                scratch->beginGroup(QLatin1String(kProfileInfoGroupName));
                scratch->setValue(QLatin1String(kProfileSimIdKey), static_cast<int>(kSimIdLmu));
                scratch->setValue(QLatin1String(kProfileSimNameKey), simIdName(kSimIdLmu));
                scratch->endGroup();
            }
            // setValue() returns nothing, so status() is the only sign of trouble here. The old
            // prefixes go only after the new values went in without an error, and false is passed
            // on to writeTransaction otherwise.
            const bool intact = scratch->status() == QSettings::NoError;
            if (intact) {
                for (const QString& prefix : globalPrefixes)
                    removeKeysUnderPrefix(*scratch, prefix);
            }
            scratch->endGroup();
            return intact;
        },
        {}, {});
    if (!written)
        return ReleasedCarryResult::Failed;
    return plan.groupWrites.isEmpty() ? ReleasedCarryResult::NothingCarried : ReleasedCarryResult::Carried;
}
