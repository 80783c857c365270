#include "presets/preset_staging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace vantorel::presets {

namespace {

const QLatin1String kStagingPrefix(".preset-");
const QLatin1String kStagingSuffix(".tmp");
constexpr qsizetype kStagingRandomChars = 6;

bool isStagingFolderName(const QString& name)
{
    return name.size() == kStagingPrefix.size() + kStagingRandomChars + kStagingSuffix.size()
        && name.startsWith(kStagingPrefix) && name.endsWith(kStagingSuffix);
}

} // namespace

bool isPresetWriterEntry(const QString& fileName)
{
    return isStagingFolderName(fileName) || fileName == QLatin1String(kLibraryLockFileName);
}

QStringList abandonedStagingFolders(const QString& folder, const QDateTime& now)
{
    const QDateTime cutoff = now.addSecs(-std::chrono::seconds(kStagingWriteTimeout).count());
    QStringList abandoned;
    QDirIterator entries(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (isStagingFolderName(info.fileName()) && !info.isSymLink() && info.lastModified() < cutoff)
            abandoned.append(info.filePath());
    }
    return abandoned;
}

void removeAbandonedStagingFolders(const QString& folder, const QDateTime& now)
{
    for (const QString& path : abandonedStagingFolders(folder, now))
        QDir(path).removeRecursively();
}

} // namespace vantorel::presets
