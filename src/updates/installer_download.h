#pragma once

// One attempt at fetching a published installer over https into a staging folder, on a thread
// of its own: within the published size, three redirects, a stall and a total time limit; then
// sealed and its signature verified. It waits holding the installer open read-only until the
// updater asks for the launch or the operation is cancelled; the launch gets a sealed copy whose
// own bytes were verified once more. It never touches the updater: it reports through two queued
// signals.

#include "updates/installer_signature.h"
#include "updates/installer_update_records.h"
#include "updates/qt_installer_updater.h"
#include "updates/verified_installer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace vantorel::updates {

class InstallerDownload;
class StagingFolder;

// The cancel token that the updater and one download share.
struct InstallerOperationControl
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> handedOver{false}; // setup took the installer: its folder stays
    std::mutex mutex;
    InstallerDownload* download = nullptr; // guarded by mutex; set and cleared by the download

    // Marks the operation cancelled and has the download finish on its own thread.
    void cancel();
};

class InstallerDownload : public QObject
{
    Q_OBJECT

public:
    InstallerDownload(QtInstallerUpdater::Options options, PublishedInstaller installer, VerificationKeys keys,
                      std::shared_ptr<InstallerOperationControl> control);
    ~InstallerDownload() override;

public slots:
    // Runs on the download's thread when it starts.
    void start();
    // After the program agreed to close: copies the installer where nobody can change it,
    // verifies the copy and hands it on.
    void prepareLaunch(quint64 generation);
    // Ends the attempt: the reply is aborted, the staging folder released (kept after a
    // hand-over) and the thread asked to quit.
    void finish();

signals:
    // diagnostic is the failure text with DownloadFailed, else empty.
    void changed(vantorel::updates::InstallerPhase phase, qlonglong receivedBytes, QString diagnostic);
    void launchPrepared(qulonglong generation, vantorel::updates::VerifiedInstaller installer);

private:
    enum class ReadMode { Payload, Redirect };

    void request(const QUrl& url);
    // False when the download failed or finished meanwhile.
    bool readAvailable(QNetworkReply* reply);
    void complete(QNetworkReply* reply);
    void verifyAfterDownload();
    // The file against the published signature.
    bool signatureVerifies(QFile& file);
    // A sealed copy of the staged installer whose own bytes verified; null otherwise, with failure
    // set to the user's text when one says more than that the check failed.
    std::shared_ptr<const platform::ProgramFile> verifiedCopy(QString& failure);
    bool isCurrent(QNetworkReply* reply) const;
    // Ends the current reply without touching the download again.
    void dropReply();
    // No bytes for the stall time, or headers that did not end in time.
    void stalled();
    void fail(const QString& text);

    QtInstallerUpdater::Options options_;
    PublishedInstaller installer_;
    VerificationKeys keys_;
    std::shared_ptr<InstallerOperationControl> control_;
    std::unique_ptr<StagingFolder> staging_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer* stallTimer_ = nullptr;
    QTimer* totalTimer_ = nullptr;
    QElapsedTimer elapsed_;
    QByteArray buffer_; // one chunk, reused
    qint64 receivedBytes_ = 0;
    qint64 writtenBackBytes_ = 0; // sent on to the disk ahead of the seal's fsync
    qint64 redirectBodyBytes_ = 0;
    int redirectCount_ = 0;
    bool finished_ = false;
    bool verified_ = false;
};

} // namespace vantorel::updates
