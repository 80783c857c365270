#include "platform/shared_memory.h"

#include "platform/object_name.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedView::~MappedView()
{
    unmap();
}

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
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int SharedMemory::create(std::string_view name, std::size_t sizeBytes)
{
    close();
    const std::string objectName = sharedMemoryObjectName(name);
    // A stale object of a crashed publisher is replaced, not reused: whoever still maps it keeps
    // its old bytes, and the new object starts from zeros.
    ::shm_unlink(objectName.c_str());
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    if (::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

int SharedMemory::open(std::string_view name, bool writable)
{
    close();
    const std::string objectName = sharedMemoryObjectName(name);
    const int fd = ::shm_open(objectName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    fd_ = fd;
    return 0;
}

int SharedMemory::map(std::size_t bytes, bool writable, MappedView& view) const
{
    view.unmap();
    if (fd_ < 0)
        return EBADF;
    if (bytes == 0)
        return EINVAL;
    void* data = ::mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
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
    return ::ftruncate(fd_, static_cast<off_t>(sizeBytes)) == 0 ? 0 : errno;
}

bool SharedMemory::isRangeReadable(const MappedView& view) const
{
    struct stat info {};
    if (fd_ < 0 || !view.isMapped() || ::fstat(fd_, &info) != 0 || info.st_size < 0)
        return false;
    return static_cast<std::size_t>(info.st_size) >= view.sizeBytes();
}

void SharedMemory::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void SharedMemory::release()
{
    fd_ = -1;
}

int SharedMemory::unlink(std::string_view name)
{
    const std::string objectName = sharedMemoryObjectName(name);
    return ::shm_unlink(objectName.c_str()) == 0 ? 0 : errno;
}

} // namespace platform
