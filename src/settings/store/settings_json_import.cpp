/*
 * Turns a settings JSON payload into flat values that fit the widgets' own keys.
 * jsonPayloadForWidgets first builds two case-folded tables, the prefixes whose spelling is known
 * and the label keys to drop, then walks the flattened values against them and hands the rest to
 * remapReleasedImportKeys. One wrongly spelled key empties the whole result, so an import is never
 * half taken over. Table lookups use full keys, while the returned map stays relative to subPath.
 */
#include "settings/store/settings_json_import.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_key_ownership.h"

#include <QHash>
#include <QSet>

namespace {

// A key prefix as the widgets or options spell it, and the widget its keys belong to (null when
// no widget carries it).
struct SpelledPrefix
{
    QString prefix;
    QWidget* widget = nullptr;
};

QString labelKey(const QString& key)
{
    return key + QLatin1Char('/') + QLatin1String(kExportLabelSegment);
}

// The caller compares the result with the key it passed in: any difference means the payload
// spells the key in another way.
QString respelledOn(const QString& key, const SpelledPrefix& spelled, const SettingsOptions& options)
{
    if (spelled.widget == nullptr)
        return applyCanonicalPrefix(key, spelled.prefix);
    return canonicalExplicitKey(key, spelled.prefix, spelled.widget, options);
}

} // namespace

QVariantMap jsonPayloadForWidgets(const QJsonObject& payload, const QString& subPath,
                                  const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    const QHash<QString, QWidget*> explicitKeys = explicitKeyWidgets(widgets, options);
    QHash<QString, SpelledPrefix> prefixes;
    QSet<QString> ignored;
    for (QWidget* widget : explicitKeys) {
        const QString key = widget->property(kSettingsKeyProperty).toString();
        prefixes.insert(key.toCaseFolded(), {key, widget});
    }
    for (auto it = options.exportLabels.cbegin(); it != options.exportLabels.cend(); ++it) {
        // Replaces a widget's entry under the same folded key, so from here the spelling in the
        // options counts. The widget is null when none carries the key, and respelledOn then
        // corrects the prefix alone.
        prefixes.insert(it.key().toCaseFolded(), {it.key(), explicitKeys.value(it.key().toCaseFolded())});
        ignored.insert(labelKey(it.key()).toCaseFolded());
    }
    for (const ReleasedControlGroup& group : options.releasedGroups) {
        QWidget* widget = explicitKeys.value(group.settingsKey.toCaseFolded());
        prefixes.insert(group.releasedPrefix.toCaseFolded(), {group.releasedPrefix, widget});
        prefixes.insert(group.settingsKey.toCaseFolded(), {group.settingsKey, widget});
        ignored.insert(labelKey(group.releasedPrefix).toCaseFolded());
        ignored.insert(labelKey(group.settingsKey).toCaseFolded());
    }

    QVariantMap values = flattenSettingsJson(payload);
    if (prefixes.isEmpty() && ignored.isEmpty())
        return remapReleasedImportKeys(std::move(values), subPath, options);

    for (auto it = values.begin(); it != values.end();) {
        const QString full = subPath.isEmpty() ? it.key() : subPath + QLatin1Char('/') + it.key();
        bool dropped = false;
        // The key itself, then each ancestor: the nearest one the tables know decides.
        QString path = full.toCaseFolded();
        while (true) {
            if (ignored.contains(path)) {
                dropped = true;
                break;
            }
            const auto spelled = prefixes.constFind(path);
            // With "Main/Gain" in the table, a payload key "main/gain/x" is found through its
            // ancestor "main/gain" and would be respelled "Main/Gain/x", so the import is refused.
            if (spelled != prefixes.cend()) {
                // Another spelling would land beside the widget's own key instead of on it.
                if (respelledOn(full, *spelled, options) != full)
                    return {};
                break;
            }
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            path.truncate(slash);
        }
        it = dropped ? values.erase(it) : std::next(it);
    }
    return remapReleasedImportKeys(std::move(values), subPath, options);
}

QVariantMap remapReleasedImportKeys(QVariantMap values, const QString& subPath, const SettingsOptions& options)
{
    const QString prefix = subPath.isEmpty() ? QString() : subPath + QLatin1Char('/');
    for (const ReleasedControlGroup& group : options.releasedGroups) {
        // Both ends must lie below subPath, because a value cannot move out of the part of the
        // tree that this map covers.
        if (!group.releasedPrefix.startsWith(prefix) || !group.settingsKey.startsWith(prefix))
            continue;
        const QString released = group.releasedPrefix.mid(prefix.size());
        const QString current = group.settingsKey.mid(prefix.size());
        bool holdsCurrent = false;
        // Moved values wait here until the scan ends, since a value under the current key may
        // still turn up after the first released one. With subPath "a", released "a/old" and
        // current "a/new", the key "old/x" becomes "new/x".
        QVariantMap moved;
        for (auto it = values.begin(); it != values.end();) {
            holdsCurrent = holdsCurrent || isKeyWithin(it.key(), current);
            if (isKeyWithin(it.key(), released)) {
                moved.insert(current + it.key().mid(released.size()), it.value());
                it = values.erase(it);
            } else {
                ++it;
            }
        }
        // Values moved for an earlier entry count as current for a later one with the same
        // settingsKey, which is how the first listed group wins.
        if (!holdsCurrent)
            values.insert(moved);
    }
    return values;
}
