/*
 * Lists one folder's JSON presets under case-folded names and reports names that clash.
 * indexPresetFolder walks the folder once, counting and filtering, then goes over the finished map
 * to find clashes. A null index means the folder was missing or refused, an empty one that it held
 * no acceptable preset; folderIndexLookup answers both with an empty list, so a caller that needs
 * the difference must test the index itself.
 */
#include "presets/preset_folder_index.h"

#include "platform/ntfs_permission_lookup.h"
#include "presets/preset_file_names.h"
#include "presets/preset_staging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vantorel::presets {

PresetFolderIndex indexPresetFolder(const QString& folder, QList<PresetIssue>& issues, int* entryCount)
{
    // Lives until the function returns, so the isReadable check below runs within it; Qt leaves
    // NTFS permission checks off by default.
    const platform::NtfsPermissionLookupScope realPermissions;
    if (entryCount != nullptr)
        *entryCount = 0;

    const QFileInfo info(folder);
    // A missing folder adds no issue, unlike one that exists but cannot be read.
    if (!info.exists())
        return std::nullopt;
    if (!info.isDir() || !info.isReadable()) {
        issues.append(makePresetIssue(PresetIssueCode::IoError, folder, presetText("Cannot read the preset folder.")));
        return std::nullopt;
    }

    QMap<QString, QStringList> index;
    // Name issues wait until the folder is accepted: a refused folder reports only its size.
    QList<PresetIssue> nameIssues;
    int count = 0;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        if (isPresetWriterEntry(entries.fileName()))
            continue;
        ++count;
        if (entryCount != nullptr)
            *entryCount = count;
        // The 513th counted entry ends the walk, so entryCount then holds 513, not the folder's
        // total.
        if (count > kMaxPresetFolderEntries) {
            issues.append(makePresetIssue(PresetIssueCode::LimitExceeded, folder,
                                          presetText("The preset folder has too many entries.")));
            return std::nullopt;
        }
        const QString name = entries.fileName();
        if (!hasJsonSuffix(name))
            continue;
        if (!isValidPresetFileName(name)) {
            nameIssues.append(makePresetIssue(PresetIssueCode::InvalidName, entries.filePath(),
                                              presetText("This preset filename is invalid on Windows.")));
            continue;
        }
        // "Road.json" and "ROAD.json" both land under "road.json", giving that key two names and
        // one Conflict issue below.
        index[name.toCaseFolded()].append(name);
    }
    issues.append(nameIssues);

    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        if (it->size() > 1) {
            const QString names = it->join(QStringLiteral(", "));
            issues.append(makePresetIssue(PresetIssueCode::Conflict, folder,
                                          presetText("Preset filenames differ only by case: %1").arg(names)));
        }
    }
    return index;
}

QStringList folderIndexLookup(const PresetFolderIndex& index, const QString& caseFoldedName)
{
    if (!index)
        return {};
    return index->value(caseFoldedName);
}

} // namespace vantorel::presets
