// The runtime controller over real rings: the parameter-flush debounce and its retry, the pending
// slots of every command family, device-command numbering, the drain and its signals. Timers run
// on a hand-driven clock; the last tests use Qt's timers and real threads.

#include "runtime_controller_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "runtime/core/gen_param_types.h"
#include "support/log_lines.h"

namespace {

using namespace testsupport;

using fp::CmdKind;
using fp::InputControlCmd;
using fp::InputControlKind;
using fp::RuntimeCommand;
using vantorel::recording::PlaybackCommand;
using vantorel::recording::PlaybackControl;

// Keeps the queue order and copies, so the result outlives the input. With no match the result is
// empty, and the tests' .at(0) then throws instead of reading past the end. It picks real commands
// out from among the default-constructed ones that fillUp leaves in a ring.
std::vector<RuntimeCommand> ofKind(const std::vector<RuntimeCommand>& commands, CmdKind kind)
{
    std::vector<RuntimeCommand> matching;
    for (const RuntimeCommand& command : commands) {
        if (command.kind() == kind)
            matching.push_back(command);
    }
    return matching;
}

// Reduces commands to their kinds in queue order, so one comparison with an expected list checks
// number, kinds and order together.
std::vector<CmdKind> kindsOf(const std::vector<RuntimeCommand>& commands)
{
    std::vector<CmdKind> kinds;
    for (const RuntimeCommand& command : commands)
        kinds.push_back(command.kind());
    return kinds;
}

// Takes a raw mask so that several stage flags can be joined with | at the call, as in Lut |
// FfbForce.
fp::StageBits stages(uint32_t bits)
{
    fp::StageBits set;
    set.bits = bits;
    return set;
}

// The path is taken by value and moved into the aggregate; commands without a file pass an empty
// string.
PlaybackControl playback(PlaybackCommand command, QString path, bool loop)
{
    return {command, std::move(path), loop};
}

// Sets just the wanted device and the rebind flag. The other fields keep their defaults, so a test
// compares nothing that it did not choose.
fp::DeviceSettings deviceSettings(std::string device, uint32_t forceRebind)
{
    fp::DeviceSettings settings;
    settings.wantedDevice = std::move(device);
    settings.forceRebind = forceRebind;
    return settings;
}

} // namespace

// ---- parameter flush ------------------------------------------------------------------------

TEST_F(RuntimeControllerFixture, ChangesEveryTenMsForASecondGiveOneCompleteMessageFiftyMsAfterTheLast)
{
    // The binding captures this by reference, so the message gets the value at flush time and not
    // at the time of a schedule call. That is what lets a hundred changes end in one message with
    // the last value.
    float gain = 0.0f;
    controller.setParamBindings({
        [&](fp::MsgSetParams& message) { message.setFloat(fp::GEN_OVERALL_GAIN, gain); },
        {}, // an empty binding is skipped
        [](fp::MsgSetParams& message) { message.setBool(fp::GEN_ABS_ENABLE, true); },
    });
    // The spy has to exist before the first flush, because it records just the emissions made
    // after its construction.
    QSignalSpy flushed(&controller, &RuntimeController::runtimeParamsFlushed);
    // The doorbell is a running counter, so the test compares a difference and assumes nothing
    // about its starting value.
    const uint64_t doorbellBefore = buffers.mathDoorbell.load();

    // Each change comes 10 ms after the one before, and each schedule call restarts the 50 ms
    // wait. If a call left a running timer alone instead, a message would leave at the fifth step,
    // 50 ms after the first change.
    for (int change = 1; change <= 100; ++change) {
        gain = 0.01f * static_cast<float>(change);
        controller.scheduleParamsFlush();
        timers.advanceMs(10);
        ASSERT_TRUE(buffers.mathCommands.empty()) << "a message left during the burst, change " << change;
    }
    // The loop already advanced 10 ms past the last change, so 39 more makes 49 and the next
    // single millisecond reaches the 50 ms limit.
    timers.advanceMs(39); // 49 ms after the last change
    EXPECT_TRUE(buffers.mathCommands.empty());
    timers.advanceMs(1);

    const std::vector<RuntimeCommand> sent = takeAll(buffers.mathCommands);
    ASSERT_EQ(sent.size(), 1u);
    const fp::MsgSetParams* message = sent[0].asSetParams();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, 1);
    EXPECT_EQ(message->stamp, 0u);
    // Three bindings were set but the empty one adds no entry, so the two real ones sit next to
    // each other at indexes 0 and 1.
    ASSERT_EQ(message->count, 2);
    EXPECT_EQ(message->entries[0].key, fp::GEN_OVERALL_GAIN);
    // An exact comparison works here: 0.01f lies slightly below 0.01, and its product with 100 is
    // nearer to 1.0f than to the next smaller float.
    EXPECT_EQ(std::get<float>(message->entries[0].value), 1.0f);
    EXPECT_EQ(message->entries[1].key, fp::GEN_ABS_ENABLE);
    // One message rings the doorbell by exactly one step, however many changes were folded into
    // it.
    EXPECT_EQ(buffers.mathDoorbell.load() - doorbellBefore, fp::kDoorbellRingStep);
    ASSERT_EQ(flushed.count(), 1);
    EXPECT_TRUE(flushed.at(0).at(0).toBool());

    // Ten times the debounce with no new change. After a successful send the flush timer stays
    // stopped, so neither a second message nor a second signal may appear.
    timers.advanceMs(500);
    EXPECT_TRUE(buffers.mathCommands.empty());
    EXPECT_EQ(flushed.count(), 1);
    EXPECT_FALSE(timers.flushTimer().isActive());
}

