/*
 * Turns widgets into settings keys and picks the widgets that take part, reading nothing but
 * "settings.*" dynamic properties, object names and the parent chain. widgetSettingsKey prefers
 * the explicit key and falls back on widgetSettingsPath. topLevelWidgetKeys and
 * validateExplicitKeys run filterPersistedWidgets themselves, so they accept unfiltered lists.
 * Nothing is cached: renaming or reparenting an object changes its path on the next call.
 */
#include "settings/store/widget_settings_keys.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_layout.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <algorithm>

namespace {

// One of the "settings.*" properties. No class can declare a property of such a name, so only
// the object's dynamic properties are searched, not every property its class declares.
QVariant settingsProperty(const QObject* object, const char* name)
{
    const QList<QByteArray> names = object->dynamicPropertyNames();
    return names.contains(QByteArray(name)) ? object->property(name) : QVariant();
}

// The explicit key a widget carries, or empty.
QString explicitKey(const QWidget* widget)
{
    const QVariant key = settingsProperty(widget, kSettingsKeyProperty);
    return key.canConvert<QString>() ? key.toString() : QString();
}

} // namespace

QString widgetSettingsPath(const QObject* object)
{
    if (object == nullptr)
        return {};
    QStringList segments;
    for (const QObject* current = object; current != nullptr; current = current->parent()) {
        const bool root = settingsProperty(current, kSettingsRootProperty).toBool();
        const bool hidden = settingsProperty(current, kSettingsHideInPathProperty).toBool();
        // A segment text of blanks counts as none and gives way to the object name.
        QString segment = settingsProperty(current, kSettingsSegmentProperty).toString().trimmed();
        if (segment.isEmpty())
            segment = current->objectName();
        segment = normaliseKeySegment(segment);
        // A hidden object drops only its own segment and the walk goes on, so a hidden widget
        // inside "Main" gets the path "Main" itself.
        if (!hidden && !segment.isEmpty())
            segments.append(segment);
        // Tested after the append, so the root's own segment is the outermost one unless the root
        // is hidden or nameless.
        if (root)
            break;
    }
    if (segments.isEmpty()) {
        return QLatin1String(object->metaObject()->className()) + QLatin1Char('@')
               + QString::number(reinterpret_cast<quintptr>(object), 16);
    }
    // Collected from the object outwards: Gain, Eq, Main becomes "Main/Eq/Gain".
    std::reverse(segments.begin(), segments.end());
    return segments.join(QLatin1Char('/'));
}

QString widgetSettingsKey(const QWidget* widget)
{
    if (widget == nullptr)
        return {};
    const QString key = explicitKey(widget);
    // The explicit key is used as it stands, without normaliseKeySegment, and the parents play no
    // part: "Gain" gives "Gain/props" wherever the widget sits.
    if (!key.isEmpty())
        return key + QLatin1Char('/') + QLatin1String(kPropsSegment);
    return widgetSettingsPath(widget);
}

bool isWidgetExcluded(const QWidget* widget, const SettingsOptions& options)
{
    if (widget == nullptr)
        return true;
    if (options.requireInclude && !settingsProperty(widget, kSettingsIncludeProperty).toBool())
        return true;
    // Exclusion wins over inclusion: a widget marked with both is left out.
    return settingsProperty(widget, kSettingsExcludeProperty).toBool();
}

std::vector<QWidget*> filterPersistedWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    std::vector<QWidget*> persisted;
    persisted.reserve(widgets.size());
    for (QWidget* widget : widgets) {
        if (!isWidgetExcluded(widget, options))
            persisted.push_back(widget);
    }
    return persisted;
}

QSet<QString> topLevelWidgetKeys(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    QSet<QString> keys;
    for (const QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const QString key = widgetSettingsKey(widget);
        // "Main/Eq/Gain" counts as "Main"; a key without a slash is its own first section.
        if (!key.isEmpty())
            keys.insert(key.section(QLatin1Char('/'), 0, 0));
    }
    return keys;
}

bool validateExplicitKeys(const QStringList& keys, const std::vector<QWidget*>& widgets,
                          const SettingsOptions& options)
{
    if (keys.isEmpty())
        return false;
    const std::vector<QWidget*> persisted = filterPersistedWidgets(widgets, options);
    if (persisted.empty())
        return false;
    QSet<QString> carried;
    for (const QWidget* widget : persisted)
        carried.insert(explicitKey(widget));

    QStringList accepted;
    for (const QString& key : keys) {
        if (!isValidKeyPath(key) || !carried.contains(key))
            return false;
        // Comparing with the earlier keys covers each pair once; a key listed twice nests with
        // itself, and one failure refuses the whole list.
        const bool nests = std::any_of(accepted.cbegin(), accepted.cend(),
                                       [&key](const QString& earlier) { return keysNest(key, earlier); });
        if (nests)
            return false;
        accepted.append(key);
    }
    return true;
}

bool matchesKeyPrefixList(const QString& key, const SettingsOptions& options)
{
    // An empty list matches no key.
    return std::any_of(options.globalKeyPrefixes.cbegin(), options.globalKeyPrefixes.cend(),
                       [&key](const QString& prefix) { return keyUnderPrefix(key, prefix); });
}

bool matchesReleasedGroupList(const QString& key, const SettingsOptions& options)
{
    return std::any_of(options.releasedGroups.cbegin(), options.releasedGroups.cend(),
                       [&key](const ReleasedControlGroup& group) { return keyUnderPrefix(key, group.releasedPrefix); });
}
