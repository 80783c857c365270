// The device worker's commands on real threads: output enable and hold, device checks and list
// refreshes, the cooperative window, the torque test, force counting, wheel-position requests and
// unknown commands.

#include "device_driver_worker_fixture.h"

#include "runtime/core/gen_param_types.h"

namespace fp::test {
namespace {

using CommandsTest = DeviceDriverWorkerTest;

RuntimeCommand torqueTest(float amplitude, uint32_t waveform, uint64_t seconds)
{
    MsgTorqueTest test;
    test.amplitude = amplitude;
    test.waveform = waveform;
    test.seconds = seconds;
    return RuntimeCommand(test);
}

// Builds one message from several requests, handled in the order given. For the two wheel requests
// the value is the request ID, which must be a uint64 and comes back in the sample's requestStamp.
RuntimeCommand wheelRequests(std::initializer_list<std::pair<uint16_t, ParamValue>> entries)
{
    MsgSetParams message;
    for (const auto& [key, value] : entries)
        message.add(key, value);
    return RuntimeCommand(message);
}

// An enable is acknowledged only once a zero has been written successfully. Until then
// outputAckStamp keeps the stamp of the last completed output command, which is how a sender can
// tell that its request is still pending.
TEST_F(CommandsTest, AnEnableWaitsForAConfirmedZeroWrite)
{
    const WheelId id = startBound();
    const DeviceStatus held = setOutput(0);
    // Kept in a variable because later sends replace lastStamp.
    const uint64_t holdStamp = lastStamp;
    EXPECT_EQ(held.outputAckStamp, holdStamp);
    EXPECT_EQ(held.outputState, OutputState::HeldConfirmed);

    // The zero write of the enable fails: the output stays held and the enable waits.
    wheels().queueResult(id, platform::VirtualCall::SetParameters, platform::kDiErrGeneric);
    const DeviceStatus pending = setOutput(1);
    const uint64_t enableStamp = lastStamp;
    EXPECT_EQ(pending.outputState, OutputState::HeldUnconfirmed);
    // The acknowledged stamp is still that of the hold, so the enable has been taken but not
    // carried out.
    EXPECT_EQ(pending.outputAckStamp, holdStamp);
    EXPECT_GE(pending.writeFailures, 1u);
    EXPECT_EQ(writeFrame(id, {.force = 0.5, .discontinuity = 1}, kMs), 0);

    // The next periodic zero write confirms the wheel at zero and switches the output on.
    const DeviceStatus on = sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_EQ(on.outputState, OutputState::On);
    // The stamp is that of the waiting enable, not of the CheckDevice command that completed it.
    EXPECT_EQ(on.outputAckStamp, enableStamp);

    const DeviceStatus again = setOutput(1);
    EXPECT_EQ(again.outputAckStamp, lastStamp) << "already on: acknowledged at once";
}

TEST_F(CommandsTest, CheckDeviceBindsAWheelThatArrivesLaterAndRefreshesTheZeroWhileHeld)
{
    // The worker starts with no wheel attached, so the wanted device cannot be bound yet and the
    // state is Recovering, not an error that ends the search.
    startWorker();
    const DeviceStatus waiting = configure(wheelGuidText(2));
    EXPECT_EQ(waiting.deviceState, static_cast<int32_t>(FfbDeviceState::Recovering));
    EXPECT_STREQ(waiting.wantedDevice, wheelGuidText(2).c_str());

    const WheelId id = attachWheel(2);
    const DeviceStatus bound = sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_EQ(bound.deviceState, static_cast<int32_t>(FfbDeviceState::Ready));
    // Binding raises the generation, which lets readers tell the new binding from the state before
    // it.
    EXPECT_GT(bound.deviceGeneration, waiting.deviceGeneration);
    EXPECT_EQ(bound.outputState, OutputState::HeldConfirmed);

    // While held, checks rewrite the zero at most every 10 ms.
    wheels().clearEffectWrites(id);
    // The clock is simulated and moves only when told to. After 10 ms the first check writes a
    // zero; the second comes at the same clock time and writes nothing, which gives one write.
    // Another 10 ms allows the second.
    fakeClock().advance(10 * kMs);
    sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_EQ(wheels().effectWrites(id).size(), 1u);
    fakeClock().advance(10 * kMs);
    sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_EQ(wheels().effectWrites(id).size(), 2u);

    // While on, checks leave the wheel alone.
    setOutput(1);
    // Switching on involves a zero write of its own, which must not be counted against the check
    // below.
    wheels().clearEffectWrites(id);
    fakeClock().advance(10 * kMs);
    sendAndWait(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_TRUE(wheels().effectWrites(id).empty());
}

TEST_F(CommandsTest, RefreshDeviceListPublishesTheAttachedWheels)
{
    attachWheel(1);
    startWorker();
    // Discards the lists published up to now, so that the count below covers the refresh alone.
    takeLists();
    attachWheel(3);
    sendAndWait(RuntimeCommand(CmdKind::RefreshDeviceList, 0));
    const std::vector<FfbDeviceList> published = takeLists();
    ASSERT_EQ(published.size(), 1u);
    ASSERT_EQ(published[0].devices.size(), 2u);
    // The wheel attached after the start comes second in the list.
    EXPECT_EQ(published[0].devices[1].guid, wheelGuidText(3));
}

TEST_F(CommandsTest, ANewCooperativeWindowRebindsTheWheelOnIt)
{
    const WheelId id = startBound();
    EXPECT_EQ(wheels().state(id).cooperativeWindow, window(1)) << "the window given to start";
    // Read before the command is sent, since rebinding raises it.
    const uint64_t generation = buffers->deviceStatus.read().deviceGeneration;

    MsgSetCooperativeWindow message;
    message.window = 0x42;
    const DeviceStatus status = sendAndWait(RuntimeCommand(message));
    EXPECT_EQ(wheels().state(id).cooperativeWindow, window(0x42));
    EXPECT_TRUE(wheels().state(id).exclusivelyAcquired);
    EXPECT_GT(status.deviceGeneration, generation);
    // The rebound wheel starts held again, with a zero confirmed on the new binding.
    EXPECT_EQ(status.outputState, OutputState::HeldConfirmed);
}

TEST_F(CommandsTest, TheTorqueTestRunsOnlyOnAWheelHeldAtAConfirmedZero)
{
    const WheelId id = attachWheel(1);
    startWorker();
    DeviceStatus status = sendAndWait(torqueTest(0.5f, kTestWaveformConstant, 1));
    // A refusal is answered too. The stamp ties the result to this command, so an older result
    // cannot be mistaken for it.
    EXPECT_EQ(status.testStamp, lastStamp);
    EXPECT_EQ(status.testResult, TorqueTestResult::Refused) << "no wheel wanted";

    configure(wheelGuidText(1));
    // Removes the writes made while binding, so that the first one recorded belongs to the test
    // itself.
    wheels().clearEffectWrites(id);
    status = sendAndWait(torqueTest(0.5f, kTestWaveformConstant, 1));
    EXPECT_EQ(status.testStamp, lastStamp);
    EXPECT_EQ(status.testResult, TorqueTestResult::Done);
    EXPECT_EQ(status.outputState, OutputState::HeldConfirmed) << "zeroed again after the test";
    const std::vector<platform::VirtualEffectWrite> writes = wheels().effectWrites(id);
    ASSERT_FALSE(writes.empty());
    // An amplitude of 0.5 gives 5000, on a scale where full force is 10000.
    EXPECT_EQ(writes.front().magnitude, 5000);
    EXPECT_EQ(writes.back().magnitude, 0);

    setOutput(1);
    status = sendAndWait(torqueTest(0.5f, kTestWaveformConstant, 1));
    EXPECT_EQ(status.testResult, TorqueTestResult::Refused) << "output on";
}

TEST_F(CommandsTest, ForceCountStartsOnceAndEndsByCommandOrWithTheWantedDevice)
{
    const WheelId id = startBound();
    const DeviceStatus idle = buffers->deviceStatus.read();
    DeviceStatus status = forceCount(1);
    // Taking a command moves lastCommandStamp even when it has no effect. Setting it back lets one
    // comparison cover all the other fields.
    status.lastCommandStamp = idle.lastCommandStamp;
    EXPECT_EQ(status, idle) << "a stop without a count changes nothing";

    status = forceCount(0);
    EXPECT_EQ(status.forceCountState, ForceCountState::Counting);
    writeFrame(id, {.force = 0.5}, kMs);
    // A restart here would drop the first frame, and the total below would be 1 instead of 2.
    forceCount(0); // already counting: carries on
    writeFrame(id, {.force = 0.5}, kMs);
    configure(wheelGuidText(1)); // the same wheel: carries on
    status = forceCount(1);
    EXPECT_EQ(status.forceCountState, ForceCountState::StoppedByCommand);
    EXPECT_EQ(status.framesReceived, 2u);
    // Two frames, one kMs each, make 2 * kMs. The repeated start and the repeated configuration
    // add nothing.
    EXPECT_EQ(status.forceCountElapsedNs, static_cast<uint64_t>(2 * kMs));

    // Another wheel: a finished count is cleared, a running one ends with the change.
    status = configure(wheelGuidText(2));
    EXPECT_EQ(status.forceCountState, ForceCountState::None);
    EXPECT_EQ(status.framesReceived, 0u);
    forceCount(0);
    // The frame counts as received although the wanted device is no longer the wheel behind id.
    writeFrame(id, {.force = 0.5}, kMs);
    status = configure(wheelGuidText(1));
    EXPECT_EQ(status.forceCountState, ForceCountState::StoppedByChange);
    // A count ended by the change keeps its total, whereas one that had already finished was reset
    // to 0 above.
    EXPECT_EQ(status.framesReceived, 1u);
}

TEST_F(CommandsTest, WheelPositionRequestsAnswerOnlyWhatCanBeTrusted)
{
    const WheelId id = startBound();
    wheels().setPosition(id, 0.5);
    // Both requests travel in one message and are answered in entry order: an average over five
    // readings, then a single reading.
    sendAndWait(wheelRequests({{GEN_WHEEL_SAMPLE_AVERAGED, ParamValue(uint64_t{11})},
                               {GEN_WHEEL_POSITION, ParamValue(uint64_t{12})}}));
    std::vector<WheelSample> samples = takeSamples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].requestStamp, 11u);
    EXPECT_EQ(samples[0].valid, 1);
    EXPECT_EQ(samples[0].sampleCount, 5);
    EXPECT_EQ(samples[0].single, 0);
    EXPECT_NEAR(samples[0].position, 0.5, 1e-4);
    EXPECT_EQ(samples[1].requestStamp, 12u);
    EXPECT_EQ(samples[1].valid, 1);
    EXPECT_EQ(samples[1].sampleCount, 1);
    EXPECT_EQ(samples[1].single, 1);
    EXPECT_NEAR(samples[1].position, 0.5, 1e-4);

