// SettingsBroker: groups and profiles out to settings JSON documents and values back in.

#include "settings/store/settings_broker.h"

#include "settings/store/key_paths.h"
#include "settings/store/released_carry.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_values.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_json_import.h"
#include "settings/store/settings_layout.h"
#include "settings/store/settings_store_editing.h"
#include "settings/store/widget_key_ownership.h"
#include "settings/store/widget_settings_keys.h"

#include <algorithm>

namespace {

// The options' labels beside the labelled controls that the values hold, and no stale label.
void applyExportLabels(QVariantMap& values, const SettingsOptions& options)
{
    // Old labels are erased in the same pass that looks for a value under the control's props
    // segment, and the new label goes in only after the pass, so the loop never meets it. A
    // control that has no such value ends up without a label, even if the options name one.
    for (auto label = options.exportLabels.cbegin(); label != options.exportLabels.cend(); ++label) {
        const QString labelKey = label.key() + QLatin1Char('/') + QLatin1String(kExportLabelSegment);
        const QString propsPrefix = label.key() + QLatin1Char('/') + QLatin1String(kPropsSegment) + QLatin1Char('/');
        bool labelled = false;
        for (auto it = values.begin(); it != values.end();) {
            if (keyUnderPrefix(it.key(), labelKey)) {
                it = values.erase(it);
                continue;
            }
            labelled = labelled || it.key().startsWith(propsPrefix);
            ++it;
        }
        if (labelled)
            values.insert(labelKey, label.value());
    }
}

// The values and rules under subPath, keys relative to it.
std::pair<QVariantMap, SettingsExportRules> limitedToSubPath(const QVariantMap& values,
                                                             const SettingsExportRules& rules, const QString& subPath)
{
    // The trailing slash keeps siblings out: for subPath "a", the key "a/x" becomes "x", while
    // "ab/x" and a value stored at "a" itself are dropped. The map is sorted, so the keys sharing
    // the prefix lie together and the loop can start at lowerBound and stop at the first key that
    // does not match.
    const QString prefix = subPath + QLatin1Char('/');
    QVariantMap kept;
    for (auto it = values.lowerBound(prefix); it != values.cend() && it.key().startsWith(prefix); ++it)
        kept.insert(it.key().mid(prefix.size()), it.value());
    SettingsExportRules keptRules;
    for (auto it = rules.cbegin(); it != rules.cend(); ++it) {
        if (it.key().startsWith(prefix))
            keptRules.insert(it.key().mid(prefix.size()), it.value());
    }
    return {kept, keptRules};
}

QString joinedKey(const QString& group, const QString& key)
{
    // An empty group means that the key already is a full path, so no leading slash may be added:
    // "" and "a/b" give "a/b", "g" and "a" give "g/a".
    return group.isEmpty() ? key : group + QLatin1Char('/') + key;
}

} // namespace

QByteArray SettingsBroker::exportGroupJson(const QString& group, const QSet<QString>& leftOutKeys) const
{
    if (!store_ || !isValidKeyPath(group))
        return {};
    // The user's own values only: an export must not pass organisation-wide or system-wide
    // values off as the user's.
    QVariantMap values = readGroup(group);
    if (!leftOutKeys.isEmpty()) {
        // leftOutKeys holds full paths while the map's keys are relative to the group, so the
        // group is put back for the comparison: in group "g", the entry "g/a" leaves out the key
        // "a".
        const QString prefix = group + QLatin1Char('/');
        for (auto it = values.begin(); it != values.end();)
            it = leftOutKeys.contains(prefix + it.key()) ? values.erase(it) : std::next(it);
    }
    return settingsJsonFromValues(values, {}, false);
}

