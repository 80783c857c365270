// A 256 MiB installer from the loopback TLS server to ReadyToInstall through the updater (download
// on its own thread, staged, sealed and signature-checked), against a bare QNetworkAccessManager
// fetch of the same body that throws the bytes away. Counters: payload MiB/s; anon_growth_KiB,
// the largest growth of the process's anonymous memory while it runs; transfer_MiBps, the payload
// rate until the last byte is in (before sealing and the signature check); changed_per_MiB, the
// progress reports that reach the GUI thread; gui_busy_pct, the GUI thread's CPU time as a share
// of the wall time; cpu_s, the whole process's CPU seconds per run (the server's thread included,
// as in both cases); seal_verify_ms, from the last byte in to ReadyToInstall.

#include "updates/qt_installer_updater.h"

#include "support/anonymous_memory.h"
#include "support/loopback_http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using benchsupport::anonymousKiB;

using namespace vantorel::updates;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;

constexpr qint64 kInstallerBytes = 256LL * 1024 * 1024;

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The installer fetched as a bare client would, 64 KiB at a time, and thrown away: the bytes received.
qint64 fetchAndDiscard(LoopbackHttpServer& server)
{
    std::unique_ptr<QNetworkAccessManager> network(LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
    QEventLoop loop;
    QNetworkRequest request(server.url(QStringLiteral("/installer.exe")));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false); // as every request of the program
    QNetworkReply* reply = network->get(request);
    reply->setReadBufferSize(65536);
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        while (reply->bytesAvailable() > 0)
            received += reply->read(65536).size();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    received += reply->readAll().size();
    reply->deleteLater();
    return received;
}

struct Fixture
{
    QTemporaryDir folder;
    LoopbackHttpServer server;
    QString path;
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray signature{crypto_sign_BYTES, '\0'};

    Fixture()
    {
        if (sodium_init() < 0)
            return;
        QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        path = folder.filePath(QStringLiteral("served.bin"));
        {
            QByteArray bytes = LoopbackHttpReply::streamedBytes(0, kInstallerBytes);
            crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<unsigned long long>(bytes.size()),
                                 reinterpret_cast<const unsigned char*>(secretKey.constData()));
            // Synced, so that its write-back does not fall into the first measured run.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
                || ::fsync(file.handle()) != 0)
                path.clear();
        }
        server.setReply(QStringLiteral("/installer.exe"), LoopbackHttpReply(200).file(path));
        // The first fetch of a process pays one-time costs (TLS set-up, the allocator's growth)
        // several times over a later one: spent here, whichever case runs first.
        if (!path.isEmpty() && fetchAndDiscard(server) != kInstallerBytes)
            path.clear();
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// Samples the anonymous memory while alive; the largest growth over the baseline.
class AnonymousPeak
{
public:
    AnonymousPeak()
        : baseline_(anonymousKiB())
        , peak_(baseline_)
        , sampler_([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), anonymousKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    long stop()
    {
        stop_ = true;
        sampler_.join();
        return peak_ - baseline_;
    }

private:
    long baseline_;
    std::atomic<long> peak_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

void BM_DownloadToReady(benchmark::State& state)
{
    Fixture& f = fixture();
    if (f.path.isEmpty()) {
        state.SkipWithError("no installer");
        return;
    }
    double reports = 0;
    double busy = 0;
    double wall = 0;
    double transfer = 0; // until every byte is in, before sealing and the signature check
    double processCpu = 0;
    long growth = 0;
    for (auto _ : state) {
        QTemporaryDir cache;
        QtInstallerUpdater::Options options;
        options.cacheFolder = cache.path();
        options.verificationKeys = {f.publicKey.toBase64(), f.publicKey.toBase64()};
        options.networkAccessManagerFactory = LoopbackHttpServer::trustingNetworkAccessManagerFactory();
        QtInstallerUpdater updater(options);
        updater.enable({[] { return ShutdownApproval::Refused; }, {}, {}, {}});
        PublishedInstaller installer;
        installer.serviceBase = f.server.url(QStringLiteral("/"));
        installer.productSku = QStringLiteral("vantorel1");
        installer.version = QStringLiteral("2.0.0");
        installer.url = f.server.url(QStringLiteral("/installer.exe"));
        installer.sizeBytes = kInstallerBytes;
        installer.signature = f.signature;
        updater.setPublishedInstaller(installer);

        QEventLoop loop;
        int changed = 0;
        std::chrono::steady_clock::time_point allIn;
        QObject::connect(&updater, &InstallerUpdater::statusChanged, [&] {
            const InstallerPhase status = updater.state().status;
            if (status == InstallerPhase::Downloading)
                ++changed;
            if (status == InstallerPhase::Verifying)
                allIn = std::chrono::steady_clock::now();
            if (status == InstallerPhase::ReadyToInstall || status == InstallerPhase::DownloadFailed)
                loop.quit();
        });
        AnonymousPeak peak;
        const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        updater.startDownload();
        loop.exec();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        busy += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart;
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        wall += seconds;
        transfer += std::chrono::duration<double>(allIn - start).count();
        growth = std::max(growth, peak.stop());
        reports += changed;
        state.SetIterationTime(seconds);
        if (updater.state().status != InstallerPhase::ReadyToInstall) {
            state.SkipWithError(updater.state().message.toStdString().c_str());
            return;
        }
        updater.reset();
        QCoreApplication::processEvents();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(kInstallerBytes * state.iterations()));
    state.counters["anon_growth_KiB"] = static_cast<double>(growth);
    state.counters["changed_per_MiB"] = reports / iterations / (kInstallerBytes / 1048576.0);
    state.counters["gui_busy_pct"] = 100.0 * busy / wall;
    state.counters["transfer_MiBps"] = kInstallerBytes / 1048576.0 * iterations / transfer;
    state.counters["seal_verify_ms"] = 1000.0 * (wall - transfer) / iterations;
    state.counters["cpu_s"] = processCpu / iterations;
}
BENCHMARK(BM_DownloadToReady)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_BareFetch(benchmark::State& state)
{
    Fixture& f = fixture();
    if (f.path.isEmpty()) {
        state.SkipWithError("no installer");
        return;
    }
    long growth = 0;
    double processCpu = 0;
    for (auto _ : state) {
        AnonymousPeak peak;
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto start = std::chrono::steady_clock::now();
        const qint64 received = fetchAndDiscard(f.server);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        growth = std::max(growth, peak.stop());
        if (received != kInstallerBytes) {
            state.SkipWithError("short fetch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(kInstallerBytes * state.iterations()));
    state.counters["anon_growth_KiB"] = static_cast<double>(growth);
    state.counters["cpu_s"] = processCpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
