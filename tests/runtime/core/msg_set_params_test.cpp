/*
 * Exercises the message that carries a batch of keyed parameter values: entries are appended
 * through chained setters or add, read back by index, and dropped once the fixed array is full.
 * Tests that check the log drain it first, so that only lines caused by their own calls are
 * compared.
 */
#include "runtime/core/msg_set_params.h"

#include "runtime/core/gen_param_types.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

namespace {

using testsupport::takeLogMessages;

TEST(MsgSetParams, EntriesKeepTheirOrderTypeAndValue)
{
    takeLogMessages();
    fp::MsgSetParams message;
    EXPECT_EQ(message.type, 0);
    message.setBool(fp::GEN_EQ_CUT_MAX_FREQ, true).setInt(fp::GEN_CRASH_DURATION_MS, 500).setFloat(fp::GEN_OVERALL_GAIN,
                                                                                                    0.8f);
    message.add(fp::GEN_WHEEL_POSITION, fp::ParamValue(uint64_t{99}));
    // The type is 0 while the message is empty and 1 once it holds entries.
    EXPECT_EQ(message.type, 1);
    ASSERT_EQ(message.count, 4);
    EXPECT_EQ(message.entries[0].key, fp::GEN_EQ_CUT_MAX_FREQ);
    EXPECT_EQ(fp::paramType(message.entries[0].value), fp::ParamType::Bool);
    EXPECT_EQ(fp::paramType(message.entries[1].value), fp::ParamType::Int32);
    EXPECT_EQ(std::get<int32_t>(message.entries[1].value), 500);
    EXPECT_EQ(fp::paramType(message.entries[2].value), fp::ParamType::Float);
    EXPECT_EQ(fp::paramType(message.entries[3].value), fp::ParamType::UInt64);
    EXPECT_TRUE(takeLogMessages().empty());
}

TEST(MsgSetParams, ThirtyEighthEntryIsDroppedWithAWarning)
{
    takeLogMessages();
    fp::MsgSetParams message;
    for (int i = 0; i < fp::kMsgSetParamsCapacity; ++i)
        message.setInt(static_cast<uint16_t>(i), i);
    // Copy of the full message, to show that the rejected 38th entry overwrites none of the 37
    // stored ones.
    const fp::MsgSetParams before = message;

    message.setFloat(fp::GEN_SMOOTH_ANTICIPATION, 0.5f);

    EXPECT_EQ(message.count, 37);
    for (int i = 0; i < fp::kMsgSetParamsCapacity; ++i) {
        EXPECT_EQ(message.entries[i].key, before.entries[i].key);
        EXPECT_EQ(message.entries[i].value, before.entries[i].value);
    }
    const auto lines = testsupport::takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogWarning);
    // The logged key is that of the dropped entry, not the index it would have had.
    EXPECT_EQ(lines[0].message, "MsgSetParams overflow (key 5): dropping update");
}

TEST(MsgSetParams, LayoutFitsTheCommandEnvelope)
{
    EXPECT_EQ(sizeof(fp::MsgSetParams::Entry), 24u);
    // 37 entries of 24 bytes take 888 bytes, which leaves 24 for everything else in the message.
    EXPECT_EQ(sizeof(fp::MsgSetParams), 912u);
}

} // namespace
