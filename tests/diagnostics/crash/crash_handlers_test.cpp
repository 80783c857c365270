/*
 * Drives the crash handlers through real signals, terminations and force-stop requests, and checks
 * the order of their steps and what they leave behind. A crash can be claimed only once per
 * process and mostly ends it, so those cases run in death-test children that answer by exit code,
 * fatal signal, stderr text or files in a crash folder. The fake device worker shares atomics with
 * the hook functions: the crashing thread asks, the worker answers, and the crashing thread sees
 * the answer by polling. Clock, hook and folder must be set before the crash or installation that
 * uses them.
 */
#include "diagnostics/crash/crash_handlers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/crash/module_registry.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "platform/alternate_signal_stack.h"
#include "platform/reserved_file.h"
#include "support/slow_clock.h"

namespace {

// Serves as an address that differs from crash::terminateHandler. It aborts because a terminate
// handler must not return.
void otherTerminateHandler()
{
    std::abort();
}

TEST(CrashThreadHandlers, OnlyTheFirstCallOnAThreadHasAnEffect)
{
    // The terminate handler belongs to the whole process and not to a thread, so it is saved here
    // and put back after the join for the other tests.
    const std::terminate_handler original = std::get_terminate();
    // A new thread has no registration yet, whatever earlier tests installed on the main thread.
    std::thread([] {
        const crash::ThreadCrashState before = crash::threadCrashState();
        EXPECT_FALSE(before.registered);

        crash::installThreadHandlers();
        const crash::ThreadCrashState first = crash::threadCrashState();
        const int local = 0;
        // A local variable lies on this thread's own stack, so its address must fall within the
        // recorded bounds: the low end belongs to the range, the high end does not.
        const auto address = reinterpret_cast<uint64_t>(&local);
        EXPECT_TRUE(first.registered);
        EXPECT_LE(first.stackLow, address);
        EXPECT_LT(address, first.stackHigh);
        EXPECT_EQ(std::get_terminate(), &crash::terminateHandler);
        // A signal handler needs a stack of its own to run after the normal one has overflowed; at
        // least 64 KiB must be in place.
        EXPECT_GE(platform::AlternateSignalStack::currentSize(), 64u * 1024u);

        // Swapping the handler makes a second installation visible: if it had any effect,
        // crash::terminateHandler would be back.
        std::set_terminate(&otherTerminateHandler);
        crash::installThreadHandlers();
        EXPECT_EQ(std::get_terminate(), &otherTerminateHandler);
        EXPECT_EQ(crash::threadCrashState().stackLow, first.stackLow);
        EXPECT_EQ(crash::threadCrashState().stackHigh, first.stackHigh);
    }).join();
    std::set_terminate(original);

    // Another thread starts unregistered.
    std::thread([] { EXPECT_FALSE(crash::threadCrashState().registered); }).join();
}

// The engine's side of the force stop as crash capture sees it: a registered hook whose worker,
// once asked, acknowledges (after saying so on stderr) or stays silent.
std::atomic<bool> gWorkerArmed{false};
std::atomic<bool> gWorkerAsked{false};
std::atomic<bool> gWorkerAcknowledged{false};

// Returns false while no worker is armed, which the caller must treat as if no hook were
// registered. The flag is stored before the notification, so a woken worker finds it set.
bool requestFakeWorker()
{
    if (!gWorkerArmed.load())
        return false;
    gWorkerAsked.store(true);
    gWorkerAsked.notify_all();
    return true;
}

bool fakeWorkerAcknowledged()
{
    return gWorkerAcknowledged.load();
}

// The hook is registered by address, so it needs static lifetime: the pointer stays valid however
// long capture holds it.
constexpr crash::ForceStopHook kFakeHook{&requestFakeWorker, &fakeWorkerAcknowledged};

// Plays the engine's thread for one crash. The hook and the armed flag are set before the thread
// starts, so a crash after construction finds a worker to ask.
class FakeDeviceWorker
{
public:
    explicit FakeDeviceWorker(bool acknowledges)
    {
        crash::setForceStopHook(&kFakeHook);
        gWorkerArmed.store(true);
        thread_ = std::thread([acknowledges] {
            // Returns at once if the request came before the thread got here, so no request is
            // lost.
            gWorkerAsked.wait(false);
            if (acknowledges) {
                // The text goes out before the acknowledgement, because the crashing thread may
                // end the process as soon as it sees the flag.
                std::fputs("force zeroed\n", stderr);
                gWorkerAcknowledged.store(true);
            }
        });
    }
    ~FakeDeviceWorker()
    {
        // Wakes a worker that no crash has asked; without this the join would wait forever. It
        // must come before disarming, since an unarmed request wakes nobody.
        requestFakeWorker();
        thread_.join();
        gWorkerArmed.store(false);
    }

private:
    std::thread thread_;
};

// Each force-stop case runs in a child process, where no crash has been claimed yet; the child
// reports the outcome through its exit code: 10 + forceStop, 50 + forceStop when nested.
[[noreturn]] void exitWithOutcome(bool nested, const crash::CrashRecord& record)
{
    // As the destructors are skipped by std::_Exit, the fake worker is neither joined nor disarmed
    // here, and stderr has to be flushed by hand. The codes seen below are 10 for nothing
    // attached, 11 for acknowledged, 12 for unconfirmed and 50 for a nested crash with nothing
    // attached.
    std::fflush(stderr);
    std::_Exit((nested ? 50 : 10) + static_cast<int>(record.forceStop));
}

void crashWithoutWorker()
{
    crash::CrashRecord record;
    const bool nested = crash::requestForceStop(record);
    exitWithOutcome(nested, record);
}

// Moves on one millisecond at every reading, from 0, so the bounded wait ends after a known
// number of looks.
std::atomic<int64_t> gTicks{0};

int64_t tickingNowNs()
{
    return gTicks.fetch_add(1) * 1'000'000;
}

void crashWithAcknowledgingWorker()
{
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs); // the worker answers however late it runs
    FakeDeviceWorker worker(true);
    crash::CrashRecord record;
    const bool nested = crash::requestForceStop(record);
    exitWithOutcome(nested, record);
}

