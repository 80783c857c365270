// Force output, write records, wheel position, the test pulse and recovery of the wheel device on
// virtual wheels.

#include "wheel_device_fixture.h"

#include <cmath>
#include <limits>

namespace fp::test {
namespace {

using platform::VirtualCall;
using platform::VirtualSystemCall;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The steps form one sequence, since each force is compared with the one on the wheel before it.
// From 0.00005 to -0.00005 the change is 0.0001, equal to the threshold, so it is written. Values
// beyond full scale are clamped to 10000 units, while infinities and NaN become 0. That is why
// -kInf directly after kNaN is skipped: the wheel already holds 0.
TEST_F(WheelDeviceTest, MagnitudeFollowsTheThresholdAndRounding)
{
    struct Step
    {
        double force;
        ForceWriteResult result;
        int32_t magnitude; // on the wheel afterwards
    };
    const Step steps[] = {
        {0.0001, ForceWriteResult::Written, 1}, // a change equal to the threshold is written
        {1.0, ForceWriteResult::Written, 10000},
        {0.99995, ForceWriteResult::Skipped, 10000},
        {0.00005, ForceWriteResult::Written, 1}, // halves away from zero
        {-0.00005, ForceWriteResult::Written, -1},
        {1.0, ForceWriteResult::Written, 10000},
        {kInf, ForceWriteResult::Written, 0}, // not +1
        {-1.0, ForceWriteResult::Written, -10000},
        {kNaN, ForceWriteResult::Written, 0},
        {-kInf, ForceWriteResult::Skipped, 0},
        {2.0, ForceWriteResult::Written, 10000},
        {-3.0, ForceWriteResult::Written, -10000},
    };
    const WheelId id = bindWheel();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.force);
        const uint64_t writesBefore = wheels().state(id).effectWriteCount;
        EXPECT_EQ(device->setForce(0.0, step.force), step.result);
        EXPECT_EQ(wheels().state(id).magnitude, step.magnitude);
        // The count tells a true skip from a write that lands on the same magnitude, as with
        // 0.99995 (9999.5 units) while the wheel holds 10000.
        EXPECT_EQ(wheels().state(id).effectWriteCount, writesBefore + (step.result == ForceWriteResult::Written ? 1 : 0));
    }
}

// The start flag makes the driver start the effect again together with the new magnitude. It
// belongs on the first write after a set-up; repeating it on each write would restart a running
// effect for every change of force.
TEST_F(WheelDeviceTest, OnlyTheFirstWriteAfterSetUpRestartsTheEffect)
{
    const WheelId id = bindWheel();
    device->setForce(0.0, 0.25);
    device->setForce(0.0, 0.5);
    const auto writes = wheels().effectWrites(id);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].paramFlags, platform::kParamTypeSpecific | platform::kParamStart);
    EXPECT_EQ(writes[1].paramFlags, platform::kParamTypeSpecific);
}

TEST_F(WheelDeviceTest, WriteRecordsCarryTheWritesAndEveryStateChange)
{
    // The steps of bindWheel are done by hand here, because it would drain the two state records
    // this test reads. Inversion is on so that the record shows which value it stores: the
    // requested 0.5 is recorded as -0.5.
    attachWheel(1);
    makeDevice();
    device->setInvert(true);
    ASSERT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Bound);
    device->setForce(0.0, 0.5);

    const auto records = takeRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sequence, 1u);
    EXPECT_EQ(records[0].stateOnly, 1);
    // The wish is stored before the wheel is opened, so the state passes through Recovering on its
    // way to Ready and leaves a record for each.
    EXPECT_EQ(records[0].state, static_cast<int32_t>(FfbDeviceState::Recovering)) << "wanted, not bound yet";
    EXPECT_EQ(records[1].state, static_cast<int32_t>(FfbDeviceState::Ready));
    EXPECT_EQ(records[1].bound, 1);

    const FfbWriteRecord& write = records[2];
    EXPECT_EQ(write.sequence, 3u);
    EXPECT_EQ(write.stateOnly, 0);
    EXPECT_EQ(write.resultCode, 0);
    EXPECT_DOUBLE_EQ(write.magnitude, -0.5) << "after the sign factor";
    EXPECT_EQ(write.state, static_cast<int32_t>(FfbDeviceState::Ready));
    EXPECT_EQ(write.errorClass, static_cast<uint8_t>(FfbErrorClass::Success));
    EXPECT_EQ(write.identityChanges, 1u);
    // The fake clock has not moved since the write, so the time can be compared exactly.
    EXPECT_EQ(write.timeNs, clock().nowNs());
    EXPECT_EQ(write.stalled, 0);
    EXPECT_EQ(write.lastStallNs, 0);
}

