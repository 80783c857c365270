#pragma once

// The program's installer updater. This first form keeps the hooks and cannot yet close the
// program for setup (canHandleSetupClose is false); downloading, verifying, starting setup and
// the close hand-off come with the update subsystem.

#include "updates/installer_launch.h"
#include "updates/installer_signature.h"
#include "updates/installer_updater.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;

namespace vantorel::updates {

class QtInstallerUpdater : public InstallerUpdater
{
    Q_OBJECT

public:
    // The settings of the updater and of each download. The functions left empty get their
    // defaults from the constructor, all but networkAccessManagerFactory.
    struct Options
    {
        QString cacheFolder; // where downloads are staged
        // The two public keys, each the Base64 text of 32 bytes; key 0 is tried first.
        std::array<QByteArray, 2> verificationKeys;
        qint64 maximumDownloadBytes = 536870912;
        int stallTimeoutMs = 30000;
        int totalTimeoutMs = 1800000;
        // Empty: the download makes its own manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkAccessManagerFactory;
        // Bytes free in the folder, -1 when unknown. Default: the folder's storage.
        std::function<qint64(const QString& folder)> availableBytes;
        // Default: a plain write of the bytes.
        std::function<qint64(QFile& file, QByteArrayView bytes)> writeChunk;
        // Default: verifyInstallerSignature.
        std::function<SignatureVerification(QFile& file, qint64 size, QByteArrayView signature,
                                            const VerificationKeys& keys, qint64 limit)>
            verifySignature;
        // Default: a launcher with the given parent, the standard ready time-out and show mode 0.
        std::function<std::unique_ptr<InstallerLaunch>(QObject* parent)> launcherFactory;
    };

    explicit QtInstallerUpdater(Options options, QObject* parent = nullptr);

    void enable(InstallerShutdownHooks hooks) override;
    bool canHandleSetupClose() const override { return false; }
    void handleSetupClose() override;

    const Options& options() const { return options_; }

private:
    Options options_;
    InstallerShutdownHooks hooks_;
};

// The standard updater: downloads go to the application's cache folder (not created here), and
// the release keys are the embedded ones.
std::unique_ptr<InstallerUpdater> defaultInstallerUpdaterFactory(QObject* parent);

} // namespace vantorel::updates
