/*
 * Works out, from a profile's key/value map alone, how values stored under released prefixes map
 * onto the controls of today; it writes nothing to the store. planReleasedCarry() first picks one
 * released group per control, then moves that group's keys into a work map under the current key,
 * and last sorts the work map into the parts of the plan, leaving out orphaned keys. Controls that
 * already hold a usable current value are found separately, from the untouched input.
 * PrefixPresenceSearch stands apart from the plan: keys are fed to it until no prefix is pending,
 * then result() is read.
 */
#include "settings/store/released_carry.h"

#include "app/core/logger.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_key_ownership.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"

#include <QHash>

namespace {


// A released key and where the plan puts it.
struct CarriedKey
{
    // As the profile spells it, kept for the log message.
    QString storedKey;
    QString respelledKey; // the stored key on the released prefix, canonical letter case
    QString settingsKey;
    QWidget* widget = nullptr;
};

// The first listed match wins. The result points into options.releasedGroups, so it is valid only
// as long as the options are, and two results can be compared by address for their list order.
const ReleasedControlGroup* releasedGroupOf(const QString& key, const SettingsOptions& options)
{
    for (const ReleasedControlGroup& group : options.releasedGroups) {
        if (keyUnderPrefix(key, group.releasedPrefix))
            return &group;
    }
    return nullptr;
}

QSet<QString> orphanedAmong(const QStringList& keys, const std::vector<QWidget*>& widgets,
                            const SettingsOptions& options)
{
    const QStringList orphaned = orphanedWidgetKeys(keys, widgets, options, keys);
    return QSet<QString>(orphaned.cbegin(), orphaned.cend());
}

// The widgets that hold a live value in the profile already: those keep it, and their released
// values are exported for the backup but not written.
QSet<const QWidget*> widgetsWithCurrentValues(const QVariantMap& values, const QHash<QString, QWidget*>& explicitKeys,
                                              const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    // The prefix scan below compares letter case exactly, so the keys are respelled first.
    const QVariantMap current = canonicaliseMapKeys(values, widgets, options, QString());
    const QSet<QString> orphaned = orphanedAmong(current.keys(), widgets, options);
    QSet<const QWidget*> holding;
    for (QWidget* widget : explicitKeys) {
        // The slash keeps "slew/rise" from matching "slew/rise_percent". The map is sorted, so the
        // keys under a prefix lie side by side: the scan starts at the lower bound and ends at the
        // first key without the prefix.
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        for (auto it = current.lowerBound(prefix); it != current.cend() && it.key().startsWith(prefix); ++it) {
            // An orphaned or unfit value does not count, so it cannot keep a released value from
            // being carried. One usable value is enough for the whole widget.
            if (!orphaned.contains(it.key())
                && coerceWidgetKeyValue(widget, it.key().mid(prefix.size()), it.value(), options)) {
                holding.insert(widget);
                break;
            }
        }
    }
    return holding;
}

} // namespace

// Keeps a reference to the options, which must outlive the search. A prefix in both option lists
// takes one entry in wanted_ and is reported in both halves of the result.
PrefixPresenceSearch::PrefixPresenceSearch(const SettingsOptions& options)
    : options_(options)
{
    for (const ReleasedControlGroup& group : options.releasedGroups)
        wanted_.insert(group.releasedPrefix.toCaseFolded());
    for (const QString& prefix : options.globalKeyPrefixes)
        wanted_.insert(prefix.toCaseFolded());
}

// Tests the key and then each of its parents: "slew/jerk/value" is looked up whole, then as
// "slew/jerk", then as "slew". Cutting at slashes makes only whole segments match, and the cost
// depends on the key's depth, not on the number of prefixes.
QStringList PrefixPresenceSearch::pendingPrefixesOf(const QString& key) const
{
    QStringList hits;
    QString candidate = key.toCaseFolded();
    while (true) {
        if (wanted_.contains(candidate))
            hits.append(candidate);
        const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        candidate.truncate(slash);
    }
    return hits;
}

// Expects the folded spelling that pendingPrefixesOf() returns; any other would stay pending in
// wanted_ and be missed by result().
void PrefixPresenceSearch::markFound(const QStringList& foldedPrefixes)
{
    for (const QString& prefix : foldedPrefixes) {
        wanted_.remove(prefix);
        found_.insert(prefix);
    }
}

// Walks the options again because the sets keep neither order nor original spelling.
PrefixPresence PrefixPresenceSearch::result() const
{
    PrefixPresence presence;
    for (const ReleasedControlGroup& group : options_.releasedGroups) {
        if (found_.contains(group.releasedPrefix.toCaseFolded()))
            presence.first.append(group.releasedPrefix);
    }
    for (const QString& prefix : options_.globalKeyPrefixes) {
        if (found_.contains(prefix.toCaseFolded()))
            presence.second.append(prefix);
    }
    return presence;
}

