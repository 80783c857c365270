// The library lock of PresetLibrary.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "presets/preset_paths.h"
#include "presets/preset_staging.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace vantorel::presets {

std::unique_ptr<QLockFile> PresetLibrary::acquireLibraryLock(PresetIssue& issue)
{
    const LibraryPath library = resolveLibraryPath(QString());
    if (!library.issue.isOk()) {
        issue = library.issue;
        return nullptr;
    }
    if (!QDir().mkpath(library.absolutePath)) {
        issue = makePresetIssue(PresetIssueCode::IoError, library.absolutePath,
                                presetText("Cannot create the user preset folder."));
        return nullptr;
    }

    const LibraryPath lockPath = libraryLockPath();
    if (!lockPath.issue.isOk()) {
        issue = lockPath.issue;
        return nullptr;
    }

    int osError = 0;
    std::unique_ptr<QLockFile> lock = tryLibraryLock(lockPath.absolutePath, &osError);
    if (lock->isLocked())
        return lock;
    if (lock->error() == QLockFile::LockFailedError) {
        issue = makePresetIssue(PresetIssueCode::Busy, lockPath.absolutePath,
                                presetText("Cannot update presets while another application is writing. Retry "
                                           "when it finishes."));
        return nullptr;
    }
    // Nobody holds the lock: its file could not be made (a full disk, a folder root may not write).
    if (osError == 0)
        osError = lock->error() == QLockFile::PermissionError ? EACCES : EIO;
    issue = makePresetIssue(PresetIssueCode::IoError, lockPath.absolutePath,
                            presetText("Cannot write the preset lock: %1. Free some disk space or check the "
                                       "user folder's permissions, then retry.")
                                .arg(qt_error_string(osError)));
    return nullptr;
}

LibraryPath PresetLibrary::libraryLockPath() const
{
    const QString root = finalPathName(userRoot_);
    const QString lockPath = root + QLatin1Char('/') + QLatin1String(kLibraryLockFileName);
    const QString resolvedLockPath = canonicalPathAllowingMissing(lockPath);
    if (root.isEmpty() || resolvedLockPath.isEmpty() || !isPathInside(root, resolvedLockPath)
        || QFileInfo(lockPath).isSymLink()) {
        return {QString(), makePresetIssue(PresetIssueCode::UnsafePath, lockPath,
                                           presetText("Cannot resolve an application-owned preset lock. Restore the "
                                                      "user folder before retrying."))};
    }
    return {resolvedLockPath, {}};
}

std::unique_ptr<QLockFile> PresetLibrary::tryLibraryLock(const QString& resolvedLockPath, int* osError)
{
    auto lock = std::make_unique<QLockFile>(resolvedLockPath);
    // Never stale by age: only a holder that no longer runs on this machine loses the lock.
    lock->setStaleLockTime(0);
    errno = 0;
    // QLockFile keeps no error number of its own; the failed call's is still there when it returns.
    if (!lock->tryLock(0) && osError != nullptr)
        *osError = errno;
    return lock;
}

void PresetLibrary::removeAbandonedStaging(const QString& folder) const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (abandonedStagingFolders(folder, now).isEmpty())
        return;
    // Free now means no writer of any process is in the middle of a write.
    const LibraryPath lockPath = libraryLockPath();
    if (!lockPath.issue.isOk())
        return;
    const std::unique_ptr<QLockFile> lock = tryLibraryLock(lockPath.absolutePath);
    if (lock->isLocked())
        removeAbandonedStagingFolders(folder, now);
}

} // namespace vantorel::presets
