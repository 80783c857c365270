// The preset library's reading costs: listing a folder of 512 EQ presets of 10 KB each, and
// refusing a 1 GB (sparse) file as a preset without reading it.

#include "presets/preset_library.h"
#include "support/eq_preset_document.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

using namespace vantorel::presets;

// Both benchmarks build their files in a temporary folder before the timed loop and point a
// PresetLibrary at folders inside it, so the iterations only read. Each result is checked, and an
// unexpected one ends the run with an error instead of a figure. The refusal benchmark also
// samples the process's read account on either side of the call, to show how much of the file was
// touched.
constexpr int kPresetCount = 512;
constexpr qsizetype kPresetBytes = 10200;

QByteArray tenKilobytePreset(int n)
{
    return QJsonDocument(benchsupport::eqPresetDocument(QStringLiteral("Preset %1").arg(n), kPresetBytes))
        .toJson(QJsonDocument::Compact);
}

// False when the file cannot be opened or fewer bytes are accepted than were given.
bool writeCustomPresetFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Bytes this process has read through read calls (Linux's per-process I/O account), and the size
// of the account's own text: reading it is counted in the next sample.
struct ReadAccount
{
    // Stays -1 when the account cannot be read; a real count is never negative.
    qint64 bytesRead = -1;
    qint64 ownText = 0;
};

ReadAccount readAccount()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = io.readAll();
    for (const QByteArray& line : text.split('\n')) {
        // The prefix is six characters long, so "rchar: 4096" leaves " 4096", which is trimmed
        // before conversion.
        if (line.startsWith("rchar:"))
            return {line.mid(6).trimmed().toLongLong(), text.size()};
    }
    return {};
}

void BM_ListFiveHundredTwelveEqPresets(benchmark::State& state)
{
    QTemporaryDir temp;
    const QString install = temp.path() + QStringLiteral("/install");
    const QString custom = temp.path() + QStringLiteral("/user/db/profiles/eq/custom");
    QDir().mkpath(install);
    QDir().mkpath(custom);
    for (int i = 0; i < kPresetCount; ++i) {
        if (!writeCustomPresetFile(custom + QStringLiteral("/Preset %1.json").arg(i, 3, 10, QLatin1Char('0')),
                       tenKilobytePreset(i))) {
            state.SkipWithError("cannot write the presets");
            return;
        }
    }
    // The user root must be the parent of db/profiles/eq/custom above, or the listing would not
    // find the presets.
    const PresetLibrary library({install}, temp.path() + QStringLiteral("/user"), {});
    for (auto _ : state) {
        const PresetListing listing = library.listPresets(PresetKind::Eq);
        if (listing.entries.size() != kPresetCount || !listing.issues.isEmpty()) {
            state.SkipWithError("the listing is incomplete");
            return;
        }
        benchmark::DoNotOptimize(listing);
    }
    state.counters["presets"] = kPresetCount;
}
BENCHMARK(BM_ListFiveHundredTwelveEqPresets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefuseOneGigabyteSparseFile(benchmark::State& state)
{
    QTemporaryDir temp;
    const QString path = temp.path() + QStringLiteral("/huge.json");
    QFile huge(path);
    // Growing the file by resize writes no data, so the setup stays quick where the file system
    // supports sparse files.
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(qint64(1) << 30)) {
        state.SkipWithError("cannot make the sparse file");
        return;
    }
    huge.close();
    const PresetLibrary library({temp.path()}, temp.path() + QStringLiteral("/user"), {});

    qint64 mostRead = 0;
    for (auto _ : state) {
        const ReadAccount before = readAccount();
        const LoadedPreset loaded = library.readPresetFile(PresetKind::Eq, path);
        // The first sample's text is counted only after it was generated. With 10000 before, 100
        // bytes of account text and 50 bytes read by the library, the second sample shows 10150,
        // and 10150 - 10000 - 100 = 50.
        const qint64 read = readAccount().bytesRead - before.bytesRead - before.ownText;
        if (before.bytesRead < 0 || loaded.issue.code != PresetIssueCode::LimitExceeded) {
            state.SkipWithError("the file was not refused from its size");
            return;
        }
        // The largest value is kept, so a single iteration that read far more is not averaged
        // away.
        mostRead = std::max(mostRead, read);
    }
    state.counters["bytes_read_max"] = static_cast<double>(mostRead);
    // One byte past the limit is enough to tell that a file is too large. The figure is reported
    // beside bytes_read_max and not compared here.
    state.counters["bytes_allowed"] = static_cast<double>(presetSizeLimit(PresetKind::Eq) + 1);
}
BENCHMARK(BM_RefuseOneGigabyteSparseFile)->Unit(benchmark::kMicrosecond);

} // namespace
