#pragma once

// Named shared memory, standing in for Windows file mappings: a publisher creates the object
// under a name, readers open it by that name and map views of it. Failures are errno values
// (0 = success) in place of Windows error codes. Creating and opening follow the rules of
// named_object.h: an object is trusted only while the process that made it runs, only when it
// belongs to the expected user and nobody else may write it, and a live one is never replaced.
//
// Unlike a Windows view, a POSIX view may reach past the end of its object; touching such a
// page raises SIGBUS. isRangeReadable() is therefore the check that a view lies wholly inside
// the object, and reads of a view that a publisher may shrink go through runGuarded().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_object.h"

namespace platform {

// A mapped view; unmapped on destruction unless released.
class MappedView
{
public:
    MappedView() = default;
    ~MappedView();
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    void* data() const { return data_; }
    std::size_t sizeBytes() const { return bytes_; }
    bool isMapped() const { return data_ != nullptr; }

    void unmap();
    // Forgets the view without unmapping it: it stays valid for the rest of the process.
    void release();

private:
    friend class SharedMemory;
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// The shared-memory object itself (the mapping handle); closed on destruction unless released.
class SharedMemory
{
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // The publisher's side: creates a new object of sizeBytes zero bytes that only this user may
    // open. A stale object of that name (this user's, its maker gone) is replaced; whoever maps
    // it keeps it. EBUSY while the maker of the existing object runs, EEXIST when it is not
    // ours to replace; check (when given) says why.
    int create(std::string_view name, std::size_t sizeBytes, ObjectCheck* check = nullptr);
    // Opens an object that trust accepts; ENOENT also for one whose maker has ended.
    int open(std::string_view name, bool writable, const ObjectTrust& trust = ObjectTrust::ownUser(),
             ObjectCheck* check = nullptr);
    int map(std::size_t bytes, bool writable, MappedView& view) const;
    // Shrinks or grows the object; views keep their length, so a shrunk one faults at its end.
    int resize(std::size_t sizeBytes) const;
    // True when every byte of the view lies inside the object as it is now.
    bool isRangeReadable(const MappedView& view) const;
    // The name it was created or opened under still stands for this object: nobody removed or
    // replaced it since. Allocates nothing.
    bool isStillNamed() const;

    bool isOpen() const { return fd_ >= 0; }
    void close();
    // Forgets the object without closing it.
    void release();

    static int unlink(std::string_view name);

private:
    int fd_ = -1;
    ObjectIdentity identity_;
    std::string path_; // the object's file, kept so that isStillNamed() builds no string
};

} // namespace platform
