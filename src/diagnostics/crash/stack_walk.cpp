#include "diagnostics/crash/stack_walk.h"

#include <cstring>

namespace crash {
namespace {

constexpr uint64_t kWordBytes = 8;
// What a frame pointer points at: the caller's frame pointer, then the return address.
constexpr uint64_t kFrameRecordBytes = 2 * kWordBytes;

bool isWordInside(uint64_t address, uint64_t bytes, uint64_t low, uint64_t high)
{
    return address % kWordBytes == 0 && address >= low && address < high && high - address >= bytes;
}

uint64_t readWord(uint64_t address)
{
    uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

} // namespace

StackWalk walkStack(const platform::ProcessorContext& context, uint64_t stackLow, uint64_t stackHigh,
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

} // namespace crash
