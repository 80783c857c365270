/*
 * Recognises the writer's own entries by name, and lists or removes its staging folders. Removal
 * goes through the same listing, so links and other names are left alone.
 */
#include "presets/preset_staging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vantorel::presets {

namespace {

const QLatin1String kStagingPrefix(".preset-");
const QLatin1String kStagingSuffix(".tmp");
// Equals the number of X in kStagingFolderTemplate; change both together.
constexpr qsizetype kStagingRandomChars = 6;

bool isStagingFolderName(const QString& name)
{
    // The exact length is 8 + 6 + 4 = 18, so ".preset-backup-old.tmp" does not match.
    return name.size() == kStagingPrefix.size() + kStagingRandomChars + kStagingSuffix.size()
        && name.startsWith(kStagingPrefix) && name.endsWith(kStagingSuffix);
}

} // namespace

bool isPresetWriterEntry(const QString& fileName)
{
    return isStagingFolderName(fileName) || fileName == QLatin1String(kLibraryLockFileName);
}

QStringList stagingFoldersIn(const QString& folder)
{
    QStringList abandoned;
    QDirIterator entries(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (isStagingFolderName(info.fileName()) && !info.isSymLink())
            abandoned.append(info.filePath());
    }
    return abandoned;
}

void removeAbandonedStagingFolders(const QString& folder)
{
    // The list is complete before the first folder goes, so removing does not disturb the
    // directory iteration.
    for (const QString& path : stagingFoldersIn(folder))
        QDir(path).removeRecursively();
}

} // namespace vantorel::presets
