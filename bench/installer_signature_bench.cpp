// The installer signature check on a 256 MiB installer, against libsodium's SHA-512 over the same
// bytes in memory (the check's own hashing, without the file) and against reading the file in
// 64 KiB reads. The argument is the key that made the signature: Ed25519 hashes the public key
// ahead of the message, so a signature of key 1 is checked only after key 0's full pass failed,
// and costs two passes by construction. anon_growth_KiB is the largest growth of the process's
// anonymous memory seen while the check runs: the file is mapped, so it should stay far below
// 1 MiB.

#include "updates/installer_signature.h"

#include "support/anonymous_memory.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using benchsupport::anonymousKiB;

constexpr qint64 kSignedInstallerBytes = 256LL * 1024 * 1024;
constexpr qint64 kLimit = 536870912;

struct Installer
{
    QTemporaryDir folder;
    QString path;
    QByteArray bytes;
    std::array<QByteArray, 2> signatures; // by key 0 and by key 1
    vantorel::updates::VerificationKeys keys;

    Installer()
    {
        if (sodium_init() < 0)
            return;
        bytes.resize(kSignedInstallerBytes);
        randombytes_buf_deterministic(bytes.data(), static_cast<size_t>(bytes.size()),
                                      reinterpret_cast<const unsigned char*>("0123456789abcdef0123456789abcdef"));
        for (std::size_t index = 0; index < keys.size(); ++index) {
            QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, '\0');
            QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
            crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                                reinterpret_cast<unsigned char*>(secretKey.data()));
            signatures[index] = QByteArray(crypto_sign_BYTES, '\0');
            crypto_sign_detached(reinterpret_cast<unsigned char*>(signatures[index].data()), nullptr,
                                 reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<unsigned long long>(bytes.size()),
                                 reinterpret_cast<const unsigned char*>(secretKey.constData()));
            keys[index] = publicKey;
        }
        path = folder.filePath(QStringLiteral("installer.exe"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            path.clear();
    }
};

Installer& installer()
{
    static Installer instance;
    return instance;
}

void BM_VerifyInstallerSignature(benchmark::State& state)
{
    Installer& in = installer();
    if (in.path.isEmpty()) {
        state.SkipWithError("no installer file");
        return;
    }
    long largestGrowthKiB = 0;
    for (auto _ : state) {
        QFile file(in.path);
        file.open(QIODevice::ReadOnly);
        const long before = anonymousKiB();
        std::atomic<bool> done{false};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (!done.load()) {
                peak = std::max(peak.load(), anonymousKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto result = vantorel::updates::verifyInstallerSignature(
            file, kSignedInstallerBytes, in.signatures[static_cast<std::size_t>(state.range(0))], in.keys, kLimit);
        done = true;
        sampler.join();
        largestGrowthKiB = std::max(largestGrowthKiB, std::max(peak.load(), anonymousKiB()) - before);
        if (result.code != 0)
            state.SkipWithError("the signature did not verify");
    }
    state.SetBytesProcessed(state.iterations() * kSignedInstallerBytes);
    state.counters["anon_growth_KiB"] = static_cast<double>(largestGrowthKiB);
}
BENCHMARK(BM_VerifyInstallerSignature)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha512InMemory(benchmark::State& state)
{
    Installer& in = installer();
    unsigned char digest[crypto_hash_sha512_BYTES];
    for (auto _ : state) {
        crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(in.bytes.constData()),
                           static_cast<unsigned long long>(in.bytes.size()));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kSignedInstallerBytes);
}
BENCHMARK(BM_Sha512InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFileIn64KiBReads(benchmark::State& state)
{
    Installer& in = installer();
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(in.path);
        file.open(QIODevice::ReadOnly);
        qint64 total = 0;
        for (qint64 got = 0; (got = file.read(buffer.data(), buffer.size())) > 0;)
            total += got;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kSignedInstallerBytes);
}
BENCHMARK(BM_ReadFileIn64KiBReads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