// A refused flush is not lost: it tells its failure through the signal at once and restarts the 50
// ms timer. No finished message is kept; the bindings run again at each try, so values changed in
// the meantime are the ones sent.
TEST_F(RuntimeControllerFixture, FlushIntoAFullRingReportsFalseAndIsRebuiltFiftyMsLater)
{
    // Captured by reference, so a retry that runs the binding again sees the later value.
    int32_t blendPercent = 10;
    controller.setParamBindings(
        {[&](fp::MsgSetParams& message) { message.setInt(fp::GEN_BLEND_ORIGINAL_PERCENT, blendPercent); }});
    fillUp(buffers.mathCommands);
    QSignalSpy flushed(&controller, &RuntimeController::runtimeParamsFlushed);

    // The refusal is visible twice, in the return value and in the signal's argument, and both
    // come before any time passes.
    EXPECT_FALSE(controller.flushParamsNow());
    ASSERT_EQ(flushed.count(), 1);
    EXPECT_FALSE(flushed.at(0).at(0).toBool());
    // The retry waits the full 50 ms counted from the refused flush; at 49 ms there is still just
    // the first signal.
    timers.advanceMs(49);
    EXPECT_EQ(flushed.count(), 1);
    timers.advanceMs(1); // still full: a second refusal, and another retry
    ASSERT_EQ(flushed.count(), 2);
    EXPECT_FALSE(flushed.at(1).at(0).toBool());

    // Throws the fillers away to make room, so what is read after the retry can only be the
    // controller's own message.
    takeAll(buffers.mathCommands);
    blendPercent = 70; // the retry carries the values of its own moment
    timers.advanceMs(50);
    ASSERT_EQ(flushed.count(), 3);
    EXPECT_TRUE(flushed.at(2).at(0).toBool());
    const std::vector<RuntimeCommand> sent = takeAll(buffers.mathCommands);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<int32_t>(sent[0].asSetParams()->entries[0].value), 70);
    // A success ends the chain of retries; if the timer stayed active, the same values would go
    // out again 50 ms later.
    EXPECT_FALSE(timers.flushTimer().isActive());
}

// A flush needs at least one binding, and flushParams also needs a change scheduled since the
// bindings were set. These early returns emit no signal, unlike a flush refused by a full ring,
// which reports false.
TEST_F(RuntimeControllerFixture, NoFlushWithoutBindingsOrWithoutAChange)
{
    QSignalSpy flushed(&controller, &RuntimeController::runtimeParamsFlushed);
    controller.scheduleParamsFlush();
    EXPECT_FALSE(timers.flushTimer().isActive());
    // flushParamsNow skips the check for a change but not the one for bindings, so it returns
    // false here without building an empty message.
    EXPECT_FALSE(controller.flushParamsNow());

    controller.setParamBindings({[](fp::MsgSetParams& message) { message.setBool(fp::GEN_SLEW_ENABLE, true); }});
    EXPECT_FALSE(controller.flushParams()); // nothing changed since the bindings were set
    // Marks a change and starts the timer, which gives the next call something to cancel.
    controller.scheduleParamsFlush();
    EXPECT_TRUE(timers.flushTimer().isActive());
    controller.setParamBindings({}); // stops the pending flush
    EXPECT_FALSE(timers.flushTimer().isActive());
    // Twice the debounce time, so a flush that survived the clearing of the bindings would have
    // run by now.
    timers.advanceMs(100);

    EXPECT_EQ(flushed.count(), 0);
    EXPECT_TRUE(buffers.mathCommands.empty());
}

// ---- math commands --------------------------------------------------------------------------

TEST_F(RuntimeControllerFixture, StageCommandsWaitForRoomAndOnlyTheNewestIsSent)
{
    // With no room in the ring both calls below land in the pending slot for stages. The slot
    // holds one value, so the second replaces the first.
    fillUp(buffers.mathCommands);
    controller.applyStageBits(stages(fp::StageBits::Eq));
    controller.applyStageBits(stages(fp::StageBits::Lut | fp::StageBits::FfbForce));
    takeAll(buffers.mathCommands); // the processor made room

    // The drain is what retries pending commands; making room alone sends nothing.
    controller.drain();
    std::vector<RuntimeCommand> sent = takeAll(buffers.mathCommands);
    ASSERT_EQ(sent.size(), 1u);
    const fp::MsgSetStageBits* command = sent[0].asStageBits();
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->bits.bits, fp::StageBits::Lut | fp::StageBits::FfbForce);
    // A plain stage change carries slot 0 here, and math commands keep stamp 0, since the running
    // numbers belong to the device commands.
    EXPECT_EQ(command->switchLutSlot, 0);
    EXPECT_EQ(command->stamp, 0u);
    // A second drain proves that the slot was emptied by the successful send; otherwise the same
    // bits would be sent on each tick.
    controller.drain();
    EXPECT_TRUE(buffers.mathCommands.empty());

    fillUp(buffers.mathCommands);
    controller.applyStageBits(stages(fp::StageBits::Eq));
    // Drops the waiting bits before any drain could send them, so the ring stays empty even once
    // there is room.
    controller.discardPendingStages();
    takeAll(buffers.mathCommands);
    controller.drain();
    EXPECT_TRUE(buffers.mathCommands.empty());
}

// The limits are 30 and 2000 ms, applied before the policy is copied to the two rings. Both
// receivers must get the same clamped value, since each of them works from its own copy.
TEST_F(RuntimeControllerFixture, StaleDataPolicyIsClampedForTheMathProcessorAndTheInputWorker)
{
    const struct
    {
        int32_t givenMs;
        int32_t sentMs;
    } cases[] = {{10, 30}, {5000, 2000}, {250, 250}};
    // 10 is raised to 30, 5000 is lowered to 2000 and 250 passes through. The two flags are
    // compared as well, so clamping may change nothing but the time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.givenMs);
        // The wake count runs on across the cases, so each case measures from its own start.
        const int wakesBefore = wake.wakes;
        EXPECT_TRUE(controller.setStaleDataPolicy({c.givenMs, false, true}));
        const fp::StaleDataPolicy expected{c.sentMs, false, true};

        const std::vector<RuntimeCommand> math = takeAll(buffers.mathCommands);
        ASSERT_EQ(math.size(), 1u);
        ASSERT_NE(math[0].asStaleDataPolicy(), nullptr);
        EXPECT_EQ(math[0].asStaleDataPolicy()->policy, expected);
        const std::vector<InputControlCmd> input = takeAll(buffers.inputControl);
        ASSERT_EQ(input.size(), 1u);
        EXPECT_EQ(input[0].kind, InputControlKind::StaleDataPolicy);
        EXPECT_EQ(input[0].policy, expected);
        // The input command wakes its worker once; the math copy uses the doorbell of its own ring
        // and adds no wake.
        EXPECT_EQ(wake.wakes, wakesBefore + 1);
    }

    // Retried in their order: the policy before the stages.
    fillUp(buffers.mathCommands);
    // The stages are set first and the policy second, the reverse of the order expected below. The
    // drain therefore follows a fixed order of slots and not the order of the calls.
    controller.applyStageBits(stages(fp::StageBits::kAll));
    controller.setStaleDataPolicy({500, true, true});
    takeAll(buffers.mathCommands);
    controller.drain();
    EXPECT_EQ(kindsOf(takeAll(buffers.mathCommands)),
              (std::vector<CmdKind>{CmdKind::SetStaleDataPolicy, CmdKind::SetStageBits}));
}

