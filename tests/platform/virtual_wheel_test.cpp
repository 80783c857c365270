// The stand-in driver behaves as the wheel device's recovery expects of a real one.

#include "platform/virtual_wheel.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Attaches one wheel with a fixed GUID to the shared VirtualWheelSystem for each test and opens
// devices on it through DirectInput. A test normally goes through open, prepare and acquire before
// it creates an effect and writes forces to it, then reads the wheel's state and write history to
// see what arrived.
class VirtualWheelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The system is a singleton, so wheels, queued results and clock time would otherwise
        // carry over from one test to the next; TearDown resets it for the same reason.
        wheels().reset();
        VirtualWheelSpec spec;
        spec.instanceGuid = Guid{1, 2, 3, {4}};
        spec.name = u"Test wheel";
        wheel = wheels().attach(spec);
        ASSERT_EQ(directInput8Create(nullptr, kDirectInputVersion, kIidDirectInput8W, input), kDiOk);
    }
    void TearDown() override { wheels().reset(); }

    static VirtualWheelSystem& wheels() { return VirtualWheelSystem::instance(); }

    std::unique_ptr<DirectInputDevice8> open()
    {
        std::unique_ptr<DirectInputDevice8> device;
        // A failure here is recorded without ending the test, and the caller then gets whatever
        // pointer was left, possibly null.
        EXPECT_EQ(input->createDevice(Guid{1, 2, 3, {4}}, device), kDiOk);
        return device;
    }

    // Does what a device needs before it can be acquired: a data format first, then exclusive
    // background access. The window is a made-up non-null handle, as a null one is refused. The
    // first failure is returned as it is.
    static HResult prepare(DirectInputDevice8& device)
    {
        const HResult format = device.setDataFormat(kDataFormatJoystick2);
        if (failed(format))
            return format;
        return device.setCooperativeLevel(reinterpret_cast<NativeWindow>(1), kCoopExclusive | kCoopBackground);
    }

    std::unique_ptr<DirectInputEffect> createEffect(DirectInputDevice8& device)
    {
        DiEffect effect;
        effect.axisCount = 1;
        // The effect description points at fixture members and not at locals, so the pointers stay
        // valid for the whole test.
        effect.axes = &axis;
        effect.direction = &direction;
        effect.constantForce = &force;
        std::unique_ptr<DirectInputEffect> out;
        EXPECT_EQ(device.createEffect(kGuidConstantForce, effect, out), kDiOk);
        return out;
    }

    // Sends a new magnitude only: the flags say that just the type-specific part of params counts,
    // so its other fields can keep their defaults.
    HResult write(DirectInputEffect& effect, int32_t magnitude, uint32_t flags = kParamTypeSpecific)
    {
        force.magnitude = magnitude;
        DiEffect params;
        params.constantForce = &force;
        return effect.setParameters(params, flags);
    }

    VirtualWheelSystem::WheelId wheel = 0;
    std::unique_ptr<DirectInput8> input;
    uint32_t axis = kOffsetX;
    int32_t direction = 1;
    DiConstantForce force;
};

TEST_F(VirtualWheelTest, ExclusiveAccessBelongsToOneDeviceAndUnacquiringStopsTheEffect)
{
    auto first = open();
    auto second = open();
    ASSERT_EQ(prepare(*first), kDiOk);
    ASSERT_EQ(prepare(*second), kDiOk);
    EXPECT_EQ(second->setCooperativeLevel(nullptr, kCoopExclusive | kCoopBackground), kDiErrInvalidHandle);
    ASSERT_EQ(first->acquire(), kDiOk);
    // The access level can't be changed while the device is acquired, even by the device that
    // holds it.
    EXPECT_EQ(first->setCooperativeLevel(reinterpret_cast<NativeWindow>(2), kCoopExclusive | kCoopBackground),
              kDiErrAcquired);
    EXPECT_EQ(second->acquire(), kDiErrOtherAppHasPrio);

    auto effect = createEffect(*first);
    ASSERT_EQ(effect->start(kInfinite, kStartSolo), kDiOk);
    ASSERT_EQ(write(*effect, 2500), kDiOk);
    EXPECT_EQ(wheels().state(wheel).magnitude, 2500);

    ASSERT_EQ(first->unacquire(), kDiOk);
    EXPECT_FALSE(wheels().state(wheel).effectPlaying);
    EXPECT_EQ(write(*effect, 4000), kDiDownloadSkipped) << "an update without exclusive access is not downloaded";
    // A skipped write still enters the history, marked as not applied, so a test can tell it from
    // one that was never made.
    EXPECT_EQ(wheels().effectWrites(wheel).back().applied, false);
    EXPECT_EQ(second->acquire(), kDiOk);
}

