/*
 * Checks the envelope that carries one command of any kind through the command rings, with its
 * kind, type and stamp. An envelope is built from a kind and a stamp or from a payload message,
 * and the typed accessors return a null pointer when it holds another payload. The tests also
 * copy, move and reassign envelopes, because a payload can own a string.
 */
#include "runtime/core/runtime_command.h"

#include "runtime/core/gen_param_types.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using fp::CmdKind;
using fp::RuntimeCommand;

TEST(RuntimeCommand, DefaultIsEmptyAndKindOnlyEnvelopesCarryTheirHeader)
{
    const RuntimeCommand empty;
    EXPECT_EQ(empty.kind(), CmdKind::Empty);
    EXPECT_EQ(empty.type(), 0);
    EXPECT_EQ(empty.stamp(), 0u);
    EXPECT_EQ(empty.asSetParams(), nullptr);

    // Kinds without a payload of their own, including the reserved ones and values past 14.
    for (uint16_t kind : {5, 10, 11, 3, 4, 6, 15, 999}) {
        SCOPED_TRACE(kind);
        const RuntimeCommand command(static_cast<CmdKind>(kind), 77);
        EXPECT_EQ(static_cast<uint16_t>(command.kind()), kind);
        EXPECT_EQ(command.type(), kind);
        EXPECT_EQ(command.stamp(), 77u);
    }

    // A kind with a payload gets that payload's defaults.
    const RuntimeCommand output(CmdKind::SetOutputEnabled, 9);
    ASSERT_NE(output.asOutputEnabled(), nullptr);
    EXPECT_EQ(output.asOutputEnabled()->enable, 0);
    // This is the number of the kind itself, not the stamp, although the stamp passed above is 9
    // too.
    EXPECT_EQ(output.type(), 9);
    const RuntimeCommand params(CmdKind::SetParams, 0);
    ASSERT_NE(params.asSetParams(), nullptr);
    EXPECT_EQ(params.type(), 0); // an empty message
}

TEST(RuntimeCommand, EveryPayloadReportsItsKindAndStamp)
{
    fp::MsgSetParams message;
    // One entry is needed: an empty SetParams message has type 0 and would fail the type
    // comparison in the loop.
    message.setFloat(fp::GEN_OVERALL_GAIN, 0.5f);
    message.stamp = 4;
    fp::MsgSetStageBits stage;
    stage.bits.bits = fp::StageBits::kAll;
    fp::MsgSetStaleDataPolicy policy;
    fp::MsgDeviceSettings settings;
    fp::MsgSetOutputEnabled output;
    fp::MsgTorqueTest torque;
    fp::MsgSetCooperativeWindow window;
    fp::MsgSetForceCount count;

    const std::pair<RuntimeCommand, CmdKind> cases[] = {
        {RuntimeCommand(message), CmdKind::SetParams},
        {RuntimeCommand(stage), CmdKind::SetStageBits},
        {RuntimeCommand(policy), CmdKind::SetStaleDataPolicy},
        {RuntimeCommand(settings), CmdKind::DeviceSettings},
        {RuntimeCommand(output), CmdKind::SetOutputEnabled},
        {RuntimeCommand(torque), CmdKind::TorqueTest},
        {RuntimeCommand(window), CmdKind::SetCooperativeWindow},
        {RuntimeCommand(count), CmdKind::SetForceCount},
    };
    for (const auto& [command, kind] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(command.kind(), kind);
        EXPECT_EQ(command.type(), static_cast<uint16_t>(kind));
        // The table is const, so the stamp is changed on a copy. Restamping must leave the kind as
        // it was.
        RuntimeCommand stamped = command;
        stamped.setStamp(1234);
        EXPECT_EQ(stamped.stamp(), 1234u);
        EXPECT_EQ(stamped.kind(), kind);
    }
    EXPECT_EQ(cases[0].first.stamp(), 4u);
    EXPECT_EQ(cases[0].first.asSetParams()->count, 1);
    // 511 is 2^9 - 1: kAll sets the nine lowest bits.
    EXPECT_EQ(cases[1].first.asStageBits()->bits.bits, 511u);
}

TEST(RuntimeCommand, DeviceSettingsStringSurvivesCopiesAndMoves)
{
    fp::MsgDeviceSettings payload;
    payload.stamp = 12;
    // At 54 characters the text exceeds the inline buffer of the common standard libraries, so
    // copies and moves have to handle a heap block.
    payload.settings.wantedDevice = "{6F1D2B61-D5A0-11CF-BFC7-444553540000}-and-a-long-tail";
    payload.settings.invert = 1;
    payload.settings.lutSubmissionId = 7;
    payload.settings.lutOn = 1;

    RuntimeCommand original(payload);
    RuntimeCommand copy = original;
    // From here on the original is moved from and is not read again.
    RuntimeCommand moved = std::move(original);
    ASSERT_NE(copy.asDeviceSettings(), nullptr);
    EXPECT_EQ(copy.asDeviceSettings()->settings, payload.settings);
    EXPECT_EQ(moved.asDeviceSettings()->settings, payload.settings);
    EXPECT_EQ(moved.stamp(), 12u);

    // Assigning across kinds releases the string and takes the new payload.
    copy = RuntimeCommand(CmdKind::CheckDevice, 13);
    EXPECT_EQ(copy.kind(), CmdKind::CheckDevice);
    EXPECT_EQ(copy.asDeviceSettings(), nullptr);
    copy = moved;
    EXPECT_EQ(copy.asDeviceSettings()->settings.wantedDevice, payload.settings.wantedDevice);
    // Self-assignment: an operator that destroyed its own payload before copying the source would
    // lose the string here.
    copy = copy;
    EXPECT_EQ(copy.asDeviceSettings()->settings.wantedDevice, payload.settings.wantedDevice);
}

} // namespace
