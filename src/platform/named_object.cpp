#include "platform/named_object.h"

#include "platform/object_name.h"
#include "platform/retry_on_interrupt.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Heads every shared-memory object of ours, on a page of its own before the caller's bytes, so
// that a view of those bytes ends where they end and faults past it.
struct MakerRecord
{
    uint32_t magic;
    uint32_t processId;
    uint64_t startTime;
};
constexpr uint32_t kMakerMagic = 0x4B4D5456; // "VTMK"
// How long a name without a maker record may still be a creator's between its exclusive create
// and its record.
constexpr auto kCreatorGrace = std::chrono::milliseconds(50);

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int closeKeepingErrno(int fd)
{
    const int error = errno;
    ::close(fd);
    return error;
}

ObjectIdentity identityOf(const struct stat& info)
{
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Opens path without following a link and without blocking; -1 with error (and the Link fault
// for a link).
int openUnfollowed(const std::string& path, int access, int& error, ObjectCheck& check)
{
    check = {};
    const int fd = ::open(path.c_str(), access | kOpenFlags);
    if (fd < 0) {
        error = errno;
        if (error == ELOOP)
            check.fault = ObjectFault::Link;
    }
    return fd;
}

// Kind, owner and mode of an open file; false with check.fault set.
bool checkFile(int fd, mode_t kind, uint32_t ownerUserId, ObjectCheck& check, struct stat& info)
{
    if (::fstat(fd, &info) != 0) {
        check.fault = ObjectFault::WrongKind;
        return false;
    }
    check.ownerUserId = static_cast<uint32_t>(info.st_uid);
    check.mode = static_cast<uint32_t>(info.st_mode & 07777);
    if ((info.st_mode & S_IFMT) != kind)
        check.fault = ObjectFault::WrongKind;
    else if (info.st_uid != ownerUserId)
        check.fault = ObjectFault::WrongOwner;
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        check.fault = ObjectFault::WritableByOthers;
    return check.fault == ObjectFault::None;
}

off_t payloadStart()
{
    return static_cast<off_t>(detail::payloadOffset());
}

bool readRecord(int fd, ObjectMaker& maker)
{
    MakerRecord record{};
    if (retryOnInterrupt([&] { return ::pread(fd, &record, sizeof record, 0); }) != static_cast<ssize_t>(sizeof record)
        || record.magic != kMakerMagic || record.processId == 0)
        return false;
    maker = {record.processId, record.startTime};
    return true;
}

bool writeRecord(int fd, const ObjectMaker& maker)
{
    const MakerRecord record{kMakerMagic, maker.processId, maker.startTime};
    return retryOnInterrupt([&] { return ::pwrite(fd, &record, sizeof record, 0); })
        == static_cast<ssize_t>(sizeof record);
}

// The maker of the object at path, waiting a moment for a creator that has not written it yet.
bool readRecordOf(const std::string& path, ObjectMaker& maker)
{
    for (int look = 0; look < 2; ++look) {
        const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (fd < 0)
            return false;
        const bool found = readRecord(fd, maker);
        ::close(fd);
        if (found)
            return true;
        std::this_thread::sleep_for(kCreatorGrace);
    }
    return false;
}

// Something stands at path where an object of ours is to be created: true when it was a
// leftover of this user and is gone now; otherwise false with error and check.
bool removeLeftover(const std::string& path, int& error, ObjectCheck& check)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true; // gone meanwhile
        error = errno;
        return false;
    }
    check.ownerUserId = static_cast<uint32_t>(info.st_uid);
    check.mode = static_cast<uint32_t>(info.st_mode & 07777);
    if (info.st_uid != ::geteuid()) {
        // Not ours to replace, and not ours to trust.
        check.fault = ObjectFault::WrongOwner;
        error = EEXIST;
        return false;
    }
    ObjectMaker maker;
    if (S_ISREG(info.st_mode) && readRecordOf(path, maker) && isMakerRunning(maker)) {
        check.fault = ObjectFault::OtherMaker;
        check.maker = maker;
        error = EBUSY;
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return false;
    }
    return true;
}

// Makes a new object at path with create (false with errno when it could not), removing a
// leftover of this user that stands in the way first. False with error and check when
// something else stands there.
bool createInPlaceOfLeftover(const std::string& path, const std::function<bool()>& create, int& error,
                             ObjectCheck& check)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        check = {};
        if (create())
            return true;
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
        if (!removeLeftover(path, error, check))
            return false;
    }
    error = EEXIST;
    return false;
}

} // namespace

int readProcessMaker(uint32_t processId, ObjectMaker& maker)
{
    if (processId == 0)
        return ESRCH;
    const std::string path = "/proc/" + std::to_string(processId) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ESRCH : errno;
    char buffer[1024];
    const ssize_t got = retryOnInterrupt([&] { return ::read(fd, buffer, sizeof buffer - 1); });
    const int error = got < 0 ? errno : 0;
    ::close(fd);
    if (got <= 0)
        return got < 0 ? error : ESRCH;
    // The command name in parentheses may hold anything; the fields follow its last ')'. The
    // start time is field 22, the 20th after the name.
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    std::size_t at = text.rfind(')');
    // The state follows the name. A process that has ended but was not reaped yet (a zombie)
    // keeps its entry; it runs no more, and what it made must not outlive it.
    if (at != std::string_view::npos && at + 2 < text.size()
        && (text[at + 2] == 'Z' || text[at + 2] == 'X' || text[at + 2] == 'x'))
        return ESRCH;
    for (int field = 0; field < 20 && at != std::string_view::npos; ++field)
        at = text.find(' ', at + 1);
    if (at == std::string_view::npos)
        return EINVAL;
    uint64_t startTime = 0;
    const char* begin = text.data() + at + 1;
    if (std::from_chars(begin, text.data() + text.size(), startTime).ec != std::errc())
        return EINVAL;
    maker = {processId, startTime};
    return 0;
}

