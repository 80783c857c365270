// The stops that end the process: they must end it, not hang or carry on with freed buffers.

#include "runtime/threads/worker_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "runtime/threads/realtime_thread.h"

namespace {

// Only the child process of the time-out test advances this clock.
std::atomic<int64_t> gNowNs{0};

// Jumps a second per read, so the real five-second time-out passes at once.
int64_t fastClock()
{
    return gNowNs.fetch_add(1000000000) + 1000000000;
}

void stopAWorkerThatNeverAcknowledges()
{
    fp::Doorbell doorbell;
    fp::WorkerControl control;
    control.doorbell = &doorbell;
    // The body ignores the stop request and never returns, so it can neither acknowledge nor be
    // joined.
    control.launch([] {
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    // Keeps the real limits and swaps only the clock, so about five reads use up the 5000 ms.
    fp::WorkerStopTiming timing = fp::kWorkerStopTiming;
    timing.clockNs = &fastClock;
    control.stop(fp::kDeviceDriverStopTexts, timing);
}

TEST(WorkerFatalDeathTest, StopTimeOutEndsTheProcess)
{
    // The statement runs in a child process, and the empty pattern accepts any error output.
    EXPECT_EXIT(stopAWorkerThatNeverAcknowledges(), ::testing::ExitedWithCode(fp::kUnsafeStopExitCode), "");
}

void stopFromTheWorkersOwnThread()
{
    fp::Doorbell doorbell;
    fp::WorkerControl control;
    control.doorbell = &doorbell;
    control.launch([&control] {
        // A thread cannot join itself, so this stop has to end the process; if it returned, the
        // child would finish without the expected exit code.
        fp::runRealtimeWorker(control, {"self stopper"}, [&control] { control.stop(fp::kMathProcessorStopTexts); });
    });
    control.thread.join();
}

TEST(WorkerFatalDeathTest, StopOnTheWorkersOwnThreadEndsTheProcess)
{
    EXPECT_EXIT(stopFromTheWorkersOwnThread(), ::testing::ExitedWithCode(fp::kUnsafeStopExitCode), "");
}

void twoThreadsSleepOnOneDoorbell()
{
    fp::Doorbell doorbell;
    // Nothing rings, the condition stays false and there is no time-out, so only the abort can end
    // these waits.
    auto sleepForever = [&doorbell] { doorbell.wait(fp::kDoorbellStopFlag, nullptr, [] { return false; }, fp::Doorbell::kNoTimeout); };
    std::thread first(sleepForever);
    std::thread second(sleepForever);
    first.join();
    second.join();
}

TEST(WorkerFatalDeathTest, SecondSleeperOnADoorbellAborts)
{
    EXPECT_EXIT(twoThreadsSleepOnOneDoorbell(), ::testing::KilledBySignal(SIGABRT), "");
}

} // namespace
