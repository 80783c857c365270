#pragma once

// Named objects in the shared-memory folder, which every local user shares. Windows keeps a
// program's named objects in the user's own session, where nobody else can create them, and
// drops them with their creator's last handle; these rules keep both guarantees here:
// - every object records the process that made it (its maker) and is trusted only while that
//   process runs, so what a crashed program left behind is never opened;
// - an object is opened without following a link and without blocking, and trusted only when it
//   is of the expected kind, belongs to the expected user and no other user may write it;
// - an object is created exclusively: an existing one is replaced only when it is this user's
//   and its maker has ended, and never while its maker still runs.
//
// A shared-memory object holds the maker record on its first page and the caller's bytes from the
// second page on (payloadOffset); a named event is such an object (event.h). Failures are errno
// values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A process, told apart from a later one that reuses its id by its start time.
struct ObjectMaker
{
    uint32_t processId = 0;
    uint64_t startTime = 0; // clock ticks after boot, as the kernel reports it

    bool isSet() const { return processId != 0; }
    bool operator==(const ObjectMaker&) const = default;
};

// The identity of a running process; ESRCH when there is none, also for one that has ended but
// was not reaped yet.
int readProcessMaker(uint32_t processId, ObjectMaker& maker);
ObjectMaker currentProcessMaker();
// The very process still runs.
bool isMakerRunning(const ObjectMaker& maker);

// What an opener requires of an object: the user it must belong to and, when set, the process
// that must have made it (else any running process).
struct ObjectTrust
{
    uint32_t ownerUserId = 0;
    ObjectMaker maker;

    // This user's objects, made by any running process.
    static ObjectTrust ownUser();
};

// Why an object was refused.
enum class ObjectFault : uint8_t {
    None = 0,
    Link,             // a symbolic link stands at the name (ELOOP)
    WrongKind,        // not a shared-memory object, or not of our layout (EINVAL)
    WrongOwner,       // another user's (EPERM)
    WritableByOthers, // group or others may write it (EACCES)
    NoMaker,          // it records no maker (ENOENT: as good as gone)
    MakerGone,        // its maker has ended (ENOENT: on Windows it would be gone)
    OtherMaker,       // another running process made it (EPERM; EBUSY when creating)
};

struct ObjectCheck
{
    ObjectFault fault = ObjectFault::None;
    uint32_t ownerUserId = 0; // as found
    uint32_t mode = 0;        // permission bits as found
    ObjectMaker maker;        // as recorded

    // "it belongs to user 1001, not to user 1000", and the like; empty when there is no fault.
    std::string describe(const ObjectTrust& trust) const;
};

// The errno an open reports for a fault.
int errorOf(ObjectFault fault);

// Which file a name stood for when it was opened.
struct ObjectIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;

    bool isSet() const { return inode != 0; }
    bool operator==(const ObjectIdentity&) const = default;
};

namespace detail {

// The shared-memory object of name: created exclusively with payloadBytes zero bytes and this
// process's maker record, replacing only a stale object of this user. A descriptor (read and
// write), or -1 with error (EBUSY while the maker of the existing one runs, EEXIST when it
// cannot be replaced) and check telling why. On success identity and path (the object's file,
// for isStillNamed) are set.
int createSharedObject(std::string_view name, std::size_t payloadBytes, int& error, ObjectCheck& check,
                       ObjectIdentity& identity, std::string& path);

// Opens and checks the shared-memory object of name. A descriptor, or -1 with error and check.
int openSharedObject(std::string_view name, bool writable, const ObjectTrust& trust, int& error, ObjectCheck& check,
                     ObjectIdentity& identity, std::string& path);

// Where the caller's bytes begin in an object: one page in, the offset of every view.
int64_t payloadOffset();
// How many of the caller's bytes an object holds; -1 on failure.
int64_t payloadBytes(int fd);
// Shrinks or grows the caller's bytes.
int resizePayload(int fd, std::size_t payloadBytes);

// The name still stands for the object it stood for when opened.
bool isStillNamed(const std::string& path, const ObjectIdentity& identity);

} // namespace detail

} // namespace platform
