/*
 * Checks that walking a stack returns the right code addresses and stops in time when the stack is
 * damaged. Two tests walk the live thread: helper functions note their own return addresses on the
 * way down, the innermost captures the processor context and walks it at once, and the test
 * compares both lists after the calls return. The thread's handlers must be installed first, as
 * they supply the stack bounds. The others walk a chain of frame records built in a buffer and
 * altered case by case, or a context with no instruction pointer.
 */
#include "diagnostics/crash/stack_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/crash/crash_record.h"
#include "diagnostics/crash/module_registry.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "platform/thread_context.h"

namespace {

// Five calls deep, each remembering where it returns to; the innermost captures its context and
// walks it while all five frames are alive, as a crashed thread waits while its stack is walked.
struct Capture
{
    uint64_t returnAddresses[5] = {}; // of depth 1 (outermost) to depth 5
    crash::CrashRecord record;
    uint64_t frames[crash::kMaxFrames] = {};
    crash::StackWalk walk;
};

[[gnu::noinline]] void depth5(Capture& capture)
{
    capture.returnAddresses[4] = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    platform::ProcessorContext context;
    platform::captureCurrentContext(context);
    crash::captureFromContext(capture.record, context);
    // The walk takes context and bounds from the record but writes to capture.frames, so
    // record.frames keeps what the capture stored.
    capture.walk = crash::walkStack(capture.record.context, capture.record.stackLow, capture.record.stackHigh,
                                    capture.frames, crash::kMaxFrames);
    asm volatile("" ::: "memory");
}

// depth n stores its return address at index n - 1 and then calls the next level down. The
// expansions go from 4 to 1 because a function has to be declared before the one that calls it.
#define VANTOREL_DEPTH(n, next)                                                                   \
    [[gnu::noinline]] void depth##n(Capture& capture)                                             \
    {                                                                                             \
        capture.returnAddresses[n - 1] = reinterpret_cast<uint64_t>(__builtin_return_address(0)); \
        next(capture);                                                                            \
        asm volatile("" ::: "memory"); /* no tail call: this frame must stay */                  \
    }

VANTOREL_DEPTH(4, depth5)
VANTOREL_DEPTH(3, depth4)
VANTOREL_DEPTH(2, depth3)
VANTOREL_DEPTH(1, depth2)
#undef VANTOREL_DEPTH

TEST(CrashStackWalk, ARealContextFiveCallsDeepGivesEachReturnAddress)
{
    crash::installThreadHandlers(); // the stack bounds
    Capture capture;
    depth1(capture);
    const crash::CrashRecord& record = capture.record;
    ASSERT_NE(record.stackHigh, 0u);
    EXPECT_EQ(record.threadId, platform::currentThreadId());
    EXPECT_EQ(record.frameCount, 1);
    EXPECT_EQ(record.frames[0], record.pc);

    // Six is the program counter plus five return addresses; the frames that called the test may
    // follow.
    ASSERT_GE(capture.walk.frameCount, 6u);
    EXPECT_EQ(capture.frames[0], record.pc); // in depth5, where the capture returned to
    // The walk goes outward while the array is numbered from the outermost: depth 5 compares
    // frames[1] with returnAddresses[4], depth 1 compares frames[5] with returnAddresses[0].
    for (int depth = 5; depth >= 1; --depth)
        EXPECT_EQ(capture.frames[1 + 5 - depth], capture.returnAddresses[depth - 1]) << "depth " << depth;
}

// A walk that starts in a comparator that qsort calls: between it and the test lie the C
// library's frames, which keep no frame pointer.
struct LibcCapture
{
    uint64_t testReturn = 0; // where sortThroughLibc returns to, in the test
    uint64_t frames[crash::kMaxFrames] = {};
    uint64_t framePointerFrames[crash::kMaxFrames] = {};
    crash::StackWalk walk;
    crash::StackWalk framePointerWalk;
    bool done = false;
};

// qsort hands its comparator no user pointer, so the capture is reached through this global; null
// means compare without capturing.
LibcCapture* gLibcCapture = nullptr;

[[gnu::noinline]] int compareCapturing(const void* a, const void* b)
{
    // Sorting three values needs more than one comparison; the first is captured and the rest just
    // compare.
    if (gLibcCapture != nullptr && !gLibcCapture->done) {
        gLibcCapture->done = true;
        platform::ProcessorContext context;
        platform::captureCurrentContext(context);
        const crash::ThreadCrashState& state = crash::threadCrashState();
        gLibcCapture->walk = crash::walkStack(context, state.stackLow, state.stackHigh, gLibcCapture->frames,
                                              crash::kMaxFrames, crash::WalkStart::ReturnAddress);
        gLibcCapture->framePointerWalk = crash::walkFramePointers(context, state.stackLow, state.stackHigh,
                                                                  gLibcCapture->framePointerFrames, crash::kMaxFrames);
    }
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

[[gnu::noinline]] void sortThroughLibc(LibcCapture& capture)
{
    capture.testReturn = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    int values[] = {3, 1, 2};
    gLibcCapture = &capture;
    std::qsort(values, 3, sizeof values[0], compareCapturing);
    // Cleared because capture belongs to the caller and the pointer must not outlive it.
    gLibcCapture = nullptr;
    asm volatile("" ::: "memory");
}

TEST(CrashStackWalk, TheUnwindTablesLeadThroughTheCLibraryToItsCaller)
{
    crash::installThreadHandlers();
    crash::moduleRegistry().initialize();
    crash::prepareStackWalk();
    LibcCapture capture;
    sortThroughLibc(capture);
    ASSERT_TRUE(capture.done);
    const uint64_t* begin = capture.frames;
    const uint64_t* end = begin + capture.walk.frameCount;
    // The search accepts any position, as the number of C library frames in between is not fixed.
    EXPECT_NE(std::find(begin, end, capture.testReturn), end)
        << capture.walk.frameCount << " frames, truncated " << capture.walk.truncated;
    EXPECT_FALSE(capture.walk.truncated);
    const uint64_t* framePointerBegin = capture.framePointerFrames;
    const uint64_t* framePointerEnd = framePointerBegin + capture.framePointerWalk.frameCount;
    // Printed and not asserted: how far frame pointers lead depends on how the C library was
    // built.
    std::printf("from a comparator under qsort: %u frames by the tables, %u by the frame pointers (%s the caller)\n",
                capture.walk.frameCount, capture.framePointerWalk.frameCount,
                std::find(framePointerBegin, framePointerEnd, capture.testReturn) != framePointerEnd
                    ? "reaching"
                    : "not reaching");
}

// A synthetic stack in a heap buffer: the walk reads nothing outside [low, high), which a
// sanitizer would report as a read outside the buffer.
class SyntheticStack
{
public:
    // returnAddresses: the frames after pc; a 0 ends the chain.
    explicit SyntheticStack(const std::vector<uint64_t>& returnAddresses)
        : words_(2 + 2 * returnAddresses.size()), memory_(std::make_unique<uint64_t[]>(words_))
    {
        // Word 0 is the innermost frame's stack pointer; frame record i sits at words 2+2i.
        for (std::size_t i = 0; i < returnAddresses.size(); ++i) {
            // With two addresses the buffer has six words: word 2 points to word 4, word 3 holds
            // the first address, word 4 holds 0 as there is no next record, and word 5 holds the
            // second address.
            memory_[2 + 2 * i] = i + 1 < returnAddresses.size() ? address(2 + 2 * (i + 1)) : 0;
            memory_[3 + 2 * i] = returnAddresses[i];
        }
        context.registers[platform::ProcessorContext::Rip] = kPc;
        context.registers[platform::ProcessorContext::Rsp] = address(0);
        context.registers[platform::ProcessorContext::Rbp] = address(2);
    }

    uint64_t address(std::size_t word) const { return reinterpret_cast<uint64_t>(memory_.get() + word); }
    uint64_t low() const { return address(0); }
    uint64_t high() const { return address(words_); }
    // The saved frame pointer of record i.
    uint64_t& savedBp(std::size_t record) { return memory_[2 + 2 * record]; }

    static constexpr uint64_t kPc = 0x401000;
    platform::ProcessorContext context;

private:
    // Declared before memory_, because members are initialized in this order and memory_ is sized
    // from it.
    std::size_t words_;
    std::unique_ptr<uint64_t[]> memory_;
};

// The count includes pc: 8 frames ending in zero give 0x500010 to 0x500070 and then the 0. Not
// ending in zero adds a real frame instead, so 128 asked for makes 129 in all.
std::vector<uint64_t> chain(std::size_t frames, bool endsInZero)
{
    std::vector<uint64_t> addresses;
    for (std::size_t i = 1; i < frames; ++i)
        addresses.push_back(0x500000 + 0x10 * i);
    if (endsInZero)
        addresses.push_back(0);
    else
        addresses.push_back(0x600000); // one more frame beyond
    return addresses;
}

TEST(CrashStackWalk, SyntheticStacksStopWhereTheChainEndsOrBreaks)
{
    struct Case
    {
        const char* name;
        std::size_t frames;
        bool endsInZero;
        std::function<void(SyntheticStack&, uint64_t& low, uint64_t& high)> change;
        uint32_t expectedFrames;
        bool truncated;
    };
    const auto none = [](SyntheticStack&, uint64_t&, uint64_t&) {};
    // The pc is kept whatever the state of the stack, so a bad stack pointer or bad bounds give 1
    // frame. Changing the saved pointer of record 2 gives 4: pc plus the return addresses of
    // records 0, 1 and 2, as the broken link matters just for the record after them. Running out
    // of room at 128 counts as truncated, but ending there on a 0 does not. A record at high - 8
    // would have its second word outside the stack.
    const Case cases[] = {
        {"bounds 0", 8, true, [](SyntheticStack&, uint64_t& low, uint64_t& high) { low = high = 0; }, 1, true},
        {"128 frames ending at pc 0", 128, true, none, 128, false},
        {"129 frames", 128, false, none, 128, true},
        {"sp below the stack", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) {
             stack.context.registers[platform::ProcessorContext::Rsp] = stack.low() - 8;
         },
         1, true},
        {"sp at its top", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) {
             stack.context.registers[platform::ProcessorContext::Rsp] = stack.high();
         },
         1, true},
        {"sp misaligned", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) {
             stack.context.registers[platform::ProcessorContext::Rsp] = stack.low() + 4;
         },
         1, true},
        {"frame record misaligned", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) { stack.savedBp(2) = stack.address(8) + 4; }, 4, true},
        {"chain turning down", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) { stack.savedBp(2) = stack.address(2); }, 4, true},
        {"chain leaving the stack", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) { stack.savedBp(2) = stack.high(); }, 4, true},
        {"record at the stack's last word", 8, true,
         [](SyntheticStack& stack, uint64_t&, uint64_t&) { stack.savedBp(2) = stack.high() - 8; }, 4, true},
    };
    for (const Case& c : cases) {
        SyntheticStack stack(chain(c.frames, c.endsInZero));
        // Copies, so a case can change the bounds alone and leave the buffer as it is.
        uint64_t low = stack.low();
        uint64_t high = stack.high();
        c.change(stack, low, high);
        uint64_t frames[crash::kMaxFrames] = {};
        const crash::StackWalk walk = crash::walkStack(stack.context, low, high, frames, crash::kMaxFrames);
        EXPECT_EQ(walk.frameCount, c.expectedFrames) << c.name;
        EXPECT_EQ(walk.truncated, c.truncated) << c.name;
        EXPECT_EQ(frames[0], SyntheticStack::kPc) << c.name;
        if (walk.frameCount > 1) {
            EXPECT_EQ(frames[1], 0x500010u) << c.name;
        }
    }
}

TEST(CrashStackWalk, AZeroInstructionPointerGivesNoFrames)
{
    // Having nowhere to start is a complete, empty walk. In the case with bounds 0 above a pc
    // exists, so that walk gives one frame and counts as truncated.
    const platform::ProcessorContext empty;
    uint64_t frames[4] = {};
    const crash::StackWalk walk = crash::walkStack(empty, 0, 0, frames, 4);
    EXPECT_EQ(walk.frameCount, 0u);
    EXPECT_FALSE(walk.truncated);
}

} // namespace
