/*
 * Checks how a capture reader shares a game's lock: one reader registers, takes and gives back the
 * busy word, and loses access once a crash release or a fault stops capture. A ticket from
 * registerReader goes into each acquire, and the lease that comes back goes into releaseGameLock.
 * The tests play the game's side by writing the waiter count and the busy word directly, then
 * compare those words, the release event and the registry state. Stopping is final for a registry,
 * so the fixture gives each test a new one.
 */
#include "lmu/native_capture_registry.h"

#include "platform/steady_time.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <pthread.h>

namespace {

using lmu::NativeCaptureRegistry;

// Sixty seconds, far enough off that a deadline does not decide a test unless the test passes its
// own.
constexpr int64_t kFarNs = 60'000'000'000;

// A registry of the test's own over lock words in ordinary memory, laid out as the game's.
class RegistryTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without its event.
    void SetUp() override { ASSERT_EQ(releaseEvent.createUnnamed(false, false), 0); }

    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void and this one
    // hands back the ticket.
    uint64_t registerReader()
    {
        const auto registration = registry.registerReader(words, releaseEvent.handle());
        EXPECT_EQ(registration.status, lmu::kReaderReady);
        return registration.ticket;
    }

    // Both deadlines are absolute and come from one clock reading, so their order is exactly that
    // of the two offsets. A negative offset gives a deadline that has already passed.
    lmu::GameLockAcquisition acquire(uint64_t ticket, int64_t lockInNs = kFarNs, int64_t budgetInNs = kFarNs)
    {
        const int64_t now = platform::steadyNowNs();
        return registry.acquireGameLock(ticket, now + lockInNs, now + budgetInNs, stop);
    }

    // The word is a plain int32_t, yet some tests read it while another thread spins on it, so
    // access goes through atomic_ref.
    std::atomic_ref<int32_t> busy() { return std::atomic_ref<int32_t>(words[1]); }

    NativeCaptureRegistry registry;
    alignas(8) int32_t words[2] = {0, 0}; // waiter count, busy flag
    platform::Event releaseEvent;
    std::atomic<bool> stop{false};
};

TEST_F(RegistryTest, LeaseTakesAndGivesBackTheBusyWord)
{
    const uint64_t ticket = registerReader();
    const lmu::GameLockAcquisition first = acquire(ticket);
    ASSERT_TRUE(first.status.ok());
    EXPECT_EQ(busy().load(), 1);
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kLockHeld);
    EXPECT_TRUE(registry.releaseGameLock(first.lease));
    EXPECT_EQ(busy().load(), 0);
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kRegistered);
    EXPECT_FALSE(releaseEvent.isSet()); // no game thread was waiting

    const lmu::GameLockAcquisition second = acquire(ticket);
    ASSERT_TRUE(second.status.ok());
    // Serials go up by one with each acquire, which is what tells two leases of the same ticket
    // apart.
    EXPECT_EQ(second.lease.serial, first.lease.serial + 1);
    // Set after the acquire and before the release: the event must follow the count as it stands
    // when the lock is given back, not as it was when the lock was taken.
    words[0] = 2; // two game threads wait meanwhile
    EXPECT_TRUE(registry.releaseGameLock(second.lease));
    EXPECT_TRUE(releaseEvent.isSet());
}

TEST_F(RegistryTest, SecondReaderIsRefusedAndTheFirstKeepsWorking)
{
    const uint64_t ticket = registerReader();
    alignas(8) int32_t otherWords[2] = {0, 0};
    // Different words make no difference: a registry has room for one reader, whichever lock the
    // second one brings.
    EXPECT_EQ(registry.registerReader(otherWords, releaseEvent.handle()).status, lmu::kReaderAnotherReaderAttached);
    const lmu::GameLockAcquisition lease = acquire(ticket);
    EXPECT_TRUE(lease.status.ok());
    EXPECT_TRUE(registry.releaseGameLock(lease.lease));
}

