/*
 * Checks how events are set, consumed, shared by name and waited for, from one thread, from
 * several and from a signal handler. All tests but the one for a failed opening wait through
 * waitOne(), which hands a single event to waitForAny(). Creating and opening answer 0 or an errno
 * value. Named events get a unique name and are unlinked at the end, so that tests do not meet in
 * the same object.
 */
#include "platform/event.h"
#include "platform/multi_wait.h"

#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using platform::MultiWaitResult;
using platform::WaitObject;

// With a single object, index 0 means the event was set, and kTimedOut that it was not. A timeout
// of 0 looks without sleeping, though a successful look still consumes an auto-reset event.
int32_t waitOne(const platform::Event& event, uint32_t timeoutMs)
{
    const WaitObject object = WaitObject::event(event.handle());
    return platform::waitForAny({&object, 1}, timeoutMs).index;
}

TEST(Event, AutoResetReleasesOneWaitPerSet)
{
    platform::Event event;
    ASSERT_EQ(event.createUnnamed(false, false), 0);
    EXPECT_EQ(waitOne(event, 0), MultiWaitResult::kTimedOut);
    event.set();
    event.set(); // sets do not add up
    EXPECT_EQ(waitOne(event, 0), 0);
    EXPECT_EQ(waitOne(event, 0), MultiWaitResult::kTimedOut);
    EXPECT_FALSE(event.isSet());
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    platform::Event event;
    // Both flags are true: the event needs a manual reset and starts out set, so the first wait
    // succeeds without a set().
    ASSERT_EQ(event.createUnnamed(true, true), 0);
    EXPECT_EQ(waitOne(event, 0), 0);
    EXPECT_EQ(waitOne(event, 0), 0);
    event.reset();
    EXPECT_EQ(waitOne(event, 0), MultiWaitResult::kTimedOut);
    event.set();
    EXPECT_EQ(waitOne(event, 0), 0);
}

TEST(Event, NamedEventIsSharedByName)
{
    const std::string name = uniqueObjectName("event");
    platform::Event publisher;
    ASSERT_EQ(publisher.createNamed(name, false, false), 0);
    platform::Event waiter;
    ASSERT_EQ(waiter.openNamed(name), 0);

    publisher.set();
    EXPECT_EQ(waitOne(waiter, 0), 0);
    EXPECT_FALSE(publisher.isSet()); // consumed through the other handle
    platform::Event::unlinkNamed(name);
}

TEST(Event, OpeningWhatIsNoEventFails)
{
    const std::string name = uniqueObjectName("event");
    platform::Event event;
    // Nobody created this name, so opening reports ENOENT, and the event stays invalid and refuses
    // to be set.
    EXPECT_EQ(event.openNamed(name), ENOENT);
    EXPECT_FALSE(event.isValid());
    EXPECT_FALSE(event.set());
}

TEST(Event, SetFromAnotherThreadWakesASleepingWaiter)
{
    const std::string name = uniqueObjectName("event");
    platform::Event publisher;
    ASSERT_EQ(publisher.createNamed(name, false, false), 0);
    platform::Event waiter;
    ASSERT_EQ(waiter.openNamed(name), 0);
    // The delay gives the waiter time to fall asleep. Should the set come first after all, the
    // event stays set and the wait still succeeds.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        publisher.set();
    });
    // The long limit only bounds a failure: a lost wake-up ends in a failed test instead of a
    // hang.
    EXPECT_EQ(waitOne(waiter, 60'000), 0);
    setter.join();
    platform::Event::unlinkNamed(name);
}

// Two threads asleep on one auto-reset event: each set releases exactly one of them, and once
// both are gone nobody counts as a sleeper any more, so a later set wakes nobody in vain.
TEST(Event, EachSetReleasesOneOfSeveralWaiters)
{
    const std::string name = uniqueObjectName("event");
    platform::Event publisher;
    ASSERT_EQ(publisher.createNamed(name, false, false), 0);
    platform::Event waiter;
    ASSERT_EQ(waiter.openNamed(name), 0);
    std::atomic<int> released{0};
    auto wait = [&] {
        if (waitOne(waiter, 60'000) == 0)
            released.fetch_add(1);
    };
    std::thread first(wait);
    std::thread second(wait);
    // Setting before both threads are counted as waiters would not test the release of one out of
    // two sleepers.
    while (publisher.handle().state->waiters.load() < 2)
        std::this_thread::yield();
    publisher.set();
    while (released.load() < 1)
        std::this_thread::yield();
    // Gives a second thread that was woken by mistake time to count itself before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), 1);
    publisher.set();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(publisher.isSet());
    EXPECT_EQ(publisher.handle().state->waiters.load(), 0u);
    // A wait that times out must also take itself off the count of waiters, as the next line
    // checks.
    EXPECT_EQ(waitOne(waiter, 20), MultiWaitResult::kTimedOut);
    EXPECT_EQ(publisher.handle().state->waiters.load(), 0u);
    platform::Event::unlinkNamed(name);
}

TEST(Event, AWaitThatTimesOutWaitsItsWholeTime)
{
    platform::Event event;
    ASSERT_EQ(event.createUnnamed(false, false), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitOne(event, 30), MultiWaitResult::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// A signal handler receives only the signal's number, so the handle reaches it through this
// global, which has to be filled before the signal is raised.
platform::EventHandle gSignalledEvent;

void setFromSignal(int)
{
    platform::setEvent(gSignalledEvent);
}

TEST(Event, CanBeSetFromASignalHandler)
{
    platform::Event event;
    ASSERT_EQ(event.createUnnamed(false, false), 0);
    gSignalledEvent = event.handle();
    const auto previous = std::signal(SIGUSR1, setFromSignal);
    // raise() returns only after the handler has run in this thread, so the wait below needs no
    // time.
    std::raise(SIGUSR1);
    std::signal(SIGUSR1, previous);
    EXPECT_EQ(waitOne(event, 0), 0);
}

} // namespace
