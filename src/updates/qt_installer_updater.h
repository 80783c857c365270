#pragma once

// The program's installer updater: one operation at a time, whose download runs on a thread of
// its own and is reached only through queued calls and its queued signals. Every callback
// carries the operation's control (and, from a coordinator or a launcher, the generation) it
// was connected with, and a stale one does nothing.

#include "app/net/bounded_reply_body.h"
#include "updates/installer_launch.h"
#include "updates/installer_signature.h"
#include "updates/installer_updater.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;
class QThread;

namespace vantorel::updates {

struct InstallerOperationControl;
class UpdateShutdownCoordinator;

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
        int replyHeadersTimeoutMs = net::kReplyHeadersTimeoutMs; // then the download counts as stalled
        // Empty: the download makes its own manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkAccessManagerFactory;
        // Bytes free in the folder, -1 when unknown. Default: the folder's storage.
        std::function<qint64(const QString& folder)> availableBytes;
        // The bytes written. Default: all of them to the file's descriptor, fewer when a write fails.
        std::function<qint64(QFile& file, QByteArrayView bytes)> writeChunk;
        // Default: verifyInstallerSignature.
        std::function<SignatureVerification(QFile& file, qint64 size, QByteArrayView signature,
                                            const VerificationKeys& keys, qint64 limit)>
            verifySignature;
        // Default: a launcher with the given parent, the standard ready time-out and show mode 0.
        std::function<std::unique_ptr<InstallerLaunch>(QObject* parent)> launcherFactory;
    };

    explicit QtInstallerUpdater(Options options, QObject* parent = nullptr);
    // Cancels the download and waits for its thread, within the bounded stop of network workers.
    ~QtInstallerUpdater() override;

    void enable(InstallerShutdownHooks hooks) override;
    void setPublishedInstaller(std::optional<PublishedInstaller> installer) override;
    void startDownload() override;
    void cancel() override;
    void install() override;
    void handleSetupClose() override;
    void reset() override;
    const InstallerUpdateState& state() const override { return state_; }

    const Options& options() const { return options_; }

private:
    using Control = std::shared_ptr<InstallerOperationControl>;

    void stopDownload();
    void abortLaunch();
    void returnToReady(const QString& text);
    bool isLive(const Control& control) const;
    void onPhase(const Control& control, InstallerPhase phase, qint64 received, const QString& diagnostic);
    void onDecision(const Control& control, quint64 generation, ShutdownApproval decision);
    void onLaunchPrepared(const Control& control, quint64 generation, const VerifiedInstaller& installer);
    void onSetupReady(const Control& control, quint64 generation, InstallerLaunch* launcher);
    void setStatus(InstallerPhase status, const QString& message);

    Options options_;
    InstallerUpdateState state_;
    InstallerShutdownHooks hooks_;
    VerificationKeys keys_;
    Control control_;
    std::unique_ptr<UpdateShutdownCoordinator> installCoordinator_;
    std::unique_ptr<UpdateShutdownCoordinator> closeCoordinator_;
    std::unique_ptr<InstallerLaunch> launcher_;
    quint64 generation_ = 0;
    // The threads of this and earlier downloads that have not ended yet, joined on destruction.
    std::vector<QPointer<QThread>> downloadThreads_;
};

// The standard updater: downloads go to the application's cache folder (not created here), and
// the release keys are the embedded ones.
std::unique_ptr<InstallerUpdater> defaultInstallerUpdaterFactory(QObject* parent);

} // namespace vantorel::updates
