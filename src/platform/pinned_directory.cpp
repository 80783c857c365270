/*
 * Reaches folders one name at a time from the root without following links and keeps each as a
 * descriptor together with its device and inode. Later work on entries goes through that
 * descriptor plus a single plain name, so renaming a folder on the way does not redirect it. A pin
 * does not stop such a rename; callers ask chainStillValid, which repeats the walk and compares
 * identities. Failures come back as -1, false, null or an empty result, and the descriptors opened
 * on the way are closed first.
 */
#include "platform/pinned_directory.h"

#include "platform/retry_on_interrupt.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// An O_PATH descriptor needs no read permission on the folder and serves fstat and the *at calls,
// but it cannot be read; listDirectory therefore opens the folder again.
constexpr int kPinFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One name inside a directory: not empty, not a path, not "." or "..".
bool isPlainName(const QString& name)
{
    // A NUL must be refused because the system calls take C strings: "a", NUL, "b" would reach
    // them as "a", another entry than the one asked for.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A directory descriptor for the name, or -1 when it is missing, a link or no directory.
int openChildDirectory(int parent, const QString& name, struct stat* info)
{
    if (!isPlainName(name))
        return -1;
    const int fd = retryOnInterrupt([&] { return ::openat(parent, QFile::encodeName(name).constData(), kPinFlags); });
    if (fd < 0)
        return -1;
    // info is left describing the directory just opened, so callers take device and inode from the
    // same descriptor they keep, not from a second look at the path.
    if (::fstat(fd, info) != 0 || !S_ISDIR(info->st_mode)) {
        closeDescriptor(fd);
        return -1;
    }
    return fd;
}

// Walks an absolute path from the root; the last directory's descriptor, or -1.
int walkPath(const QString& absolutePath, struct stat* info)
{
    if (!absolutePath.startsWith(QLatin1Char('/')))
        return -1;
    int fd = retryOnInterrupt([] { return ::open("/", kPinFlags); });
    if (fd < 0 || ::fstat(fd, info) != 0) {
        closeDescriptor(fd);
        return -1;
    }
    // cleanPath resolves ".." in the text alone: "/a/../b" walks only "b" and never looks at "a".
    // For "/" the list is empty and the root's own descriptor and info are the result.
    const QStringList names = QDir::cleanPath(absolutePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const int child = openChildDirectory(fd, name, info);
        // The parent can go as soon as the child is open, or has failed to open; one descriptor at
        // most survives each step.
        closeDescriptor(fd);
        if (child < 0)
            return -1;
        fd = child;
    }
    return fd;
}

} // namespace

FileIdentity fileIdentityOf(int fd)
{
    struct stat info {};
    // A second hard link would let the file be changed under another name, so it counts as
    // invalid. Two invalid identities compare equal, so check valid before trusting a match.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
        return {};
    return {static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), true};
}

// Takes ownership of fd; the destructor closes it.
PinnedDirectory::PinnedDirectory(QString path, int fd, quint64 device, quint64 inode)
    : path_(std::move(path))
    , fd_(fd)
    , device_(device)
    , inode_(inode)
{
}

PinnedDirectory::~PinnedDirectory()
{
    closeDescriptor(fd_);
}

std::unique_ptr<PinnedDirectory> PinnedDirectory::pin(const QString& absolutePath)
{
    struct stat info {};
    const int fd = walkPath(absolutePath, &info);
    if (fd < 0)
        return nullptr;
    // The path is stored cleaned because chainStillValid compares it as text with the path it
    // builds while walking.
    return std::unique_ptr<PinnedDirectory>(new PinnedDirectory(QDir::cleanPath(absolutePath), fd,
                                                                static_cast<quint64>(info.st_dev),
                                                                static_cast<quint64>(info.st_ino)));
}

std::unique_ptr<PinnedDirectory> PinnedDirectory::pinChild(const QString& name) const
{
    struct stat info {};
    const int fd = openChildDirectory(fd_, name, &info);
    if (fd < 0)
        return nullptr;
    // Under the root a plain join would give "//name", which the walk in chainStillValid would
    // never match.
    const QString childPath = path_ == QLatin1String("/") ? path_ + name : path_ + QLatin1Char('/') + name;
    return std::unique_ptr<PinnedDirectory>(
        new PinnedDirectory(childPath, fd, static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)));
}

bool PinnedDirectory::stillValid() const
{
    return chainStillValid({this});
}