void crashWithSilentWorker()
{
    crash::setForceStopClockForTesting(&tickingNowNs);
    FakeDeviceWorker worker(false);
    crash::CrashRecord record;
    // The clock gives 0, 1, 2 and so on in milliseconds. The reading that returns N leaves gTicks
    // at N + 1, so one is subtracted below before the comparison with the wait. Exit code 99 marks
    // a wait of any other length.
    const bool nested = crash::requestForceStop(record);
    // The last reading found the deadline reached: the whole wait, and not a tick more.
    if (gTicks.load() - 1 != crash::kForceStopWaitMs)
        std::_Exit(99);
    exitWithOutcome(nested, record);
}

void secondCrash()
{
    // The first request claims the crash although nothing is attached to answer it, so the second
    // one counts as nested.
    crash::CrashRecord first;
    crash::requestForceStop(first);
    crash::setForceStopHook(&kFakeHook); // a worker armed only now: a nested crash must not ask it
    gWorkerArmed.store(true);
    crash::CrashRecord second;
    const bool nested = crash::requestForceStop(second);
    // Only requestFakeWorker() sets this flag, so it shows whether the hook was called at all,
    // even without a worker thread. Code 98 keeps that failure apart from a wrong outcome.
    if (gWorkerAsked.load())
        std::_Exit(98);
    exitWithOutcome(nested, second);
}

using ::testing::ExitedWithCode;

void crashWithUnarmedHook()
{
    // The hook is registered but its request answers false, so the result must be the same as with
    // no hook at all.
    crash::setForceStopHook(&kFakeHook);
    crash::CrashRecord record;
    const bool nested = crash::requestForceStop(record);
    exitWithOutcome(nested, record);
}

TEST(CrashForceStopDeathTest, WithoutAWorkerNothingIsAttached)
{
    EXPECT_EXIT(crashWithoutWorker(), ExitedWithCode(10), "");
    EXPECT_EXIT(crashWithUnarmedHook(), ExitedWithCode(10), "");
}

TEST(CrashForceStopDeathTest, AnAcknowledgingWorkerIsConfirmed)
{
    EXPECT_EXIT(crashWithAcknowledgingWorker(), ExitedWithCode(11), "force zeroed");
}

