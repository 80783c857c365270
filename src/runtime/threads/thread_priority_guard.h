#pragma once

// What a worker thread changed about its scheduling (priority, multimedia registration), undone
// by restore() or, when the thread body ends by an exception, by the destructor.

#include <cstdint>

#include "platform/mmcss.h"
#include "platform/thread_priority.h"

namespace fp {

struct ThreadPriorityGuard
{
    ThreadPriorityGuard() = default;
    ThreadPriorityGuard(const ThreadPriorityGuard&) = delete;
    ThreadPriorityGuard& operator=(const ThreadPriorityGuard&) = delete;
    ~ThreadPriorityGuard() { restore(); }

    // Reverts the registration, then puts back the previous priority when it is known. Once.
    void restore();

    platform::MmcssHandle mmcss = nullptr;
    uint32_t taskIndex = 0;
    int32_t previousPriority = platform::kThreadPriorityError;
    bool prioritySet = false;
    bool mmcssSet = false;
};

} // namespace fp