// These two calls have no pending slot: a false return means the command is gone, and a caller
// that still needs it has to send it again.
TEST_F(RuntimeControllerFixture, EqUpdatesAndDirectInputCommandsAreNeverKeptPending)
{
    fillUp(buffers.eqUpdates);
    const uint64_t doorbellBefore = buffers.mathDoorbell.load();
    EXPECT_FALSE(controller.pushEqUpdate(fp::EqUpdate()));
    EXPECT_EQ(buffers.mathDoorbell.load() - doorbellBefore, fp::kDoorbellRingStep); // rung all the same
    // Room appears before the drain, so a hidden pending slot would show itself here by filling
    // the ring again.
    takeAll(buffers.eqUpdates);
    controller.drain();
    EXPECT_TRUE(buffers.eqUpdates.empty());
    EXPECT_TRUE(controller.pushEqUpdate(fp::EqUpdate()));

    fillUp(buffers.inputControl);
    InputControlCmd command;
    command.kind = InputControlKind::CaptureReport;
    EXPECT_FALSE(controller.pushInputControl(command));
    // A refused input command does not wake the worker, unlike the refused equalizer update above,
    // which still rings the doorbell.
    EXPECT_EQ(wake.wakes, 0);
    takeAll(buffers.inputControl);
    controller.drain();
    EXPECT_TRUE(buffers.inputControl.empty());
    EXPECT_TRUE(controller.pushInputControl(command));
    // The count is exactly 1, so neither the refused command nor the drain after it woke the
    // worker.
    EXPECT_EQ(wake.wakes, 1);
}

// ---- device commands ------------------------------------------------------------------------

TEST_F(RuntimeControllerFixture, DeviceCommandNumbersCountQueuedCommandsOfEveryKind)
{
    // Baseline for the three commands queued below; each should add one step, whichever method
    // sent it.
    const uint64_t doorbellBefore = buffers.deviceDoorbell.load();
    // The command is built with stamp 0 and the controller writes in the next number. The returned
    // stamp lets a caller match a later status or sample to this command.
    const RuntimeController::DeviceCommandResult check =
        controller.sendDeviceCommand(RuntimeCommand(CmdKind::CheckDevice, 0));
    EXPECT_EQ(check.stamp, 1u);
    EXPECT_TRUE(check.queued);
    // Returns no stamp to the test but takes number 2, which is why the sample request after it
    // gets 3.
    controller.setOutputEnabled(true);
    const RuntimeController::DeviceCommandResult sample = controller.requestAveragedWheelSample();
    EXPECT_EQ(sample.stamp, 3u);
    EXPECT_EQ(buffers.deviceDoorbell.load() - doorbellBefore, 3 * fp::kDoorbellRingStep);

    // A full ring does not use up a number.
    fillUp(buffers.deviceCommands);
    const RuntimeController::DeviceCommandResult refused =
        controller.sendDeviceCommand(RuntimeCommand(fp::MsgSetForceCount{}));
    // The refusal still names the number the command would have got. It stays free: the next
    // accepted command takes 4, and the one at the end of the test gets 5.
    EXPECT_EQ(refused.stamp, 4u);
    EXPECT_FALSE(refused.queued);
    // The first three commands are still in the ring ahead of the fillers. The fillers went in
    // through tryPush directly, so they used up no numbers.
    const std::vector<RuntimeCommand> taken = takeAll(buffers.deviceCommands);
    EXPECT_EQ(ofKind(taken, CmdKind::CheckDevice).at(0).stamp(), 1u);
    EXPECT_EQ(ofKind(taken, CmdKind::SetOutputEnabled).at(0).stamp(), 2u);
    EXPECT_EQ(ofKind(taken, CmdKind::SetParams).at(0).stamp(), 3u);
    EXPECT_TRUE(controller.trySendDeviceCommand(RuntimeCommand(fp::MsgSetForceCount{})));

    // Only kinds 1 to 14 reach the device worker.
    for (CmdKind kind : {CmdKind::Empty, static_cast<CmdKind>(15)}) {
        // One kind just below the range and one just above it. Neither may use up a number, which
        // the 5 expected after the loop confirms.
        const RuntimeController::DeviceCommandResult wrong = controller.enqueueDeviceCommand(RuntimeCommand(kind, 0));
        EXPECT_FALSE(wrong.queued);
    }
    EXPECT_EQ(controller.enqueueDeviceCommand(RuntimeCommand(CmdKind::RefreshDeviceList, 0)).stamp, 5u);

    // The state remembers the last output switch that was really queued, with its number 2.
    // Nothing is pending because that command found room at once.
    const RuntimeController::DeviceCommandState state = controller.deviceCommandState();
    EXPECT_EQ(state.lastOutputEnabled, std::optional<bool>(true));
    EXPECT_EQ(state.lastOutputEnabledStamp, 2u);
    EXPECT_FALSE(state.pendingOutputEnabled.has_value());
}

