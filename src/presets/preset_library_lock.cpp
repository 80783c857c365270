// The library lock of PresetLibrary.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "presets/preset_paths.h"
#include "presets/preset_staging.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace vantorel::presets {

std::unique_ptr<platform::ScopedFileLock> PresetLibrary::acquireLibraryLock(PresetIssue& issue)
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

    // The lock dies with its holder: a writer killed between taking it and letting go leaves at
    // most an unlocked file behind, which the next writer simply locks.
    platform::FileLockResult result;
    std::unique_ptr<platform::ScopedFileLock> lock = platform::ScopedFileLock::tryLock(lockPath.absolutePath, result);
    if (lock)
        return lock;
    if (result.status == platform::FileLockStatus::HeldElsewhere) {
        issue = makePresetIssue(PresetIssueCode::Busy, lockPath.absolutePath,
                                presetText("Cannot update presets while another application is writing. Retry "
                                           "when it finishes. A running program holds the lock file %1.")
                                    .arg(QDir::toNativeSeparators(lockPath.absolutePath)));
        return nullptr;
    }
    // Nobody holds the lock: its file could not be made (a full disk, a folder root may not write).
    issue = makePresetIssue(PresetIssueCode::IoError, lockPath.absolutePath,
                            presetText("Cannot write the preset lock: %1. Free some disk space or check the "
                                       "user folder's permissions, then retry.")
                                .arg(qt_error_string(result.errorCode != 0 ? result.errorCode : EIO)));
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

void PresetLibrary::removeAbandonedStaging(const QString& folder) const
{
    if (stagingFoldersIn(folder).isEmpty())
        return;
    // Free now means no writer of any process is in the middle of a write: every staging folder
    // there is a dead writer's.
    const LibraryPath lockPath = libraryLockPath();
    if (!lockPath.issue.isOk())
        return;
    platform::FileLockResult result;
    if (const auto lock = platform::ScopedFileLock::tryLock(lockPath.absolutePath, result))
        removeAbandonedStagingFolders(folder);
}

} // namespace vantorel::presets