// Works on the whole group in a fixed order: keys are made canonical, orphaned ones removed,
// values coerced for their widgets, then inForce and the labels are applied. An invalid group or
// subPath gives an empty array.
QByteArray SettingsBroker::exportWidgetGroupJson(const QString& group, const QString& subPath,
                                                 const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                                 const SettingsExportRules& rules,
                                                 const std::function<void(QVariantMap&)>& inForce) const
{
    if (!store_ || !isValidKeyPath(group) || (!subPath.isEmpty() && !isValidKeyPath(subPath)))
        return {};
    // Unlike exportGroupJson, this export follows the caller's fallback mode, so inherited values
    // can be part of it.
    const SettingsFallbackGuard fallbacks(store_, options.fallbackMode);

    QVariantMap values = canonicaliseMapKeys(readGroupValues(*store_, group), widgets, options, QString());
    // Which combo state key is live is decided by what the group itself holds.
    const QStringList directKeys = store_->fallbacksEnabled()
                                       ? canonicaliseMapKeys(readGroup(group), widgets, options, QString()).keys()
                                       : values.keys();
    for (const QString& key : orphanedWidgetKeys(values.keys(), widgets, options, directKeys))
        values.remove(key);
    coerceGroupValuesForWidgets(values, widgets, options, QString());
    // The callback may change the map freely. It runs before the labels, so a control whose props
    // values it adds or removes gains or loses its label accordingly.
    if (inForce)
        inForce(values);
    applyExportLabels(values, options);

    if (subPath.isEmpty())
        return settingsJsonFromValues(values, rules, false);
    // The cut comes last because the steps above need keys relative to the whole group; the rules
    // are cut with the values so that both still match.
    const auto [kept, keptRules] = limitedToSubPath(values, rules, subPath);
    return settingsJsonFromValues(kept, keptRules, false);
}

// Has three outcomes that callers must tell apart: nullopt for a failure, an empty array for a
// profile with nothing to export, and otherwise the document. The values come from the carry plan,
// so a profile still in the released layout is exported without being rewritten.
std::optional<QByteArray> SettingsBroker::exportProfileJson(const QString& name, const std::vector<QWidget*>& widgets,
                                                            const SettingsOptions& options,
                                                            const SettingsExportRules& rules) const
{
    if (!store_ || !isValidKeySegment(name))
        return std::nullopt;
    const std::optional<ReleasedCarryPlan> plan = planReleasedCarry(name, readGroup(profileGroup(name)), widgets, options);
    if (!plan)
        return std::nullopt;
    if (plan->exportValues.isEmpty())
        return QByteArray();
    QByteArray document = settingsJsonFromValues(plan->exportValues, rules, true);
    // There were values to write, so an empty document means that the conversion failed. Returning
    // it as it is would read as a profile with nothing to export.
    if (document.isEmpty())
        return std::nullopt;
    return document;
}

bool SettingsBroker::importGroupJson(const QString& group, const QJsonObject& payload, RestoreMode mode,
                                     WidgetWriteIntent intent)
{
    if (!isValidSettingsJsonValue(payload, 0, true))
        return false;
    // The nested objects become a flat map of key paths. A payload that yields no values is
    // refused, so an empty document cannot be used to clear a group with Replace.
    const QVariantMap values = flattenSettingsJson(payload);
    if (values.isEmpty())
        return false;
    return importGroupValues(group, values, mode, intent);
}

bool SettingsBroker::importGroupValues(const QString& group, const QVariantMap& values, RestoreMode mode,
                                       WidgetWriteIntent intent)
{
    // Without widgets there is no combo state check for a merge, and the default options supply
    // the fallback mode and the released group list.
    return importSubtreeValues(group, QString(), values, mode, {}, {}, SettingsOptions(), intent, {});
}

bool SettingsBroker::importProfileJson(const QString& name, const QByteArray& document,
                                       const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                       RestoreMode mode, const QVariantMap& extraValues)
{
    // All checks run before the commit, so a document that is refused never reaches a transaction.
    const std::optional<PreparedImport> prepared =
        prepareProfileJsonImport(name, document, widgets, options, mode, extraValues);
    return prepared && commitImport(*prepared);
}

