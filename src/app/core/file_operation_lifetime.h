#pragma once

// A token held by every background file thread (game-file operations, game-process observation,
// recording loaders) for as long as it runs. While any token is alive a detached file thread may
// still be using static objects, so the process exit must not run static destructors.
//
// Writers: the threads that create tokens (before they start the file thread) and the file threads
// that drop them. Reader: the process exit on the main thread. The increment can be relaxed: it
// is made on the main thread or on a worker that the exit path has joined. The decrement is a
// release and liveFileOperationCount() an acquire, so once the exit reads 0 everything the last
// file thread did before dropping its token is visible to it.

#include <cstdint>

namespace vantorel::fileio {

class FileOperationLifetime
{
public:
    FileOperationLifetime() noexcept;
    ~FileOperationLifetime();

    FileOperationLifetime(const FileOperationLifetime&) = delete;
    FileOperationLifetime& operator=(const FileOperationLifetime&) = delete;
};

// The number of tokens alive in the process right now.
int32_t liveFileOperationCount() noexcept;

} // namespace vantorel::fileio
