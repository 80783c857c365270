// vantorel_game_lock_holder LOCK_MAP LOCK_EVENT signal|terminate
//
// A process of the program's make-up (crash capture installed, the game-input worker built) that
// takes a game's lock through the process registry, as a read takes it, says "holding" on
// standard output and crashes with the lock held: by a fatal signal or by std::terminate.
// Exit codes 2 and 3: the lock could not be opened or taken. Capture runs in test mode: its crash
// folder is VANTOREL_CRASH_DIR from the parent, and no core file is left.

#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>

#include <sys/resource.h>

#include "diagnostics/crash/crash_handlers.h"
#include "lmu/game_data_layout.h"
#include "lmu/native_capture_registry.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/engine/runtime.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 64;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QStandardPaths::setTestModeEnabled(true);
    crash::installCrashHandlers();
    auto buffers = std::make_unique<fp::RunTimeBuffers>();
    const std::unique_ptr<fp::LmuSharedMemorySource> worker = fp::makeGameInputWorker(*buffers);

    lmu::GameLockHandles lock;
    if (lock.mapping.open(argv[1], true) != 0 || lock.mapping.map(lmu::kLockViewBytes, true, lock.view) != 0
        || lock.releaseEvent.openNamed(argv[2]) != 0)
        return 2;
    lmu::NativeCaptureRegistry& registry = lmu::NativeCaptureRegistry::process();
    const lmu::NativeCaptureRegistry::Registration registration =
        registry.registerReader(lock.view.data(), lock.releaseEvent.handle());
    const std::atomic<bool> stop{false};
    const int64_t never = std::numeric_limits<int64_t>::max();
    if (registration.status != 0 || !registry.acquireGameLock(registration.ticket, never, never, stop).status.ok())
        return 3;

    std::puts("holding");
    std::fflush(stdout);
    if (std::string_view(argv[3]) == "terminate")
        std::terminate();
    std::raise(SIGSEGV);
    return 4;
}