std::optional<SettingsBroker::PreparedImport>
SettingsBroker::prepareProfileJsonImport(const QString& name, const QByteArray& document,
                                         const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                         RestoreMode mode, const QVariantMap& extraValues) const
{
    const std::optional<QJsonObject> payload = parseSettingsJson(document);
    if (!payload)
        return std::nullopt;
    // The name is left to the subtree import's path checks and the target rule.
    const QString profile = profileGroup(name);
    const QVariantMap values = jsonPayloadForWidgets(*payload, QString(), widgets, options);
    if (values.isEmpty())
        return std::nullopt;
    // Extra keys outside the profile need a whole-store commit.
    if (!extraValues.isEmpty())
        return prepareSubtreeImport(QString(), profile, values, mode, extraValues, widgets, options,
                                    WidgetWriteIntent::WidgetSnapshot, {});
    // Here the profile is the group; with extra values it is the sub path of an empty group. A
    // value key "a/b" lands at "a/b" inside the profile either way, but extra keys are full paths
    // in the whole-store form.
    return prepareSubtreeImport(profile, QString(), values, mode, extraValues, widgets, options,
                                WidgetWriteIntent::WidgetSnapshot, {});
}

bool SettingsBroker::importSubtreeValues(const QString& group, const QString& subPath, const QVariantMap& values,
                                         RestoreMode mode, const QVariantMap& extraValues,
                                         const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                         WidgetWriteIntent intent, const QStringList& explicitKeys)
{
    const std::optional<PreparedImport> prepared =
        prepareSubtreeImport(group, subPath, values, mode, extraValues, widgets, options, intent, explicitKeys);
    return prepared && commitImport(*prepared);
}

