#pragma once

// Folders held by descriptor and files opened beside them without following links: the ground
// of a staging folder that another process must not swap under the program.
//
// A pinned directory is an O_PATH descriptor reached from the root one name at a time, never
// through a symbolic link. Unlike a Windows handle without delete sharing it does not stop a
// rename, so a pin proves itself instead: stillValid() walks its path again and compares device
// and inode. Entries are then reached relative to the descriptor (the *at calls), so a path
// swapped meanwhile leads nowhere new.

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Which file a descriptor or an entry names. Valid only for a regular file with one link.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open descriptor.
FileIdentity fileIdentityOf(int fd);

class PinnedDirectory
{
public:
    ~PinnedDirectory();
    PinnedDirectory(const PinnedDirectory&) = delete;
    PinnedDirectory& operator=(const PinnedDirectory&) = delete;

    // The directory at an absolute path, every step of it a real directory (no link). Nothing
    // when any step is missing, a link or not a directory.
    static std::unique_ptr<PinnedDirectory> pin(const QString& absolutePath);
    // The sub-directory name of this one, under the same rules.
    std::unique_ptr<PinnedDirectory> pinChild(const QString& name) const;

    // The path, walked again without following links, still names this directory.
    bool stillValid() const;
    // stillValid for every pin of a chain, each an ancestor of the next, in one walk of the last
    // one's path. False too when a pin does not lie on that path.
    static bool chainStillValid(const std::vector<const PinnedDirectory*>& chain);

    const QString& path() const { return path_; }
    int descriptor() const { return fd_; }

private:
    PinnedDirectory(QString path, int fd, quint64 device, quint64 inode);

    QString path_;
    int fd_ = -1;
    quint64 device_ = 0;
    quint64 inode_ = 0;
};

// An entry of a directory, as lstat sees it.
struct DirectoryEntry
{
    QString name;
    bool regularFile = false; // a plain file, not a link
    bool directory = false;   // a real directory, not a link
};

// Every entry but "." and "..", sorted by name; nothing when the directory cannot be listed.
std::optional<std::vector<DirectoryEntry>> listDirectory(const PinnedDirectory& directory);

// The identity of the entry name, not following a link; invalid when missing.
FileIdentity identityOfEntry(const PinnedDirectory& directory, const QString& name);

enum class StagingFileMode
{
    CreateNew,     // read-write, created now (mode 0600); fails when anything has the name
    ReadOnly,      // an existing file
    ReadWrite,     // an existing file
};

// A close-on-exec descriptor of the entry name, never through a link, and only when it is a
// regular file with one link; -1 otherwise (nothing is left open).
int openStagingFile(const PinnedDirectory& directory, const QString& name, StagingFileMode mode);

// Removes the file name; true when it is gone or was never there.
bool removeStagingEntry(const PinnedDirectory& directory, const QString& name);
// Creates the sub-folder name, mode 0700.
bool makeSubfolder(const PinnedDirectory& directory, const QString& name);
// Removes the empty sub-folder name.
bool removeEmptySubfolder(const PinnedDirectory& directory, const QString& name);
// Renames from to to within the directory; fails when anything has the name to.
bool renameWithoutReplacing(const PinnedDirectory& directory, const QString& from, const QString& to);

// Writes every byte at the descriptor's position. The bytes written, short of bytes.size() only
// when a write failed (a full disk).
qint64 writeToDescriptor(int fd, QByteArrayView bytes);
// fsync.
bool syncDescriptor(int fd);
// Has the range's dirty pages written out without waiting for them, so that a later fsync has
// little left to do. Best effort: nothing is reported.
void startWriteback(int fd, qint64 offset, qint64 length);
// fchmod.
bool setDescriptorMode(int fd, unsigned mode);
// An exclusive flock without waiting: false when another open description holds one.
bool lockDescriptorNow(int fd);
// close, keeping errno as it was.
void closeDescriptor(int fd);

} // namespace platform