TEST_F(WheelDeviceTest, FullRingDropsRecordsAndPublishesTheStateAtTheNextChange)
{
    // The alternating sign makes each force a large change, so none of the 66 is skipped by the
    // threshold and each tries to add a record. Sequence numbers are used up by dropped records
    // too, which is how a reader can notice the loss.
    bindWheel();
    for (int i = 0; i < 66; ++i)
        device->setForce(0.0, i % 2 == 0 ? 0.5 : -0.5);
    device->shutdown(); // its Idle record finds the ring full
    const auto full = takeRecords();
    ASSERT_EQ(full.size(), kFfbWriteRecordCapacity);

    // The Idle state found no room in the ring and would otherwise stay unknown to the reader.
    // With the ring drained, this call delivers it in a single record.
    device->setWantedDevice("", false);
    const auto after = takeRecords();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0].sequence, full.back().sequence + 1) << "dropped records leave a gap";
    EXPECT_EQ(after[0].stateOnly, 1);
    EXPECT_EQ(after[0].state, static_cast<int32_t>(FfbDeviceState::Idle));
}

TEST_F(WheelDeviceTest, StallIsAWriteSlowerThanTwentyMilliseconds)
{
    const WheelId id = bindWheel();
    // The limit is exclusive: a write of exactly 20 ms is no stall, while the one of 20.001 ms
    // below is.
    wheels().setWriteLatencyNs(id, 20'000'000);
    device->setForce(0.0, 0.5);
    auto records = takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stalled, 0);
    EXPECT_EQ(records[0].medianWriteUs, 20000);

    wheels().setWriteLatencyNs(id, 20'001'000);
    device->setForce(0.0, -0.5);
    records = takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stalled, 1);
    // The latency is spent on the fake clock and the stall is stamped when the write has ended, so
    // the stamp equals the current time.
    EXPECT_EQ(records[0].lastStallNs, clock().nowNs());
    EXPECT_EQ(records[0].medianWriteUs, 20001) << "upper median of two";
    const auto log = takeLog();
    // The stall line carries the result of the write, here OK, because a slow write can still
    // succeed. Being the only line in the log, it also shows that the 20 ms write logged nothing.
    EXPECT_EQ(count(log, kLogWarning, "DX stall (20001 \xC2\xB5s) observed: OK (0x00000000)"), 1);
    EXPECT_EQ(log.size(), 1u);
}

// The code 3 is not negative, so a plain test for failure would take it as success although the
// new force never reached the wheel. The device has to pick it out and start a reclaim.
TEST_F(WheelDeviceTest, StatusThreeIsTreatedAsLostExclusiveAccess)
{
    const WheelId id = bindWheel();
    const uint64_t generation = device->generation();
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiDownloadSkipped);

    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::NotWritten);
    const auto log = takeLog();
    // The log names the exclusive-mode error in place of the code 3. The write record keeps the
    // raw code and its own error class, so the two cases stay distinguishable there.
    EXPECT_EQ(count(log, kLogWarning,
                    "Exclusive mode lost: Need exclusive mode for this operation (0x80040205). Attempting to reclaim."),
              1);
    EXPECT_EQ(count(log, kLogInfo, "Exclusive mode reclaimed successfully."), 1);
    // A reclaim advances the generation by one, whereas a forced rebind advances it by two.
    EXPECT_EQ(device->generation(), generation + 1);
    const auto records = takeRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].resultCode, platform::kDiDownloadSkipped);
    EXPECT_EQ(records[0].errorClass, static_cast<uint8_t>(FfbErrorClass::NotDownloaded));

    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::Written) << "the failed value is written again";
    // After a reclaim the effect has to be started again, so the first write carries the start
    // flag as it does after a set-up.
    EXPECT_NE(wheels().effectWrites(id).back().paramFlags & platform::kParamStart, 0u);
    EXPECT_EQ(wheels().state(id).magnitude, 5000);
}

