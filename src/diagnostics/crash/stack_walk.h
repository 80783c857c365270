#pragma once

// The return addresses of a crashed thread, read from a copy of its registers along the chain of
// frame pointers. Our code keeps frame pointers (the build says so); a frame of code that uses
// the register otherwise (parts of glibc or Qt) ends the walk early, marked truncated. The walk
// reads nothing outside [stackLow, stackHigh): it runs on the JSON worker over the stack of a
// thread that waits in its crash handler, and the registers it starts from are not trusted.

#include <cstdint>

#include "platform/thread_context.h"

namespace crash {

struct StackWalk
{
    uint32_t frameCount = 0;
    bool truncated = false; // stopped before the chain ended in a return address of 0
};

// Writes at most capacity addresses, the instruction pointer first. Allocates nothing.
StackWalk walkStack(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                    uint64_t* frames, uint32_t capacity) noexcept;

} // namespace crash
