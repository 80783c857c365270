#pragma once

// What a crash handler copies about the crashed thread: its general registers and what the
// signal says. Plain copies: a record that holds them keeps no pointer into the signal frame (a
// whole ucontext_t would, to its floating-point part). Everything here is async-signal-safe and
// allocates nothing.

#include <cstdint>

namespace platform {

// The x86-64 general registers, in the order of the kernel's signal frame.
struct ProcessorContext
{
    enum Register : uint32_t {
        R8, R9, R10, R11, R12, R13, R14, R15,
        Rdi, Rsi, Rbp, Rbx, Rdx, Rax, Rcx, Rsp, Rip,
        Eflags, SegmentSelectors, ErrorCode, TrapNumber, OldMask, FaultAddress,
        RegisterCount,
    };

    uint64_t registers[RegisterCount] = {};

    uint64_t pc() const { return registers[Rip]; }
    uint64_t sp() const { return registers[Rsp]; }
    uint64_t bp() const { return registers[Rbp]; }
};

// The parts of a signal's siginfo_t that mean something for the signals a crash raises.
struct SignalInfo
{
    int32_t signalNumber = 0;
    int32_t code = 0;          // si_code: a fault's kind, or how the signal was sent (0 and below)
    int32_t errorNumber = 0;
    uint64_t faultAddress = 0; // SIGSEGV, SIGBUS, SIGILL, SIGFPE raised by a fault
    int32_t senderProcessId = 0; // a signal sent by a process
    uint32_t senderUserId = 0;
};

// The calling thread's registers as they stand once this call has returned: the instruction
// pointer lies in the caller and the frame pointers start at the caller's frame, which stays
// alive while the caller runs (this call's own frame is gone by the time anyone reads them).
void captureCurrentContext(ProcessorContext& context) noexcept;

// The kernel's id of the calling thread.
uint32_t currentThreadId() noexcept;

namespace detail {

// From a handler's siginfo_t and ucontext_t; a null one leaves its copy zero.
void copySignalFrame(const void* signalInfo, const void* signalContext, SignalInfo& info,
                     ProcessorContext& context) noexcept;

} // namespace detail

} // namespace platform
