/*
 * Wraps a descriptor and its mappings in two move-only owners. SharedMemory gets its descriptor,
 * identity and path from the detail functions in create() or open(), and map() then gives a
 * MappedView the address and length that munmap needs later. A view does not depend on the
 * descriptor, so it stays mapped after the SharedMemory is closed.
 */
#include "platform/shared_memory.h"

#include "platform/object_name.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

MappedView::~MappedView()
{
    unmap();
}

// Emptying the source leaves its destructor nothing to unmap; otherwise both objects would unmap
// the same range.
MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , bytes_(std::exchange(other.bytes_, 0))
{
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MappedView::unmap()
{
    if (data_ != nullptr)
        ::munmap(data_, bytes_);
    release();
}

void MappedView::release()
{
    data_ = nullptr;
    bytes_ = 0;
}

SharedMemory::~SharedMemory()
{
    close();
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , identity_(std::exchange(other.identity_, ObjectIdentity{}))
    , path_(std::exchange(other.path_, std::string{}))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        identity_ = std::exchange(other.identity_, ObjectIdentity{});
        path_ = std::exchange(other.path_, std::string{});
    }
    return *this;
}

int SharedMemory::create(std::string_view name, std::size_t sizeBytes, ObjectCheck* check)
{
    // The old object is given up first, so a failed create leaves this one closed, not on its
    // former object.
    close();
    int error = 0;
    ObjectCheck found;
    fd_ = detail::createSharedObject(name, sizeBytes, error, found, identity_, path_);
    if (check != nullptr)
        *check = found;
    return fd_ >= 0 ? 0 : error;
}

int SharedMemory::open(std::string_view name, bool writable, const ObjectTrust& trust, ObjectCheck* check)
{
    close();
    int error = 0;
    ObjectCheck found;
    fd_ = detail::openSharedObject(name, writable, trust, error, found, identity_, path_);
    if (check != nullptr)
        *check = found;
    return fd_ >= 0 ? 0 : error;
}

int SharedMemory::map(std::size_t bytes, bool writable, MappedView& view) const
{
    // An earlier mapping is dropped before the checks, so on every error the view comes back
    // empty.
    view.unmap();
    if (fd_ < 0)
        return EBADF;
    if (bytes == 0)
        return EINVAL;
    void* data = ::mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_,
                        static_cast<off_t>(detail::payloadOffset()));
    if (data == MAP_FAILED)
        return errno;
    view.data_ = data;
    view.bytes_ = bytes;
    return 0;
}

int SharedMemory::resize(std::size_t sizeBytes) const
{
    if (fd_ < 0)
        return EBADF;
    return detail::resizePayload(fd_, sizeBytes);
}

bool SharedMemory::isRangeReadable(const MappedView& view) const
{
    if (fd_ < 0 || !view.isMapped())
        return false;
    const int64_t payload = detail::payloadBytes(fd_);
    // The sign is tested first because a negative result, cast to unsigned, would pass as a huge
    // size. With a payload of 4096 bytes, a view of 8192 is refused and one of 4096 accepted.
    return payload >= 0 && static_cast<uint64_t>(payload) >= view.sizeBytes();
}

bool SharedMemory::isStillNamed() const
{
    return fd_ >= 0 && detail::isStillNamed(path_, identity_);
}

void SharedMemory::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    release();
}

void SharedMemory::release()
{
    fd_ = -1;
    identity_ = {};
    path_.clear();
}

int SharedMemory::unlink(std::string_view name)
{
    // Only the name goes away: descriptors and views already open keep working.
    const std::string path = objectFilePath(name, "");
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

} // namespace platform
