/*
 * Decides which widget a stored key belongs to. On that basis it respells keys in the widget's own
 * letter case, lists keys that are left over, and converts a group's values to the form of the
 * properties they feed. The owner is the nearest level of the key's path that is itself a widget's
 * key. Finding leftovers respells each key first, and converting values finds the leftovers first
 * so as to pass them over. The lookup tables are built anew for each call and hold raw widget
 * pointers.
 */
#include "settings/store/widget_key_ownership.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_capture.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"

#include <QComboBox>
#include <QMetaProperty>
#include <QSet>

#include <utility>

namespace {

const QString kProps = QLatin1String(kPropsSegment);
// A version marker this store never writes: wherever it is found it is left over.
const QString kBrokerVersionKey = QStringLiteral("_broker_version");

// An unset property comes back as an invalid QVariant, which cannot convert to QString, so a
// widget without an explicit key yields an empty string.
QString explicitKeyOf(const QWidget* widget)
{
    const QVariant key = widget->property(kSettingsKeyProperty);
    return key.canConvert<QString>() ? key.toString() : QString();
}

QString fullKey(const QString& subgroup, const QString& key)
{
    return subgroup.isEmpty() ? key : subgroup + QLatin1Char('/') + key;
}

// Respelling only changes letter case, so the subgroup is cut off by its length.
QString relativeKey(const QString& subgroup, const QString& key)
{
    // The key has to lie under the subgroup; nothing here checks it. Subgroup "a/b" and key
    // "a/b/c" cut 3 + 1 characters and leave "c".
    return subgroup.isEmpty() ? key : key.mid(subgroup.size() + 1);
}

// The name of the user property a widget without persisted names is stored through, or empty.
QString userPropertyName(const QWidget* widget, const SettingsOptions& options, const QStringList& persistedNames)
{
    // The user property is a fallback: a single persisted name rules it out.
    if (!options.useUserProperty || !persistedNames.isEmpty())
        return {};
    const QMetaProperty user = widget->metaObject()->userProperty();
    return user.isValid() && user.isReadable() ? QLatin1String(user.name()) : QString();
}

// canonicalExplicitKey over names already worked out for the widget.
QString canonicalOnNames(const QString& key, const QString& explicitKey, const QStringList& persistedNames,
                         const QString& userName, const QStringList& extraNames, const SettingsOptions& options)
{
    // Persisted names are tried directly under this base, extra properties one more props level
    // down. With explicit key "Audio/Gain" and persisted name "value", "audio/gain/PROPS/VALUE"
    // becomes "Audio/Gain/props/value".
    const QString base = explicitKey + QLatin1Char('/') + kProps;
    if (!keyUnderPrefix(key, base))
        return applyCanonicalPrefix(key, explicitKey);

    QStringList names = persistedNames;
    if (!userName.isEmpty())
        names.append(userName);
    if (options.persistState)
        names.append(QLatin1String(kStateSegment));
    for (const QString& name : names) {
        const QString prefix = base + QLatin1Char('/') + name;
        if (keyUnderPrefix(key, prefix))
            return applyCanonicalPrefix(key, prefix);
    }
    if (options.persistExtraProperties) {
        for (const QString& name : extraNames) {
            const QString prefix = base + QLatin1Char('/') + kPropsPrefix + name;
            if (keyUnderPrefix(key, prefix))
                return applyCanonicalPrefix(key, prefix);
        }
    }
    // Under the base but under no known name: the base is respelled, and the unknown levels keep
    // their letters apart from props levels.
    return applyCanonicalPrefix(key, base);
}

// The tables of one call: every list a widget's keys depend on is worked out once per widget,
// so a group of many keys costs a few hash lookups per key and path level.
class OwnershipTables
{
public:
    // Members are initialised in declaration order and explicitKeys_ is built from persisted_, so
    // persisted_ has to stay declared before it.
    OwnershipTables(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
        : options_(options)
        , persisted_(filterPersistedWidgets(widgets, options))
        , explicitKeys_(explicitKeyWidgets(persisted_, options))
    {
    }

    const std::vector<QWidget*>& persisted() const { return persisted_; }

    QString respell(const QString& key)
    {
        QWidget* widget = widgetForExplicitKey(key, explicitKeys_);
        if (widget == nullptr)
            return key;
        return canonicalOnNames(key, explicitKeyOf(widget), persistedNames(widget), userName(widget),
                                extraNames(widget), options_);
    }

    // The reference points into the hash, where inserting another widget may move the entries, so
    // use it before asking for the next widget's names.
    const QStringList& persistedNames(QWidget* widget)
    {
        auto it = persistedNames_.find(widget);
        if (it == persistedNames_.end())
            it = persistedNames_.insert(widget, persistedPropertyNames(widget));
        return *it;
    }

    // Empty when extra properties are not persisted.
    const QStringList& extraNames(QWidget* widget)
    {
        auto it = extraNames_.find(widget);
        if (it == extraNames_.end()) {
            it = extraNames_.insert(widget, options_.persistExtraProperties
                                                ? extraPropertyNames(widget, options_, {})
                                                : QStringList());
        }
        return *it;
    }

    QString userName(QWidget* widget) { return userPropertyName(widget, options_, persistedNames(widget)); }

private:
    // Held by reference: the caller's options have to outlive the tables.
    const SettingsOptions& options_;
    std::vector<QWidget*> persisted_;
    QHash<QString, QWidget*> explicitKeys_;
    QHash<QWidget*, QStringList> persistedNames_;
    QHash<QWidget*, QStringList> extraNames_;
};

QSet<QString> caseFolded(const QStringList& keys)
{
    QSet<QString> folded;
    folded.reserve(keys.size());
    for (const QString& key : keys)
        folded.insert(key.toCaseFolded());
    return folded;
}

} // namespace

QHash<QString, QWidget*> explicitKeyWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    QHash<QString, QWidget*> table;
    for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const QString key = explicitKeyOf(widget);
        // Folded keys make the lookup ignore case; when two widgets' keys fold to the same text,
        // the later widget takes the entry.
        if (!key.isEmpty())
            table.insert(key.toCaseFolded(), widget);
    }
    return table;
}