TEST_F(WheelDeviceTest, ThreeReclaimsThenTheFullRecovery)
{
    const WheelId id = bindWheel();
    // The next four parameter writes fail. Writes one to three each end in a reclaim that itself
    // succeeds; the fourth shows that reclaiming does not help, so the device is set up from
    // scratch and the recovery counter goes from 0 to 1.
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrNotExclusiveAcquired, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(device->setForce(0.0, 0.1 * (i + 1)), ForceWriteResult::NotWritten);

    const auto log = takeLog();
    EXPECT_EQ(count(log, kLogInfo, "Exclusive mode reclaimed successfully."), 3);
    EXPECT_EQ(count(log, kLogCritical,
                    "Reacquisition did not restore effect writes: Need exclusive mode for this operation (0x80040205)"),
              1);
    EXPECT_EQ(count(log, kLogInfo, "FFB retry succeeded."), 1);
    EXPECT_EQ(device->counter(), 1u);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);

    // The set-up reset the attempts: the next loss is reclaimed again.
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrOtherAppHasPrio);
    device->setForce(0.0, 0.9);
    EXPECT_EQ(count(takeLog(), kLogInfo, "Exclusive mode reclaimed successfully."), 1);
    // Still 1, because a reclaim does not count as a recovery.
    EXPECT_EQ(device->counter(), 1u);
}

// Three routes are covered. A vanished device or an unclassified failure leads to a full recovery,
// which raises the counter. Lost exclusive access leads to a reclaim, and lost input to a
// reacquire; both leave the counter at 0. Whatever the route, the failing call reports NotWritten,
// the device is Ready afterwards and the same force can be written by the next call.
TEST_F(WheelDeviceTest, FailedWritesAreRoutedByTheirCode)
{
    struct Case
    {
        platform::HResult code;
        int level;
        const char* line;
        FfbErrorClass errorClass;
        uint64_t recoveries;
    };
    const Case cases[] = {
        {platform::kDiErrDeviceNotReg, kLogCritical,
         "Device vanished from UpdateFFB: Device not registered with DirectInput (0x80040154)", FfbErrorClass::DeviceGone, 1},
        {platform::kDiErrInvalidHandle, kLogCritical,
         "Device vanished from UpdateFFB: Invalid handle (cooperative window or device) (0x80070006)",
         FfbErrorClass::DeviceGone, 1},
        {platform::kDiErrOtherAppHasPrio, kLogWarning,
         "Exclusive mode lost: Access denied (DIERR_HANDLEEXISTS/OTHERAPPHASPRIO/READONLY) (0x80070005). Attempting "
         "to reclaim.",
         FfbErrorClass::ExclusiveLost, 0},
        {platform::kDiErrNotAcquired, kLogInfo, "FFB device reacquired after transient loss: Device not acquired (0x8007000C).",
         FfbErrorClass::InputLost, 0},
        {platform::kDiErrInputLost, kLogInfo,
         "FFB device reacquired after transient loss: Input lost, must reacquire (0x8007001E).", FfbErrorClass::InputLost, 0},
        {platform::kDiErrDeviceFull, kLogCritical, "effect magnitude update: Device memory full (0x80040201)",
         FfbErrorClass::OtherFailure, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets new wheels and, through bindWheel, a new device, so the counter and the
        // reclaim attempts start again from zero.
        wheels().reset();
        const WheelId id = bindWheel();
        const uint64_t generation = device->generation();
        wheels().queueResult(id, VirtualCall::SetParameters, c.code);

        EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::NotWritten);
        EXPECT_EQ(count(takeLog(), c.level, c.line), 1);
        // The failed write comes first in the ring; records of the state changes during the repair
        // can follow it.
        EXPECT_EQ(takeRecords().front().errorClass, static_cast<uint8_t>(c.errorClass));
        EXPECT_EQ(device->counter(), c.recoveries);
        EXPECT_GT(device->generation(), generation);
        EXPECT_EQ(device->status(), FfbDeviceState::Ready);
        // The same 0.5 has to go out again. Had the failed value been remembered as the last one
        // written, the threshold would skip it and the wheel would stay without force.
        EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::Written);
        EXPECT_EQ(wheels().state(id).magnitude, 5000);
    }
}