    // A reading outside -1..1 is not a position.
    device->positionOverride = 1.5;
    sendAndWait(wheelRequests({{GEN_WHEEL_POSITION, ParamValue(uint64_t{13})}}));
    samples = takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    // A rejected reading still produces a sample with its request stamp, so the requester gets an
    // answer. Its position is 0.0 and must be ignored unless valid is 1.
    EXPECT_EQ(samples[0].valid, 0);
    EXPECT_EQ(samples[0].sampleCount, 0);
    EXPECT_EQ(samples[0].position, 0.0);
    device->positionOverride = std::numeric_limits<double>::quiet_NaN();

    // With the force on, the wheel moves under it: no averaged sample.
    setOutput(1);
    // The request is answered as invalid with no readings counted, rather than falling back to a
    // single one.
    sendAndWait(wheelRequests({{GEN_WHEEL_SAMPLE_AVERAGED, ParamValue(uint64_t{14})}}));
    samples = takeSamples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].valid, 0);
    EXPECT_EQ(samples[0].sampleCount, 0);
    EXPECT_EQ(samples[0].position, 0.0);
}

TEST_F(CommandsTest, AFullSampleRingDropsAnswersAndOddEntriesAreLogged)
{
    startBound();
    // Drops the lines logged during startup, because the critical lines are counted exactly below.
    takeLogLines();
    MsgSetParams message;
    for (int i = 0; i < 9; ++i)
        message.add(GEN_WHEEL_SAMPLE_AVERAGED, ParamValue(uint64_t(100 + i)));
    message.add(GEN_WHEEL_POSITION, ParamValue(uint64_t{200}));
    // These two carry a float and an int32 where a uint64 request ID is needed, so neither gets a
    // sample. Together they produce one warning.
    message.add(GEN_WHEEL_SAMPLE_AVERAGED, ParamValue(1.0f));
    message.add(GEN_WHEEL_POSITION, ParamValue(int32_t{5}));
    message.add(GEN_OVERALL_GAIN, ParamValue(1.0f));
    sendAndWait(RuntimeCommand(message));

    const std::vector<WheelSample> samples = takeSamples();
    ASSERT_EQ(samples.size(), 8u);
    // Ten valid requests meet a ring of eight: IDs 100 to 107 fit, while 108 and 200 are dropped.
    // One debug line covers both drops.
    EXPECT_EQ(samples.back().requestStamp, 107u);
    const std::vector<LogLine> lines = takeLogLines();
    EXPECT_EQ(countLines(lines, kLogDebug, "Dropping device sample: UI buffer full"), 1);
    EXPECT_EQ(countLines(lines, kLogWarning, "Ignoring wheel sample command without a request ID"), 1);
    EXPECT_EQ(countLines(lines, kLogCritical, "There is an unknown command to device driver type GenParamTypes: 1"), 1);
    // The gain entry is the only cause of a critical line; the malformed wheel requests stay at
    // warning level.
    EXPECT_EQ(countLevel(lines, kLogCritical), 1);
}

