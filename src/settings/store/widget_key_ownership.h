#pragma once

// Which stored keys the widgets account for. A group holds, beside the live values of the widgets
// it was written for, keys no widget backs any more: values of an older layout, a combo box's
// state under a form it no longer uses, a "props/" entry of a property no longer persisted, and
// spellings of an explicit key that differ only in letter case. These rules tell the live keys
// from the orphaned ones and bring keys under explicit keys to one spelling. Widget lists are
// filtered (filterPersistedWidgets) first. GUI thread only.

#include "settings/store/settings_options.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <vector>

// Case-folded "settings.key" text to its widget; a later widget wins a folded key.
QHash<QString, QWidget*> explicitKeyWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options);
// The widget whose explicit key is the key or its nearest ancestor, ignoring case; null for none.
QWidget* widgetForExplicitKey(const QString& key, const QHash<QString, QWidget*>& explicitKeys);

// The key respelled on a canonical prefix it matches ignoring case: the prefix as given, then
// the rest with every "props" part in lower case.
QString applyCanonicalPrefix(const QString& key, const QString& prefix);
// The key, which lies under the widget's explicit key ignoring case, respelled on the widget's
// canonical keys ("Gain/PROPS/Value" becomes "Gain/props/value" for a spin box keyed "Gain").
// Only letter case changes.
QString canonicalExplicitKey(const QString& key, const QString& explicitKey, const QWidget* widget,
                             const SettingsOptions& options);
// The keys respelled as canonicalExplicitKey does where an explicit key owns them; others as given.
QStringList canonicalExplicitKeys(const QStringList& keys, const std::vector<QWidget*>& widgets,
                                  const SettingsOptions& options);
// The map with explicit keys respelled. Keys are relative to subgroup (the full key is
// "{subgroup}/{key}", or the key itself for an empty subgroup); when two entries respell alike
// the later in map order wins.
QVariantMap canonicaliseMapKeys(QVariantMap values, const std::vector<QWidget*>& widgets,
                                const SettingsOptions& options, const QString& subgroup);

// The candidates that lie in the widgets' key space without a live value behind them, in
// candidate order and spelled as given. directKeys (the keys stored in the group itself, not
// seen through fallbacks) only decide which state key of a combo box is live; may be empty.
QStringList orphanedWidgetKeys(const QStringList& candidates, const std::vector<QWidget*>& widgets,
                               const SettingsOptions& options, const QStringList& directKeys);

// Converts, in place and from storage, the live values of the map into the exact types of the
// widgets' properties; refused values, orphaned keys, "state" and keys of no widget stay as read.
void coerceGroupValuesForWidgets(QVariantMap& values, const std::vector<QWidget*>& widgets,
                                 const SettingsOptions& options, const QString& subgroup);
