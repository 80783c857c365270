// What one crash costs against the waits that bound it: starting the JSON worker (5 s at
// installation), the worker composing and writing a record of 128 frames (the crashing thread
// waits 5000 ms), and a whole crash in a child, from the fault to the process's end with both
// records on disk (the fallback record alone may take 2000 ms).

#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/crash/crash_json_record.h"
#include "diagnostics/crash/module_registry.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QTemporaryDir& crashFolder()
{
    static QTemporaryDir folder;
    static const bool configured = [] {
        qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder.path()));
        QStandardPaths::setTestModeEnabled(true);
        return true;
    }();
    (void)configured;
    return folder;
}

[[gnu::noinline]] void frameFunction() {}

int* volatile gNowhere = nullptr;

// The child installs capture in a folder of its own, notes the time and writes through null.
// First of this file: a child forked after the worker started here would inherit its state but not
// its thread.
void BM_FaultToProcessEndWithBothRecords(benchmark::State& state)
{
    auto* faultNs = static_cast<int64_t*>(
        mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    for (auto _ : state) {
        QTemporaryDir folder;
        const pid_t child = fork();
        if (child == 0) {
            qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder.path()));
            QStandardPaths::setTestModeEnabled(true);
            crash::installCrashHandlers();
            *faultNs = std::chrono::steady_clock::now().time_since_epoch().count();
            *gNowhere = 1;
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const int64_t endNs = std::chrono::steady_clock::now().time_since_epoch().count();
        state.SetIterationTime(static_cast<double>(endNs - *faultNs) / 1e9);
        if (QDir(folder.path()).entryList({QStringLiteral("crash_*")}, QDir::Files).size() != 2)
            state.SkipWithError("the child did not leave both records");
    }
    munmap(faultNs, sizeof(int64_t));
}
BENCHMARK(BM_FaultToProcessEndWithBothRecords)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_JsonWorkerStart(benchmark::State& state)
{
    crashFolder();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ready = crash::JsonWorker::start();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ready)
            state.SkipWithError("the worker did not start");
    }
}
// Once per process: the worker starts only once.
BENCHMARK(BM_JsonWorkerStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ComposeAndWrite128FrameRecord(benchmark::State& state)
{
    crashFolder();
    crash::moduleRegistry().initialize();
    crash::CrashRecord record;
    record.kind = crash::CrashKind::Signal;
    record.signalNumber = SIGSEGV;
    for (int32_t i = 0; i < crash::kMaxFrames; ++i)
        record.frames[i] = reinterpret_cast<uint64_t>(&frameFunction) + static_cast<uint64_t>(i);
    record.frameCount = crash::kMaxFrames;
    record.pc = record.frames[0];
    for (auto _ : state) {
        if (!crash::composeJsonRecord(record))
            state.SkipWithError("the record was not written");
    }
}
BENCHMARK(BM_ComposeAndWrite128FrameRecord)->Unit(benchmark::kMillisecond);

} // namespace