TEST_F(CommandsTest, UnknownKindsAreLoggedAndOnlyKindsUpTo14CountAsTaken)
{
    startWorker();
    takeLogLines();
    // The device worker does not handle this kind, but its stamp is still taken, so the wait for
    // it returns.
    EXPECT_EQ(sendAndWait(RuntimeCommand(CmdKind::SetStageBits, 0)).lastCommandStamp, lastStamp);

    for (const auto kind : {CmdKind::Empty, static_cast<CmdKind>(20)}) {
        // Pushed directly instead of through sendAndWait: the stamps of these kinds are not taken,
        // so waiting for one would not end.
        ASSERT_TRUE(buffers->deviceCommands.tryPush(RuntimeCommand(kind, 1000)));
        buffers->deviceDoorbell.ring();
    }
    // The ring keeps its order, so once the fence has been taken both commands before it have been
    // handled and their log lines are there to collect.
    EXPECT_EQ(fence().lastCommandStamp, lastStamp);

    const std::vector<LogLine> lines = takeLogLines();
    for (const char* text : {"There is an unknown command to device driver type CmdKind: 2",
                             "There is an unknown command to device driver type CmdKind: 0",
                             "There is an unknown command to device driver type CmdKind: 20"})
        EXPECT_EQ(countLines(lines, kLogCritical, text), 1) << text;
}

} // namespace
} // namespace fp::test
