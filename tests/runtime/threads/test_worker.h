#pragma once

// A real-time worker as the math processor and the device driver build theirs: start, stop and
// the shared thread body, around a loop that only sleeps on its doorbell. The loop records what
// the thread looked like once its set-up was done.

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/mmcss.h"
#include "platform/thread_affinity.h"
#include "platform/thread_priority.h"
#include "runtime/threads/realtime_thread.h"

class TestWorker
{
public:
    struct Seen
    {
        uint8_t state = 0;
        uint32_t exited = 1;
        bool isCurrentWorker = false;
        platform::ThreadAffinity affinity;
        int32_t priority = 0;
        int mmcssRegistrations = 0;
    };

    explicit TestWorker(fp::WorkerExitOrder order = fp::WorkerExitOrder::RevertThenExit)
        : order_(order)
    {
        control.doorbell = &doorbell;
    }
    ~TestWorker() { stop(); }

    bool start(int cpuIndex, const platform::CpuTopologySource& topology = platform::systemCpuTopology())
    {
        return startOn(fp::chooseWorkerCpu(cpuIndex, fp::WorkerSlot::DeviceDriver, topology));
    }

    bool startOn(const fp::CpuChoice& cpu)
    {
        stop();
        entered_.store(false);
        control.cpu = cpu;
        control.launch([this] {
            fp::runRealtimeWorker(control, {"test worker", order_}, [this] { loop(); });
        });
        return true;
    }

    void stop() { control.stop(fp::kDeviceDriverStopTexts); }

    // Waits (generously) until the loop runs; false if it never did.
    bool waitUntilRunning()
    {
        for (int i = 0; i < 10000 && !entered_.load(std::memory_order_acquire); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return entered_.load(std::memory_order_acquire);
    }

    Seen seen() const { return seen_; } // valid after waitUntilRunning()

    fp::Doorbell doorbell;
    fp::WorkerControl control;

private:
    void loop()
    {
        seen_.state = control.state.load();
        seen_.exited = control.exited.load();
        seen_.isCurrentWorker = fp::currentWorker() == &control;
        platform::getCurrentThreadAffinity(seen_.affinity);
        uint32_t error = 0;
        seen_.priority = platform::getCurrentThreadPriority(&error);
        seen_.mmcssRegistrations = platform::mmcssActiveRegistrations();
        entered_.store(true, std::memory_order_release);
        while (!doorbell.wait(fp::kDoorbellStopFlag, &control.stopRequested, [] { return false; }, 50)) {
        }
    }

    fp::WorkerExitOrder order_;
    std::atomic<bool> entered_{false};
    Seen seen_;
};