TEST_F(WheelDeviceTest, TransientLossWaitsFifteenMillisecondsAndCountsIt)
{
    const WheelId id = bindWheel();
    device->startStats();
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrInputLost);
    // A failing Unacquire during the repair only gives a warning; the wait and the reacquire still
    // take place, as the successful second write shows.
    wheels().queueResult(id, VirtualCall::Unacquire, platform::kDiErrGeneric);
    device->setForce(0.0, 0.5);
    device->setForce(0.0, 0.5);

    EXPECT_EQ(count(takeLog(), kLogWarning,
                    "Unacquire reported Undetermined error (E_FAIL/DIERR_GENERIC) (0x80004005) while handling "
                    "transient input loss."),
              1);
    const FfbDeviceStats stats = device->takeStats();
    // Attempts and successes are counted apart: the first write failed and the second went
    // through, which gives 2 and 1.
    EXPECT_EQ(stats.writes, 2u);
    EXPECT_EQ(stats.successfulWrites, 1u);
    EXPECT_EQ(stats.transientLossWaits, 1u);
    // The pause before the reacquire runs on the fake clock, so it is exactly 15 ms and costs the
    // test no real time.
    EXPECT_EQ(stats.transientLossWaitNs, 15'000'000u);
    const FfbDeviceStats again = device->takeStats();
    EXPECT_EQ(again.writes, 0u) << "a second take without startStats gives zeros";
    EXPECT_EQ(again.transientLossWaits, 0u);
}

// Follows one wheel through loss and return. The failed write leads to a reacquire, which reports
// the unplugged wheel; the device then publishes a list without it and keeps looking for the
// wanted GUID on later setForce calls.
TEST_F(WheelDeviceTest, UnpluggedWheelIsRecoveredWhenItComesBack)
{
    const WheelId first = bindWheel(1);
    wheels().detach(first);
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::NotWritten);
    auto log = takeLog();
    EXPECT_EQ(count(log, kLogCritical, "Reacquire after input loss failed: Device unplugged (0x80040209)"), 1);
    EXPECT_EQ(device->status(), FfbDeviceState::Recovering);
    EXPECT_TRUE(lists.back().devices.empty());

    device->setForce(0.0, 0.5); // the first poll runs at once and finds nothing
    // The same number gives the same instance GUID but a new WheelId, as for a wheel plugged in
    // again. The reconnect goes by GUID, so the force must arrive at the second id.
    const WheelId second = attachWheel(1);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(device->status(), FfbDeviceState::Recovering) << "the next poll is not due yet";
    clock().advance(WinFFBDevice::kReconnectIntervalNs);
    // The call that reconnects does not write its force as well, so the caller has to send the
    // force again on the next call.
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::NotWritten) << "this call reconnects";
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
    log = takeLog();
    EXPECT_EQ(count(log, kLogInfo,
                    "Auto-reconnect matched GUID: wanted guid='{A0000001-1111-2222-3344-556677889901}' -> "
                    "selected(index=0, name='Wheel', guid='{A0000001-1111-2222-3344-556677889901}')."),
              1);
    EXPECT_EQ(count(log, kLogInfo, "Device reconnected successfully by GUID."), 1);
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::Written);
    EXPECT_EQ(wheels().state(second).magnitude, 5000);
}