TEST(CrashForceStopDeathTest, ASilentWorkerIsUnconfirmedAfterTheBoundedWait)
{
    EXPECT_EXIT(crashWithSilentWorker(), ExitedWithCode(12), "");
}

TEST(CrashForceStopDeathTest, OnlyTheFirstCrashAsksForTheForceStop)
{
    EXPECT_EXIT(secondCrash(), ExitedWithCode(50), "");
}

// The game's lock as crash capture sees it: a registered release, which says when it runs.
int releaseTheGamesLock() noexcept
{
    std::fputs("lock released\n", stderr);
    return 1;
}

// A child that installs capture writes its crash files into a folder of its own.
void useTemporaryCrashFolder()
{
    // Static, so the folder is not removed when this function returns: capture goes on using its
    // path. The call must come before the installation, since the crash folder is chosen only
    // once.
    static QTemporaryDir folder;
    qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder.path()));
    QStandardPaths::setTestModeEnabled(true);
}

void segmentationFaultWithWorker()
{
    useTemporaryCrashFolder();
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs);
    crash::installCrashHandlers();
    crash::installCrashHandlers(); // a second installation does nothing
    crash::setCaptureLockRelease(&releaseTheGamesLock);
    FakeDeviceWorker worker(true);
    // The handler runs on this thread, releases the lock, then waits for the worker thread to
    // acknowledge.
    std::raise(SIGSEGV);
}

TEST(CrashSignalDeathTest, FatalSignalReleasesTheLockThenStopsTheForceAndStillEndsTheProcess)
{
    // The child must die of SIGSEGV itself and not exit with a code, so the parent process still
    // sees the real cause. The pattern spans two adjoining lines, which fixes the order of lock
    // release and force stop.
    EXPECT_EXIT(segmentationFaultWithWorker(), ::testing::KilledBySignal(SIGSEGV), "lock released\nforce zeroed");
}

void reportCaptureModes()
{
    const int before = crash::captureMode();
    useTemporaryCrashFolder();
    crash::installCrashHandlers();
    // Packs both modes into one exit code: 0 before and 1 after give 1, while a process already
    // armed at the start would give 11.
    std::exit(before * 10 + crash::captureMode());
}

TEST(CrashCaptureModeDeathTest, InstalledCaptureWithAFolderIsArmed)
{
    EXPECT_EXIT(reportCaptureModes(), ExitedWithCode(1), ""); // 0 before, 1 after
}

// The crash comes before either worker can have got ready: installation waits for neither.
[[noreturn]] void crashRightAfterInstallation(const QString& folder)
{
    qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder));
    QStandardPaths::setTestModeEnabled(true);
    crash::installCrashHandlers();
    std::raise(SIGSEGV);
    // Reached only if the signal did not end the process; the death by SIGABRT would then fail the
    // test.
    std::abort();
}

TEST(CrashCaptureModeDeathTest, ACrashRightAfterInstallationStillLeavesBothRecords)
{
    // The child runs this body again: it finds the parent's folder in its environment.
    constexpr const char* kFolderVariable = "VANTOREL_TEST_RIGHT_AFTER_CRASH_DIR";
    // Only the parent owns the folder. It must outlive the child, whose files are read here after
    // its death, and it is removed when the test ends.
    std::optional<QTemporaryDir> folder;
    if (!qEnvironmentVariableIsSet(kFolderVariable)) {
        folder.emplace();
        qputenv(kFolderVariable, QFile::encodeName(folder->path()));
    }
    const QString path = qEnvironmentVariable(kFolderVariable);
    EXPECT_EXIT(crashRightAfterInstallation(path), ::testing::KilledBySignal(SIGSEGV), "");
    // Cleared so that a repeated run in this process makes a new folder and does not count the
    // records of the last one.
    qunsetenv(kFolderVariable);
    const QDir crashes(path);
    const QStringList fallback = crashes.entryList({QStringLiteral("crash_fallback_*.bin")}, QDir::Files);
    ASSERT_EQ(fallback.size(), 1);
    QFile record(crashes.filePath(fallback.first()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().startsWith("VANTOREL-FALLBACK"));
    EXPECT_EQ(crashes.entryList({QStringLiteral("crash_*.json")}, QDir::Files).size(), 1);
}

// Stands in for the sync call and fails in the usual way, with -1 and errno set to a full disk.
int refuseCrashFolderSync(int)
{
    errno = ENOSPC;
    return -1;
}

void reportCaptureModeWithoutReservation()
{
    useTemporaryCrashFolder();
    // Must be in place before the installation, which starts the reservation. The mode is asked
    // for straight afterwards and must still be 2, although the refusal happens on another thread.
    platform::setReservedFileSyncForTesting(&refuseCrashFolderSync);
    crash::installCrashHandlers();
    std::exit(crash::captureMode());
}

// The reservation fails on the writer's thread, after the installation returned.
TEST(CrashCaptureModeDeathTest, AFallbackFileThatCannotBeReservedIsReportedUnarmed)
{
    EXPECT_EXIT(reportCaptureModeWithoutReservation(), ExitedWithCode(2), "Crash fallback storage is unavailable");
}

void terminateWithWorker()
{
    crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs);
    // This alone is enough for the test: it sets crash::terminateHandler, which std::terminate()
    // then calls on this thread.
    crash::installThreadHandlers();
    crash::setCaptureLockRelease(&releaseTheGamesLock);
    FakeDeviceWorker worker(true);
    std::terminate();
}

