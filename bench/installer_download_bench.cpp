// A 256 MiB installer from the loopback TLS server to ReadyToInstall through the updater (download
// on its own thread, staged, sealed and signature-checked), against a bare QNetworkAccessManager
// fetch of the same body that throws the bytes away. Counters: payload MiB/s; anon_growth_KiB,
// the largest growth of the process's anonymous memory while it runs; transfer_MiBps, the payload
// rate until the last byte is in (before sealing and the signature check); changed_per_MiB, the
// progress reports that reach the GUI thread; gui_busy_pct, the GUI thread's CPU time as a share
// of the wall time.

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
#include <ctime>
#include <string>
#include <thread>

namespace {

using benchsupport::anonymousKiB;

using namespace vantorel::updates;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;

constexpr qint64 kInstallerBytes = 256LL * 1024 * 1024;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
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
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                path.clear();
        }
        server.setReply(QStringLiteral("/installer.exe"), LoopbackHttpReply(200).file(path));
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
        const double cpuStart = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        updater.startDownload();
        loop.exec();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        busy += threadCpuSeconds() - cpuStart;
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
    for (auto _ : state) {
        std::unique_ptr<QNetworkAccessManager> network(
            LoopbackHttpServer::trustingNetworkAccessManagerFactory()(nullptr));
        QEventLoop loop;
        AnonymousPeak peak;
        const auto start = std::chrono::steady_clock::now();
        QNetworkReply* reply = network->get(QNetworkRequest(f.server.url(QStringLiteral("/installer.exe"))));
        reply->setReadBufferSize(65536);
        qint64 received = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, [&] {
            while (reply->bytesAvailable() > 0)
                received += reply->read(65536).size();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        received += reply->readAll().size();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        growth = std::max(growth, peak.stop());
        reply->deleteLater();
        if (received != kInstallerBytes) {
            state.SkipWithError("short fetch");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(kInstallerBytes * state.iterations()));
    state.counters["anon_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_BareFetch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
