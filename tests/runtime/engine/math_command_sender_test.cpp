// The shared entry into the math command ring: pushes from the thread that built the sender ring
// the math processor's doorbell; pushes from any other thread are refused and logged.

#include "runtime/engine/math_command_sender.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "runtime/engine/runtime_controller.h"
#include "support/log_lines.h"

namespace {

using namespace testsupport;

// The command these tests push. No processor runs here, so it is never carried out and stays in
// the ring.
fp::RuntimeCommand lutSwitch()
{
    fp::MsgSetStageBits command;
    command.lutSlot = 1;
    command.switchLutSlot = 1;
    return fp::RuntimeCommand(command);
}

} // namespace

TEST(MathCommandSender, OwnerThreadPushesAndRingsOnlyWhenQueued)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    const uint64_t before = buffers.mathDoorbell.load();

    EXPECT_TRUE(sender.trySend(lutSwitch()));
    EXPECT_EQ(buffers.mathDoorbell.load() - before, fp::kDoorbellRingStep);
    // Fills the ring. The loop ends because nothing consumes the commands, so trySend() must fail
    // once capacity is reached.
    while (sender.trySend(lutSwitch())) {
    }
    // Read after the filling, so the next check isolates the one refused push: a full ring must
    // not wake the processor for nothing.
    const uint64_t full = buffers.mathDoorbell.load();
    EXPECT_FALSE(sender.trySend(lutSwitch()));
    EXPECT_EQ(buffers.mathDoorbell.load(), full);
    EXPECT_EQ(buffers.mathCommands.sizeApprox(), buffers.mathCommands.capacity());
}

TEST(MathCommandSender, PushFromAnotherThreadIsRefusedWithoutTouchingTheRing)
{
    fp::RunTimeBuffers buffers;
    fp::MathCommandSender sender(buffers);
    takeLogLines();
    const uint64_t before = buffers.mathDoorbell.load();

    // Both start as true, the opposite of what is expected, so the checks fail if the thread never
    // stored its results.
    bool queued = true;
    bool onOwner = true;
    // Joining before the checks orders the thread's writes ahead of the reads, so plain bools are
    // enough.
    std::thread([&] {
        onOwner = sender.onOwnerThread();
        queued = sender.trySend(lutSwitch());
    }).join();

    EXPECT_FALSE(onOwner);
    EXPECT_FALSE(queued);
    EXPECT_TRUE(buffers.mathCommands.empty());
    EXPECT_EQ(buffers.mathDoorbell.load(), before);
    EXPECT_EQ(countLines(takeLogLines(), kLogCritical,
                         "Refused a math command of kind 2 from a thread other than the UI thread (1 so far): the "
                         "math command ring takes commands from the UI thread only"),
              1);
    EXPECT_TRUE(sender.trySend(lutSwitch())); // the owner thread is unaffected
}

TEST(MathCommandSender, ControllerBuiltOffTheSendersThreadIsReportedAndRetriesDoNotFloodTheLog)
{
    fp::RunTimeBuffers buffers;
    std::optional<fp::MathCommandSender> sender;
    // Building the sender on a short-lived thread makes that thread its owner, so the test thread
    // counts as a foreign one from here on. The optional allows construction there while the
    // object lives here.
    std::thread([&] { sender.emplace(buffers); }).join();
    takeLogLines();

    RuntimeController controller(buffers, *sender, nullptr, nullptr);
    EXPECT_EQ(countLines(takeLogLines(), kLogCritical,
                         "RuntimeController built on a thread other than the UI thread: its math commands will "
                         "be refused"),
              1);
    // The first refusal; the stage command stays pending, and each drain() below tries it again.
    controller.applyStageBits(fp::StageBits{fp::StageBits::kAll});
    for (int tick = 0; tick < 99; ++tick)
        controller.drain(); // retries the pending stage command: 100 refusals in all
    EXPECT_TRUE(buffers.mathCommands.empty());
    // Only refusals whose number is a power of two are logged: 1, 2, 4, 8, 16, 32 and 64 make 7
    // lines, and 128 lies beyond the 100 attempts.
    EXPECT_EQ(countLevel(takeLogLines(), kLogCritical), 7); // the 1st, 2nd, 4th ... 64th
}
