#pragma once

// How a widget becomes a settings key, and which widgets take part at all. A widget's key is its
// explicit "settings.key" followed by "/props", or else its path: the object names (or
// "settings.segment" texts) of the widget and its ancestors up to the first "settings.root",
// skipping those marked "settings.hideInPath". GUI thread only.

#include "settings/store/settings_options.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

// Outermost segment first. With no segment at all: class name, "@" and the object's address in
// lower-case hex, a key that lives only as long as the object. Empty for a null object.
QString widgetSettingsPath(const QObject* object);
// Empty for a null widget.
QString widgetSettingsKey(const QWidget* widget);

bool isWidgetExcluded(const QWidget* widget, const SettingsOptions& options);
std::vector<QWidget*> filterPersistedWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options);
// The first section of every non-empty key of the persisted widgets.
QSet<QString> topLevelWidgetKeys(const std::vector<QWidget*>& widgets, const SettingsOptions& options);

// A caller's list of explicit keys is acceptable when it is not empty and every key is a valid
// path that a persisted widget carries as its "settings.key" (exactly), nesting with no key
// before it (ignoring case, equality included).
bool validateExplicitKeys(const QStringList& keys, const std::vector<QWidget*>& widgets,
                          const SettingsOptions& options);

bool matchesKeyPrefixList(const QString& key, const SettingsOptions& options);
bool matchesReleasedGroupList(const QString& key, const SettingsOptions& options);
