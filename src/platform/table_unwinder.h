#pragma once

// A stack walk by the unwind tables that every image carries (.eh_frame), which know the frames
// of code that keeps no frame pointer: most of glibc, parts of Qt. libunwind does the work, in
// this process but through accessors of ours, so that every read it makes is one we admit: words
// of the walked thread's stack, and words inside loaded images (the tables themselves, and code
// at a frame's address), each read through the kernel so that an address that is not mapped
// after all ends the walk instead of faulting. Registers come from a copy, never from the thread.
//
// libunwind is loaded with its symbols kept to itself: its own _Unwind_* functions must never
// stand in for the C++ runtime's. Without it (not installed) no walk starts and callers fall back
// on the frame pointers. prepareTableUnwinding() loads it and allocates its address space once,
// ahead of any crash; a walk then allocates nothing on the heap (libunwind keeps its unwind
// information in pools of its own) and finds the tables through the loader's list of images,
// taking the loader's lock.

#include <cstdint>

#include "platform/thread_context.h"

namespace platform {

// Whether address lies inside a loaded image. Called on the walking thread, for every read that
// is not on the stack.
using ImageAddressCheck = bool (*)(uint64_t address) noexcept;

// Loads libunwind and makes its address space, once; false when it is not to be had.
bool prepareTableUnwinding() noexcept;

class TableUnwinder
{
public:
    TableUnwinder() = default;
    TableUnwinder(const TableUnwinder&) = delete;
    TableUnwinder& operator=(const TableUnwinder&) = delete;

    // From the registers of context. pcIsReturnAddress: the pc is where a call returns to (a
    // context taken in a handler, or resumed mid-stack), so the frame is looked up at the call;
    // otherwise it is where the thread stopped (a signal's context). False when no walk can start.
    bool start(const ProcessorContext& context, bool pcIsReturnAddress, uint64_t stackLow, uint64_t stackHigh,
               ImageAddressCheck inImage) noexcept;
    // The current frame's instruction pointer and stack pointer.
    uint64_t pc() const noexcept;
    uint64_t sp() const noexcept;
    // 1: moved to the caller's frame; 0: the current frame has no caller (the chain's end);
    // below 0: the tables could not tell, or a read they needed was refused.
    int step() noexcept;

    // For libunwind's accessors.
    bool readWord(uint64_t address, uint64_t& value) const noexcept;
    bool registerValue(int libunwindRegister, uint64_t& value) const noexcept;

private:
    alignas(16) uint64_t cursor_[127] = {}; // a unw_cursor_t, of libunwind's x86-64 size
    ProcessorContext context_;
    uint64_t stackLow_ = 0;
    uint64_t stackHigh_ = 0;
    ImageAddressCheck inImage_ = nullptr;
    bool returnAddress_ = false;
    bool atFirstFrame_ = true;
};

} // namespace platform
