#include "platform/private_named_event.h"

#include "platform/local_socket_peer.h"
#include "platform/object_name.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kListenBacklog = 16;

// Where the socket of an event is, reached through its folder's descriptor as
// "/proc/self/fd/<n>/<name>.sock": a socket address holds at most 107 bytes, and a folder in a
// long home (".local/state/vantorel" below it) would leave too few of them for the name.
class EventSocketAddress
{
public:
    EventSocketAddress(const std::string& folder, std::string_view name)
    {
        folderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd_ < 0) {
            error_ = errno == ELOOP ? EACCES : errno;
            return;
        }
        const std::string path =
            "/proc/self/fd/" + std::to_string(folderFd_) + "/" + escapedObjectName(name) + ".sock";
        if (path.size() >= sizeof address_.sun_path) {
            error_ = ENAMETOOLONG;
            return;
        }
        address_.sun_family = AF_UNIX;
        std::memcpy(address_.sun_path, path.data(), path.size());
    }
    ~EventSocketAddress()
    {
        if (folderFd_ >= 0)
            ::close(folderFd_);
    }
    EventSocketAddress(const EventSocketAddress&) = delete;
    EventSocketAddress& operator=(const EventSocketAddress&) = delete;

    // 0, or why there is no address.
    int error() const { return error_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    static socklen_t size() { return sizeof(sockaddr_un); }

private:
    int folderFd_ = -1;
    int error_ = 0;
    sockaddr_un address_{};
};

int closeKeepingErrno(int fd, int error)
{
    if (fd >= 0)
        ::close(fd);
    return error;
}

} // namespace

PrivateNamedEvent::~PrivateNamedEvent()
{
    close();
}

std::vector<std::string> PrivateNamedEvent::folders()
{
    const QString runtime = userRuntimeFolder();
    if (!runtime.isEmpty())
        return {(runtime + QStringLiteral("/vantorel")).toStdString()};
    // Without a session's runtime folder the shared temporary folder serves, unless another user
    // made our name there first; then a folder in the user's own state folder, which nobody
    // else can take.
    std::vector<std::string> candidates{
        (QDir::tempPath() + QStringLiteral("/vantorel-") + QString::number(::getuid())).toStdString()};
    if (const QString state = userStateFolder(); !state.isEmpty())
        candidates.push_back((state + QStringLiteral("/vantorel")).toStdString());
    return candidates;
}

std::string PrivateNamedEvent::folder()
{
    for (const std::string& candidate : folders()) {
        if (makePrivateFolder(QString::fromStdString(candidate)) == 0)
            return candidate;
    }
    return {};
}

int PrivateNamedEvent::create(std::string_view name)
{
    close();
    const std::string dir = folder();
    if (dir.empty())
        return EACCES;
    const EventSocketAddress address(dir, name);
    if (address.error() != 0)
        return address.error();
    const std::string base = dir + "/" + escapedObjectName(name);
    const std::string socketPath = base + ".sock";

    const std::string lockPath = base + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return errno;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        return closeKeepingErrno(lockFd, errno == EWOULDBLOCK ? EEXIST : errno);

    // Holding the lock makes any socket file at the path a dead owner's.
    if (!removeStaleSocketFile(QString::fromStdString(socketPath)))
        return closeKeepingErrno(lockFd, EEXIST);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return closeKeepingErrno(lockFd, errno);
    struct stat info{};
    if (::bind(listenFd, address.get(), address.size()) != 0
        || ::listen(listenFd, kListenBacklog) != 0 || ::lstat(socketPath.c_str(), &info) != 0) {
        const int error = errno;
        ::close(listenFd);
        ::unlink(socketPath.c_str());
        return closeKeepingErrno(lockFd, error);
    }
    lockFd_ = lockFd;
    listenFd_ = listenFd;
    socketPath_ = socketPath;
    socketInode_ = info.st_ino;
    return 0;
}

bool PrivateNamedEvent::takeSets()
{
    bool taken = false;
    while (listenFd_ >= 0) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break; // EAGAIN: nothing more waiting
        }
        const LocalSocketPeer peer = localSocketPeer(fd);
        if (peer.known && peer.userId == ::getuid())
            taken = true;
        ::close(fd);
    }
    return taken;
}

void PrivateNamedEvent::close()
{
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // Remove the socket while still holding the lock, and only if it is still ours.
    if (!socketPath_.empty()) {
        struct stat info{};
        if (::lstat(socketPath_.c_str(), &info) == 0 && info.st_ino == socketInode_)
            ::unlink(socketPath_.c_str());
        socketPath_.clear();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

int PrivateNamedEvent::set(std::string_view name)
{
    // The owner made its event in the first folder it could have; one made since (the name in the
    // temporary folder freed again) must not hide it.
    int error = EACCES;
    for (const std::string& candidate : folders()) {
        if (makePrivateFolder(QString::fromStdString(candidate)) != 0)
            continue;
        error = setIn(candidate, name);
        if (error != ENOENT && error != ECONNREFUSED)
            return error;
    }
    return error;
}

int PrivateNamedEvent::setIn(const std::string& folder, std::string_view name)
{
    const EventSocketAddress address(folder, name);
    if (address.error() != 0)
        return address.error();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return errno;
    if (::connect(fd, address.get(), address.size()) != 0) {
        // A full backlog means sets are waiting already: the event is set.
        return closeKeepingErrno(fd, errno == EAGAIN ? 0 : errno);
    }
    const LocalSocketPeer owner = localSocketPeer(fd);
    return closeKeepingErrno(fd, owner.known && owner.userId == ::getuid() ? 0 : EACCES);
}

} // namespace platform
