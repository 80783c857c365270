/*
 * Collects return addresses from saved registers in two ways and picks the better result. The
 * table walk runs first and is final if it reaches the end of the chain; otherwise the
 * frame-pointer walk fills a separate buffer and the frame counts decide. Both walks demand that
 * the stack pointer rises at each step, which bounds them even on corrupt data.
 */
#include "diagnostics/crash/stack_walk.h"

#include "diagnostics/crash/module_registry.h"
#include "platform/table_unwinder.h"

#include <algorithm>
#include <cstring>

namespace crash {
namespace {

constexpr uint64_t kWordBytes = 8;
// What a frame pointer points at: the caller's frame pointer, then the return address.
constexpr uint64_t kFrameRecordBytes = 2 * kWordBytes;
// Bounds the fallback walk and its buffer, which takes 256 * 8 = 2048 bytes of the walking
// thread's stack.
constexpr uint32_t kScratchFrames = 256;

// Testing address < high first keeps the subtraction from wrapping. With high at 0x2000, 16 bytes
// fit at 0x1FF0 but not at 0x1FF8.
bool isWordInside(uint64_t address, uint64_t bytes, uint64_t low, uint64_t high)
{
    return address % kWordBytes == 0 && address >= low && address < high && high - address >= bytes;
}

// Reads raw memory without a check of its own: the caller must have passed the address through
// isWordInside.
uint64_t readWord(uint64_t address)
{
    uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

bool inLoadedImage(uint64_t address) noexcept
{
    return lookupModule(moduleRegistry(), address).mapped;
}

// The same bounds as the frame-pointer walk: every frame's stack pointer on the stack, each
// caller's higher up than its callee's.
StackWalk walkTables(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                     uint64_t* frames, uint32_t capacity, WalkStart start, bool& started) noexcept
{
    StackWalk walk;
    platform::TableUnwinder unwinder;
    // A pc outside every known module means the unwinder is not started at all; started tells
    // walkStack whether this result counts.
    started = inLoadedImage(context.pc())
        && unwinder.start(context, start == WalkStart::ReturnAddress, stackLow, stackHigh, &inLoadedImage);
    if (!started)
        return walk;
    for (;;) {
        const uint64_t pc = unwinder.pc();
        if (pc == 0)
            break;
        // Tested after the end of the chain, so a chain that exactly fills the buffer is not
        // reported as truncated.
        if (walk.frameCount == capacity) {
            walk.truncated = true;
            break;
        }
        // Stored before the frame is checked, so a truncated walk still keeps the last address
        // reached.
        frames[walk.frameCount++] = pc;
        const uint64_t sp = unwinder.sp();
        if (!isWordInside(sp, kWordBytes, stackLow, stackHigh)) {
            walk.truncated = true;
            break;
        }
        const int stepped = unwinder.step();
        if (stepped == 0)
            break;
        // A negative step is a failure. A stack pointer equal to stackHigh is accepted, as the
        // outermost caller may have nothing left on the stack; if its pc is not 0, the next round
        // records it and stops as truncated.
        if (stepped < 0 || unwinder.sp() <= sp || unwinder.sp() > stackHigh) {
            walk.truncated = true;
            break;
        }
    }
    return walk;
}

} // namespace

void prepareStackWalk()
{
    platform::prepareTableUnwinding();
}

StackWalk walkFramePointers(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                            uint64_t* frames, uint32_t capacity) noexcept
{
    StackWalk walk;
    uint64_t pc = context.pc();
    uint64_t sp = context.sp();
    uint64_t bp = context.bp();
    while (pc != 0) {
        if (walk.frameCount == capacity) {
            walk.truncated = true;
            break;
        }
        frames[walk.frameCount++] = pc;
        // The frame record lies in this frame, at or above its stack pointer.
        if (!isWordInside(sp, kWordBytes, stackLow, stackHigh) || bp < sp ||
            !isWordInside(bp, kFrameRecordBytes, stackLow, stackHigh)) {
            walk.truncated = true;
            break;
        }
        // With bp at 0x7000, the caller's bp is read at 0x7000, its pc at 0x7008, and its stack
        // pointer becomes 0x7010.
        const uint64_t callerBp = readWord(bp);
        pc = readWord(bp + kWordBytes);
        const uint64_t callerSp = bp + kFrameRecordBytes;
        // Each caller's frame lies higher up: a chain that turns back down is broken.
        if (callerSp <= sp || callerSp > stackHigh) {
            walk.truncated = true;
            break;
        }
        sp = callerSp;
        bp = callerBp;
    }
    return walk;
}

StackWalk walkStack(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
                    uint64_t* frames, uint32_t capacity, WalkStart start) noexcept
{
    bool started = false;
    const StackWalk byTables = walkTables(context, stackLow, stackHigh, frames, capacity, start, started);
    if (started && !byTables.truncated)
        return byTables;
    // A separate buffer, since frames already holds the table walk, which may still win.
    uint64_t scratch[kScratchFrames];
    const StackWalk byFramePointers =
        walkFramePointers(context, stackLow, stackHigh, scratch, std::min(capacity, kScratchFrames));
    // A tie goes to the tables. If they stopped after 5 frames and the frame pointers gave 9, the
    // 9 overwrite frames; the count stays within capacity through the min above.
    if (started && byTables.frameCount >= byFramePointers.frameCount)
        return byTables;
    std::copy(scratch, scratch + byFramePointers.frameCount, frames);
    return byFramePointers;
}

} // namespace crash
