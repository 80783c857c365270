#pragma once

// Writing a file whole or not at all, with every failure seen. Every file the program publishes
// (presets, backups, exports, caches, records) is written through this.
//
// A CheckedFileWriter writes into a temporary file of its own beside the destination. commit()
// writes out what it still holds, checks that every write took every byte, syncs the file to
// the disk (fsync), closes it, and only then moves it onto the destination in one rename and
// syncs the folder. A short write, a failed final flush, sync, close or rename is a failure that
// keeps the system's error number; the destination is then exactly as it was and the temporary
// file is gone. So is a writer cancelled or destroyed before commit(). When commit() answers true
// the bytes are on the disk under the destination's name.
//
// Unlike QSaveFile (Qt 6.4), whose commit() misses a failed final flush and then publishes a
// truncated file, nothing here reports success for bytes that did not reach the disk.
//
// - ReplaceExisting (the default) replaces a file at the destination and gives the new file its
//   permission bits; a link at the destination is replaced, never written through.
// - CreateNew fails with EEXIST when anything stands at the destination, even a newcomer.
// The destination's folder must exist. One writer per file and per thread at a time; writers on
// different threads are independent.
//
// The temporary file is hidden by default (".name.XXXXXX.tmp"). TemporaryName::Suffixed names it
// "name.XXXXXX" instead: the form a folder's owner recognises and cleans up after a kill.
//
// FileAccess::OwnerOnly makes the file readable and writable by this user alone (0600) from its
// creation on, whatever the umask or the file it replaces allowed: for records nobody else may
// read.

#include "platform/file_move.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cerrno>
#include <optional>

namespace platform {

// The step of a checked write that failed.
enum class FileWriteStep
{
    Open,    // creating the temporary file
    Write,   // a write of the file's bytes did not take them all
    Flush,   // writing out the bytes still held at commit
    Sync,    // fsync or close of the file
    Publish, // the rename onto the destination
};

enum class FileAccess
{
    Shared,    // 0666 less the umask; a replaced file keeps its permission bits
    OwnerOnly, // 0600
};

enum class TemporaryName
{
    Hidden,   // "." + the start of the file name + "." + six letters or digits + ".tmp"
    Suffixed, // the file name + "." + six letters or digits
};

struct FileWriteFailure
{
    FileWriteStep step = FileWriteStep::Open;
    int osError = 0; // errno of the failing call; never 0

    // The system's own words for osError ("No space left on device").
    QString errorText() const;
    // Bytes did not all reach the file (Write or Flush), as against a file that was complete
    // but could not be made durable or published.
    bool lostBytes() const { return step == FileWriteStep::Write || step == FileWriteStep::Flush; }
};

class CheckedFileWriter
{
public:
    explicit CheckedFileWriter(QString destination, FileMoveMode mode = FileMoveMode::ReplaceExisting,
                               TemporaryName naming = TemporaryName::Hidden, FileAccess access = FileAccess::Shared);
    ~CheckedFileWriter();
    CheckedFileWriter(const CheckedFileWriter&) = delete;
    CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

    // Creates the temporary file. False (with failure() set) when it cannot be made.
    bool open();
    // Appends bytes; they go to the disk in large writes and at commit. False once anything has
    // failed: later writes and commit() then do nothing but answer false.
    bool write(QByteArrayView bytes);
    // Flush, fsync, close, rename, folder sync. True only when all of it succeeded.
    bool commit();
    // Drops the temporary file; the destination is untouched. commit() after it answers false.
    void cancel();

    const QString& destination() const { return destination_; }
    const std::optional<FileWriteFailure>& failure() const { return failure_; }
    // failure()'s errorText(), or empty.
    QString errorString() const;

private:
    bool fail(FileWriteStep step, int osError);
    bool writeOut(const char* data, qsizetype size, FileWriteStep step);
    void discard();

    QString destination_;
    FileMoveMode mode_;
    TemporaryName naming_;
    FileAccess access_;
    QString temporaryPath_;
    int fd_ = -1;
    bool finished_ = false;
    QByteArray pending_;
    std::optional<FileWriteFailure> failure_;
};

// bytes as the whole file at destination through a CheckedFileWriter: nothing on success, else
// what failed.
std::optional<FileWriteFailure> writeWholeFile(const QString& destination, QByteArrayView bytes,
                                               FileMoveMode mode = FileMoveMode::ReplaceExisting,
                                               TemporaryName naming = TemporaryName::Hidden,
                                               FileAccess access = FileAccess::Shared);

namespace detail {
// "." + the start of fileName + "." + six random characters + ".tmp": a name beside fileName that
// no listing of the program shows and that stays within the file system's name limit.
QString hiddenTemporaryName(const QString& fileName);
// fileName + "." + six random letters or digits.
QString suffixedTemporaryName(const QString& fileName);
} // namespace detail

// Test seam: failures a disk will not give on demand, counted over every writer of the process
// from the moment they are set. The n-th write (1-based; 0 = never) writes half of its bytes and
// then fails, as a full disk does; the n-th commit flush fails before writing; the n-th fsync
// fails. Each failure carries osError.
struct FileWriteFaults
{
    int failWriteAt = 0;
    int failFlushAt = 0;
    int failSyncAt = 0;
    int osError = ENOSPC;
};

// Sets the faults for as long as it lives, with fresh counts; the previous ones come back after.
class ScopedFileWriteFaults
{
public:
    explicit ScopedFileWriteFaults(const FileWriteFaults& faults);
    ~ScopedFileWriteFaults();
    ScopedFileWriteFaults(const ScopedFileWriteFaults&) = delete;
    ScopedFileWriteFaults& operator=(const ScopedFileWriteFaults&) = delete;

private:
    std::optional<FileWriteFaults> previous_;
};

} // namespace platform
