// The game's events as the reader waits on them, with the stand-in game as a process of its own
// (paused, so that it sets an event only when told): sets that do not add up and release one
// wait each, the order in which stop, wake, the game's exit and its event are checked when
// several are signalled, a wake from a signal handler, the game's exit seen while the reader
// sleeps, and time-outs.

#include "lmu/lmu_shared_memory_reader.h"

#include "platform/steady_time.h"
#include "support/standin_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>

namespace {

using lmu::ReaderStatus;

constexpr int64_t kPatienceMs = 30'000;

class GameEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game.start());
        ASSERT_EQ(reader->open(game.processId(), lmu::wideFromUtf8(game.imageName())), ReaderStatus{});
    }

    // Tells the paused game to set one event and waits until it has.
    void set(const char* event)
    {
        game.send(QByteArray("set ") + event);
        ASSERT_TRUE(game.waitForLine(QByteArray("ok set ") + event));
    }

    int32_t wait(int32_t kind, int64_t timeoutMs) { return reader->wait(kind, timeoutMs).outcome; }

    StandinProcess game{{"--paused"}};
    lmu::NativeCaptureRegistry registry;
    std::unique_ptr<lmu::LmuSharedMemoryReader> reader = readerFor(game.configuration(), registry);
};

TEST_F(GameEventsTest, EachSetReleasesOneWaitAndSetsDoNotAddUp)
{
    set("hold");
    set("hold");
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeHold);
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeTimedOut);

    // A set while the reader sleeps wakes it; a Data wait does not see Hold.
    int32_t outcome = -1;
    std::thread waiter([&] { outcome = wait(lmu::kWaitData, kPatienceMs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    set("data");
    waiter.join();
    EXPECT_EQ(outcome, lmu::kWaitOutcomeData);
    set("hold");
    EXPECT_EQ(wait(lmu::kWaitData, 0), lmu::kWaitOutcomeTimedOut);
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeHold);
}

TEST_F(GameEventsTest, StopThenWakeThenTheGameWhenSeveralAreSignalled)
{
    set("hold");
    reader->wake();
    reader->requestStop();
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeStop);
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeStop) << "a stop stays until it is cleared";
    reader->clearStop();
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeWoken);
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeHold) << "only the wake was taken by the wait before";
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeTimedOut);
}

TEST_F(GameEventsTest, TheGamesExitIsSeenWhileWaitingAndComesBeforeItsEvents)
{
    set("hold");
    game.send("exit");
    // Data was never set: the reader sleeps until the exit wakes it.
    EXPECT_EQ(wait(lmu::kWaitData, kPatienceMs), lmu::kWaitOutcomePublisherExited);
    // Hold is still set, but the exit is checked first.
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomePublisherExited);
    lmu::CaptureSnapshot snapshot;
    const int64_t now = platform::steadyNowNs();
    EXPECT_EQ(reader->readSnapshot(snapshot, now + 1'000'000'000, now + 1'000'000'000).code,
              lmu::kReaderPublisherExited);
    // Stop and wake still come before it.
    reader->wake();
    EXPECT_EQ(wait(lmu::kWaitHold, 0), lmu::kWaitOutcomeWoken);
}

lmu::LmuSharedMemoryReader* gSignalledReader = nullptr;

void wakeFromSignal(int)
{
    gSignalledReader->wake();
}

TEST_F(GameEventsTest, AWakeFromASignalHandlerEndsTheWait)
{
    gSignalledReader = reader.get();
    struct sigaction action {};
    action.sa_handler = wakeFromSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
    const pthread_t waiter = ::pthread_self();
    std::thread signaller([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(waiter, SIGUSR2);
    });
    EXPECT_EQ(wait(lmu::kWaitHold, kPatienceMs), lmu::kWaitOutcomeWoken);
    signaller.join();
    ::sigaction(SIGUSR2, &previous, nullptr);
}

TEST_F(GameEventsTest, TimeOuts)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait(lmu::kWaitHold, 30), lmu::kWaitOutcomeTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(wait(lmu::kWaitData, -5), lmu::kWaitOutcomeTimedOut);
    set("data");
    EXPECT_EQ(wait(lmu::kWaitData, -5), lmu::kWaitOutcomeData) << "a negative time-out still looks once";
}

} // namespace
