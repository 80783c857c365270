#pragma once

// Counts the heap allocations the process makes while a scope is open, so a test can show that
// code meant for a crashing thread allocates nothing. Without a sanitizer the malloc family is
// interposed (operator new reaches it through libstdc++); under a sanitizer, which owns malloc,
// its allocation hooks count instead. Every thread is counted: work handed to another thread
// (the fallback writer's) counts too.

#include <cstdint>

namespace crash_test {

class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    // Allocations since construction.
    uint64_t allocations() const;

private:
    uint64_t start_;
};

} // namespace crash_test
