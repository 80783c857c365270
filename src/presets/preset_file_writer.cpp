// writePresetFile of PresetLibrary and preserveFileAcl: every preset file the library writes is
// staged in a private folder beside its destination and published in one rename.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "platform/access_acl.h"
#include "platform/checked_file_writer.h"
#include "platform/file_move.h"
#include "platform/ntfs_permission_lookup.h"
#include "platform/windows_error.h"
#include "presets/bounded_read.h"
#include "presets/preset_paths.h"
#include "presets/preset_staging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace vantorel::presets {

namespace {

// Starts with a slash because stagedFile() appends it directly to the folder's path.
const QLatin1String kStagedFileName("/complete.tmp");

// The staging folder and the staged file of one write. Destroying it is the write's clean-up:
// the folder goes only while it still is the writer's own, so nothing is ever deleted through
// a folder that was moved away or swapped for a link.
class StagedWrite
{
public:
    // The recorded path has to be taken while the folder is certainly the writer's own. If it is
    // empty, stillOwnFolder() is false: the write stops at its first check and the folder is left
    // where it is.
    StagedWrite(QString folder, QString recordedFinalPath)
        : folder_(std::move(folder))
        , recordedFinalPath_(std::move(recordedFinalPath))
    {
    }
    // A copy would have a second destructor cleaning up the same folder.
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    ~StagedWrite()
    {
        // An unfinished staged file goes with the writer, whose folder goes next while it is
        // still the writer's own.
        file_.reset();
        // Removal goes through the recorded path, since folder_ might lead elsewhere by now.
        if (stillOwnFolder())
            QDir(recordedFinalPath_).removeRecursively();
    }

    const QString& folder() const { return folder_; }
    QString stagedFile() const { return folder_ + kStagedFileName; }
    // The writer is created by the first call, after the first destination check has passed; later
    // calls return the same one.
    platform::CheckedFileWriter& file()
    {
        if (!file_)
            file_.emplace(stagedFile());
        return *file_;
    }

    bool stillOwnFolder() const
    {
        return !recordedFinalPath_.isEmpty() && sameFinalPath(finalPathName(folder_), recordedFinalPath_);
    }

private:
    QString folder_;
    QString recordedFinalPath_;
    std::optional<platform::CheckedFileWriter> file_;
};

// 80 and 183 both mean that the target exists and become Conflict, 17 becomes CrossVolume. Other
// numbers, such as 5 for access denied, are plain I/O errors.
PresetIssueCode renameFailureCode(quint32 windowsError)
{
    switch (windowsError) {
    case platform::kWindowsErrorFileExists:
    case platform::kWindowsErrorAlreadyExists:
        return PresetIssueCode::Conflict;
    case platform::kWindowsErrorNotSameDevice:
        return PresetIssueCode::CrossVolume;
    default:
        return PresetIssueCode::IoError;
    }
}

} // namespace

// Does nothing unless a hook is set. The hook runs to its end before the write goes on, so a check
// that follows the step sees whatever the hook changed.
void PresetLibrary::runWriteStep(PresetWriteStep step, const QString& stagingFolder) const
{
    if (writeSeams_.atStep)
        writeSeams_.atStep(step, stagingFolder);
}

