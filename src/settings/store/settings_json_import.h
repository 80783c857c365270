#pragma once

// The values a settings JSON payload brings into a profile of the widgets: labels that exports
// write beside labelled controls are dropped, keys of the widgets must be spelled exactly as the
// widgets spell them, and values under a released layout's prefix move under the control's
// current key. GUI thread only.

#include "settings/store/settings_options.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <vector>

// The payload's flat values (keys relative to subPath) ready to import, or the empty map when a
// key lies under a widget's explicit key, a labelled key or a released or current control key in
// another letter case than the widgets and options spell it.
QVariantMap jsonPayloadForWidgets(const QJsonObject& payload, const QString& subPath,
                                  const std::vector<QWidget*>& widgets, const SettingsOptions& options);

// Values under a released prefix (keys relative to subPath) move under the entry's current key,
// unless the map holds a value under the current key already: then the current values win and the
// released ones are dropped. Prefixes compare case-sensitively.
QVariantMap remapReleasedImportKeys(QVariantMap values, const QString& subPath, const SettingsOptions& options);
