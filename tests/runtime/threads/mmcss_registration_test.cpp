/*
 * Checks how registering and reverting a thread report errors and clean up after themselves.
 * Scripted ops count the calls and return chosen errors, while the last test uses the default ops
 * and watches the platform layer's count of active registrations. The registration object carries
 * the state from one call to the next, so each test registers before it expects a revert to do
 * anything.
 */
#include "runtime/threads/mmcss_registration.h"

#include <gtest/gtest.h>

namespace {

platform::MmcssHandle fakeHandle()
{
    // The address of a static serves as a handle that is non-null and the same on each call; the
    // scripted ops never look behind it.
    static int token;
    return reinterpret_cast<platform::MmcssHandle>(&token);
}

// Ops that count their calls and fail with the configured errors.
struct ScriptedOps
{
    uint32_t registerError = 0;
    uint32_t priorityError = 0;
    uint32_t revertError = 0;
    int registers = 0;
    int priorities = 0;
    int reverts = 0;

    fp::MmcssOps ops()
    {
        fp::MmcssOps ops;
        // The callables capture this and read the error fields when they are called, so the script
        // must outlive the ops made from it.
        ops.registerThread = [this](uint32_t& taskIndex, uint32_t& error) -> platform::MmcssHandle {
            ++registers;
            error = registerError;
            taskIndex = 7;
            // A refusal shows both as a null handle and as a non-zero error, and the two must
            // agree.
            return registerError == 0 ? fakeHandle() : nullptr;
        };
        ops.setPriority = [this](platform::MmcssHandle, uint32_t& error) {
            ++priorities;
            error = priorityError;
            return priorityError == 0;
        };
        ops.revert = [this](platform::MmcssHandle, uint32_t& error) {
            ++reverts;
            error = revertError;
            return revertError == 0;
        };
        ops.available = true;
        return ops;
    }
};

TEST(MmcssRegistration, RegistersOnceAndRevertsOnce)
{
    ScriptedOps script;
    const fp::MmcssOps ops = script.ops();
    fp::MmcssRegistration registration;
    EXPECT_EQ(registration.taskIndex(), std::nullopt);

    EXPECT_EQ(fp::registerMmcss(registration, ops), std::nullopt);
    EXPECT_EQ(registration.taskIndex(), 7u);
    EXPECT_EQ(fp::registerMmcss(registration, ops), std::nullopt); // already registered: no system call
    EXPECT_EQ(script.registers, 1);
    EXPECT_EQ(script.priorities, 1);

    EXPECT_EQ(fp::revertMmcss(registration, ops), std::nullopt);
    EXPECT_FALSE(registration.registered());
    EXPECT_EQ(fp::revertMmcss(registration, ops), std::nullopt); // nothing left to revert
    EXPECT_EQ(script.reverts, 1);
}

struct FailureCase
{
    const char* name;
    uint32_t registerError, priorityError, revertError;
    uint32_t stage, error;
    // Holds a value only when the clean-up revert itself failed; with a working revert or none at
    // all it stays empty.
    std::optional<uint32_t> revertErrorSeen;
    int reverts;
};

TEST(MmcssRegistration, FailuresNameTheStageAndUndoTheRegistration)
{
    // A refused registration leaves nothing to undo, hence 0 reverts. A refused priority comes
    // after a successful registration, so exactly one revert must follow, and its own error 33 is
    // reported beside the original 32 instead of replacing it.
    const std::vector<FailureCase> cases = {
        {"registration refused", 31, 0, 0, fp::kMmcssStageRegistration, 31, std::nullopt, 0},
        {"priority refused, revert works", 0, 32, 0, fp::kMmcssStagePriority, 32, std::nullopt, 1},
        {"priority refused, revert fails too", 0, 32, 33, fp::kMmcssStagePriority, 32, 33u, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The three values fill the error fields in declaration order and the counters keep their
        // zeros, so reordering the members would break this.
        ScriptedOps script{c.registerError, c.priorityError, c.revertError};
        fp::MmcssRegistration registration;
        const std::optional<fp::MmcssFailure> failure = fp::registerMmcss(registration, script.ops());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->stage, c.stage);
        EXPECT_EQ(failure->error, c.error);
        EXPECT_EQ(failure->revertError, c.revertErrorSeen);
        EXPECT_FALSE(registration.registered());
        EXPECT_EQ(script.reverts, c.reverts);
    }
}

TEST(MmcssRegistration, FailedRevertReportsItsError)
{
    ScriptedOps script;
    fp::MmcssRegistration registration;
    ASSERT_EQ(fp::registerMmcss(registration, script.ops()), std::nullopt);
    script.revertError = 34;
    EXPECT_EQ(fp::revertMmcss(registration, script.ops()), 34u);
    // The registration is forgotten even though the revert failed, so a further revert would have
    // nothing to work on.
    EXPECT_FALSE(registration.registered());
}

TEST(MmcssRegistration, IncompleteOpsFailInsteadOfCrashing)
{
    fp::MmcssRegistration registration;
    const std::optional<fp::MmcssFailure> failure = fp::registerMmcss(registration, fp::MmcssOps{});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, fp::kMmcssStageRegistration);
}

TEST(MmcssRegistration, DefaultOpsGoThroughThePlatformLayer)
{
    const fp::MmcssOps ops = fp::defaultMmcssOps();
    EXPECT_TRUE(ops.available);
    // Counts are compared with this starting value, not with zero.
    const int active = platform::mmcssActiveRegistrations();
    fp::MmcssRegistration registration;
    ASSERT_EQ(fp::registerMmcss(registration, ops), std::nullopt);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), active + 1);
    EXPECT_EQ(fp::revertMmcss(registration, ops), std::nullopt);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), active);

    platform::setMmcssFaultsForTesting({0, 35, 0});
    const std::optional<fp::MmcssFailure> failure = fp::registerMmcss(registration, ops);
    // The faults are cleared before the assertions, because a failing ASSERT_TRUE leaves the test
    // at once and would carry the fault into later tests.
    platform::setMmcssFaultsForTesting({});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->stage, fp::kMmcssStagePriority);
    EXPECT_EQ(failure->error, 35u);
    EXPECT_EQ(platform::mmcssActiveRegistrations(), active);
}

} // namespace