// Resolves the destination, writes the bytes to a staged file, repeats its checks and publishes
// with a single rename. The destination file itself is touched only by that rename, so an earlier
// failure leaves it as it was, and each return after staging cleans up through StagedWrite. An
// empty expectedPrevious means that the content being replaced is not compared.
PresetIssue PresetLibrary::writePresetFile(const QString& relativePath, const QByteArray& bytes, PresetWriteMode mode,
                                           const std::optional<QByteArray>& expectedPrevious)
{
    // Lives until the method returns, because writability and permissions are asked again shortly
    // before the rename.
    const platform::NtfsPermissionLookupScope realPermissions;
    const bool createNew = mode == PresetWriteMode::CreateNew;

    const LibraryPath planned = resolveLibraryPath(relativePath);
    if (!planned.issue.isOk())
        return planned.issue;
    // The link test needs the path as named: a resolved one could already have passed through the
    // link and would no longer show it.
    const QString named = namedLibraryPath(relativePath);
    if (QFileInfo(named).isSymLink())
        return makePresetIssue(PresetIssueCode::UnsafePath, named, presetText("Cannot replace a linked preset file."));
    if (!QDir().mkpath(QFileInfo(planned.absolutePath).path())) {
        return makePresetIssue(PresetIssueCode::IoError, planned.absolutePath,
                               presetText("Cannot create the preset destination folder."));
    }
    // Resolved again because mkpath may just have created the folders; this second answer is the
    // destination for the rest of the write.
    const LibraryPath resolved = resolveLibraryPath(relativePath);
    if (!resolved.issue.isOk())
        return resolved.issue;
    const QString destination = resolved.absolutePath;
    const QString destinationFolder = QFileInfo(destination).path();
    const auto issueAt = [&](PresetIssueCode code, const QString& text) {
        return makePresetIssue(code, destination, text);
    };

    // Called before staging, to fail early, and again before the rename, because the file may have
    // changed in between. A missing file passes, so Replace can also write a preset that does not
    // exist yet.
    const auto existingFileCheck = [&]() -> PresetIssue {
        if (createNew)
            return {};
        const QFileInfo existing(destination);
        if (!existing.exists())
            return {};
        const bool writable = writeSeams_.isWritable ? writeSeams_.isWritable(destination) : existing.isWritable();
        if (existing.isFile() && writable)
            return {};
        return issueAt(PresetIssueCode::IoError, presetText("The existing preset is not a writable file."));
    };

    if (PresetIssue issue = existingFileCheck(); !issue.isOk())
        return issue;

    // The caller holds the library lock and has no staging folder here yet: whatever staging
    // folders lie here are those of writers killed mid-way.
    removeAbandonedStagingFolders(destinationFolder);

    // Only a new preset adds an entry, so a replacement works in a full folder too. The count
    // comes after the clean-up and before this write's own staging folder exists, so neither is in
    // the way.
    if (createNew) {
        QList<PresetIssue> issues;
        int entries = 0;
        indexPresetFolder(destinationFolder, issues, &entries);
        if (!issues.isEmpty())
            return issues.front();
        if (entries >= kMaxPresetFolderEntries) {
            return makePresetIssue(PresetIssueCode::LimitExceeded, destinationFolder,
                                   presetText("The preset folder is full. Move some files before adding another "
                                              "preset."));
        }
    }

    // Staging inside the destination folder normally keeps both on one volume, where publishing is
    // a rename and not a copy.
    QTemporaryDir staging(destinationFolder + QLatin1Char('/') + QLatin1String(kStagingFolderTemplate));
    if (!staging.isValid())
        return issueAt(PresetIssueCode::IoError, presetText("Cannot stage the preset: %1").arg(staging.errorString()));
    // QTemporaryDir would delete by name without asking whose folder it is, so StagedWrite takes
    // over the clean-up.
    staging.setAutoRemove(false);
    StagedWrite staged(staging.path(), finalPathName(staging.path()));

    // The destination or the staging folder moved, was relinked or swapped while the write ran.
    const auto destinationCheck = [&]() -> PresetIssue {
        const LibraryPath now = resolveLibraryPath(relativePath);
        if (!now.issue.isOk())
            return now.issue;
        // CreateNew has no file to compare yet and settles for the folder; Replace compares the
        // whole path.
        const bool samePlace = createNew ? sameFinalPath(QFileInfo(now.absolutePath).path(), destinationFolder)
                                         : sameFinalPath(now.absolutePath, destination);
        if (!samePlace || QFileInfo(named).isSymLink() || !staged.stillOwnFolder()) {
            return makePresetIssue(PresetIssueCode::UnsafePath, named,
                                   presetText("The preset destination changed while saving."));
        }
        return {};
    };

    runWriteStep(PresetWriteStep::Staged, staged.folder());
    if (PresetIssue issue = destinationCheck(); !issue.isOk())
        return issue;

    runWriteStep(PresetWriteStep::BeforeOpen, staged.folder());
    // A committed "complete.tmp" comes from the checked writer's own rename, never from writing
    // in place, and only once every byte of it is on the disk.
    platform::CheckedFileWriter& file = staged.file();
    if (!file.open()) {
        return issueAt(PresetIssueCode::IoError,
                       presetText("Cannot open the preset for saving: %1").arg(file.errorString()));
    }
    runWriteStep(PresetWriteStep::Opened, staged.folder());
    // The file was opened by name, so the folder could have been swapped between the last check
    // and the opening. Checking before the first byte is written keeps the preset out of a foreign
    // folder.
    if (PresetIssue issue = destinationCheck(); !issue.isOk()) {
        file.cancel();
        return issue;
    }

    // Shared by write() and commit(), since lost bytes can come to light in either.
    const auto writeFailure = [&] {
        return issueAt(PresetIssueCode::IoError,
                       presetText("Cannot write the complete preset: %1").arg(file.errorString()));
    };
    runWriteStep(PresetWriteStep::BeforeWrite, staged.folder());
    if (!file.write(bytes))
        return writeFailure();
    runWriteStep(PresetWriteStep::Written, staged.folder());
    if (PresetIssue issue = destinationCheck(); !issue.isOk()) {
        file.cancel();
        return issue;
    }

    runWriteStep(PresetWriteStep::BeforeCommit, staged.folder());
    if (!file.commit()) {
        // Most of a preset reaches the disk only as the commit writes out what the writer held.
        if (file.failure() && file.failure()->lostBytes())
            return writeFailure();
        return issueAt(PresetIssueCode::IoError, presetText("Cannot publish the preset: %1").arg(file.errorString()));
    }
    runWriteStep(PresetWriteStep::Committed, staged.folder());
    if (PresetIssue issue = destinationCheck(); !issue.isOk())
        return issue;

    // Looks for the name regardless of case: an existing "Bass.json" blocks a new "bass.json" even
    // on a file system where the rename would succeed and leave two clashing files.
    if (createNew) {
        QList<PresetIssue> issues;
        const PresetFolderIndex index = indexPresetFolder(destinationFolder, issues);
        if (!issues.isEmpty())
            return issues.front();
        if (!folderIndexLookup(index, QFileInfo(destination).fileName().toCaseFolded()).isEmpty()) {
            return issueAt(PresetIssueCode::Conflict,
                           presetText("A preset with this name appeared while saving. Choose another name."));
        }
    }

    if (PresetIssue issue = existingFileCheck(); !issue.isOk())
        return issue;

    // The rename brings the staged file's own rights along, so the old file's rights are put on it
    // beforehand and the published preset never appears with others. The access list follows the
    // plain permissions, because setting those can alter it.
    if (!createNew && QFileInfo::exists(destination)) {
        if (!QFile::setPermissions(staged.stagedFile(), QFileInfo(destination).permissions()))
            return issueAt(PresetIssueCode::IoError, presetText("Cannot preserve the preset's file permissions."));
        if (PresetIssue issue = preserveFileAcl(destination, staged.stagedFile()); !issue.isOk())
            return issue;
    }

    // Stands close to the rename to keep the time for an unnoticed change short. If the file has
    // vanished, opening it fails and the write ends with an I/O error.
    if (expectedPrevious) {
        QFile previous(destination);
        if (!previous.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            return issueAt(PresetIssueCode::IoError,
                           presetText("Cannot verify the previous preset before publishing."));
        }
        // The expected size is the limit: for 300 expected bytes at most 301 are read, and a
        // longer file counts as changed without being read through.
        const std::optional<QByteArray> current = readAtMost(previous, expectedPrevious->size());
        if (!current || *current != *expectedPrevious) {
            return issueAt(PresetIssueCode::Changed,
                           presetText("The preset changed while saving. Refresh and review it before retrying."));
        }
    }

    runWriteStep(PresetWriteStep::BeforeRename, staged.folder());
    // Both ways answer 0 for success and otherwise a Windows error number, on every system.
    // CreateNew is passed on so that a file appearing after the index check still gives a conflict
    // instead of being overwritten.
    const quint32 renameError =
        writeSeams_.rename
            ? writeSeams_.rename(staged.stagedFile(), destination, mode)
            : platform::moveFileWriteThrough(staged.stagedFile(), destination,
                                             createNew ? platform::FileMoveMode::CreateNew
                                                       : platform::FileMoveMode::ReplaceExisting);
    if (renameError != 0) {
        return issueAt(renameFailureCode(renameError),
                       presetText("Cannot complete the preset rename (Windows error %1).").arg(renameError));
    }
    return {};
}

// An issue names the existing preset, not the staged file, which the user never sees.
PresetIssue preserveFileAcl(const QString& from, const QString& to)
{
    const std::optional<platform::AclCopyFailure> failure = platform::copyAccessAcl(from, to);
    if (!failure)
        return {};
    // Each step needs its own case here: one without would hand a null text to presetText. The %1
    // has to stay in every text, as arg() fills in the error number.
    const char* text = nullptr;
    switch (failure->step) {
    case platform::AclCopyStep::Read:
        text = "Cannot read the preset's file permissions (Windows error %1).";
        break;
    case platform::AclCopyStep::Inspect:
        text = "Cannot inspect the preset's file permissions (Windows error %1).";
        break;
    case platform::AclCopyStep::Write:
        text = "Cannot preserve the preset's file permissions (Windows error %1).";
        break;
    }
    return makePresetIssue(PresetIssueCode::IoError, from, presetText(text).arg(failure->windowsError));
}

} // namespace vantorel::presets
