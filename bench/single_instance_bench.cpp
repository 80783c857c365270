// Round trip of a later launch handing over to a running copy: another process of this
// executable serves the instance channel; each iteration is a whole second-launch acquire
// (lock attempt, connect, peer check, message, reply), or the exchange alone.

#include "app/single_instance.h"
#include "support/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>

using vantorel::utils::SingleInstance;

namespace {

// Set by main before the benchmarks run; the serving process gets the same path as an argument, so
// both sides work on one lock folder.
QString gLockFolder;

void BM_HandoffRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        // Built anew on each pass, so construction and destruction count towards the round trip as
        // well.
        SingleInstance later(gLockFolder);
        if (later.acquire().outcome != SingleInstance::Outcome::HandedOff) {
            state.SkipWithError("the running copy did not accept the hand-off");
            return;
        }
    }
}
// Wall time, because much of the exchange is spent waiting on another process, whose CPU time is
// not counted here.
BENCHMARK(BM_HandoffRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_HandoffExchangeOnly(benchmark::State& state)
{
    // Never acquires: it only supplies the channel path, and the frame is built once outside the
    // loop, leaving just the send and its reply timed.
    const SingleInstance later(gLockFolder);
    const QString channel = later.channelPath();
    const QByteArray frame = SingleInstance::buildMessage(SingleInstance::currentSessionId());
    for (auto _ : state) {
        if (SingleInstance::sendToRunningInstance(channel, frame, QDeadlineTimer(10000))
            != SingleInstance::HandoffResult::Accepted) {
            state.SkipWithError("the running copy did not accept the hand-off");
            return;
        }
    }
}
BENCHMARK(BM_HandoffExchangeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The running copy: serves until its stdin closes.
int serve(int argc, char** argv, const QString& lockFolder)
{
    QCoreApplication app(argc, argv);
    SingleInstance primary(lockFolder);
    if (primary.acquire().outcome != SingleInstance::Outcome::Primary)
        return 1;
    std::puts("primary");
    // Stdout is a pipe here and so fully buffered; without the flush main would wait for this line
    // until its timeout.
    std::fflush(stdout);
    QFile input;
    input.open(stdin, QIODevice::ReadOnly | QIODevice::Unbuffered);
    QSocketNotifier notifier(0, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        // At end of file the descriptor turns readable and the read comes back empty, which ends
        // the event loop.
        if (input.read(256).isEmpty())
            app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    gLockFolder = root.filePath(QStringLiteral("state"));
    // Declared after the folder, so it is destroyed first: on an early return the child is killed
    // before its folder is removed.
    QProcess primary;
    primary.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), gLockFolder});
    if (!primary.waitForReadyRead(30000) || !primary.readAllStandardOutput().startsWith("primary")) {
        std::fputs("the serving copy did not start\n", stderr);
        return 1;
    }

    const int status = benchsupport::runBenchmarks(argc, argv);

    // Gives the child end of file on its stdin, its signal to quit.
    primary.closeWriteChannel();
    primary.waitForFinished(30000);
    return status;
}