PrefixPresence prefixesInKeyList(const QStringList& keys, const SettingsOptions& options)
{
    PrefixPresenceSearch search(options);
    for (const QString& key : keys) {
        if (search.complete())
            break;
        search.markFound(search.pendingPrefixesOf(key));
    }
    return search.result();
}

std::optional<ReleasedCarryPlan> planReleasedCarry(const QString& profileName, const QVariantMap& values,
                                                   const std::vector<QWidget*>& widgets,
                                                   const SettingsOptions& options)
{
    const QHash<QString, QWidget*> explicitKeys = explicitKeyWidgets(widgets, options);

    // A control stored under several older layouts takes its values from the newest of them
    // only: the older ones are stale copies left behind by earlier carries.
    QHash<QString, const ReleasedControlGroup*> newestGroup;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Checked before the released prefixes, so a key that belongs to a current control is not
        // treated as released even if a prefix matches it too.
        if (widgetForExplicitKey(it.key(), explicitKeys) != nullptr)
            continue;
        if (const ReleasedControlGroup* group = releasedGroupOf(it.key(), options)) {
            const ReleasedControlGroup*& newest = newestGroup[group->settingsKey.toCaseFolded()];
            // Both pointers lead into the same option list, so the lower address is the earlier
            // entry: with groups 0 and 3 for one control, group 0 wins whichever key comes first.
            if (newest == nullptr || group < newest)
                newest = group;
        }
    }

    // Released keys move to the current key they stand for; values under current explicit keys
    // take no part, everything else passes as it is.
    QVariantMap work;
    QHash<QString, CarriedKey> carried;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& key = it.key();
        if (widgetForExplicitKey(key, explicitKeys) != nullptr)
            continue;
        const ReleasedControlGroup* group = releasedGroupOf(key, options);
        if (group == nullptr) {
            work.insert(key, it.value());
            continue;
        }
        // Values of the older groups are dropped here and reach no part of the plan.
        if (newestGroup.value(group->settingsKey.toCaseFolded()) != group)
            continue;
        QWidget* widget = explicitKeys.value(group->settingsKey.toCaseFolded());
        if (widget == nullptr)
            return std::nullopt;
        const QString respelled = canonicalExplicitKey(key, group->releasedPrefix, widget, options);
        // Swaps the prefix and keeps the tail: with the released prefix "slew/rise" and the
        // current key "a/b", "slew/rise/value" becomes "a/b/value".
        const QString carriedKey = group->settingsKey + respelled.mid(group->releasedPrefix.size());
        // Stored keys that differ only in letter case can meet here. Neither has a better claim,
        // so the whole plan is given up rather than one value lost silently.
        if (carried.contains(carriedKey))
            return std::nullopt;
        work.insert(carriedKey, it.value());
        carried.insert(carriedKey, {key, respelled, group->settingsKey, widget});
    }

    const QSet<const QWidget*> holdingCurrent = widgetsWithCurrentValues(values, explicitKeys, widgets, options);
    // Runs on the moved keys, so released values are judged by the rules for the current layout.
    const QSet<QString> orphaned = orphanedAmong(work.keys(), widgets, options);
    ReleasedCarryPlan plan;
    for (auto it = work.cbegin(); it != work.cend(); ++it) {
        if (orphaned.contains(it.key()))
            continue;
        const auto released = carried.constFind(it.key());
        const QString propsPrefix =
            released == carried.cend() ? QString() : released->settingsKey + QLatin1Char('/') + kPropsPrefix;
        if (released == carried.cend() || !it.key().startsWith(propsPrefix)) {
            plan.exportValues.insert(it.key(), it.value());
            continue;
        }
        const std::optional<QVariant> coerced =
            coerceWidgetKeyValue(released->widget, it.key().mid(propsPrefix.size()), it.value(), options);
        // Unlike a missing control or a key clash, a misfit costs only this one value and the plan
        // goes on.
        if (!coerced) {
            logWarning("Ignoring invalid released setting in profile {} at {}", profileName, released->storedKey);
            continue;
        }
        plan.exportValues.insert(released->respelledKey, *coerced);
        if (!holdingCurrent.contains(released->widget))
            plan.groupWrites[released->settingsKey].insert(it.key(), it.value());
    }
    return plan;
}

std::optional<QVariant> coerceWidgetKeyValue(QWidget* widget, const QString& key, const QVariant& stored,
                                             const SettingsOptions& options)
{
    // Tested first, so "props/state" means a property named "state" and not the widget's saved
    // state.
    if (key.startsWith(kPropsPrefix))
        return coercePropertyValue(widget, options, key.mid(kPropsPrefix.size()), stored, CoercionMode::FromStorage);
    // Saved state passes unchecked, so its presence alone counts as a fitting value.
    if (key == QLatin1String(kStateSegment))
        return stored;
    return coerceWidgetValue(widget, key, stored, CoercionMode::FromStorage);
}