TEST_F(VirtualWheelTest, DetachedWheelLosesInputAndCannotBeOpened)
{
    auto device = open();
    ASSERT_EQ(prepare(*device), kDiOk);
    ASSERT_EQ(device->acquire(), kDiOk);
    // Has to be created while the wheel is still attached; the writes below show what an existing
    // effect reports after the loss.
    auto effect = createEffect(*device);
    wheels().detach(wheel);

    DiJoyState2 state;
    EXPECT_EQ(device->getDeviceState(state), kDiErrInputLost);
    EXPECT_EQ(write(*effect, 100), kDiErrInputLost);
    // Letting go of a lost device succeeds, and only the next acquire reports that the wheel is
    // unplugged.
    EXPECT_EQ(device->unacquire(), kDiOk);
    EXPECT_EQ(device->acquire(), kDiErrUnplugged);
    std::unique_ptr<DirectInputDevice8> again;
    EXPECT_EQ(input->createDevice(Guid{1, 2, 3, {4}}, again), kDiErrDeviceNotReg);
    int listed = 0;
    // The callback counts through the untyped pointer, and the comma expression then returns true
    // to keep the enumeration going.
    input->enumDevices(kDevClassGameController, [](const DiDeviceInstance&, void* n) { return ++*static_cast<int*>(n), true; },
                       &listed, kEnumAttachedOnly | kEnumForceFeedback);
    EXPECT_EQ(listed, 0);
}

TEST_F(VirtualWheelTest, QueuedResultsAreTakenInOrderPerCall)
{
    auto device = open();
    ASSERT_EQ(prepare(*device), kDiOk);
    // Each kind of call has its own queue: the two results for Acquire are used up in order, and
    // the one for Poll waits until poll is called.
    wheels().queueResult(wheel, VirtualCall::Acquire, kDiErrInputLost);
    wheels().queueResult(wheel, VirtualCall::Acquire, kDiNoEffect);
    wheels().queueResult(wheel, VirtualCall::Poll, kDiErrPending);

    EXPECT_EQ(device->acquire(), kDiErrInputLost);
    EXPECT_FALSE(wheels().state(wheel).exclusivelyAcquired) << "a queued failure has no effect";
    EXPECT_EQ(device->acquire(), kDiNoEffect) << "a queued success code replaces the call's own";
    EXPECT_TRUE(wheels().state(wheel).exclusivelyAcquired);
    // The queue is empty by now, so this is the call's own answer for a device that is already
    // acquired.
    EXPECT_EQ(device->acquire(), kDiNoEffect) << "already acquired";
    EXPECT_EQ(device->poll(), kDiErrPending);
    EXPECT_EQ(device->poll(), kDiOk);
    // The acquire that failed on a queued result is counted as well.
    EXPECT_EQ(wheels().state(wheel).calls(VirtualCall::Acquire), 3u);

    // Creating the DirectInput object involves no particular wheel, so its results are queued on
    // the system. The first create uses this one up, and the second fails on its version number.
    wheels().queueSystemResult(VirtualSystemCall::Create, kDiErrOutOfMemory);
    std::unique_ptr<DirectInput8> other;
    EXPECT_EQ(directInput8Create(nullptr, kDirectInputVersion, kIidDirectInput8W, other), kDiErrOutOfMemory);
    EXPECT_EQ(directInput8Create(nullptr, 0x0700, kIidDirectInput8W, other), kDiErrOldDirectInputVersion);
}

TEST_F(VirtualWheelTest, WritesAdvanceTheFakeClockAndTheHistoryKeepsTheLatest)
{
    auto device = open();
    ASSERT_EQ(prepare(*device), kDiOk);
    ASSERT_EQ(device->acquire(), kDiOk);
    auto effect = createEffect(*device);
    wheels().setWriteLatencyNs(wheel, 250'000);

    const int64_t start = wheels().clock().nowNs();
    // Makes 10 writes more than the history holds, with magnitudes counting up from 0, so the
    // oldest 10 drop out. With room for 100, writes 0 to 109 would leave 10 to 109.
    for (int32_t i = 0; i < static_cast<int32_t>(VirtualWheelSystem::kWriteHistory) + 10; ++i)
        write(*effect, i);
    const auto writes = wheels().effectWrites(wheel);
    ASSERT_EQ(writes.size(), VirtualWheelSystem::kWriteHistory);
    EXPECT_EQ(writes.front().magnitude, 10);
    EXPECT_EQ(writes.back().magnitude, static_cast<int32_t>(VirtualWheelSystem::kWriteHistory) + 9);
    // Dropped writes took time too: every write moves the clock on by 250,000 ns before it is
    // stamped, so the last one stands at the full count times the latency.
    EXPECT_EQ(writes.back().timeNs - start, 250'000 * static_cast<int64_t>(VirtualWheelSystem::kWriteHistory + 10));

    wheels().reset();
    EXPECT_EQ(wheels().clock().nowNs(), VirtualWheelSystem::kClockStartNs);
    EXPECT_FALSE(wheels().state(wheel).attached) << "a reset forgets every wheel";
}

TEST_F(VirtualWheelTest, PositionIsTheRawXOfTheDeviceState)
{
    auto device = open();
    ASSERT_EQ(prepare(*device), kDiOk);
    DiJoyState2 state;
    EXPECT_EQ(device->getDeviceState(state), kDiErrNotAcquired);
    ASSERT_EQ(device->acquire(), kDiOk);
    // The range from -1 to 1 is spread over 0 to 65535. The centre falls at 32767.5 and is
    // expected as 32768.
    for (const auto& [position, raw] : {std::pair{-1.0, 0}, std::pair{1.0, 65535}, std::pair{0.0, 32768}}) {
        wheels().setPosition(wheel, position);
        ASSERT_EQ(device->getDeviceState(state), kDiOk);
        EXPECT_EQ(state.x, raw) << position;
    }
}

} // namespace
} // namespace platform