// Checks an import completely and writes nothing; each refusal is a nullopt. One of group and
// subPath may be empty, but not both, and the store must have no group open, because the paths
// built here start at the root.
std::optional<SettingsBroker::PreparedImport>
SettingsBroker::prepareSubtreeImport(const QString& group, const QString& subPath, const QVariantMap& values,
                                     RestoreMode mode, const QVariantMap& extraValues,
                                     const std::vector<QWidget*>& widgets, const SettingsOptions& options,
                                     WidgetWriteIntent intent, const QStringList& explicitKeys) const
{
    if (!store_ || (!group.isEmpty() && !isValidKeyPath(group)) || (group.isEmpty() && subPath.isEmpty())
        || (!subPath.isEmpty() && !isValidKeyPath(subPath)) || !store_->group().isEmpty())
        return std::nullopt;

    // With explicit keys the import replaces whole controls of one group, nothing else.
    QStringList pruneKeys;
    // Each value must lie within one of the explicit keys and no extra key may, so the values and
    // the extras cannot write to the same control.
    if (!explicitKeys.isEmpty()) {
        if (intent != WidgetWriteIntent::WidgetSnapshot || mode != RestoreMode::Replace || group.isEmpty()
            || !subPath.isEmpty() || values.isEmpty() || !validateExplicitKeys(explicitKeys, widgets, options))
            return std::nullopt;
        const QStringList valueKeys = values.keys();
        const QStringList extraKeys = extraValues.keys();
        if (!std::all_of(valueKeys.cbegin(), valueKeys.cend(),
                         [&](const QString& key) { return isKeyWithinAny(explicitKeys, key); })
            || std::any_of(extraKeys.cbegin(), extraKeys.cend(),
                           [&](const QString& key) { return isKeyWithinAny(explicitKeys, key); }))
            return std::nullopt;
        pruneKeys = explicitKeys;
        // A widget that an extra key reaches into is pruned as well, named by its explicit
        // settings key. One without that property is not added to the list.
        for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
            const QString widgetKey = widgetSettingsKey(widget);
            const QString explicitKey = widget->property(kSettingsKeyProperty).toString();
            if (!explicitKey.isEmpty()
                && std::any_of(extraKeys.cbegin(), extraKeys.cend(),
                               [&](const QString& key) { return isKeyWithin(key, widgetKey); }))
                pruneKeys.append(explicitKey);
        }
    }

    // Stays in force through the checks below, so the combo state check sees the store in the
    // import's own fallback mode. commitImport sets the same mode again for the write.
    const SettingsFallbackGuard fallbacks(store_, options.fallbackMode);

    // The anchor is the outermost path named, the target is where the values go: "g" and "s" give
    // "g" and "g/s", while a group or a sub path alone gives the same path for both.
    const QString anchor = group.isEmpty() ? subPath : group;
    const QString target = group.isEmpty() || subPath.isEmpty() ? anchor : group + QLatin1Char('/') + subPath;
    QStringList touched;
    // Replace affects the target as a whole and not just the keys it writes, so the target itself
    // is listed. Inside the profiles group a merge lists it too.
    if (mode == RestoreMode::Replace || isKeyWithin(target, profilesGroup()))
        touched.append(target);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        touched.append(target + QLatin1Char('/') + it.key());
    for (auto it = extraValues.cbegin(); it != extraValues.cend(); ++it)
        touched.append(joinedKey(group, it.key()));
    if (!isCommitTargetAllowed(anchor, touched, widgets, intent))
        return std::nullopt;
    // Only an import without a group can name any top-level path, so this is where each touched
    // path is held against the reserved groups.
    if (group.isEmpty()
        && std::any_of(touched.cbegin(), touched.cend(), [this](const QString& key) { return nestsWithReservedGroup(key); }))
        return std::nullopt;

    // The released group list is matched against keys as seen from the profile or group. With both
    // paths given, the key "k" under subPath "s" is therefore tested as "s/k"; with one of them,
    // "k" is tested as it is.
    const bool valuesInPlace = group.isEmpty() || subPath.isEmpty();
    // An import reports only what the store will give back: a value that would come back as
    // something else, or as nothing, refuses the import as a whole.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!isValidKeyPath(it.key()) || !readsBackAsStored(it.value())
            || matchesReleasedGroupList(valuesInPlace ? it.key() : subPath + QLatin1Char('/') + it.key(), options))
            return std::nullopt;
    }
    for (auto it = extraValues.cbegin(); it != extraValues.cend(); ++it) {
        if (!isValidKeyPath(it.key()) || !readsBackAsStored(it.value()))
            return std::nullopt;
        // An extra key inside the sub path would compete with the values written there. With
        // explicit keys the sub path is empty and the extras have already been kept apart from the
        // controls, so the released group list is tested instead.
        if (explicitKeys.isEmpty() ? isKeyWithin(it.key(), subPath) : matchesReleasedGroupList(it.key(), options))
            return std::nullopt;
    }
    if (mode == RestoreMode::Merge && !widgets.empty() && comboStateConflict(*store_, anchor, touched, widgets, options))
        return std::nullopt;

    // Explicit keys replace single controls and the rest of the group has to stay, so the target
    // is named for discarding only when it is replaced as a whole.
    const bool replacing = mode == RestoreMode::Replace && explicitKeys.isEmpty();
    return PreparedImport{group,   subPath,      values,    mode, extraValues, widgets, options, explicitKeys,
                          pruneKeys, replacing ? QStringList{target} : QStringList{}};
}