ObjectMaker currentProcessMaker()
{
    ObjectMaker maker;
    readProcessMaker(static_cast<uint32_t>(::getpid()), maker);
    return maker;
}

bool isMakerRunning(const ObjectMaker& maker)
{
    ObjectMaker now;
    return maker.isSet() && readProcessMaker(maker.processId, now) == 0 && now == maker;
}

ObjectTrust ObjectTrust::ownUser()
{
    return {static_cast<uint32_t>(::geteuid()), {}};
}

int errorOf(ObjectFault fault)
{
    switch (fault) {
    case ObjectFault::None: return 0;
    case ObjectFault::Link: return ELOOP;
    case ObjectFault::WrongKind: return EINVAL;
    case ObjectFault::WrongOwner: return EPERM;
    case ObjectFault::WritableByOthers: return EACCES;
    case ObjectFault::NoMaker:
    case ObjectFault::MakerGone: return ENOENT;
    case ObjectFault::OtherMaker: return EPERM;
    }
    return EINVAL;
}

std::string ObjectCheck::describe(const ObjectTrust& trust) const
{
    switch (fault) {
    case ObjectFault::None: return {};
    case ObjectFault::Link: return "a symbolic link stands at its name";
    case ObjectFault::WrongKind: return "it is not an object of the kind expected there";
    case ObjectFault::WrongOwner:
        return "it belongs to user " + std::to_string(ownerUserId) + ", not to user "
            + std::to_string(trust.ownerUserId);
    case ObjectFault::WritableByOthers: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        return std::string("other users may write it (mode ") + octal + ")";
    }
    case ObjectFault::NoMaker: return "it does not say which process made it";
    case ObjectFault::MakerGone:
        return "the process that made it (" + std::to_string(maker.processId) + ") has ended";
    case ObjectFault::OtherMaker:
        return trust.maker.isSet() ? "process " + std::to_string(maker.processId) + " made it, not process "
                + std::to_string(trust.maker.processId)
                                   : "process " + std::to_string(maker.processId) + " still uses it";
    }
    return {};
}

namespace detail {

int createSharedObject(std::string_view name, std::size_t payloadBytes, int& error, ObjectCheck& check,
                       ObjectIdentity& identity, std::string& path)
{
    std::string file = objectFilePath(name, "");
    int fd = -1;
    const auto create = [&] {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
        return fd >= 0;
    };
    if (!createInPlaceOfLeftover(file, create, error, check))
        return -1;
    struct stat info {};
    if (::ftruncate(fd, payloadStart() + static_cast<off_t>(payloadBytes)) != 0
        || !writeRecord(fd, currentProcessMaker()) || ::fstat(fd, &info) != 0) {
        error = closeKeepingErrno(fd);
        ::unlink(file.c_str());
        return -1;
    }
    identity = identityOf(info);
    path = std::move(file);
    return fd;
}

int openSharedObject(std::string_view name, bool writable, const ObjectTrust& trust, int& error, ObjectCheck& check,
                     ObjectIdentity& identity, std::string& path)
{
    std::string file = objectFilePath(name, "");
    const int fd = openUnfollowed(file, writable ? O_RDWR : O_RDONLY, error, check);
    if (fd < 0)
        return -1;
    struct stat info {};
    ObjectMaker maker;
    if (checkFile(fd, S_IFREG, trust.ownerUserId, check, info)) {
        if (!readRecord(fd, maker)) {
            check.fault = ObjectFault::NoMaker;
        } else {
            check.maker = maker;
            if (!isMakerRunning(maker))
                check.fault = ObjectFault::MakerGone;
            else if (trust.maker.isSet() && maker != trust.maker)
                check.fault = ObjectFault::OtherMaker;
        }
    }
    if (check.fault != ObjectFault::None) {
        ::close(fd);
        error = errorOf(check.fault);
        return -1;
    }
    identity = identityOf(info);
    path = std::move(file);
    return fd;
}

int64_t payloadOffset()
{
    static const int64_t pageBytes = ::sysconf(_SC_PAGESIZE);
    return pageBytes;
}

int64_t payloadBytes(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < payloadStart())
        return -1;
    return static_cast<int64_t>(info.st_size - payloadStart());
}

int resizePayload(int fd, std::size_t payloadBytes)
{
    return ::ftruncate(fd, payloadStart() + static_cast<off_t>(payloadBytes)) == 0 ? 0 : errno;
}

bool isStillNamed(const std::string& path, const ObjectIdentity& identity)
{
    struct stat info {};
    return identity.isSet() && ::lstat(path.c_str(), &info) == 0 && identityOf(info) == identity;
}

} // namespace detail

} // namespace platform
