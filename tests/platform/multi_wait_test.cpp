#include "platform/multi_wait.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <cerrno>

namespace {

using platform::MultiWaitResult;
using platform::WaitObject;

struct ThreeEvents
{
    ThreeEvents()
    {
        EXPECT_EQ(stop.createUnnamed(true, false), 0);
        EXPECT_EQ(wake.createUnnamed(false, false), 0);
        EXPECT_EQ(data.createUnnamed(false, false), 0);
    }

    MultiWaitResult wait(uint32_t timeoutMs) const
    {
        const WaitObject objects[] = {WaitObject::event(stop.handle()), WaitObject::event(wake.handle()),
                                      WaitObject::event(data.handle())};
        return platform::waitForAny(objects, timeoutMs);
    }

    platform::Event stop;
    platform::Event wake;
    platform::Event data;
};

TEST(MultiWait, LowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    ThreeEvents events;
    events.wake.set();
    events.data.set();
    EXPECT_EQ(events.wait(0).index, 1);
    EXPECT_TRUE(events.data.isSet());
    EXPECT_EQ(events.wait(0).index, 2);
    EXPECT_EQ(events.wait(0).index, MultiWaitResult::kTimedOut);
}

TEST(MultiWait, TimesOutWhenNothingIsSignalled)
{
    ThreeEvents events;
    EXPECT_EQ(events.wait(0).index, MultiWaitResult::kTimedOut);
    EXPECT_EQ(events.wait(5).index, MultiWaitResult::kTimedOut);
}

TEST(MultiWait, InvalidObjectFailsTheWait)
{
    const platform::EventHandle none;
    const WaitObject object = WaitObject::event(none);
    const MultiWaitResult result = platform::waitForAny({&object, 1}, 0);
    EXPECT_EQ(result.index, MultiWaitResult::kFailed);
    EXPECT_EQ(result.error, EBADF);
}

TEST(MultiWait, ProcessIsSignalledWhenItExits)
{
    QProcess child;
    child.start("sleep", {"0.2"});
    ASSERT_TRUE(child.waitForStarted());
    platform::ProcessHandle process;
    ASSERT_EQ(process.open(static_cast<uint32_t>(child.processId())), 0);
    bool exited = true;
    ASSERT_EQ(process.hasExited(exited), 0);
    EXPECT_FALSE(exited);

    platform::Event stop;
    ASSERT_EQ(stop.createUnnamed(true, false), 0);
    const WaitObject objects[] = {WaitObject::event(stop.handle()), WaitObject::process(process)};
    EXPECT_EQ(platform::waitForAny(objects, 60'000).index, 1);
    ASSERT_EQ(process.hasExited(exited), 0);
    EXPECT_TRUE(exited);
    child.waitForFinished();
}

TEST(MultiWait, NoProcessWithThatIdCannotBeOpened)
{
    platform::ProcessHandle process;
    EXPECT_EQ(process.open(0), EINVAL);
    EXPECT_EQ(process.open(0x7ffffff0u), ESRCH);
}

} // namespace