namespace {

// Writes one prepared import into the scratch store. Values come first, then extras, then the
// pruning, which thus sees everything the import has written. Each group opened is closed again,
// so several imports can be written to one scratch store in a row.
void writePreparedImport(QSettings& scratch, const SettingsBroker::PreparedImport& import)
{
    if (!import.group.isEmpty())
        scratch.beginGroup(import.group);
    if (!import.explicitKeys.isEmpty()) {
        // remove() takes a key's children with it, so parts of a control that the new values do
        // not mention disappear. All removals come before the first write; otherwise a later key
        // could delete a value just set.
        for (const QString& key : import.explicitKeys)
            scratch.remove(key);
        for (auto it = import.values.cbegin(); it != import.values.cend(); ++it)
            scratch.setValue(it.key(), it.value());
    } else {
        writeValuesInto(scratch, import.subPath, import.values, import.mode);
    }
    for (auto it = import.extraValues.cbegin(); it != import.extraValues.cend(); ++it) {
        // In a merge an extra value only fills a gap: if 3 is stored and the extra is 5, 3 stays,
        // whereas Replace writes 5. Values written just above count as stored here.
        if (import.mode == RestoreMode::Replace || !hasStoredValue(scratch, it.key()))
            scratch.setValue(it.key(), it.value());
    }
    // In a whole-store import the widgets' keys are relative to the sub path, but the extra keys
    // are full paths. The sub path is therefore entered only after the extras are written, and
    // only for the pruning.
    const bool enterSubPath = import.group.isEmpty() && !import.widgets.empty();
    if (enterSubPath)
        scratch.beginGroup(import.subPath);
    pruneStaleWidgetKeys(scratch, import.widgets, import.options, import.pruneKeys);
    if (enterSubPath)
        scratch.endGroup();
    if (!import.group.isEmpty())
        scratch.endGroup();
}

} // namespace

bool SettingsBroker::commitImport(const PreparedImport& import)
{
    const SettingsFallbackGuard fallbacks(store_, import.options.fallbackMode);
    // An empty group needs the whole store as its scope, because the extra keys may lie outside
    // the sub path. The callback itself never refuses, so a false result comes from the
    // transaction.
    return writeTransaction(
        import.group, import.group.isEmpty() ? CommitScope::Store : CommitScope::Group,
        [&import](QSettings* scratch) {
            writePreparedImport(*scratch, import);
            return true;
        },
        {}, import.discardTargets);
}

// Returns one result for each import, in the order given, whether they were written together or
// singly. An empty list gives an empty result.
QList<bool> SettingsBroker::commitImports(const QList<PreparedImport>& imports)
{
    const auto oneByOne = [this, &imports] {
        QList<bool> written;
        for (const PreparedImport& import : imports)
            written.append(commitImport(import));
        return written;
    };
    if (imports.size() < 2)
        return oneByOne();
    // Together only where no import could see another's writes: whole-store imports, in one
    // fallback mode, whose profiles stay apart from each other and from the others' extra keys.
    const auto reaches = [](const PreparedImport& import, const PreparedImport& other) {
        // Looks one way only: the extra keys of the first import against the sub path of the
        // second. The caller has to ask in both directions.
        const QStringList extraKeys = import.extraValues.keys();
        return keysNest(import.subPath, other.subPath)
            || std::any_of(extraKeys.cbegin(), extraKeys.cend(),
                           [&other](const QString& key) { return keysNest(key, other.subPath); });
    };
    for (qsizetype i = 0; i < imports.size(); ++i) {
        const PreparedImport& import = imports.at(i);
        if (!import.group.isEmpty() || import.options.fallbackMode != imports.first().options.fallbackMode)
            return oneByOne();
        // Compares each import with those before it, so every pair is met once: for three imports
        // these are 1 and 0, 2 and 0, 2 and 1.
        for (qsizetype j = 0; j < i; ++j) {
            if (reaches(import, imports.at(j)) || reaches(imports.at(j), import))
                return oneByOne();
        }
    }

    // The shared transaction needs the targets of all imports at once; a merge contributes an
    // empty list.
    QStringList discardTargets;
    for (const PreparedImport& import : imports)
        discardTargets.append(import.discardTargets);
    const SettingsFallbackGuard fallbacks(store_, imports.first().options.fallbackMode);
    const bool written = writeTransaction(
        QString(), CommitScope::Store,
        [&imports](QSettings* scratch) {
            for (const PreparedImport& import : imports)
                writePreparedImport(*scratch, import);
            return true;
        },
        {}, discardTargets);
    // A failed shared transaction says nothing about which import was the cause. Each one is then
    // tried in a transaction of its own, so that one failure does not decide the result of the
    // others.
    return written ? QList<bool>(imports.size(), true) : oneByOne();
}
