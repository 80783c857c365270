// The game's files at their read limits: inspecting and rewriting a 4 MiB Settings.JSON, reading
// a 1 MiB manifest and listing the libraries of a 1 MiB library file; and how soon a wait for
// the game returns after the game is killed, or after the user stops it.

#include <benchmark/benchmark.h>

#include "lmu/lmu_installation.h"
#include "lmu/lmu_settings_file.h"
#include "lmu/steam_game_detector.h"
#include "platform/process_handle.h"
#include "platform/steady_time.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

namespace {

// Builds game and Steam files close to their size limits in temporary folders and times the code
// that reads or rewrites them, then measures how quickly a blocked process wait returns. Files are
// prepared before the timed loops through writeGameFile, which creates missing folders and aborts
// on a failed or short write, so no benchmark runs on a truncated file. The two wait benchmarks
// share exitWaitLatency, which times each round by hand because starting and reaping a child would
// swamp the result.
void writeGameFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// A game folder whose Settings.JSON is the largest one read: the Plugin Mask near the end.
struct GameFolder
{
    GameFolder()
    {
        writeGameFile(folder() + "/Le Mans Ultimate.exe", "MZ");
        QByteArray settings = "{\r\n  \"Padding\":\"";
        const QByteArray tail = "\",\r\n  \"Miscellaneous\":{\r\n    \"Plugin Mask\":4\r\n  }\r\n}\r\n";
        // The padding fills what the 16-byte head and 54-byte tail leave, so the file is exactly
        // at the limit; one more byte would exceed it. Keeping the mask in the tail puts the whole
        // padding string ahead of it.
        settings += QByteArray(lmu::settings::kMaxSettingsBytes - settings.size() - tail.size(), 'x');
        settings += tail;
        bytes = settings;
        writeGameFile(folder() + "/UserData/player/Settings.JSON", bytes);
    }
    QString folder() const { return dir.path() + "/Le Mans Ultimate"; }

    QTemporaryDir dir;
    QByteArray bytes;
};

void BM_InspectSettingsFile4MiB(benchmark::State& state)
{
    const GameFolder game;
    for (auto _ : state)
        benchmark::DoNotOptimize(lmu::settings::inspectSettingsFile(game.folder()));
    state.SetBytesProcessed(state.iterations() * game.bytes.size());
}
BENCHMARK(BM_InspectSettingsFile4MiB)->Unit(benchmark::kMillisecond);

void BM_RewritePluginMask4MiB(benchmark::State& state)
{
    const GameFolder game;
    // Works on the bytes in memory, from the same original each pass, so the mask goes from 4 to 1
    // every time.
    for (auto _ : state)
        benchmark::DoNotOptimize(lmu::settings::rewritePluginMask(game.bytes, 1));
    state.SetBytesProcessed(state.iterations() * game.bytes.size());
}
BENCHMARK(BM_RewritePluginMask4MiB)->Unit(benchmark::kMillisecond);

void BM_ReadAppManifest1MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    QByteArray manifest = "\"AppState\"\n{\n\t\"appid\"\t\t\"2399420\"\n\t\"installdir\"\t\t\"Le Mans Ultimate\"\n";
    int i = 0;
    // A line here takes at most 29 bytes, so stopping 64 short leaves room for the last line and
    // the closing brace.
    while (manifest.size() < vantorel::SteamGameDetector::kMaxFileBytes - 64)
        manifest += "\t\"key" + QByteArray::number(i++) + "\"\t\t\"value\" // note\n";
    manifest += "}\n";
    writeGameFile(dir.filePath("manifest.acf"), manifest);
    for (auto _ : state)
        benchmark::DoNotOptimize(vantorel::SteamGameDetector::readAppManifest(dir.filePath("manifest.acf")));
    state.SetBytesProcessed(state.iterations() * manifest.size());
}
BENCHMARK(BM_ReadAppManifest1MiB)->Unit(benchmark::kMillisecond);

void BM_LibraryList1MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString steam = dir.path() + "/Steam";
    QByteArray list = "\"libraryfolders\"\n{\n";
    int i = 0;
    while (list.size() < vantorel::SteamGameDetector::kMaxFileBytes - 128) {
        // Entry numbers are unique but the paths repeat every 64 entries: entry 64 names
        // D:\Library0 again. The file holds doubled backslashes, as the format escapes them.
        list += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Library" + QByteArray::number(i % 64)
                + "\"\n\t}\n";
        ++i;
    }
    list += "}\n";
    writeGameFile(steam + "/steamapps/libraryfolders.vdf", list);
    // The lambda stands in for the registry lookup and points at the temporary Steam folder.
    const auto locator = vantorel::SteamGameDetector::libraryLocator(
        vantorel::SteamGameDetector::LibraryPathMatch::CaseInsensitive,
        [steam] { return platform::SteamRegistryValues{steam, {}, {}}; });
    for (auto _ : state)
        benchmark::DoNotOptimize(locator());
    state.SetBytesProcessed(state.iterations() * list.size());
}
BENCHMARK(BM_LibraryList1MiB)->Unit(benchmark::kMillisecond);

// From the kill of a waited-for process, or the stop request, to the wait's return.
void exitWaitLatency(benchmark::State& state, bool byStop)
{
    for (auto _ : state) {
        state.PauseTiming();
        QProcess child;
        child.start("sleep", {"60"});
        if (!child.waitForStarted())
            std::abort();
        platform::ProcessHandle handle;
        if (handle.open(static_cast<uint32_t>(child.processId())) != 0)
            std::abort();
        std::stop_source stop;
        std::atomic<int64_t> returnedNs{0};
        std::thread waiter([&] {
            int error = 0;
            handle.waitForExitOrStop(stop.get_token(), error);
            returnedNs = platform::steadyNowNs();
        });
        // Gives the waiter time to block; otherwise the sample could miss the wake-up being
        // measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t startNs = platform::steadyNowNs();
        if (byStop)
            stop.request_stop();
        else
            child.kill();
        waiter.join();
        // The waiter stamps its own return, so the join is not counted. The library expects
        // seconds: 150,000 ns becomes 0.00015.
        state.SetIterationTime(static_cast<double>(returnedNs - startNs) / 1e9);
        // After a stop request the child is still sleeping, so it is ended and reaped here before
        // the next round.
        child.kill();
        child.waitForFinished();
        state.ResumeTiming();
    }
}

void BM_WaitForExitAfterKill(benchmark::State& state)
{
    exitWaitLatency(state, false);
}
// The count is fixed because each round costs at least 20 ms that manual timing does not see; 50
// rounds spend a second on that pause.
BENCHMARK(BM_WaitForExitAfterKill)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_WaitForExitAfterStop(benchmark::State& state)
{
    exitWaitLatency(state, true);
}
BENCHMARK(BM_WaitForExitAfterStop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace
