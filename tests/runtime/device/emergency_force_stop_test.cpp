#include "runtime/device/emergency_force_stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "diagnostics/crash/crash_handlers.h"
#include "runtime/core/doorbell.h"
#include "support/slow_clock.h"

namespace {

TEST(EmergencyForceStop, RequestWithoutAWorkerOnlyMarksTheRequest)
{
    fp::EmergencyForceStop emergency;
    EXPECT_FALSE(emergency.request());
    EXPECT_TRUE(emergency.isRequested());
    EXPECT_FALSE(emergency.isAcknowledged());
    EXPECT_EQ(emergency.inFlight.load(), 0);
}

TEST(EmergencyForceStop, RequestRingsTheArmedWorkersDoorbellWithoutFlags)
{
    fp::Doorbell doorbell;
    fp::EmergencyForceStop emergency;
    emergency.arm(&doorbell);
    const uint64_t before = doorbell.load();
    EXPECT_TRUE(emergency.request());
    EXPECT_EQ(doorbell.load(), before + fp::kDoorbellRingStep);

    emergency.disarm();
    EXPECT_EQ(emergency.doorbell.load(), nullptr);
    EXPECT_FALSE(emergency.request());
    EXPECT_EQ(doorbell.load(), before + fp::kDoorbellRingStep);
}

TEST(EmergencyForceStop, WakesASleepingWorkerThatAcknowledges)
{
    fp::Doorbell doorbell;
    fp::EmergencyForceStop emergency;
    emergency.arm(&doorbell);
    std::thread worker([&] {
        // Sleeps without a time-out: only the request's ring can wake it.
        doorbell.wait(fp::kDoorbellStopFlag, nullptr, [&] { return emergency.isRequested(); }, fp::Doorbell::kNoTimeout);
        emergency.acknowledge();
        emergency.disarm();
    });
    EXPECT_TRUE(emergency.request());
    worker.join();
    EXPECT_TRUE(emergency.isAcknowledged());
    EXPECT_EQ(emergency.armed.load(), 0);
}

TEST(EmergencyForceStop, DisarmWaitsForARequestInFlight)
{
    fp::Doorbell doorbell;
    fp::EmergencyForceStop emergency;
    emergency.arm(&doorbell);
    emergency.inFlight.store(1); // a request between its count and its ring
    std::thread disarming([&] { emergency.disarm(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(emergency.doorbell.load(), &doorbell);
    emergency.inFlight.store(0);
    disarming.join();
    EXPECT_EQ(emergency.doorbell.load(), nullptr);
}

TEST(EmergencyForceStop, OneRecordPerProcess)
{
    EXPECT_EQ(&fp::emergencyForceStop(), &fp::emergencyForceStop());
}

// A crash reaches the process's instance through the hook it registers with crash capture. Run in
// a child process, where no crash has been claimed yet; the exit code carries the outcome.
void crashWithArmedProcessInstance()
{
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs); // the worker answers however late it runs
    fp::EmergencyForceStop& emergency = fp::emergencyForceStop();
    fp::Doorbell doorbell;
    emergency.arm(&doorbell);
    std::thread worker([&] {
        doorbell.wait(fp::kDoorbellStopFlag, nullptr, [&] { return emergency.isRequested(); }, fp::Doorbell::kNoTimeout);
        emergency.acknowledge();
    });
    crash::CrashRecord record;
    crash::requestForceStop(record);
    worker.join();
    emergency.disarm();
    std::_Exit(10 + static_cast<int>(record.forceStop));
}

TEST(EmergencyForceStopDeathTest, ACrashAsksTheProcessInstanceThroughItsHook)
{
    EXPECT_EXIT(crashWithArmedProcessInstance(), ::testing::ExitedWithCode(11), "");
}

} // namespace
