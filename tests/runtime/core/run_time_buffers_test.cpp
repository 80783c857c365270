/*
 * Checks the structure that holds the doorbells, rings and snapshots shared between the runtime's
 * parts. The tests cover the values a reader gets before anything is published, the order,
 * alignment and capacity of the members, and the release of commands still queued when the
 * structure is destroyed.
 */
#include "runtime/core/run_time_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

TEST(RunTimeBuffers, SnapshotsStartWithTheirInitialValues)
{
    auto buffers = std::make_unique<fp::RunTimeBuffers>();

    const fp::DeviceStatus status = buffers->deviceStatus.read();
    EXPECT_EQ(status.outputState, fp::OutputState::HeldUnconfirmed);
    fp::DeviceStatus zero;
    zero.outputState = fp::OutputState::On; // 0: every other field is compared against zero
    // Giving both copies the same outputState takes the one field that differs out of the
    // comparison, so a single equality check covers the rest.
    fp::DeviceStatus held = status;
    held.outputState = fp::OutputState::On;
    EXPECT_EQ(held, zero);
    EXPECT_EQ(zero.wantedDevice[0], '\0');

    EXPECT_EQ(buffers->lutApplyState.read(), fp::LutApplyState{});
    const fp::UiInputStats stats = buffers->inputStats.read();
    EXPECT_EQ(stats.publishedNs, 0);
    EXPECT_TRUE(stats.playbackPath.isEmpty());
}

TEST(RunTimeBuffers, MembersFollowTheTableOrderAndRingsStartOnCacheLines)
{
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    const fp::RunTimeBuffers& b = *buffers;
    const void* members[] = {
        &b.mathDoorbell,   &b.deviceDoorbell, &b.inputFrames,   &b.mathCommands,  &b.eqUpdates,    &b.deviceForceFrames,
        &b.deviceCommands, &b.uiForceFrames,  &b.mathStatus,    &b.underOversteer, &b.uiTelemetry, &b.inputStats,
        &b.deviceStatus,   &b.lutApplyState,  &b.wheelSamples,  &b.inputControl,
    };
    // Members declared later have higher addresses, so this table must be changed together with
    // the declaration order.
    for (std::size_t i = 1; i < std::size(members); ++i)
        EXPECT_LT(members[i - 1], members[i]) << "member " << i;

    // The two doorbells and the three snapshots are left out: the alignment rule is checked for
    // the rings alone.
    const void* rings[] = {&b.inputFrames,    &b.mathCommands,  &b.eqUpdates,  &b.deviceForceFrames,
                           &b.deviceCommands, &b.uiForceFrames, &b.mathStatus, &b.underOversteer,
                           &b.uiTelemetry,    &b.wheelSamples,  &b.inputControl};
    for (const void* ring : rings)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ring) % fp::kCacheLineBytes, 0u);

    EXPECT_EQ(b.inputFrames.capacity(), 1024u);
    EXPECT_EQ(b.mathCommands.capacity(), 128u);
    EXPECT_EQ(b.eqUpdates.capacity(), 64u);
    EXPECT_EQ(b.deviceForceFrames.capacity(), 1024u);
    EXPECT_EQ(b.deviceCommands.capacity(), 128u);
    EXPECT_EQ(b.uiForceFrames.capacity(), 128u);
    EXPECT_EQ(b.mathStatus.capacity(), 64u);
    EXPECT_EQ(b.underOversteer.capacity(), 512u);
    EXPECT_EQ(b.uiTelemetry.capacity(), 1u);
    EXPECT_EQ(b.wheelSamples.capacity(), 8u);
    EXPECT_EQ(b.inputControl.capacity(), 64u);
}

// The playback path's shared data shows whether a queued command still holds it; the device
// settings' std::string is checked by the sanitizer build's leak detection.
TEST(RunTimeBuffers, DestructionReleasesQueuedCommands)
{
    // The concatenation gives the path a heap block with one owner. A plain literal points to
    // static data, which never counts as detached, and the check below would fail.
    const QString path = QStringLiteral("C:/recordings/") + QString::number(42) + QStringLiteral(".csv");
    ASSERT_TRUE(path.isDetached());
    {
        auto buffers = std::make_unique<fp::RunTimeBuffers>();
        fp::InputControlCmd playback;
        playback.kind = fp::InputControlKind::Playback;
        playback.playback = {vantorel::recording::PlaybackCommand::Play, path, true};
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(buffers->inputControl.tryPush(playback));
        // Drops the local command's share of the path. From here on, only copies in the ring can
        // keep it shared.
        playback = {};

        fp::MsgDeviceSettings settings;
        settings.settings.wantedDevice = std::string(200, 'g'); // well past any small-string buffer
        ASSERT_TRUE(buffers->deviceCommands.tryPush(fp::RuntimeCommand(settings)));
        ASSERT_TRUE(buffers->mathCommands.tryPush(fp::RuntimeCommand(settings)));

        // One popped and handled; the rest stay queued until the buffers go.
        buffers->inputControl.popBatch(1, [](fp::InputControlCmd&) {});
        // Three were pushed and one popped, so two queued copies still share the path. After the
        // block it is detached again only if the destructor released both.
        EXPECT_FALSE(path.isDetached());
    }
    EXPECT_TRUE(path.isDetached());
}

} // namespace