// While new device settings wait for room, a request sent ahead of them would reach the worker
// under the old settings. The controller therefore turns requests away until the settings are
// queued, and keeps the four state-setting commands in slots of their own.
TEST_F(RuntimeControllerFixture, PendingDeviceSettingsRefuseRequestsUntilTheyAreQueued)
{
    fillUp(buffers.deviceCommands);
    controller.applyDeviceSettings(deviceSettings("{A}", 0));
    controller.setCooperativeWindow(0x1234);
    controller.setOutputEnabled(false);
    controller.requestDeviceListRefresh();

    // Refused outright (number 0), not merely blocked by the full ring.
    const RuntimeController::DeviceCommandResult position = controller.requestWheelPosition();
    EXPECT_FALSE(position.queued);
    // Compare the full-ring refusal in the test above, which returned the number 4. Zero is no
    // valid number, since counting starts at 1, so a caller can tell the two cases apart.
    EXPECT_EQ(position.stamp, 0u);
    EXPECT_EQ(controller.sendDeviceCommand(RuntimeCommand(CmdKind::CheckDevice, 0)).stamp, 0u);
    // Reading the state changes nothing: the slots shown as pending here are the ones the drain
    // sends below.
    RuntimeController::DeviceCommandState state = controller.deviceCommandState();
    EXPECT_TRUE(state.deviceSettingsPending);
    EXPECT_EQ(state.pendingOutputEnabled, std::optional<bool>(false));
    EXPECT_TRUE(state.deviceListRefreshPending);

    takeAll(buffers.deviceCommands);
    controller.drain();
    const std::vector<RuntimeCommand> sent = takeAll(buffers.deviceCommands);
    // The settings were applied before the window was set, yet the window goes first: the slots
    // are emptied in a fixed order. Output switching follows the settings, and the list refresh
    // comes last.
    ASSERT_EQ(kindsOf(sent), (std::vector<CmdKind>{CmdKind::SetCooperativeWindow, CmdKind::DeviceSettings,
                                                   CmdKind::SetOutputEnabled, CmdKind::RefreshDeviceList}));
    EXPECT_EQ(sent[0].asCooperativeWindow()->window, 0x1234u);
    EXPECT_EQ(sent[1].asDeviceSettings()->settings.wantedDevice, "{A}");
    EXPECT_EQ(sent[2].asOutputEnabled()->enable, 0);
    // The numbers run 1 to 4 in sending order. They are given out when a command is queued, so the
    // time spent pending and the two refused requests left no gap.
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].stamp(), i + 1);
    // Read again after the drain, because the state is a copy: the pending flags are now clear and
    // the stamps name the positions the commands got, 2 for the settings and 3 for the output
    // switch.
    state = controller.deviceCommandState();
    EXPECT_FALSE(state.deviceSettingsPending);
    EXPECT_EQ(state.lastDeviceSettingsStamp, 2u);
    EXPECT_EQ(state.lastOutputEnabled, std::optional<bool>(false));
    EXPECT_EQ(state.lastOutputEnabledStamp, 3u);
    EXPECT_FALSE(state.deviceListRefreshPending);

    // The next request gets the next number, and carries it as its entry's value.
    const RuntimeController::DeviceCommandResult next = controller.requestWheelPosition();
    EXPECT_TRUE(next.queued);
    EXPECT_EQ(next.stamp, 5u);
    const std::vector<RuntimeCommand> request = takeAll(buffers.deviceCommands);
    ASSERT_EQ(request.size(), 1u);
    const fp::MsgSetParams* message = request[0].asSetParams();
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->count, 1);
    EXPECT_EQ(message->entries[0].key, fp::GEN_WHEEL_POSITION);
    // The number is in the entry as well as in the message's stamp, so both have to be filled in
    // from the same count once it is known.
    EXPECT_EQ(std::get<uint64_t>(message->entries[0].value), 5u);
    EXPECT_EQ(message->stamp, 5u);
}

// A pending rebind is a request that has not reached the worker yet. Replacing the slot with
// settings for the same device must carry it over, or it would be lost; for a different device it
// no longer applies.
TEST_F(RuntimeControllerFixture, ReplacedDeviceSettingsKeepAPendingRebindOfTheSameDevice)
{
    const struct
    {
        const char* pendingDevice;
        uint32_t pendingRebind;
        const char* newDevice;
        uint32_t sentRebind;
    } cases[] = {{"{A}", 1, "{A}", 1}, {"{A}", 1, "{B}", 0}, {"{A}", 0, "{A}", 0}};
    // Pending {A} with rebind 1 replaced by {A} with 0 sends 1. Replaced by {B} it sends 0. With
    // no rebind pending there is nothing to carry, and 0 stays 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pendingDevice) + " -> " + c.newDevice);
        fillUp(buffers.deviceCommands);
        controller.applyDeviceSettings(deviceSettings(c.pendingDevice, c.pendingRebind));
        controller.applyDeviceSettings(deviceSettings(c.newDevice, 0));
        takeAll(buffers.deviceCommands);
        controller.drain();
        // The size check below matters too: the two calls share one slot, so one settings command
        // leaves, not two.
        const std::vector<RuntimeCommand> sent = ofKind(takeAll(buffers.deviceCommands), CmdKind::DeviceSettings);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].asDeviceSettings()->settings.wantedDevice, c.newDevice);
        EXPECT_EQ(sent[0].asDeviceSettings()->settings.forceRebind, c.sentRebind);
    }
}

// The controller remembers the number of its last check and sends the next one when the published
// status has reached that number. Without this, a slow worker would find a new check in its ring
// for each tick.
TEST_F(RuntimeControllerFixture, DeviceCheckWaitsUntilTheWorkerTookTheLastOne)
{
    controller.setDeviceCheckEnabled(true);
    controller.onDrainTick();
    std::vector<RuntimeCommand> sent = takeAll(buffers.deviceCommands);
    ASSERT_EQ(kindsOf(sent), std::vector<CmdKind>{CmdKind::CheckDevice});
    EXPECT_EQ(sent[0].stamp(), 1u);

    // No status has been published that names number 1, so two more ticks add nothing although the
    // ring has room.
    controller.onDrainTick();
    controller.onDrainTick();
    EXPECT_TRUE(buffers.deviceCommands.empty()); // the first is still in flight

    // Plays the worker's part: it reports that it took command 1, which frees the next check.
    fp::DeviceStatus status;
    status.lastCommandStamp = 1;
    buffers.deviceStatus.publish(status);
    controller.onDrainTick();
    sent = takeAll(buffers.deviceCommands);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stamp(), 2u);

    // A check that met a full ring is tried again on the next tick.
    status.lastCommandStamp = 2;
    buffers.deviceStatus.publish(status);
    // Check 2 is already acknowledged, so the full ring is the one reason why this tick sends
    // nothing.
    fillUp(buffers.deviceCommands);
    controller.onDrainTick();
    takeAll(buffers.deviceCommands);
    controller.onDrainTick();
    sent = takeAll(buffers.deviceCommands);
    ASSERT_EQ(sent.size(), 1u);
    // The number is 3 and not 4: the attempt on the full ring used up none. It also did not count
    // as in flight, or this tick would have kept waiting for it.
    EXPECT_EQ(sent[0].stamp(), 3u);

    // The status for check 3 is published as well, so a silent tick can be explained by the switch
    // alone and not by a check still in flight.
    controller.setDeviceCheckEnabled(false);
    status.lastCommandStamp = 3;
    buffers.deviceStatus.publish(status);
    controller.onDrainTick();
    EXPECT_TRUE(buffers.deviceCommands.empty());
}