TEST_F(WheelDeviceTest, RecoveryThatCannotSetUpLeavesAnErrorUntilAPollSucceeds)
{
    const WheelId id = bindWheel();
    // The two results wait in separate queues, one per kind of call. The failed write starts the
    // full recovery, and the failed Acquire then breaks the set-up inside that recovery, which
    // leaves Error and not Recovering.
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrInvalidHandle);
    wheels().queueResult(id, VirtualCall::Acquire, platform::kDiErrOtherAppHasPrio);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(device->status(), FfbDeviceState::Error);
    EXPECT_EQ(count(takeLog(), kLogCritical,
                    "Retry of device failed: Access denied (DIERR_HANDLEEXISTS/OTHERAPPHASPRIO/READONLY) (0x80070005)"),
              1);

    // Error does not stop the polling. This second refusal shows that a poll which finds the wheel
    // but cannot set it up keeps the state at Error and logs a warning, where the recovery logged
    // a critical line.
    wheels().queueResult(id, VirtualCall::Acquire, platform::kDiErrOtherAppHasPrio);
    device->setForce(0.0, 0.5); // first poll: due at once
    EXPECT_EQ(device->status(), FfbDeviceState::Error);
    EXPECT_EQ(count(takeLog(), kLogWarning,
                    "Device found but setup failed: Access denied (DIERR_HANDLEEXISTS/OTHERAPPHASPRIO/READONLY) "
                    "(0x80070005)"),
              1);
    // No refusal is queued any more, so the next due poll binds the wheel.
    clock().advance(WinFFBDevice::kReconnectIntervalNs);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
}

TEST_F(WheelDeviceTest, RecoveryWithoutDirectInputKeepsLookingForTheWheel)
{
    const WheelId id = bindWheel();
    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrGeneric);
    // The full recovery creates DirectInput anew, and this makes that step fail. No set-up is even
    // tried, so the state is Recovering, with the wanted wheel kept for the polls.
    wheels().queueSystemResult(VirtualSystemCall::Create, platform::kDiErrOutOfMemory);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(count(takeLog(), kLogCritical, "Failed to Initialize() during retry: Out of memory (0x8007000E)"), 1);
    EXPECT_EQ(device->status(), FfbDeviceState::Recovering);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready) << "the reconnect poll creates DirectInput again";
}

TEST_F(WheelDeviceTest, ReconnectPollRunsAtOnceThenEveryThreeSeconds)
{
    makeDevice();
    device->setInvert(false);
    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::NotBound);
    // Started before the first poll, so the statistics cover the calls that come too early as
    // well.
    device->startStats();
    const std::size_t listsBefore = lists.size();

    device->setForce(0.0, 0.5);
    // The counter includes reconnect polls, not only recoveries after a failed write.
    EXPECT_EQ(device->counter(), 1u);
    EXPECT_EQ(lists.size(), listsBefore + 1) << "each due poll publishes the list";
    for (int i = 0; i < 100; ++i) {
        // 100 steps of 29,999,999 ns make 2,999,999,900 ns, which is 100 ns short of the three
        // seconds. None of these calls may poll, and each is counted as not due. The 100 ns added
        // after the loop reach the interval exactly, and a poll is due at that point, not just
        // past it.
        clock().advance(29'999'999);
        device->setForce(0.0, 0.5);
    }
    EXPECT_EQ(device->counter(), 1u);
    EXPECT_EQ(device->takeStats().notDueReconnects, 100u);
    clock().advance(100);
    device->setForce(0.0, 0.5);
    EXPECT_EQ(device->counter(), 2u);
    EXPECT_EQ(device->status(), FfbDeviceState::Recovering);
}

// An attached wheel is not taken unless it was asked for. Without a wanted GUID setForce neither
// polls nor publishes a list, and the state is Idle, not Recovering.
TEST_F(WheelDeviceTest, NoDeviceWantedMeansNoPolling)
{
    attachWheel(1);
    makeDevice();
    const std::size_t listsBefore = lists.size();
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::NotWritten);
    EXPECT_EQ(device->counter(), 0u);
    EXPECT_EQ(lists.size(), listsBefore);
    EXPECT_EQ(device->status(), FfbDeviceState::Idle);
}