TEST_F(RegistryTest, GameHoldingTheLockPastTheDeadlineIsContention)
{
    const uint64_t ticket = registerReader();
    busy().store(1);
    // The lock deadline is 2 ms away and the budget 60 s, so it is the lock deadline that ends the
    // wait. Giving up must leave the game's 1 in place and the reader registered for another try.
    EXPECT_EQ(acquire(ticket, 2'000'000).status.code, lmu::kReaderLockContention);
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kRegistered);
    EXPECT_EQ(busy().load(), 1);
    busy().store(0);
    // A free lock is not taken once the read budget is spent.
    EXPECT_EQ(acquire(ticket, kFarNs, -1).status.code, lmu::kReaderLockContention);
    EXPECT_EQ(busy().load(), 0);
}

TEST_F(RegistryTest, RefusalsLeaveTheLockAlone)
{
    const uint64_t ticket = registerReader();
    // Checked before stop is set, so that only the unknown ticket can cause this refusal.
    EXPECT_EQ(acquire(ticket + 1).status.code, lmu::kReaderDetached);
    stop = true;
    EXPECT_EQ(acquire(ticket).status.code, lmu::kReaderCaptureStopped);
    EXPECT_EQ(busy().load(), 0);
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kRegistered);
}

TEST_F(RegistryTest, StaleLeaseLeavesTheLockHeld)
{
    const uint64_t ticket = registerReader();
    const lmu::GameLockAcquisition held = acquire(ticket);
    ASSERT_TRUE(held.status.ok());
    // The ticket is right and only the serial is one too low, so a late release from an earlier
    // hold cannot free the current one.
    EXPECT_FALSE(registry.releaseGameLock({ticket, held.lease.serial - 1}));
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kLockHeld);
    EXPECT_EQ(busy().load(), 1);
    EXPECT_TRUE(registry.releaseGameLock(held.lease));
}

TEST_F(RegistryTest, UnregisteredReaderLetsAnotherRegister)
{
    const uint64_t ticket = registerReader();
    lmu::GameLockHandles handles;
    registry.unregisterReader(ticket, handles);
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kNoReader);
    const uint64_t next = registerReader();
    // Tickets grow and are not handed out again, so the old one stays detached even though a
    // reader is registered once more.
    EXPECT_GT(next, ticket);
    EXPECT_EQ(acquire(ticket).status.code, lmu::kReaderDetached);
}

TEST_F(RegistryTest, CrashReleaseWithoutReaderIsUnownedAndStopsCaptureForGood)
{
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseUnowned);
    EXPECT_STREQ(lmu::nativeLockReleaseName(lmu::kLockReleaseUnowned), "unowned");
    EXPECT_EQ(registry.registerReader(words, releaseEvent.handle()).status, lmu::kReaderCaptureStopped);
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseUnowned); // a second crash handler agrees
}

TEST_F(RegistryTest, CrashReleaseOfAnIdleReaderIsUnowned)
{
    const uint64_t ticket = registerReader();
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseUnowned);
    // The ticket itself is still the registered one; the answer is stopped rather than detached
    // because the crash release shut the registry.
    EXPECT_EQ(acquire(ticket).status.code, lmu::kReaderCaptureStopped);
    EXPECT_EQ(busy().load(), 0);
}

TEST_F(RegistryTest, CrashReleaseFreesAHeldLockAndWakesWaitingGameThreads)
{
    const uint64_t ticket = registerReader();
    const lmu::GameLockAcquisition held = acquire(ticket);
    ASSERT_TRUE(held.status.ok());
    words[0] = 1;
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseReleased);
    EXPECT_STREQ(lmu::nativeLockReleaseName(lmu::kLockReleaseReleased), "released");
    EXPECT_EQ(busy().load(), 0);
    EXPECT_TRUE(releaseEvent.isSet());
    // A shutdown after the crash release reports how that release ended, though by now there is no
    // lock left to free.
    EXPECT_EQ(registry.shutdown(), NativeCaptureRegistry::kStoppedReleased);
    // The interrupted reader's own release finds nothing to give back.
    EXPECT_FALSE(registry.releaseGameLock(held.lease));
    EXPECT_EQ(acquire(ticket).status.code, lmu::kReaderCaptureStopped);
}

