#pragma once

// The preset files of one folder, by case-folded name. Two names that differ only by case would
// be one file on Windows, so such a key is kept with all its names and treated as ambiguous.

#include "presets/preset_issue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantorel::presets {

inline constexpr int kMaxPresetFolderEntries = 512;

// Case-folded file name -> the actual names, in the order met; keys ascending. Empty (null) when
// the folder does not exist or was refused.
using PresetFolderIndex = std::optional<QMap<QString, QStringList>>;

// Indexes the ".json" entries of folder. Every entry counts against the limit, hidden ones,
// other files and sub-folders included, except the preset writer's staging folders and lock
// file; entryCount (when given) receives the running count.
// Invalid names, a folder over the limit or unreadable, and names that differ only by case are
// appended to issues.
PresetFolderIndex indexPresetFolder(const QString& folder, QList<PresetIssue>& issues, int* entryCount = nullptr);

// The actual names listed under a case-folded name; empty for a null index or an unknown name.
QStringList folderIndexLookup(const PresetFolderIndex& index, const QString& caseFoldedName);

} // namespace vantorel::presets
