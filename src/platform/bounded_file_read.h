#pragma once

// Reading an outside file of bounded size without trusting its name: a link or a special file
// put in its place is seen, and the size that counts is that of the file actually opened.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace platform {

enum class FileEntryKind
{
    Missing,      // nothing has the name, not even a dangling link
    Regular,
    SymbolicLink, // never followed
    Other,        // a folder, a pipe, a device...
    Unknown,      // lstat failed for another reason
};

// What lstat says of a name.
struct FileEntryStatus
{
    FileEntryKind kind = FileEntryKind::Missing;
    qint64 size = 0;
    qint64 modifiedMs = 0; // since 1970-01-01T00:00:00Z
};

FileEntryStatus fileEntryStatus(const QString& path);

// Something, a link included, has the name.
inline bool entryExists(const QString& path)
{
    return fileEntryStatus(path).kind != FileEntryKind::Missing;
}

// What a name leads to, links followed: what stands where a file is expected.
enum class FileTargetKind
{
    Missing,    // nothing, and no link either
    Regular,
    Folder,
    Pipe,       // a named pipe (FIFO)
    Device,     // a character or block device
    Socket,
    LinkLoop,   // the name is a link whose chain never ends
    BrokenLink, // the name is a link to nothing
    Unknown,    // stat failed for another reason, or a kind without a name here
};

struct FileTarget
{
    FileTargetKind kind = FileTargetKind::Missing;
    QString errorText; // for Unknown: why, in the words of a file error
};

FileTarget fileTarget(const QString& path);

enum class BoundedReadStatus
{
    Read,       // bytes holds the whole file
    Missing,
    NotRegular, // a link (unless followed), folder, pipe or device
    TooLarge,   // more than maxBytes, judged by the opened file
    Failed,     // open or read error
};

struct BoundedRead
{
    BoundedReadStatus status = BoundedReadStatus::Failed;
    QByteArray bytes;
    // The opened file was regular and within maxBytes by its size: a failure came while reading
    // it (a read error, or more bytes than its size said).
    bool readStarted = false;
    QString errorText;   // unless Read: why, in the words of a file error
};

enum class FileLinks
{
    Refuse, // a link at the name is never followed: NotRegular
    Follow, // a link to a regular file is read like the file
};

// Opens path without blocking on a pipe (nothing waits for a writer, whatever was put at the
// name), and reads it when it is a regular file of at most maxBytes: at most maxBytes + 1 bytes
// are read, so a file that grew after fstat is still caught.
BoundedRead readRegularFile(const QString& path, qint64 maxBytes, FileLinks links = FileLinks::Refuse);

} // namespace platform
