/*
 * Checks a register capture against the compiler's own view of the same stack frame, thread ids
 * against the kernel's, and what a fatal signal hands to an installed handler. The fatal cases run
 * in child processes: the handler prints one line to stderr, and the parent matches that line and
 * how the child died.
 */
#include "platform/thread_context.h"
#include "platform/fatal_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

struct CallerFrame
{
    platform::ProcessorContext context;
    uint64_t framePointer = 0;
    uint64_t returnAddress = 0;
    uint64_t recordedReturn = 0; // read from the captured frame pointer's record while it lives
};

// Kept out of line so that it has a frame of its own; inlined, the frame and return addresses
// would be another function's.
[[gnu::noinline]] void captureHere(CallerFrame& caller)
{
    caller.framePointer = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
    caller.returnAddress = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    platform::captureCurrentContext(caller.context);
    // In a frame record slot 0 holds the saved frame pointer and slot 1 the return address. It has
    // to be read here, because the record is gone once this function returns.
    caller.recordedReturn = reinterpret_cast<const uint64_t*>(caller.context.bp())[1];
    asm volatile("" ::: "memory");
}

TEST(ThreadContext, ACaptureDescribesTheCallersFrame)
{
    CallerFrame caller;
    captureHere(caller);
    EXPECT_EQ(caller.context.bp(), caller.framePointer);
    // The stack grows downwards, so the stack pointer lies at or below the frame pointer; the next
    // check allows a frame of less than 4096 bytes.
    EXPECT_LT(caller.context.sp(), caller.framePointer + 8);
    EXPECT_GT(caller.context.sp(), caller.framePointer - 4096);
    // The caller's frame record leads on to where the caller returns.
    EXPECT_EQ(caller.recordedReturn, caller.returnAddress);
    EXPECT_NE(caller.context.pc(), 0u);
}

TEST(ThreadContext, ThreadIdsAreTheKernels)
{
    const uint32_t own = platform::currentThreadId();
    EXPECT_EQ(own, static_cast<uint32_t>(::gettid()));
    uint32_t other = 0;
    // The join comes before the checks, so the write to the captured variable is finished when
    // they read it.
    std::thread([&] { other = platform::currentThreadId(); }).join();
    EXPECT_NE(other, own);
    EXPECT_NE(other, 0u);
}

constexpr uintptr_t kFaultAddress = 0x18;

void reportFault(int signalNumber, const platform::SignalInfo& info, const platform::ProcessorContext& context)
{
    std::fprintf(stderr, "signal=%d code=%d address=0x%llx pc=%s\n", signalNumber, info.code,
                 static_cast<unsigned long long>(info.faultAddress), context.pc() != 0 ? "set" : "zero");
    std::fflush(stderr);
}

void writeThroughABadPointer()
{
    platform::installFatalSignalHandler(&reportFault);
    const volatile uintptr_t address = kFaultAddress; // hidden from the compiler, which would refuse it
    *reinterpret_cast<volatile int*>(address) = 1;
}

void sendSegmentationFault()
{
    platform::installFatalSignalHandler(&reportFault);
    std::raise(SIGSEGV);
}

TEST(ThreadContextDeathTest, AFatalSignalHandsOverCopiesOfWhatItBrought)
{
    // The child has to die of SIGSEGV itself after the handler has returned; an exit with a code
    // would fail the predicate.
    EXPECT_EXIT(writeThroughABadPointer(), ::testing::KilledBySignal(SIGSEGV),
                "signal=11 code=1 address=0x18 pc=set"); // code 1: SEGV_MAPERR
    // A sent signal names its sender, not an address.
    EXPECT_EXIT(sendSegmentationFault(), ::testing::KilledBySignal(SIGSEGV), "signal=11 code=-6 address=0x0 pc=set");
}

} // namespace
