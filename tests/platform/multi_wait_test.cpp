/*
 * Checks waiting on several objects at once, with events and processes mixed in one array. A wait
 * reports the position of the signalled object, or a special index for a timeout or a failure. The
 * event tests share a fixed set of three events, while the process tests start real children and
 * open them by process id.
 */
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
        // The array order sets both the reported index and the priority: stop is 0, wake is 1 and
        // data is 2.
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
    // Both events are set before the first wait. That wait returns 1 and takes only wake's signal,
    // the second returns 2 for data, and the third finds nothing left and times out.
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
    // A timeout of 0 only polls, while 5 takes the path that really waits; both must end with the
    // same index.
    EXPECT_EQ(events.wait(0).index, MultiWaitResult::kTimedOut);
    EXPECT_EQ(events.wait(5).index, MultiWaitResult::kTimedOut);
}

TEST(MultiWait, InvalidObjectFailsTheWait)
{
    const platform::EventHandle none;
    const WaitObject object = WaitObject::event(none);
    // The braces pass a single object as pointer and count. An invalid handle must be reported as
    // a failure with its error, not as a timeout.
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
    // Starting from true shows that hasExited really writes its result while the child is still
    // sleeping.
    bool exited = true;
    ASSERT_EQ(process.hasExited(exited), 0);
    EXPECT_FALSE(exited);

    platform::Event stop;
    ASSERT_EQ(stop.createUnnamed(true, false), 0);
    const WaitObject objects[] = {WaitObject::event(stop.handle()), WaitObject::process(process)};
    // The stop event is never set, so index 1 can only mean the child's exit. The 60 seconds are
    // an upper limit; the wait should end after about 0.2.
    EXPECT_EQ(platform::waitForAny(objects, 60'000).index, 1);
    ASSERT_EQ(process.hasExited(exited), 0);
    EXPECT_TRUE(exited);
    child.waitForFinished();
}

// The watcher follows several processes at once; one whose handle closes is no longer watched,
// and the others' exits are still seen.
TEST(MultiWait, EachWatchedProcessIsSeenToExit)
{
    QProcess first;
    QProcess second;
    QProcess third;
    first.start("sleep", {"0.1"});
    second.start("sleep", {"60"});
    third.start("sleep", {"0.3"});
    ASSERT_TRUE(first.waitForStarted() && second.waitForStarted() && third.waitForStarted());
    platform::ProcessHandle handles[3];
    ASSERT_EQ(handles[0].open(static_cast<uint32_t>(first.processId())), 0);
    ASSERT_EQ(handles[1].open(static_cast<uint32_t>(second.processId())), 0);
    ASSERT_EQ(handles[2].open(static_cast<uint32_t>(third.processId())), 0);
    // The handle is closed before the child is killed, so this exit happens when the handle no
    // longer refers to the process. The kill also spares the test the 60-second sleep.
    handles[1].close();
    second.kill();
    // Each wait has a single object, so the index is 0 for both handles; the streamed number tells
    // which one failed.
    for (int i : {0, 2}) {
        const WaitObject object = WaitObject::process(handles[i]);
        EXPECT_EQ(platform::waitForAny({&object, 1}, 60'000).index, 0) << i;
        EXPECT_TRUE(handles[i].exitSeen());
    }
    first.waitForFinished();
    second.waitForFinished();
    third.waitForFinished();
    // A closed process handle fails the wait at once, as an empty event handle does.
    const WaitObject closed = WaitObject::process(handles[1]);
    EXPECT_EQ(platform::waitForAny({&closed, 1}, 0).index, MultiWaitResult::kFailed);
}

TEST(MultiWait, NoProcessWithThatIdCannotBeOpened)
{
    platform::ProcessHandle process;
    EXPECT_EQ(process.open(0), EINVAL);
    // This id is far above the largest process id Linux gives out, yet still positive as a signed
    // 32-bit number, so the lookup itself must fail with ESRCH.
    EXPECT_EQ(process.open(0x7ffffff0u), ESRCH);
}

} // namespace