// The device check reads the status before the drain does: a publication it took is still told new
// to the receiver, once.
TEST_F(RuntimeControllerFixture, ADeviceStatusIsToldNewOnlyOnTheTickThatDeliversItFirst)
{
    // Pairs the new flag with the stamp, so a delivery that is flagged right but carries an old
    // status would fail too.
    std::vector<std::pair<bool, uint64_t>> delivered;
    QObject::connect(&controller, &RuntimeController::runtimeDataReady, [&](const RuntimeController::RuntimeDrainResult& r) {
        delivered.emplace_back(r.deviceStatusNew, r.deviceStatus.lastCommandStamp);
    });
    EXPECT_TRUE(RuntimeController::RuntimeDrainResult{}.deviceStatusNew); // a result made elsewhere is compared

    // With the check on, the status is first read by the check; with it off, by the drain. The
    // receiver must see the same pattern on both paths.
    for (const bool checking : {true, false}) {
        SCOPED_TRACE(checking ? "device check on" : "device check off");
        delivered.clear();
        controller.setDeviceCheckEnabled(checking);
        fp::DeviceStatus status;
        // The two rounds use different stamps, so a status left over from the first round cannot
        // pass for that of the second.
        status.lastCommandStamp = checking ? 1 : 2;
        buffers.deviceStatus.publish(status);
        controller.onDrainTick();
        controller.onDrainTick();
        // The second tick still delivers the status itself, since it is a snapshot and not a queue
        // entry; just the flag drops to false.
        const std::vector<std::pair<bool, uint64_t>> expected{{true, status.lastCommandStamp},
                                                              {false, status.lastCommandStamp}};
        EXPECT_EQ(delivered, expected);
        // Removes the checks that the ticks queued, so that they do not carry over into the next
        // round.
        takeAll(buffers.deviceCommands);
    }
}

// ---- input-control commands -----------------------------------------------------------------