TEST_F(WheelDeviceTest, WheelPositionCoversTheAxisRange)
{
    const WheelId id = bindWheel();
    // The range 0..65535 maps to -1..1 as 2 * raw / 65535 - 1. It has no whole-number centre:
    // 32767 gives 65534 / 65535 - 1, or about -0.0000153, so no raw value reads as exactly 0.
    const std::pair<int32_t, double> cases[] = {{0, -1.0}, {65535, 1.0}, {32767, -0.0000152590219}, {49151, 0.499992370489052}};
    for (const auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw);
        wheels().setRawPosition(id, raw);
        const auto position = device->readWheelPosition();
        ASSERT_TRUE(position.has_value());
        EXPECT_NEAR(*position, expected, 1e-12);
    }
    device->shutdown();
    EXPECT_FALSE(device->readWheelPosition().has_value());
}

TEST_F(WheelDeviceTest, MissingPositionDataIsLoggedOncePerStretch)
{
    const WheelId id = bindWheel();
    const std::string pending =
        "GetDeviceState wheel position failed: Data not yet available (0x8000000A). The wheel driver has no position "
        "data yet, so this reading is skipped and force feedback keeps running. While it lasts, the Vehicle gauge and "
        "calibration captures get no wheel position.";
    wheels().queueResult(id, VirtualCall::GetDeviceState, platform::kDiErrPending, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(device->readWheelPosition().has_value());
    // A good reading ends the stretch. The three misses before it share one log line and the two
    // after it share another, which makes two lines for five misses.
    EXPECT_TRUE(device->readWheelPosition().has_value());
    wheels().queueResult(id, VirtualCall::GetDeviceState, platform::kDiErrPending, 2);
    device->readWheelPosition();
    device->readWheelPosition();

    const auto log = takeLog();
    EXPECT_EQ(count(log, kLogCritical, pending), 2);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(device->counter(), 0u) << "no position is not a device failure";
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
}

// A failing poll of the position takes the same route as a failing write, here the full recovery
// for an unclassified code. Only the name of the step in the log differs. The caller gets no
// position, although the wheel is Ready again when the call returns.
TEST_F(WheelDeviceTest, FailedPollIsHandledLikeAFailedWrite)
{
    const WheelId id = bindWheel();
    wheels().queueResult(id, VirtualCall::Poll, platform::kDiErrUnsupported);
    EXPECT_FALSE(device->readWheelPosition().has_value());
    EXPECT_EQ(count(takeLog(), kLogCritical, "Poll wheel position: Operation not supported (0x80004001)"), 1);
    EXPECT_EQ(device->counter(), 1u);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
}

TEST_F(WheelDeviceTest, TestPulseOutsideItsLimitsOnlyWritesZero)
{
    struct Case
    {
        double amplitude;
        int64_t seconds;
    };
    const Case cases[] = {{0.5, 0}, {0.5, 31}, {1.5, 5}, {kNaN, 5}, {-0.1, 5}};
    const WheelId id = bindWheel();
    for (const Case& c : cases) {
        // Two cases share the amplitude 0.5, so both values are needed to name the failing one.
        SCOPED_TRACE(c.amplitude);
        SCOPED_TRACE(c.seconds);
        // Puts a force on the wheel first. Without it the closing zero would be no change, the
        // threshold would skip it and there would be no write to see.
        device->setForce(0.0, 0.5);
        wheels().clearEffectWrites(id);
        const int64_t before = clock().nowNs();
        device->runTest(c.amplitude, kTestWaveformConstant, c.seconds, nullptr, nullptr);
        const auto writes = wheels().effectWrites(id);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].magnitude, 0);
        // The clock stands still, so a refused pulse returns without spending its duration.
        EXPECT_EQ(clock().nowNs(), before);
    }
}