TEST(CrashSignalDeathTest, TerminateReleasesTheLockThenStopsTheForceAndEndsTheProcess)
{
    EXPECT_EXIT(terminateWithWorker(), ::testing::KilledBySignal(SIGABRT), "lock released\nforce zeroed");
}

TEST(CrashLockRelease, RunsTheRegisteredReleaseOrFindsTheLockUnowned)
{
    crash::setCaptureLockRelease(nullptr);
    EXPECT_EQ(crash::releaseCaptureLock(), crash::kNativeLockUnowned);
    // The count returned by the release is passed on unchanged. The lambda captures nothing, so it
    // converts to the plain function pointer that is registered, and the registration is cleared
    // again below for later tests.
    crash::setCaptureLockRelease([]() noexcept { return 2; });
    EXPECT_EQ(crash::releaseCaptureLock(), 2);
    crash::setCaptureLockRelease(nullptr);
}

TEST(CrashFaultFrame, PcLeadsTheFramesWithinTheirCapacity)
{
    struct Case
    {
        const char* name;
        uint64_t pc;
        std::vector<uint64_t> frames;
        uint64_t expectedPc;
        std::vector<uint64_t> expected;
    };
    std::vector<uint64_t> full(crash::kMaxFrames);
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = 0x1000 + i;
    // The expected list for a full record: 0x99 in front and all but the last of the old frames,
    // so the length stays at kMaxFrames and nothing is written past the array.
    std::vector<uint64_t> fullWithPc{0x99};
    fullWithPc.insert(fullWithPc.end(), full.begin(), full.end() - 1);
    const Case cases[] = {
        {"pc already first", 0x10, {0x10, 0x20}, 0x10, {0x10, 0x20}},
        {"pc further in drops the frames before it", 0x30, {0x10, 0x20, 0x30, 0x40}, 0x30, {0x30, 0x40}},
        {"a new pc goes first", 0x99, {0x10, 0x20}, 0x99, {0x99, 0x10, 0x20}},
        {"no pc takes the first frame", 0, {0x10, 0x20}, 0x10, {0x10, 0x20}},
        {"no pc and no frames stays empty", 0, {}, 0, {}},
        {"a full list loses its last frame", 0x99, full, 0x99, fullWithPc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crash::CrashRecord record;
        record.pc = c.pc;
        // The record's frames are a fixed array, so a case may list at most kMaxFrames addresses.
        std::copy(c.frames.begin(), c.frames.end(), record.frames);
        record.frameCount = static_cast<int32_t>(c.frames.size());
        crash::mergeFaultFrame(record);
        EXPECT_EQ(record.pc, c.expectedPc);
        EXPECT_EQ(std::vector<uint64_t>(record.frames, record.frames + record.frameCount), c.expected);
        // The fault location follows the merged pc and not the one given: with pc 0 and frames
        // 0x10 and 0x20 it is 0x10.
        EXPECT_EQ(record.faultLocation.address, c.expectedPc);
    }
}

} // namespace
