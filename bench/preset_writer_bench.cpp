// The preset library's writing costs: refusing a writer while another process holds the
// library lock (median and 99th percentile of single refusals), saving one 10 KB custom preset
// with its syncs to disk, and a factory mirror pass over 50 presets, first into an empty library
// and then over current copies.

#include "presets/preset_library.h"
#include "support/eq_preset_document.h"
#include "support/percentile.h"
#include "support/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace vantorel::presets;

// Each benchmark works on a library in its own temporary folder and stops with an error if an
// operation does not end as expected. The lock benchmark needs a second process, so the executable
// starts itself with --hold-lock and main sends that copy to holdLock instead of the benchmarks.
// The two talk over pipes: the child prints "locked" once it has the lock, and the parent closes
// the child's stdin to end it.
constexpr int kMirroredPresets = 50;

// Another process of this executable holding the lock under userRoot until its stdin closes.
class LockHolder
{
public:
    // Blocks until the child has answered, so no refusal is timed before the lock is really held.
    // A child that exits without the line leaves holds_ false.
    explicit LockHolder(const QString& userRoot)
    {
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), userRoot});
        holds_ = process_.waitForStarted(30000) && process_.waitForReadyRead(30000)
                 && process_.readLine().trimmed() == "locked";
    }
    // Closing the write channel gives the child end of file, on which it returns and drops the
    // lock. kill is for a child that has not ended after 30 seconds; if it had already exited,
    // there is nothing left to kill.
    ~LockHolder()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000))
            process_.kill();
    }
    bool holds() const { return holds_; }

private:
    QProcess process_;
    bool holds_ = false;
};

void BM_LockRefusedWhileAnotherProcessHoldsIt(benchmark::State& state)
{
    QTemporaryDir temp;
    const QString user = temp.path() + QStringLiteral("/user");
    PresetLibrary library({temp.path() + QStringLiteral("/install")}, user, {});
    // Declared after temp and therefore destroyed first: the child is asked to end before the
    // folder with its lock is removed.
    const LockHolder holder(user);
    if (!holder.holds()) {
        state.SkipWithError("the other process did not take the lock");
        return;
    }
    std::vector<qint64> samples;
    for (auto _ : state) {
        PresetIssue issue;
        const auto start = std::chrono::steady_clock::now();
        const auto lock = library.acquireLibraryLock(issue);
        // The sample is taken before the result is examined, so the checks do not count.
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                              .count());
        // A refusal for another reason would time a different path, so only Busy is accepted.
        if (lock || issue.code != PresetIssueCode::Busy) {
            state.SkipWithError(("the lock was not refused as busy: " + issue.message).toStdString().c_str());
            return;
        }
    }
    state.counters["p50_us"] = benchsupport::percentileUs(samples, 0.5);
    state.counters["p99_us"] = benchsupport::percentileUs(samples, 0.99);
}
BENCHMARK(BM_LockRefusedWhileAnotherProcessHoldsIt)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SaveTenKilobyteCustomPreset(benchmark::State& state)
{
    QTemporaryDir temp;
    PresetLibrary library({temp.path() + QStringLiteral("/install")}, temp.path() + QStringLiteral("/user"), {});
    const QJsonObject document = benchsupport::eqPresetDocument(QStringLiteral("Saved"), 9800);
    // Has to name the file that saveAsCustom writes for "Saved", because the loop removes it by
    // this path.
    const QString saved = library.libraryDir() + QStringLiteral("/profiles/eq/custom/Saved.json");
    for (auto _ : state) {
        const MutationResult result = library.saveAsCustom(PresetKind::Eq, QStringLiteral("Saved"), document);
        state.PauseTiming();
        // The removal proves that the file exists and lets the next iteration save under a free
        // name again. It runs with the timer paused.
        const bool ok = result.entry && QFile::remove(saved);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(("the preset was not saved: " + result.issue.message).toStdString().c_str());
            return;
        }
    }
    // The size of the document as indented JSON, worked out here and not read from the saved file.
    state.counters["bytes"] = static_cast<double>(QJsonDocument(document).toJson().size());
}
BENCHMARK(BM_SaveTenKilobyteCustomPreset)->Unit(benchmark::kMillisecond)->UseRealTime();

// An installation of 50 factory EQ presets of 2 KB; state.range(0) == 1 runs into an empty
// library each time, 0 over copies that are already current.
void BM_MirrorFiftyPresets(benchmark::State& state)
{
    const bool firstRun = state.range(0) == 1;
    QTemporaryDir temp;
    const QString installed = temp.path() + QStringLiteral("/install/db/profiles/eq");
    QDir().mkpath(installed);
    for (int i = 0; i < kMirroredPresets; ++i) {
        QFile file(installed + QStringLiteral("/Factory %1.json").arg(i, 2, 10, QLatin1Char('0')));
        const QJsonObject document = benchsupport::eqPresetDocument(QStringLiteral("Factory %1").arg(i), 2000);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0) {
            state.SkipWithError("cannot write the installation");
            return;
        }
    }
    PresetLibrary library({temp.path() + QStringLiteral("/install")}, temp.path() + QStringLiteral("/user"), {});
    const QString mirror = library.libraryDir() + QStringLiteral("/factory");
    // Makes the copies before the timing, so that even the first timed pass finds them current.
    if (!firstRun)
        library.syncFactoryMirror();
    for (auto _ : state) {
        if (firstRun) {
            state.PauseTiming();
            // Without this the second iteration would find the copies of the first and write 0
            // presets instead of 50, failing the check below.
            QDir(mirror).removeRecursively();
            state.ResumeTiming();
        }
        const FactoryMirrorResult result = library.syncFactoryMirror();
        if (result.written != (firstRun ? kMirroredPresets : 0) || !result.failures.isEmpty()) {
            state.SkipWithError("the mirror did not do its pass");
            return;
        }
    }
    state.counters["presets"] = kMirroredPresets;
}
// Each argument gets a fresh temporary folder, so the order of the two runs does not matter.
BENCHMARK(BM_MirrorFiftyPresets)->ArgName("first_run")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The other process: holds the library lock until its stdin closes.
int holdLock(const QString& userRoot)
{
    // userRoot must be the one the parent's library uses, or the two would not compete for the
    // same lock.
    PresetLibrary library({QCoreApplication::applicationDirPath()}, userRoot, {});
    PresetIssue issue;
    const auto lock = library.acquireLibraryLock(issue);
    // Leaves without printing, which the parent takes as the lock not being held.
    if (!lock)
        return 1;
    std::puts("locked");
    // Output to a pipe is buffered in full, so without the flush the parent would wait out its 30
    // seconds for the line.
    std::fflush(stdout);
    // Input is discarded; only end of file ends the loop. The lock is a local variable and stays
    // held until the return.
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Created before the branch because both roles ask it for the executable's path or folder.
    QCoreApplication app(argc, argv);
    // Tested before the benchmark library sees the arguments. The count comes first, so argv[1]
    // and argv[2] exist when they are read.
    if (argc == 3 && std::strcmp(argv[1], "--hold-lock") == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]));
    return benchsupport::runBenchmarks(argc, argv);
}