TEST_F(RuntimeControllerFixture, LoopChangeFoldsIntoAPendingPlayAndPlayDiscardsAPendingLoopChange)
{
    // Playback commands and loop changes have separate pending slots. A loop change is folded into
    // a waiting Play, since Play carries the loop flag itself, while a new Play makes an older
    // waiting loop change pointless.
    const struct
    {
        const char* name;
        std::vector<PlaybackControl> controls;
        std::vector<PlaybackControl> sent;
    } cases[] = {
        {"loop change into pending play",
         {playback(PlaybackCommand::Play, "a.csv", false), playback(PlaybackCommand::SetLoop, "", true)},
         {playback(PlaybackCommand::Play, "a.csv", true)}},
        {"play discards pending loop change",
         {playback(PlaybackCommand::SetLoop, "", true), playback(PlaybackCommand::Play, "b.csv", false)},
         {playback(PlaybackCommand::Play, "b.csv", false)}},
        {"loop change beside a pause",
         {playback(PlaybackCommand::Pause, "", false), playback(PlaybackCommand::SetLoop, "", false)},
         {playback(PlaybackCommand::Pause, "", false), playback(PlaybackCommand::SetLoop, "", false)}},
        {"newer playback replaces older",
         {playback(PlaybackCommand::Pause, "", false), playback(PlaybackCommand::Stop, "", false)},
         {playback(PlaybackCommand::Stop, "", false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ring has to be full before the controls are sent; otherwise they would be queued one
        // by one and never meet in the slots.
        fillUp(buffers.inputControl);
        for (const PlaybackControl& control : c.controls)
            controller.sendPlaybackControl(control);
        takeAll(buffers.inputControl);
        const int wakesBefore = wake.wakes;
        controller.drain();

        const std::vector<InputControlCmd> sent = takeAll(buffers.inputControl);
        // The size shows the folding: two controls become one command in three of the cases, while
        // a pause and a loop change remain two, in that order.
        ASSERT_EQ(sent.size(), c.sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].kind, InputControlKind::Playback);
            EXPECT_EQ(sent[i].playback, c.sent[i]);
            // A playback command leaves the policy field at its default, so it cannot be mistaken
            // for a policy change.
            EXPECT_EQ(sent[i].policy, fp::StaleDataPolicy());
        }
        // One wake for each command that entered the ring; the controls refused earlier are not
        // counted, as the base was taken after them.
        EXPECT_EQ(wake.wakes, wakesBefore + static_cast<int>(sent.size()));
    }
}

// ---- drain ----------------------------------------------------------------------------------

TEST_F(RuntimeControllerFixture, DrainCollectsEveryReturnRingAndSnapshot)
{
    // More than one frame per drain is normal, so the result must hold the whole list and not just
    // the newest. The assertion makes sure none was dropped before the drain.
    for (uint64_t i = 0; i < 128; ++i)
        ASSERT_TRUE(buffers.uiForceFrames.tryPush(fp::ForceFrame{.time = i}));
    // Three statuses test how they are merged. The drop counter is a running total, so the newest
    // value, 3, wins. eqApplied is set in the first alone and promptStatus in the second alone,
    // and both must survive the newer statuses in which they are zero.
    fp::MathStatus status;
    status.eqApplied = 1;
    status.wheelCommandQueueDrops = 1;
    buffers.mathStatus.tryPush(status);
    // Starts from a fresh record, since the old one would carry eqApplied = 1 along and hide a
    // merge that just takes the last status.
    status = fp::MathStatus();
    status.wheelCommandQueueDrops = 2;
    status.promptStatus = 1;
    buffers.mathStatus.tryPush(status);
    status = fp::MathStatus();
    status.wheelCommandQueueDrops = 3;
    buffers.mathStatus.tryPush(status);
    for (int64_t t = 1; t <= 3; ++t)
        buffers.underOversteer.tryPush(fp::UnderOversteerRecord{.time = t});
    buffers.uiTelemetry.tryPush(fp::ToUiTelemetry{.lapNumber = 4});
    // The single flag separates the answers: 0 is an averaged sample, 1 a wheel position. The
    // newest of each sort is kept, so request 3 replaces 1, while 2 survives although a later
    // sample of the other sort follows it.
    buffers.wheelSamples.tryPush(fp::WheelSample{.requestStamp = 1, .single = 0});
    buffers.wheelSamples.tryPush(fp::WheelSample{.requestStamp = 2, .single = 1});
    buffers.wheelSamples.tryPush(fp::WheelSample{.requestStamp = 3, .single = 0});
    writeRecords.tryPush(fp::FfbWriteRecord{.sequence = 1});
    writeRecords.tryPush(fp::FfbWriteRecord{.sequence = 2});
    // Unlike the rings, this is a published snapshot: reading does not use it up, and a later
    // drain returns it again.
    buffers.lutApplyState.publish({7, true});

    RuntimeController::RuntimeDrainResult result = controller.drain();
    ASSERT_EQ(result.forceFrames.size(), 128);
    EXPECT_EQ(result.forceFrames.first().time, 0u);
    // The latest frame is also the last of the list: times 0 to 127 give 127.
    EXPECT_EQ(result.latestForceFrame->time, 127u);
    ASSERT_TRUE(result.mathStatus.has_value());
    EXPECT_EQ(result.mathStatus->wheelCommandQueueDrops, 3u);
    EXPECT_EQ(result.mathStatus->eqApplied, 1);
    EXPECT_EQ(result.mathStatus->promptStatus, 1);
    ASSERT_EQ(result.underOversteer.size(), 3);
    EXPECT_EQ(result.underOversteer.first().time, 1);
    EXPECT_EQ(result.latestUnderOversteer->time, 3);
    EXPECT_EQ(result.telemetry->lapNumber, 4);
    EXPECT_EQ(result.averagedWheelSample->requestStamp, 3u);
    EXPECT_EQ(result.wheelPosition->requestStamp, 2u);
    ASSERT_EQ(result.writeRecords.size(), 2);
    EXPECT_EQ(result.writeRecords.last().sequence, 2u);
    EXPECT_EQ(result.deviceStatus.outputState, fp::OutputState::HeldUnconfirmed); // nothing published yet
    EXPECT_EQ(result.lutApplyState, (fp::LutApplyState{7, true}));

    // The second drain shows what belongs to a single drain. Lists and optional values must not
    // keep anything from the first one, even though the result is assigned to the same variable.
    buffers.uiForceFrames.tryPush(fp::ForceFrame{.time = 128});
    buffers.uiForceFrames.tryPush(fp::ForceFrame{.time = 129});
    result = controller.drain();
    ASSERT_EQ(result.forceFrames.size(), 2);
    EXPECT_EQ(result.latestForceFrame->time, 129u);
    // No status arrived, which differs from a status full of zeros; the optional keeps the two
    // apart.
    EXPECT_FALSE(result.mathStatus.has_value());
    EXPECT_TRUE(result.underOversteer.isEmpty());
    EXPECT_FALSE(result.latestUnderOversteer.has_value());
    EXPECT_FALSE(result.telemetry.has_value());
    EXPECT_FALSE(result.averagedWheelSample.has_value());
    EXPECT_FALSE(result.wheelPosition.has_value());
    EXPECT_TRUE(result.writeRecords.isEmpty());
    EXPECT_EQ(result.lutApplyState, (fp::LutApplyState{7, true})); // the latest, again
}

// A publication is new to the drain once, whoever reads it first. The direct getter may be called
// at any time and returns the latest record, without taking it away from the next drain.
TEST_F(RuntimeControllerFixture, InputStatisticsAreDeliveredOncePerPublication)
{
    EXPECT_TRUE(controller.drain().inputStats.has_value()); // the initial record, once
    EXPECT_FALSE(controller.drain().inputStats.has_value());

    fp::UiInputStats stats;
    stats.publishedNs = 5;
    stats.playbackPath = "lap.csv";
    buffers.inputStats.publish(stats);
    const RuntimeController::RuntimeDrainResult first = controller.drain();
    ASSERT_TRUE(first.inputStats.has_value());
    EXPECT_EQ(first.inputStats->playbackPath, "lap.csv");
    EXPECT_FALSE(controller.drain().inputStats.has_value());
    // The drain has already delivered this record, and the getter still returns it.
    EXPECT_EQ(controller.inputStats().publishedNs, 5);

    // One read first by the window's direct question still reaches the next drain, once.
    stats.publishedNs = 6;
    buffers.inputStats.publish(stats);
    // This read meets the publication before any drain does. Were newness judged by the snapshot's
    // own unread state, the next drain would report nothing.
    EXPECT_EQ(controller.inputStats().publishedNs, 6);
    const RuntimeController::RuntimeDrainResult second = controller.drain();
    ASSERT_TRUE(second.inputStats.has_value());
    EXPECT_EQ(second.inputStats->publishedNs, 6);
    EXPECT_FALSE(controller.drain().inputStats.has_value());
}

// The receivers are connected directly, so they run inside onDrainTick and the order of the pushes
// is the order of the signals.
TEST_F(RuntimeControllerFixture, EveryTickEmitsTheSummaryThenTheResult)
{
    std::vector<std::string> order;
    RuntimeController::RuntimeUiSummary summary;
    RuntimeController::RuntimeDrainResult result;
    QObject::connect(&controller, &RuntimeController::runtimeUiReady, [&](const RuntimeController::RuntimeUiSummary& s) {
        order.push_back("ui");
        summary = s;
    });
    QObject::connect(&controller, &RuntimeController::runtimeDataReady, [&](const RuntimeController::RuntimeDrainResult& r) {
        order.push_back("data");
        result = r;
    });
    // Two records with different states, so that the summary must choose: it takes the state of
    // the newer one, 2.
    writeRecords.tryPush(fp::FfbWriteRecord{.sequence = 1, .state = 1});
    writeRecords.tryPush(fp::FfbWriteRecord{.sequence = 2, .state = 2});

    controller.onDrainTick();
    EXPECT_EQ(order, (std::vector<std::string>{"ui", "data"}));
    ASSERT_EQ(summary.writeRecords.size(), 2);
    EXPECT_EQ(summary.writeRecords.last().sequence, result.writeRecords.last().sequence);
    EXPECT_EQ(summary.latestDeviceState, std::optional<int32_t>(2));

    // Receivers can rely on the pair as a regular beat; a tick without data still emits both, with
    // empty contents.
    controller.onDrainTick(); // nothing drained: both signals all the same
    EXPECT_EQ(order.size(), 4u);
    EXPECT_FALSE(summary.latestDeviceState.has_value());

    controller.startDrainTimer();
    // Three milliseconds at the initial 1 ms interval give three ticks with two signals each, so
    // the count goes from 4 to 10.
    timers.advanceMs(3);
    EXPECT_EQ(order.size(), 10u);
    // A zero interval would make a Qt timer fire on each pass of the event loop, so 1 ms is the
    // lower bound.
    controller.setDrainInterval(0);
    EXPECT_EQ(timers.drainTimer().intervalMs, 1);
    // 2^40 does not fit the timer's int. It is limited to INT_MAX; a plain narrowing would keep
    // the low 32 bits, which are 0.
    controller.setDrainInterval(int64_t{1} << 40);
    EXPECT_EQ(timers.drainTimer().intervalMs, INT_MAX);
}

// A tick's result is reused by the next tick: a tick reached from inside a receiver (a nested event
// loop) must not change the result the outer receiver still reads, and a later tick starts empty.
TEST_F(RuntimeControllerFixture, ATickInsideAReceiverLeavesTheOuterResultAlone)
{
    // Entries are added after the nested tick returns, so the inner delivery comes before the
    // outer one that caused it.
    std::vector<std::pair<qsizetype, bool>> seen; // frames and whether the status came, per delivery
    int depth = 0;
    QObject::connect(&controller, &RuntimeController::runtimeDataReady, [&](const RuntimeController::RuntimeDrainResult& r) {
        // Copied before the nested tick, because the check afterwards needs values that do not
        // come from the reference under test.
        const qsizetype frames = r.forceFrames.size();
        const double firstForce = frames > 0 ? r.forceFrames.first().force : 0.0;
        // Limits the nesting to one level: the outer call finds 0 and starts a tick, and the inner
        // call finds 1 and does not.
        if (depth++ == 0) {
            buffers.uiForceFrames.tryPush(fp::ForceFrame{.force = 0.75});
            controller.onDrainTick();
            // The reference must still show the outer tick's data. Had the inner tick written into
            // the same object, the first delivery would now show one frame of force 0.75 instead
            // of two starting at 0.5.
            EXPECT_EQ(r.forceFrames.size(), frames);
            EXPECT_EQ(r.latestForceFrame.has_value(), frames > 0);
            if (frames > 0) {
                EXPECT_EQ(r.forceFrames.first().force, firstForce);
            }
        }
        --depth;
        seen.emplace_back(frames, r.inputStats.has_value());
    });
    fp::UiInputStats stats;
    stats.publishedNs = 7;
    buffers.inputStats.publish(stats);
    buffers.uiForceFrames.tryPush(fp::ForceFrame{.force = 0.5});
    buffers.uiForceFrames.tryPush(fp::ForceFrame{.force = 0.25});

    controller.onDrainTick();
    controller.onDrainTick(); // nothing new for the outer receiver: the kept result is emptied first
    // First tick: the inner delivery has the one pushed frame and no statistics, then the outer
    // has its two frames and the statistics. Second tick: again one frame inside, and an outer
    // result with nothing in it.
    const std::vector<std::pair<qsizetype, bool>> expected{{1, false}, {2, true}, {1, false}, {0, false}};
    EXPECT_EQ(seen, expected);

    // The outer receiver saw its status after the nested one's: the next tick tells it new again.
    depth = 1;
    // With depth at 1 the first receiver starts no more nested ticks, so the two ticks below are
    // plain ones and this flag shows the value each of them delivered.
    bool statusNew = false;
    QObject::connect(&controller, &RuntimeController::runtimeDataReady,
                     [&](const RuntimeController::RuntimeDrainResult& r) { statusNew = r.deviceStatusNew; });
    controller.onDrainTick();
    EXPECT_TRUE(statusNew);
    // Once a tick without nesting has delivered the status, it counts as known again.
    controller.onDrainTick();
    EXPECT_FALSE(statusNew);
}

// The wake signal and the write-record ring are optional and may be null. Input commands are still
// queued, without a wake, and the drain returns an empty list of records.
TEST(RuntimeControllerAbsentParts, WorksWithoutWakeSignalOrWriteRecordRing)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    ManualControllerTimers timers;
    RuntimeController controller(buffers, sender, nullptr, nullptr, nullptr, timers.factory());

    controller.sendPlaybackControl(playback(PlaybackCommand::Stop, "", false));
    EXPECT_EQ(takeAll(buffers.inputControl).size(), 1u);
    EXPECT_TRUE(controller.drain().writeRecords.isEmpty());
}

