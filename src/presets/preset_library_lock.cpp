// The library lock of PresetLibrary.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "presets/preset_paths.h"

#include <QDir>
#include <QFileInfo>

namespace vantorel::presets {

namespace {

const QLatin1String kLockFileName(".preset-library.lock");

} // namespace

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

    const QString root = finalPathName(userRoot_);
    const QString lockPath = root + QLatin1Char('/') + kLockFileName;
    const QString resolvedLockPath = canonicalPathAllowingMissing(lockPath);
    if (root.isEmpty() || resolvedLockPath.isEmpty() || !isPathInside(root, resolvedLockPath)
        || QFileInfo(lockPath).isSymLink()) {
        issue = makePresetIssue(PresetIssueCode::UnsafePath, lockPath,
                                presetText("Cannot resolve an application-owned preset lock. Restore the user "
                                           "folder before retrying."));
        return nullptr;
    }

    auto lock = std::make_unique<QLockFile>(resolvedLockPath);
    // Never stale by age: only a holder that no longer runs on this machine loses the lock.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    const PresetIssueCode code =
        lock->error() == QLockFile::LockFailedError ? PresetIssueCode::Busy : PresetIssueCode::IoError;
    issue = makePresetIssue(code, resolvedLockPath,
                            presetText("Cannot update presets while another application is writing. Retry when "
                                       "it finishes."));
    return nullptr;
}

} // namespace vantorel::presets
