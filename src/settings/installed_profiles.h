#pragma once

// Profiles the installation ships as settings JSON documents in its folder "db/profiles". Each is
// imported at start-up as the profile of its file's name, and again only after its file changed;
// the hash of what was imported is kept under "Runtime/BundledProfileHashes" and written in the
// same commit as the profile. A profile the user made under the same name is never overwritten.
// GUI thread only.

#include "settings/store/settings_options.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;
class SettingsBroker;

// Where the imported files' hashes live, keyed by profile key; outside every profile.
inline constexpr const char* kInstalledProfileHashesGroup = "Runtime/BundledProfileHashes";

// Told of every profile the import tried: its group path and the outcome (0 written, 2 failed).
using InstalledProfileReport = std::function<void(const QString& profileGroup, SettingsTreeModel::CommitResult)>;

// The document's declared sha256 digest in lowercase, or empty when it declares none. Only reads
// the declaration; the import checks it against the content.
QString declaredInstalledProfileHash(const QByteArray& bytes);

// Imports every new or changed "*.json" of "db/profiles" under the base folders (an empty list
// means the application's own). Each failure is warned and limited to its file.
void importInstalledProfiles(SettingsBroker* broker, const std::vector<QWidget*>& boundWidgets,
                             const SettingsOptions& options, const QStringList& dataBaseDirs,
                             const InstalledProfileReport& report);
