#pragma once

// Counts the heap allocations the calling thread makes while a scope is open, so a test can
// show that a real-time path never reaches the allocator. The test binary's replacement of the
// global operator new (allocation_counter_fixture.cpp) feeds it; other threads are not counted.

#include <cstddef>

class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    std::size_t count() const;
};