// ---- the UI-thread rule for math commands ---------------------------------------------------

TEST_F(RuntimeControllerFixture, FlushFromAnotherThreadIsRefusedAndLeavesTheRingAlone)
{
    controller.setParamBindings({[](fp::MsgSetParams& message) { message.setFloat(fp::GEN_OVERALL_GAIN, 1.0f); }});
    // Empties the captured log, so the count at the end covers just the lines this test causes.
    takeLogLines();
    // Starts as true, so the false expected below has to come from the call on the other thread.
    bool queued = true;
    // The join comes before the result is read, so the thread's write is finished and visible
    // here.
    std::thread([&] { queued = controller.flushParamsNow(); }).join();

    EXPECT_FALSE(queued);
    EXPECT_TRUE(buffers.mathCommands.empty());
    // Exactly one line: the refusal must be logged, and the failed call must not log it twice.
    EXPECT_EQ(countLines(takeLogLines(), kLogCritical,
                         "Refused a math command of kind 1 from a thread other than the UI thread (1 so far): the "
                         "math command ring takes commands from the UI thread only"),
              1);
}

// ---- Qt timers, meta-types and real threads -------------------------------------------------

TEST(RuntimeControllerQt, DeclaresOnlyItsThreeSignalsAndRegistersItsRecords)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    RuntimeController controller(buffers, sender, nullptr, nullptr);

    const QMetaObject* meta = controller.metaObject();
    // methodOffset is the number of methods inherited from the base classes, so the difference
    // counts what this class declares itself: three signals and no slots or invokable methods.
    ASSERT_EQ(meta->methodCount() - meta->methodOffset(), 3);
    // The order is that of the declarations, because the meta-object indexes signals that way;
    // moving one in the class means moving it here.
    const char* names[] = {"runtimeParamsFlushed", "runtimeDataReady", "runtimeUiReady"};
    for (int i = 0; i < 3; ++i) {
        const QMetaMethod method = meta->method(meta->methodOffset() + i);
        EXPECT_EQ(method.methodType(), QMetaMethod::Signal);
        EXPECT_EQ(method.name(), names[i]);
    }
    EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
    // A lookup by name finds a type once it is registered under that name. The test registers
    // nothing itself, so a missing registration gives an invalid type and a failed comparison.
    EXPECT_EQ(QMetaType::fromName("RuntimeController::RuntimeDrainResult"),
              QMetaType::fromType<RuntimeController::RuntimeDrainResult>());
    EXPECT_EQ(QMetaType::fromName("RuntimeController::RuntimeUiSummary"),
              QMetaType::fromType<RuntimeController::RuntimeUiSummary>());
}

