#pragma once

// Thread affinity in the shape of Windows processor groups: logical processor n is bit n % 64 of
// group n / 64. On Linux a thread's affinity may span groups, so the saved form keeps them all.

#include <array>
#include <cstdint>

namespace platform {

inline constexpr int kProcessorsPerGroup = 64;
inline constexpr int kMaxProcessorGroups = 16; // the 1024 processors of a Linux cpu_set_t

struct GroupAffinity
{
    uint64_t mask = 0;
    uint16_t group = 0;

    friend bool operator==(const GroupAffinity&, const GroupAffinity&) = default;
};

// A thread's whole affinity, one mask per group.
struct ThreadAffinity
{
    std::array<uint64_t, kMaxProcessorGroups> groupMasks{};

    friend bool operator==(const ThreadAffinity&, const ThreadAffinity&) = default;
};

// Each returns 0 or the error code.
uint32_t getCurrentThreadAffinity(ThreadAffinity& affinity);
uint32_t getProcessAffinity(ThreadAffinity& affinity);
// Pins the calling thread to the processors of one group; previous (optional) receives the
// affinity it had.
uint32_t setCurrentThreadGroupAffinity(const GroupAffinity& affinity, ThreadAffinity* previous);
uint32_t setCurrentThreadAffinity(const ThreadAffinity& affinity);

} // namespace platform
