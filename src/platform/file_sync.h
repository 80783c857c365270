#pragma once

// Flushes the operating system's buffers of an open file to the disk, standing in for
// FlushFileBuffers: a save is reported only once its bytes are there.

namespace platform {

// handle: an open file descriptor. Returns 0 or the error code.
int flushFileBuffers(int handle);

} // namespace platform
