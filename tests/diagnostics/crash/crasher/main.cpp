// vantorel_crasher MODE [WORKER [LOCK]]
//
// A process with crash capture installed, as the program installs it, that crashes once in the
// way MODE names. Capture runs in test mode, so its crash folder is VANTOREL_CRASH_DIR from the
// parent; no core file is left. Fake hooks stand in for the game input's lock release (LOCK: the
// result 0, 1 or 2) and the device worker's force stop (WORKER: "ack" acknowledges, "silent"
// never does, "absent" is not armed). Each hook says on stderr that it ran, and the force stop
// also whether a crash file had been touched by then ("lock release", "force stop, files
// untouched").
//
// Modes: null-write, in-libc, overflow-main, overflow-worker, throw, pure-call, two-threads,
// after-shutdown, little-disk (a null write in a process whose files cannot grow to the fallback
// file's size, as with less than 64 KiB free at start).
// Exit codes: 64 usage; any other clean exit means the crash did not happen.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/crash/fallback_record.h"
#include "support/slow_clock.h"

// Outside the anonymous namespace: a type of this file alone would be devirtualized.
struct PureBase;
inline PureBase* volatile gUnderConstruction = nullptr;

struct PureBase
{
    PureBase()
    {
        // Through a pointer the compiler cannot see into, on a type other files could derive from: it
        // would call the derived one itself.
        gUnderConstruction = this;
        callPure();
    }
    virtual ~PureBase() = default;
    virtual void pure() = 0;
    static void callPure();
};

[[gnu::noinline]] void PureBase::callPure()
{
    gUnderConstruction->pure();
}

struct PureDerived : PureBase
{
    void pure() override {}
};

namespace {

int gLockResult = 0;
std::atomic<bool> gForceRequested{false};
std::atomic<bool> gForceAcknowledged{false};
bool gWorkerArmed = false;
// Filled before the crash: a hook in a signal handler builds no path.
char gJsonPath[4096] = {};
char gFallbackPath[4096] = {};

void say(const char* text) noexcept
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
}

bool filesUntouched() noexcept
{
    if (::access(gJsonPath, F_OK) == 0)
        return false;
    const int fd = ::open(gFallbackPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char first = 0;
    const ssize_t read = ::read(fd, &first, 1);
    ::close(fd);
    return read != 1 || first == '\0';
}

// two-threads: both crashes are in their handlers before either goes on. The first would otherwise
// record its crash and end the process before a slow second thread (a loaded machine, a
// sanitizer) has reached its fault at all.
std::atomic<bool> gMeetInHandlers{false};
std::atomic<int> gInHandlers{0};
constexpr auto kMeetLimit = std::chrono::seconds(60); // only a broken run waits this long

int releaseLock() noexcept
{
    say("lock release\n");
    if (gMeetInHandlers.load()) {
        gInHandlers.fetch_add(1);
        const auto limit = std::chrono::steady_clock::now() + kMeetLimit;
        while (gInHandlers.load() < 2 && std::chrono::steady_clock::now() < limit) {
        }
    }
    return gLockResult;
}

bool requestForceStop()
{
    say(filesUntouched() ? "force stop, files untouched\n" : "force stop, files already written\n");
    if (!gWorkerArmed)
        return false;
    gForceRequested.store(true);
    return true;
}

bool forceAcknowledged()
{
    return gForceAcknowledged.load();
}

constexpr crash::ForceStopHook kHook{&requestForceStop, &forceAcknowledged};

// The device worker's stand-in: zeroes "the force" once asked, unless it is silent.
void startDeviceWorker(bool acknowledges)
{
    std::thread([acknowledges] {
        crash::installThreadHandlers();
        while (!gForceRequested.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (acknowledges)
            gForceAcknowledged.store(true);
    }).detach();
}

// Room for the JSON record (a few kilobytes), not for the fallback file's 64 KiB.
constexpr rlim_t kLittleDiskBytes = 48 * 1024;

int* volatile gNowhere = nullptr;

// The fault is the point: the undefined-behaviour sanitizer must let it reach the handler. Each
// crashing thread of two-threads writes its own slot of the unmapped first page: two writes to
// one address without order would be a data race of their own to ThreadSanitizer, reported (and
// the process ended) before the second fault.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void writeThroughNull(int slot = 0)
{
    gNowhere[slot * 16] = 1;
}

volatile int gDepthLimit = -1;

[[gnu::noinline]] int recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == gDepthLimit) // never: keeps the recursion from looking endless to the compiler
        return 0;
    return recurse(depth + 1) + frame[0];
}

