#pragma once

// A thread's alternate signal stack, standing in for the Windows stack guarantee: fatal signals
// are handled on it, so a thread that overflowed its stack can still run its crash handler.
// One object per thread (thread-local); it must be destroyed on the thread that installed it.

#include <cstddef>
#include <memory>

namespace platform {

class AlternateSignalStack
{
public:
    AlternateSignalStack() = default;
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;
    ~AlternateSignalStack();

    // Ensures the calling thread has an alternate stack of at least minimumBytes. An existing
    // one that is large enough is kept. Returns 0 or the error code.
    int ensure(std::size_t minimumBytes);

    // Size of the calling thread's alternate stack (0 when it has none).
    static std::size_t currentSize();

private:
    std::unique_ptr<unsigned char[]> memory_;
    std::size_t size_ = 0;
    void* previousBase_ = nullptr;
    std::size_t previousSize_ = 0;
    int previousFlags_ = 0;
    bool installed_ = false;
};

} // namespace platform
