#pragma once

// The return addresses of a crashed thread, read from a copy of its registers. The walk follows
// the unwind tables of the images (platform/table_unwinder.h), which know the frames of code that
// keeps no frame pointer (most of glibc, parts of Qt); where they cannot go on, or are not to be
// had, the chain of frame pointers that our own code keeps is walked instead, and the longer of
// the two walks is kept. Either way the walk reads nothing of the stack outside
// [stackLow, stackHigh) (and the tables nothing outside loaded images): it runs on the JSON worker
// over the stack of a thread that waits in its crash handler, and the registers it starts from
// are not trusted.

#include <cstdint>

#include "platform/thread_context.h"

namespace crash {

struct StackWalk
{
    uint32_t frameCount = 0;
    bool truncated = false; // stopped before the chain ended (a return address of 0, or no caller)
};

// What the context's instruction pointer is: where the thread stopped (a signal's context), or
// where a call returns to (a context taken in a handler, or resumed mid-stack).
enum class WalkStart : uint8_t
{
    Stopped,
    ReturnAddress,
};

// Loads what the table walk needs, once, ahead of any walk, since it allocates: the crash JSON
// worker does so as it starts.
void prepareStackWalk();

// Writes at most capacity addresses, the instruction pointer first. Allocates nothing.
StackWalk walkStack(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                    uint64_t* frames, uint32_t capacity, WalkStart start = WalkStart::Stopped) noexcept;

// The chain of frame pointers alone.
StackWalk walkFramePointers(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                            uint64_t* frames, uint32_t capacity) noexcept;

} // namespace crash