[[gnu::noinline]] void throwUncaught()
{
    throw std::runtime_error("the crasher throws");
}

std::FILE* volatile gNowhereFile = reinterpret_cast<std::FILE*>(16);

// A crash inside the C library, whose code keeps no frame pointers: only the unwind tables lead
// from its frames back to ours.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void writeToNowhere()
{
    std::fputs("the crasher writes\n", gNowhereFile);
    asm volatile("" ::: "memory"); // no tail call: this frame must stay
}

[[gnu::noinline]] void callIntoLibc()
{
    writeToNowhere();
    asm volatile("" ::: "memory");
}

void crashOnRegisteredThread(void (*crash)())
{
    std::thread([crash] {
        crash::installThreadHandlers();
        crash();
    }).join();
}

void nullWrite()
{
    writeThroughNull();
}

void overflow()
{
    recurse(0);
}

void twoThreads()
{
    static std::atomic<int> arrived{0};
    auto crashTogether = [] {
        crash::installThreadHandlers();
        const int slot = arrived.fetch_add(1);
        while (arrived.load() < 2) {
        }
        writeThroughNull(slot);
    };
    std::thread first(crashTogether);
    std::thread second(crashTogether);
    first.join();
    second.join();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
        return 64;
    const std::string_view mode = argv[1];
    const std::string_view workerMode = argc > 2 ? argv[2] : "absent";
    gLockResult = argc > 3 ? std::atoi(argv[3]) : 0;

    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    QStandardPaths::setTestModeEnabled(true);

    crash::setCaptureLockRelease(&releaseLock);
    crash::setForceStopHook(&kHook);
    gWorkerArmed = workerMode != "absent";
    if (workerMode == "ack") // the stand-in answers however late a loaded machine runs it
        crash::setForceStopClockForTesting(&testsupport::slowSteadyNowNs);
    if (gWorkerArmed)
        startDeviceWorker(workerMode == "ack");

    if (mode == "little-disk") {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit littleRoom{kLittleDiskBytes, kLittleDiskBytes};
        ::setrlimit(RLIMIT_FSIZE, &littleRoom);
    }
    crash::installCrashHandlers();
    const QString folder = crash::crashDirectory();
    const QByteArray json = QFile::encodeName(crash::jsonRecordPath());
    const QByteArray fallback =
        QFile::encodeName(QDir(folder).filePath(crash::fallbackRecordFileName(crash::runId())));
    std::snprintf(gJsonPath, sizeof gJsonPath, "%s", json.constData());
    std::snprintf(gFallbackPath, sizeof gFallbackPath, "%s", fallback.constData());
    std::printf("mode %d\n", crash::captureMode());
    std::fflush(stdout);

    if (mode == "null-write" || mode == "little-disk") {
        nullWrite();
    } else if (mode == "overflow-main") {
        overflow();
    } else if (mode == "overflow-worker") {
        crashOnRegisteredThread(&overflow);
    } else if (mode == "throw") {
        throwUncaught();
    } else if (mode == "pure-call") {
        PureDerived derived;
    } else if (mode == "two-threads") {
        gMeetInHandlers.store(true);
        twoThreads();
    } else if (mode == "in-libc") {
        callIntoLibc();
    } else if (mode == "after-shutdown") {
        crash::shutdownCrashWorker();
        nullWrite();
    } else {
        return 64;
    }
    return 0;
}