TEST_F(RegistryTest, CrashReleaseLeavesTheEventAloneWithoutWaiters)
{
    const uint64_t ticket = registerReader();
    // The lease is dropped at once and the lock stays held, since a lease does not give the lock
    // back when it goes out of scope. The released result below depends on that.
    ASSERT_TRUE(acquire(ticket).status.ok());
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseReleased);
    EXPECT_FALSE(releaseEvent.isSet());
}

// Crash handlers run on whatever thread crashed, in signal context.
NativeCaptureRegistry* gCrashRegistry = nullptr;
std::atomic<int> gCrashResult{-1};
std::atomic<int64_t> gCrashElapsedNs{0};

// A signal handler gets nothing but the signal number, so the registry comes in and the results go
// out through globals. gCrashRegistry must be set before the signal is sent.
void crashHandler(int)
{
    const int64_t start = platform::steadyNowNs();
    gCrashResult = gCrashRegistry->releaseForCrash();
    gCrashElapsedNs = platform::steadyNowNs() - start;
}

TEST_F(RegistryTest, CrashReleaseFromASignalHandlerOnTheLockHoldingThread)
{
    const uint64_t ticket = registerReader();
    ASSERT_TRUE(acquire(ticket).status.ok());
    gCrashRegistry = &registry;
    // ThreadSanitizer blocks every signal while a handler runs; a fault that an earlier test
    // handled by jumping out of its handler left them blocked on this thread.
    sigset_t crash;
    sigemptyset(&crash);
    sigaddset(&crash, SIGUSR2);
    pthread_sigmask(SIG_UNBLOCK, &crash, nullptr);
    const auto previous = std::signal(SIGUSR2, crashHandler);
    // raise returns only after the handler has run on this thread, so the results can be read
    // straight away. The holder is interrupted and cannot release the lock itself; the handler has
    // to do it.
    std::raise(SIGUSR2);
    std::signal(SIGUSR2, previous);
    EXPECT_EQ(gCrashResult.load(), lmu::kLockReleaseReleased);
    EXPECT_EQ(busy().load(), 0);
}

TEST_F(RegistryTest, CrashDuringAnAcquireOnTheSameThreadIsUnconfirmedWithinOneMillisecond)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer holds signals back until the spin makes a system call";
#endif
    const uint64_t ticket = registerReader();
    busy().store(1); // the game holds its lock: the acquire spins
    gCrashRegistry = &registry;
    const auto previous = std::signal(SIGUSR2, crashHandler);
    std::atomic<int32_t> acquireResult{-1};
    std::thread spinner([&] { acquireResult = acquire(ticket).status.code; });
    // The signal must land while the acquire is spinning. Sent earlier, it would find an idle
    // reader and the result would be unowned.
    while (registry.state() != NativeCaptureRegistry::kAcquiring)
        std::this_thread::yield();
    // The crash interrupts the spin on its own thread: the spin cannot finish first.
    pthread_kill(spinner.native_handle(), SIGUSR2);
    spinner.join();
    std::signal(SIGUSR2, previous);

    EXPECT_EQ(gCrashResult.load(), lmu::kLockReleaseUnconfirmed);
    EXPECT_STREQ(lmu::nativeLockReleaseName(lmu::kLockReleaseUnconfirmed), "unconfirmed");
    // The crash release waits for the acquiring state to end, and gives up after at least
    // 1'000'000 ns. Here it waits in vain, because the thread that could end that state is the one
    // running the handler.
    EXPECT_GE(gCrashElapsedNs.load(), 1'000'000);
    EXPECT_LT(gCrashElapsedNs.load(), 1'000'000'000); // bounded, whatever the machine's load
    // Once the handler returns, the spin goes on, sees that capture has stopped and ends long
    // before its 60 s deadline.
    EXPECT_EQ(acquireResult.load(), lmu::kReaderCaptureStopped);
    EXPECT_EQ(busy().load(), 1); // the game's own hold is never touched
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kRegistered);
}