// A queued connection copies the signal's arguments through their meta-types and hands them over
// in a later event, as it would to a receiver on another thread.
TEST(RuntimeControllerQt, DrainResultsTravelThroughAQueuedConnection)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    fp::FfbWriteRecordRing writeRecords;
    RuntimeController controller(buffers, sender, nullptr, &writeRecords);
    // The context object decides which thread's event loop runs the lambdas; here it is this
    // thread, so the delivery waits until the loop turns.
    QObject receiver;

    std::optional<RuntimeController::RuntimeDrainResult> data;
    std::optional<RuntimeController::RuntimeUiSummary> summary;
    QObject::connect(
        &controller, &RuntimeController::runtimeDataReady, &receiver,
        [&](const RuntimeController::RuntimeDrainResult& result) { data = result; }, Qt::QueuedConnection);
    QObject::connect(
        &controller, &RuntimeController::runtimeUiReady, &receiver,
        [&](const RuntimeController::RuntimeUiSummary& s) { summary = s; }, Qt::QueuedConnection);

    buffers.uiForceFrames.tryPush(fp::ForceFrame{.force = 0.5});
    writeRecords.tryPush(fp::FfbWriteRecord{.sequence = 9, .state = 3});
    controller.onDrainTick();
    // The tick has returned and its signals were emitted, but the copies are still waiting in the
    // event queue. From here on they must not depend on the controller's own result object.
    EXPECT_FALSE(data || summary); // not yet delivered

    // Turns the event loop until both arrived. The 10 seconds are an upper limit for a slow
    // machine, not a delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return data && summary; }, 10000));
    ASSERT_TRUE(data && summary);
    ASSERT_EQ(data->forceFrames.size(), 1);
    EXPECT_EQ(data->latestForceFrame->force, 0.5);
    EXPECT_EQ(data->writeRecords.size(), 1);
    EXPECT_EQ(summary->latestDeviceState, std::optional<int32_t>(3));
}

// No timer factory is passed, so the controller makes its own timers. The hand-driven clock cannot
// show that these are connected and really fire, which is what this test adds.
TEST(RuntimeControllerQt, QtTimersFlushAndDrainFromTheEventLoop)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    RuntimeController controller(buffers, sender, nullptr, nullptr);
    controller.setParamBindings({[](fp::MsgSetParams& message) { message.setBool(fp::GEN_LOCKUP_ENABLE, true); }});
    QSignalSpy flushed(&controller, &RuntimeController::runtimeParamsFlushed);
    QSignalSpy data(&controller, &RuntimeController::runtimeDataReady);

    controller.scheduleParamsFlush();
    // Just the arrival is checked, not the 50 ms, since a real timer may be late under load.
    ASSERT_TRUE(flushed.wait(10000));
    EXPECT_TRUE(flushed.at(0).at(0).toBool());
    EXPECT_EQ(takeAll(buffers.mathCommands).size(), 1u);

    controller.setDrainInterval(1);
    controller.startDrainTimer();
    // At least five rather than exactly five: real ticks may come in bursts while the loop is
    // being polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return data.count() >= 5; }, 10000));
}

// A math processor and a device worker on their own threads, the controller on this one with its
// real 1 ms drain: every force frame arrives once and in order, and device checks stay one at a
// time however the worker's status lags.
TEST(RuntimeControllerThreads, DrainKeepsUpWithWorkersAndOneDeviceCheckIsInFlight)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    fp::FfbWriteRecordRing writeRecords;
    RuntimeController controller(buffers, sender, nullptr, &writeRecords);

    constexpr uint64_t kFrames = 5000;
    // Filled by a receiver that runs on this thread, so it needs no lock although the frames come
    // from another one.
    std::vector<uint64_t> received;
    bool inOrder = true;
    QObject::connect(&controller, &RuntimeController::runtimeDataReady, [&](const RuntimeController::RuntimeDrainResult& result) {
        for (const fp::ForceFrame& frame : result.forceFrames) {
            // The producer numbers frames from 0, so the next number equals the count received so
            // far. If frame 3 were lost, frame 4 would arrive at count 3 and fail; a repeated
            // frame fails too. The flag cannot turn true again.
            inOrder &= frame.time == received.size();
            received.push_back(frame.time);
        }
    });

    std::atomic<bool> stop{false};
    std::thread math([&] {
        for (uint64_t i = 0; i < kFrames && !stop; ++i) {
            // Waits for room instead of dropping the frame, since the test demands each one. The
            // stop flag is checked here too, or a drain that stalls would leave this thread
            // spinning and the join below would hang.
            while (!buffers.uiForceFrames.tryPush(fp::ForceFrame{.time = i}) && !stop)
                std::this_thread::yield();
            if (i % 100 == 0)
                buffers.mathStatus.tryPush(fp::MathStatus{});
        }
    });
    // Atomic because the wait below reads it while the worker runs. The two plain variables after
    // it are read on this thread only after the join.
    std::atomic<int> checksTaken{0};
    int mostChecksBetweenStatuses = 0;
    bool stampsRise = true;
    std::thread device([&] {
        uint64_t lastStamp = 0;
        int checksSinceStatus = 0;
        for (int round = 0; !stop; ++round) {
            buffers.deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) {
                // Strictly greater, starting from 0, so a repeated number, a number out of order
                // and an unnumbered command would each clear the flag.
                stampsRise &= command.stamp() > lastStamp;
                lastStamp = command.stamp();
                if (command.kind() == CmdKind::CheckDevice) {
                    ++checksTaken;
                    ++checksSinceStatus;
                }
            });
            writeRecords.tryPush(fp::FfbWriteRecord{.sequence = static_cast<uint64_t>(round)});
            if (round % 3 == 0) { // a status that lags behind the commands taken
                // Takes the maximum before the reset. Statuses come on each third round, so a
                // controller that did not wait for the acknowledgement would get several checks
                // into the gap and push this above 1.
                mostChecksBetweenStatuses = std::max(mostChecksBetweenStatuses, checksSinceStatus);
                checksSinceStatus = 0;
                fp::DeviceStatus status;
                status.lastCommandStamp = lastStamp;
                buffers.deviceStatus.publish(status);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    controller.setDeviceCheckEnabled(true);
    controller.startDrainTimer();
    // The result is stored and not asserted at once: leaving the test here would destroy threads
    // that are still joinable, which ends the whole process.
    const bool all = QTest::qWaitFor([&] { return received.size() >= kFrames && checksTaken >= 3; }, 60000);
    // Has to be set before the joins, because the device loop has no other way to end.
    stop = true;
    math.join();
    device.join();

    EXPECT_TRUE(all);
    // The wait ends at kFrames or more; equality also rules out frames delivered twice.
    EXPECT_EQ(received.size(), kFrames);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(stampsRise);
    EXPECT_LE(mostChecksBetweenStatuses, 1);
}