QWidget* widgetForExplicitKey(const QString& key, const QHash<QString, QWidget*>& explicitKeys)
{
    if (explicitKeys.isEmpty())
        return nullptr;
    // Tries the whole key, then one level less each round, so the deepest explicit key wins. With
    // "audio/eq" in the table, "Audio/EQ/Gain" is tried as "audio/eq/gain" and found as
    // "audio/eq"; "Audio/EQ2" finds nothing, since whole levels are cut.
    QString candidate = key.toCaseFolded();
    while (!candidate.isEmpty()) {
        if (QWidget* widget = explicitKeys.value(candidate))
            return widget;
        const qsizetype slash = candidate.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        candidate.truncate(slash);
    }
    return nullptr;
}

QString applyCanonicalPrefix(const QString& key, const QString& prefix)
{
    // The key has to equal the prefix or lie under it, letter case aside: equal length is taken as
    // equality. Key "audio/gain/Props/Color" with prefix "Audio/Gain" gives
    // "Audio/Gain/props/Color".
    if (key.size() == prefix.size())
        return prefix;
    QStringList parts = key.mid(prefix.size() + 1).split(QLatin1Char('/'));
    for (QString& part : parts) {
        if (part.compare(kProps, Qt::CaseInsensitive) == 0)
            part = kProps;
    }
    return prefix + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString canonicalExplicitKey(const QString& key, const QString& explicitKey, const QWidget* widget,
                             const SettingsOptions& options)
{
    const QStringList persistedNames = persistedPropertyNames(widget);
    const QStringList extraNames =
        options.persistExtraProperties ? extraPropertyNames(widget, options, {}) : QStringList();
    return canonicalOnNames(key, explicitKey, persistedNames, userPropertyName(widget, options, persistedNames),
                            extraNames, options);
}

QStringList canonicalExplicitKeys(const QStringList& keys, const std::vector<QWidget*>& widgets,
                                  const SettingsOptions& options)
{
    OwnershipTables tables(widgets, options);
    QStringList respelled;
    respelled.reserve(keys.size());
    // One result per key, in the same order; keys that respell to the same text are not merged.
    for (const QString& key : keys)
        respelled.append(tables.respell(key));
    return respelled;
}

QVariantMap canonicaliseMapKeys(QVariantMap values, const std::vector<QWidget*>& widgets,
                                const SettingsOptions& options, const QString& subgroup)
{
    if (widgets.empty())
        return values;
    OwnershipTables tables(widgets, options);
    QVariantMap respelled;
    // Ownership needs full paths, so the subgroup is joined on and cut off again. When two keys
    // respell to one, the later in map order overwrites: "VALUE" sorts before "value", so the
    // entry of "value" stays.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        respelled.insert(relativeKey(subgroup, tables.respell(fullKey(subgroup, it.key()))), it.value());
    return respelled;
}

QStringList orphanedWidgetKeys(const QStringList& candidates, const std::vector<QWidget*>& widgets,
                               const SettingsOptions& options, const QStringList& directKeys)
{
    OwnershipTables tables(widgets, options);
    QSet<QString> topSections;
    QHash<QString, QWidget*> widgetKeys;
    for (QWidget* widget : tables.persisted()) {
        const QString key = widgetSettingsKey(widget);
        if (key.isEmpty())
            continue;
        widgetKeys.insert(key, widget);
        topSections.insert(key.section(QLatin1Char('/'), 0, 0).toCaseFolded());
    }
    const QSet<QString> foldedCandidates = caseFolded(candidates);
    const QSet<QString> foldedDirect = caseFolded(directKeys);
    QHash<QWidget*, QString> preferredComboKeys;

    // The one state key of a combo box a restore would read.
    const auto preferredComboKey = [&](QWidget* widget, const QString& widgetKey) {
        // The choice depends on all the state keys present, not just the one being tested, so it
        // is made once per combo box and kept.
        auto it = preferredComboKeys.find(widget);
        if (it != preferredComboKeys.end())
            return *it;
        QStringList direct;
        QStringList inherited;
        for (const QString& stateKey : comboStateKeys()) {
            const QString folded = (widgetKey + QLatin1Char('/') + stateKey).toCaseFolded();
            if (foldedDirect.contains(folded))
                direct.append(stateKey);
            if (foldedCandidates.contains(folded))
                inherited.append(stateKey);
        }
        return *preferredComboKeys.insert(widget, preferredComboStateKey(widget, direct, inherited));
    };

    const auto isLiveName = [&](QWidget* widget, const QString& widgetKey, const QString& name) {
        // A combo box may have several state keys stored, but only the preferred one is live; the
        // others count as left over. Other widgets have all their persisted names live. The state
        // segment counts only if the widget's own class declares saveState().
        if (qobject_cast<const QComboBox*>(widget) != nullptr) {
            if (comboStateKeys().contains(name))
                return name == preferredComboKey(widget, widgetKey);
        } else if (tables.persistedNames(widget).contains(name)) {
            return true;
        }
        return options.persistState && name == QLatin1String(kStateSegment)
               && findOwnMethod(widget->metaObject(), "saveState()") >= 0;
    };

    // Any name a widget's value may be stored under, live or not.
    const auto isValueName = [&](QWidget* widget, const QString& name) {
        if (qobject_cast<const QComboBox*>(widget) != nullptr && comboStateKeys().contains(name))
            return true;
        return tables.persistedNames(widget).contains(name)
            || (options.persistState && name == QLatin1String(kStateSegment));
    };

    const auto isOrphaned = [&](const QString& candidate) {
        // The version marker and the two option lists come before the search for an owner, so a
        // match there orphans a key even under a live widget.
        const QString key = tables.respell(candidate);
        if (key == kBrokerVersionKey)
            return true;
        if (matchesKeyPrefixList(key, options) || matchesReleasedGroupList(key, options))
            return true;

        // Climbs to the nearest widget key, so a nested widget wins over its parent. With a widget
        // at "Main/Gain", "Main/Gain/props/color" is cut twice and leaves "props/color" as the
        // rest.
        QString ownerKey = key;
        QWidget* owner = widgetKeys.value(ownerKey);
        while (owner == nullptr) {
            const qsizetype slash = ownerKey.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            ownerKey.truncate(slash);
            owner = widgetKeys.value(ownerKey);
        }
        if (owner == nullptr) {
            // Left alone unless it looks like a widget's "props/" key under a section the
            // widgets use.
            const QStringList parts = key.split(QLatin1Char('/'));
            // With all widgets under "Audio", "Audio/Old/props/x" is orphaned, while "Audio/Old/x"
            // and "Video/Old/props/x" stay.
            if (!topSections.contains(parts.first().toCaseFolded()))
                return false;
            for (const QString& part : parts) {
                if (part.compare(kProps, Qt::CaseInsensitive) == 0)
                    return true;
            }
            return false;
        }

        QString rest = key.mid(ownerKey.size());
        if (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        // Values sit under names below the widget's key, so one stored on the key itself or on its
        // bare props level is left over.
        if (rest.isEmpty() || rest == kProps)
            return true;
        if (!rest.contains(QLatin1Char('/')))
            return !isLiveName(owner, ownerKey, rest);
        if (rest.startsWith(kPropsPrefix)) {
            // A property name is a single level. With extra properties switched off their list is
            // empty, and the user property is then the one name that can still be live here.
            const QString name = rest.mid(kPropsPrefix.size());
            if (name.contains(QLatin1Char('/')))
                return true;
            const QString userName = tables.userName(owner);
            return !(!userName.isEmpty() && name == userName) && !tables.extraNames(owner).contains(name);
        }
        // A value has no keys below it: whatever lies under one is left over, and stored it would
        // stand in the way of the value itself.
        const QStringList parts = rest.split(QLatin1Char('/'));
        if (isValueName(owner, parts.first()))
            return true;
        // Deeper keys of no widget are left alone, unless a "props" level shows they were one's.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            // Starting at 1 misses nothing, since a rest beginning with the props level was
            // settled above. "tab/old/props/x" is orphaned, "tab/old/x" stays.
            if (parts.at(i) == kProps)
                return true;
        }
        return false;
    };

    QStringList orphaned;
    // Orphans are listed in the spelling they came in, so the caller can match them against its
    // own keys.
    for (const QString& candidate : candidates) {
        if (isOrphaned(candidate))
            orphaned.append(candidate);
    }
    return orphaned;
}

void coerceGroupValuesForWidgets(QVariantMap& values, const std::vector<QWidget*>& widgets,
                                 const SettingsOptions& options, const QString& subgroup)
{
    QStringList keys;
    keys.reserve(values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        keys.append(fullKey(subgroup, it.key()));
    // No direct keys are passed, so a combo box's state key is chosen from the group's keys as
    // inherited ones.
    const QStringList orphanedList = orphanedWidgetKeys(keys, widgets, options, {});
    const QSet<QString> orphaned(orphanedList.cbegin(), orphanedList.cend());

    for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const QString widgetKey = widgetSettingsKey(widget);
        // Either may contain the other: the subgroup can be a section holding many widgets or a
        // level inside one widget's keys.
        if (widgetKey.isEmpty() || !(isKeyWithin(widgetKey, subgroup) || isKeyWithin(subgroup, widgetKey)))
            continue;
        const QStringList persistedNames = persistedPropertyNames(widget);
        QStringList names = persistedNames;
        if (options.persistExtraProperties) {
            for (const QString& name : extraPropertyNames(widget, options, {}))
                names.append(kPropsPrefix + name);
        }
        if (const QString userName = userPropertyName(widget, options, persistedNames); !userName.isEmpty())
            names.append(kPropsPrefix + userName);

        // Names are paths relative to the widget's key; the props prefix on extra and user
        // properties tells the loop which conversion applies.
        for (const QString& name : names) {
            const QString key = widgetKey + QLatin1Char('/') + name;
            // The check against the subgroup has to precede relativeKey, which cuts by length and
            // would turn an outside key into a meaningless one.
            if (orphaned.contains(key) || !isKeyWithin(key, subgroup))
                continue;
            // The map is searched by exact spelling: a key in another letter case is not found and
            // keeps its value unconverted.
            const auto entry = values.find(relativeKey(subgroup, key));
            if (entry == values.end())
                continue;
            std::optional<QVariant> converted;
            if (name.startsWith(kPropsPrefix)) {
                const QMetaObject* meta = widget->metaObject();
                const int index = meta->indexOfProperty(name.mid(kPropsPrefix.size()).toLatin1().constData());
                if (index < 0 || !meta->property(index).isReadable())
                    continue;
                converted = coerceReadablePropertyValue(widget, meta->property(index), *entry,
                                                        CoercionMode::FromStorage);
            } else {
                converted = coerceWidgetValue(widget, name, *entry, CoercionMode::FromStorage);
            }
            // A value that does not convert stays as it was. Values are replaced in place and no
            // key changes, so the set of orphans stays valid throughout the loop.
            if (converted)
                *entry = std::move(*converted);
        }
    }
}