// The inversion is on, yet the level arrives as +5000: the constant waveform does not go through
// the sign factor, unlike the sine in the next test.
TEST_F(WheelDeviceTest, ConstantTestPulseReachesTheWheelUnturnedAndEndsAtZero)
{
    const WheelId id = bindWheel();
    device->setInvert(true);
    const int64_t start = clock().nowNs();
    device->runTest(0.5, kTestWaveformConstant, 2, nullptr, nullptr);
    // The pulse waits on the fake clock, so its length can be checked to the nanosecond.
    EXPECT_EQ(clock().nowNs() - start, 2'000'000'000);
    const auto writes = wheels().effectWrites(id);
    ASSERT_EQ(writes.size(), 2u) << "one write of the level (the rest are unchanged) and the final zero";
    EXPECT_EQ(writes[0].magnitude, 5000);
    EXPECT_EQ(writes[1].magnitude, 0);
}

TEST_F(WheelDeviceTest, SineTestPulseIsTurnedByTheSignFactor)
{
    const WheelId id = bindWheel();
    device->setInvert(true);
    device->runTest(1.0, 0, 1, nullptr, nullptr);
    const auto writes = wheels().effectWrites(id);
    ASSERT_GT(writes.size(), 90u);
    // A sine starts at 0, which the wheel already holds, so that step is skipped and the first
    // write seen is already non-zero.
    EXPECT_LT(writes.front().magnitude, 0) << "the first non-zero sine step, inverted";
    int32_t largest = 0;
    int32_t smallest = 0;
    for (const auto& w : writes) {
        largest = std::max(largest, w.magnitude);
        smallest = std::min(smallest, w.magnitude);
    }
    // The samples need not fall exactly on the peak, so the check allows 1 percent below full
    // scale in both directions.
    EXPECT_GT(largest, 9900);
    EXPECT_LT(smallest, -9900);
    EXPECT_EQ(writes.back().magnitude, 0);
}

TEST_F(WheelDeviceTest, TestPulseFlagsEndItEarly)
{
    const WheelId id = bindWheel();
    std::atomic<uint8_t> set{1};
    std::atomic<uint8_t> clear{0};
    // Each round sets one flag and leaves the other clear, which shows that either of them is
    // enough to end the pulse.
    for (const auto& [stop, abort] : {std::pair{&set, &clear}, std::pair{&clear, &set}}) {
        device->setForce(0.0, 0.25);
        wheels().clearEffectWrites(id);
        const int64_t before = clock().nowNs();
        // The flag is set beforehand, so the 30 second pulse ends before its first step: no level
        // is written, no time passes, and the closing zero still goes out.
        device->runTest(0.5, kTestWaveformConstant, 30, stop, abort);
        EXPECT_EQ(clock().nowNs(), before);
        const auto writes = wheels().effectWrites(id);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].magnitude, 0);
    }
}

TEST_F(WheelDeviceTest, ZeroRewriteAndStopBypassTheThreshold)
{
    const WheelId id = bindWheel();
    device->setForce(0.0, 0.5);
    EXPECT_TRUE(device->rewriteZero());
    EXPECT_TRUE(device->rewriteZero());
    // One write of 0.5 and two rewrites make 3. The second rewrite changes nothing on the wheel,
    // so the threshold would have held it back.
    EXPECT_EQ(wheels().state(id).effectWriteCount, 3u) << "a zero rewrite always goes to the driver";
    EXPECT_EQ(wheels().state(id).magnitude, 0);

    device->zeroForce();
    EXPECT_EQ(wheels().state(id).effectWriteCount, 3u) << "zeroForce goes through the threshold";

    wheels().queueResult(id, VirtualCall::SetParameters, platform::kDiErrGeneric);
    // The result tells the caller whether the zero reached the driver, so a failed write must not
    // be reported as done.
    EXPECT_FALSE(device->rewriteZero());

    EXPECT_TRUE(device->stopEffect());
    EXPECT_FALSE(wheels().state(id).effectPlaying);
    wheels().queueResult(id, VirtualCall::Stop, platform::kDiErrGeneric);
    EXPECT_FALSE(device->stopEffect());

    device->shutdown();
    // Without a bound wheel both calls report success, so a caller that insists on a zeroed wheel
    // does not keep retrying after shutdown.
    EXPECT_TRUE(device->rewriteZero()) << "nothing to zero";
    EXPECT_TRUE(device->stopEffect());
}

} // namespace
} // namespace fp::test