TEST_F(RegistryTest, CrashOnAnotherThreadEndsASpinningAcquire)
{
    const uint64_t ticket = registerReader();
    busy().store(1);
    std::atomic<int32_t> acquireResult{-1};
    std::thread spinner([&] { acquireResult = acquire(ticket).status.code; });
    while (registry.state() != NativeCaptureRegistry::kAcquiring)
        std::this_thread::yield();
    // Called from this thread, so unlike in the test above the spinner keeps running and can leave
    // the acquiring state during the wait.
    const int result = registry.releaseForCrash();
    spinner.join();
    // Usually the spin gives the lock state back in time (unowned); on a loaded machine it may not.
    EXPECT_TRUE(result == lmu::kLockReleaseUnowned || result == lmu::kLockReleaseUnconfirmed) << result;
    EXPECT_EQ(acquireResult.load(), lmu::kReaderCaptureStopped);
    EXPECT_EQ(busy().load(), 1);
}

// The copy and the lock words fault when their shared memory shrinks under them.
class RegistryFaultTest : public RegistryTest
{
protected:
    void TearDown() override { platform::SharedMemory::unlink(name); }

    // The order matters: mapping first and shrinking to 0 afterwards leaves valid addresses with
    // no memory behind them, so the first touch raises SIGBUS.
    platform::MappedView shrunkView(std::size_t bytes)
    {
        platform::SharedMemory memory;
        platform::MappedView view;
        EXPECT_EQ(memory.create(name, bytes), 0);
        EXPECT_EQ(memory.map(bytes, true, view), 0);
        EXPECT_EQ(memory.resize(0), 0);
        return view;
    }

    std::string name = uniqueObjectName("fault");
};

int32_t readFirstByte(void* source)
{
    // volatile keeps the compiler from dropping the read, which is there to fault. Neither return
    // value is expected to come out.
    return *static_cast<volatile const char*>(source) == 'x' ? lmu::kReaderIncompatibleLayout : lmu::kReaderReady;
}

TEST_F(RegistryFaultTest, FaultingCopyReleasesTheLockAndStopsCapture)
{
    const uint64_t ticket = registerReader();
    platform::MappedView data = shrunkView(4096);
    const lmu::LockedCopy copy{readFirstByte, data.data(), {data.data(), data.sizeBytes()}};
    const int64_t now = platform::steadyNowNs();
    const lmu::LockedCopyResult result = registry.copyUnderGameLock(ticket, copy, now + kFarNs, now + kFarNs, stop);
    EXPECT_EQ(result.status.code, lmu::kReaderCopyFault);
    // The fault comes back as a status, with the signal number as its system error, instead of
    // ending the process.
    EXPECT_EQ(result.status.systemError, static_cast<uint32_t>(SIGBUS));
    EXPECT_EQ(busy().load(), 0);
    // Unconfirmed even though the busy word is back to 0: a fault under the lock is not reported
    // as a plain release.
    EXPECT_EQ(registry.shutdown(), NativeCaptureRegistry::kStoppedUnconfirmed);
    EXPECT_EQ(acquire(ticket).status.code, lmu::kReaderCaptureStopped);
}

TEST_F(RegistryFaultTest, FaultingLockWordsStopCapture)
{
    // Eight bytes hold exactly the two 32-bit lock words.
    platform::MappedView lockView = shrunkView(8);
    const auto registration = registry.registerReader(lockView.data(), releaseEvent.handle());
    // Registering succeeds on the shrunken memory; the fault shows only when the acquire touches
    // the words.
    ASSERT_EQ(registration.status, lmu::kReaderReady);
    const lmu::GameLockAcquisition result = acquire(registration.ticket);
    EXPECT_EQ(result.status.code, lmu::kReaderCopyFault);
    EXPECT_TRUE(registry.isShutDown());
    EXPECT_EQ(registry.state(), NativeCaptureRegistry::kRegistered);
    // The state is registered, as for an idle reader, but the answer is unconfirmed rather than
    // unowned, since the faulting words leave the lock's state unknown.
    EXPECT_EQ(registry.releaseForCrash(), lmu::kLockReleaseUnconfirmed);
}

TEST(ProcessRegistry, CrashReleaseWithNoReaderInThisProcess)
{
    // This acts on the registry shared by the whole process and leaves it shut, so a test that
    // needs it open cannot run after this one in the same process.
    EXPECT_EQ(lmu::releaseCaptureLockForCrash(), lmu::kLockReleaseUnowned);
    EXPECT_TRUE(NativeCaptureRegistry::process().isShutDown());
}

} // namespace
