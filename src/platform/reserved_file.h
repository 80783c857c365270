#pragma once

// A file made new for one record that a crashing thread writes later: it is created and filled
// to its full size at start-up, so that the crash needs neither a file creation nor growth, and
// the crash writes it in place with one positioned write and a data sync, neither of which
// allocates. Failures are errno values (0 = success).

#include <cstddef>
#include <string>

namespace platform {

class ReservedFile
{
public:
    ReservedFile() = default;
    ~ReservedFile(); // closes; the file stays
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;

    // Creates the file at path, readable and writable by this user only. An existing file or
    // link there is an error (EEXIST): nobody else's file is ever written.
    int create(const std::string& path);

    // Writes size bytes at offset 0 in one call and syncs the data; a write that takes fewer
    // bytes fails (EIO), as does a failed sync. Async-signal-safe; allocates nothing.
    int writeAtStart(const void* data, std::size_t size) const noexcept;

    // Closes and deletes the file: for a reservation that failed half-way.
    void remove();

    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

// Tests only: the data sync that writeAtStart calls (nullptr: fdatasync again).
void setReservedFileSyncForTesting(int (*sync)(int fd));

} // namespace platform
