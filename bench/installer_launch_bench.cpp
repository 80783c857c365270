// From setup's exit to the launcher's failed(): the stand-in setup exits at once and stamps the
// steady clock just before it goes; the time until failed() arrives on the GUI thread is one
// sample (the launcher polls every 25 ms).

#include "updates/installer_launch.h"

#include "support/percentile.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using vantorel::updates::InstallerLaunch;

qint64 endedAtNs(const QString& markerPath)
{
    QFile marker(markerPath);
    if (!marker.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : marker.readAll().split('\n')) {
        if (line.startsWith("endedAtNs="))
            return line.mid(10).toLongLong();
    }
    return -1;
}

#ifndef VANTOREL_SETUP_STANDIN
#define VANTOREL_SETUP_STANDIN "" // built without the tests: no stand-in to start
#endif

void BM_SetupExitToFailed(benchmark::State& state)
{
    if (QStringLiteral(VANTOREL_SETUP_STANDIN).isEmpty()) {
        state.SkipWithError("built without the tests' stand-in setup");
        return;
    }
    QTemporaryDir folder;
    const QString markerPath = folder.filePath(QStringLiteral("marker"));
    qputenv("VANTOREL_SETUP_STANDIN_MODE", "exit");
    qputenv("VANTOREL_SETUP_STANDIN_MARKER", QFile::encodeName(markerPath));
    // As the download hands it over: a sealed copy of the installer's bytes.
    vantorel::updates::VerifiedInstaller installer;
    installer.path = QStringLiteral(VANTOREL_SETUP_STANDIN);
    QFile standIn(installer.path);
    auto program = std::make_shared<platform::ProgramFile>();
    if (!standIn.open(QIODevice::ReadOnly) || program->copySealed(standIn.handle(), standIn.size()) != 0) {
        state.SkipWithError("the stand-in setup could not be copied");
        return;
    }
    installer.program = std::move(program);
    std::vector<qint64> samples;
    for (auto _ : state) {
        QFile::remove(markerPath);
        InstallerLaunch launch;
        QEventLoop loop;
        qint64 failedAtNs = 0;
        QObject::connect(&launch, &InstallerLaunch::failed, &loop, [&] {
            failedAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!launch.start(installer)) {
            state.SkipWithError("setup did not start");
            break;
        }
        loop.exec();
        const qint64 ended = endedAtNs(markerPath);
        if (failedAtNs == 0 || ended < 0) {
            state.SkipWithError("no failure or no marker");
            break;
        }
        samples.push_back(failedAtNs - ended);
        state.SetIterationTime(static_cast<double>(failedAtNs - ended) * 1e-9);
    }
    state.counters["median_ms"] = benchsupport::percentile(samples, 0.5) * 1e-6;
    state.counters["p99_ms"] = benchsupport::percentile(samples, 0.99) * 1e-6;
    state.counters["max_ms"] = benchsupport::percentile(samples, 1.0) * 1e-6;
    qunsetenv("VANTOREL_SETUP_STANDIN_MODE");
    qunsetenv("VANTOREL_SETUP_STANDIN_MARKER");
}
BENCHMARK(BM_SetupExitToFailed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

} // namespace
