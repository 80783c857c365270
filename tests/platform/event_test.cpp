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
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        publisher.set();
    });
    EXPECT_EQ(waitOne(waiter, 60'000), 0);
    setter.join();
    platform::Event::unlinkNamed(name);
}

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
    std::raise(SIGUSR1);
    std::signal(SIGUSR1, previous);
    EXPECT_EQ(waitOne(event, 0), 0);
}

} // namespace