bool PinnedDirectory::chainStillValid(const std::vector<const PinnedDirectory*>& chain)
{
    if (chain.empty())
        return true;
    // Index of the pin the walk must meet next. For pins "/a" and "/a/b/c", the root passes
    // unchecked, "/a" checks the first, "/a/b" passes, "/a/b/c" checks the second, and next ends
    // at 2.
    std::size_t next = 0;
    QString walked = QStringLiteral("/");
    // Compares the pin whose path the walk has reached, if any.
    const auto matchesDuePin = [&](const struct stat& info) {
        if (next == chain.size() || chain[next]->path_ != walked)
            return true;
        const PinnedDirectory* pin = chain[next++];
        return static_cast<quint64>(info.st_dev) == pin->device_ && static_cast<quint64>(info.st_ino) == pin->inode_;
    };
    struct stat info {};
    int fd = retryOnInterrupt([] { return ::open("/", kPinFlags); });
    if (fd < 0 || ::fstat(fd, &info) != 0 || !matchesDuePin(info)) {
        closeDescriptor(fd);
        return false;
    }
    const QStringList names = chain.back()->path_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        const int child = openChildDirectory(fd, name, &info);
        closeDescriptor(fd);
        if (child < 0)
            return false;
        fd = child;
        if (walked.size() > 1)
            walked += QLatin1Char('/');
        walked += name;
        if (!matchesDuePin(info)) {
            closeDescriptor(fd);
            return false;
        }
    }
    closeDescriptor(fd);
    // A pin off the path, out of order or listed twice stays due, since each step consumes one pin
    // at most; next then falls short of the size.
    return next == chain.size();
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const PinnedDirectory& directory)
{
    const int fd = retryOnInterrupt(
        [&] { return ::openat(directory.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0)
        return std::nullopt;
    // On success the stream owns fd, and closedir closes it; only when fdopendir fails is it still
    // ours to close.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        closeDescriptor(fd);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        DirectoryEntry item;
        item.name = QFile::decodeName(raw);
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            item.regularFile = S_ISREG(info.st_mode);
            item.directory = S_ISDIR(info.st_mode);
        }
        entries.push_back(std::move(item));
    }
    const bool complete = errno == 0;
    ::closedir(stream);
    if (!complete)
        return std::nullopt;
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

FileIdentity identityOfEntry(const PinnedDirectory& directory, const QString& name)
{
    if (!isPlainName(name))
        return {};
    // Looks without opening, under the same conditions as fileIdentityOf, so comparing the two
    // results tells whether the name still leads to a file held open.
    struct stat info {};
    if (::fstatat(directory.descriptor(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(info.st_mode) || info.st_nlink != 1)
        return {};
    return {static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino), true};
}

int openStagingFile(const PinnedDirectory& directory, const QString& name, StagingFileMode mode)
{
    if (!isPlainName(name))
        return -1;
    // O_NONBLOCK: a FIFO planted under the name must not hang the open; it fails the type check.
    int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case StagingFileMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case StagingFileMode::ReadOnly: flags |= O_RDONLY; break;
    case StagingFileMode::ReadWrite: flags |= O_RDWR; break;
    }
    const int fd = retryOnInterrupt(
        [&] { return ::openat(directory.descriptor(), QFile::encodeName(name).constData(), flags, 0600); });
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    // The type check comes after the open because a read-only open also succeeds on a folder or a
    // FIFO. Once the file is known to be regular, O_NONBLOCK is taken off again, so callers get an
    // ordinary descriptor.
    if (!fileIdentityOf(fd).valid || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        closeDescriptor(fd);
        return -1;
    }
    return fd;
}

bool removeStagingEntry(const PinnedDirectory& directory, const QString& name)
{
    if (!isPlainName(name))
        return false;
    // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
    return ::unlinkat(directory.descriptor(), QFile::encodeName(name).constData(), 0) == 0 || errno == ENOENT;
}

bool makeSubfolder(const PinnedDirectory& directory, const QString& name)
{
    // An existing entry makes this fail, so true means that this call created the folder.
    return isPlainName(name) && ::mkdirat(directory.descriptor(), QFile::encodeName(name).constData(), 0700) == 0;
}

bool removeEmptySubfolder(const PinnedDirectory& directory, const QString& name)
{
    return isPlainName(name)
        && ::unlinkat(directory.descriptor(), QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
}

bool renameWithoutReplacing(const PinnedDirectory& directory, const QString& from, const QString& to)
{
    if (!isPlainName(from) || !isPlainName(to))
        return false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int fd = directory.descriptor();
    if (::renameat2(fd, source.constData(), fd, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean the flag is unsupported; others, such as EEXIST, are final. The
    // fallback serves files only, since folders cannot be hard-linked.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace rename: a link never replaces either.
    if (::linkat(fd, source.constData(), fd, target.constData(), 0) != 0)
        return false;
    // Until the old name is gone the file has two links, and the identity checks above call it
    // invalid. If the old name cannot be removed, the new one is withdrawn.
    if (::unlinkat(fd, source.constData(), 0) == 0)
        return true;
    ::unlinkat(fd, target.constData(), 0);
    return false;
}

qint64 writeToDescriptor(int fd, QByteArrayView bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        // A write may take only part: of 10 bytes the first call may accept 6, and the next then
        // offers 4 from offset 6. A count of 0 also ends the loop, so it cannot spin.
        const ssize_t count = retryOnInterrupt(
            [&] { return ::write(fd, bytes.data() + written, static_cast<size_t>(bytes.size() - written)); });
        if (count <= 0)
            break;
        written += count;
    }
    return written;
}

bool syncDescriptor(int fd)
{
    return retryOnInterrupt([fd] { return ::fsync(fd); }) == 0;
}

void startWriteback(int fd, qint64 offset, qint64 length)
{
    // A length of 0 would mean "to the end of the file" to sync_file_range, so it is kept out.
    if (fd >= 0 && offset >= 0 && length > 0)
        ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

bool setDescriptorMode(int fd, unsigned mode)
{
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool lockDescriptorNow(int fd)
{
    // The lock belongs to the open description and ends when its last descriptor is closed, so the
    // caller must keep fd open for as long as it needs the lock.
    return retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

void closeDescriptor(int fd)
{
    if (fd < 0)
        return;
    // Error paths close before their caller reads errno, which close could overwrite. An
    // interrupted close is not retried: Linux has already freed the number, and another thread may
    // hold it by then.
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace platform
