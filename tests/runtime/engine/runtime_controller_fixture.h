#pragma once

// A runtime controller over real buffers, with timers on a hand-driven clock, and the consumer
// side of its rings as the workers would see it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <limits>
#include <vector>

#include "manual_controller_timers.h"
#include "runtime/engine/runtime_controller.h"

struct CountingWake final : fp::IInputWakeSignal
{
    void wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

// Takes everything queued, oldest first.
template <typename T, std::size_t N>
std::vector<T> takeAll(fp::detail::BufferAdapter<T, N>& ring)
{
    std::vector<T> taken;
    ring.popBatch(std::numeric_limits<std::size_t>::max(), [&](T& element) { taken.push_back(std::move(element)); });
    return taken;
}

template <typename T, std::size_t N>
void fillUp(fp::detail::BufferAdapter<T, N>& ring, const T& element = T())
{
    while (ring.tryPush(element)) {
    }
}

class RuntimeControllerFixture : public ::testing::Test
{
protected:
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender mathSender{buffers};
    CountingWake wake;
    fp::FfbWriteRecordRing writeRecords;
    ManualControllerTimers timers;
    RuntimeController controller{buffers, mathSender, &wake, &writeRecords, nullptr, timers.factory()};
};
