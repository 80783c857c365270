/*
 * Fetches one installer into a staging folder and checks its signature after the download and
 * again for the launch. start() prepares folder and timers and calls request(); the reply feeds
 * readAvailable(), and complete() either follows a redirect with a new request() or goes on to
 * verifyAfterDownload(). The object then waits, with verified_ set, for prepareLaunch(). Failures
 * and cancellations end in finish(), which acts once. A cancel may come from another thread as a
 * flag in the shared control, so the long steps look at it themselves.
 */
#include "updates/installer_download.h"

#include "app/core/logger.h"
#include "app/net/bounded_reply_body.h"
#include "platform/pinned_directory.h"
#include "updates/installer_staging.h"
#include "updates/update_service_url.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace vantorel::updates {
namespace {

constexpr qint64 kChunkBytes = 65536;
// Between these boundaries a chunk only checks that the open payload is still ours (one fstat);
// at each the whole folder chain is walked again and the written span sent on to the disk.
constexpr qint64 kWalkIntervalBytes = 4 * 1024 * 1024;
constexpr qint64 kRedirectBodyLimit = 65536;
constexpr int kRedirectLimit = 3;

// A failure of the transport (connection, TLS, protocol), as against an HTTP status that Qt also
// reports as an error and that the status check words for the user.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers its errors by family: 1 to 199 are connection and proxy errors, 301 to 399
    // protocol errors, while 201 to 299 and 401 to 499 stand for HTTP statuses. A 404 arrives as
    // 203 and returns false; a refused connection is 1 and returns true.
    const int code = static_cast<int>(error);
    return code != 0 && !(code >= 201 && code <= 299) && !(code >= 401 && code <= 499);
}

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

void InstallerOperationControl::cancel()
{
    // The flag is set before the lock is taken, so a step already running sees it at its next
    // check even though the queued finish() has to wait for the event loop. The mutex keeps the
    // download from being destroyed while the call is posted, since its destructor clears the
    // pointer under the same lock.
    cancelled = true;
    const std::lock_guard lock(mutex);
    if (download != nullptr)
        QMetaObject::invokeMethod(download, &InstallerDownload::finish, Qt::QueuedConnection);
}

InstallerDownload::InstallerDownload(QtInstallerUpdater::Options options, PublishedInstaller installer,
                                     VerificationKeys keys, std::shared_ptr<InstallerOperationControl> control)
    : options_(std::move(options))
    , installer_(std::move(installer))
    , keys_(std::move(keys))
    , control_(std::move(control))
{
    qRegisterMetaType<vantorel::updates::InstallerPhase>();
    qRegisterMetaType<vantorel::updates::VerifiedInstaller>();
    const std::lock_guard lock(control_->mutex);
    control_->download = this;
}

InstallerDownload::~InstallerDownload()
{
    {
        // Clearing the pointer comes first, so that cancel() cannot post to an object whose
        // members are already going.
        const std::lock_guard lock(control_->mutex);
        if (control_->download == this)
            control_->download = nullptr;
    }
    if (staging_ && control_->handedOver)
        staging_->keep();
    staging_.reset();
}

void InstallerDownload::start()
{
    if (control_->cancelled) {
        finish();
        return;
    }
    QString error;
    staging_ = createStagingFolder(options_.cacheFolder, &error);
    if (!staging_) {
        fail(error);
        return;
    }
    // Measured at the new folder itself, so the answer concerns the place where the payload will
    // be written.
    if (options_.availableBytes(staging_->operationFolderPath()) < installer_.sizeBytes) {
        fail(tr("There is not enough available cache storage for this installer. Free space and retry."));
        return;
    }
    if (control_->cancelled) {
        finish();
        return;
    }
    // Created here and not in the constructor, because a network manager must live in the thread
    // that uses it, and start() runs on the download's own thread.
    network_ = options_.networkAccessManagerFactory ? options_.networkAccessManagerFactory(this)
                                                    : new QNetworkAccessManager(this);
    if (network_ == nullptr) {
        fail(tr("The update download could not start. Retry the download."));
        return;
    }
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    connect(stallTimer_, &QTimer::timeout, this, &InstallerDownload::stalled);
    totalTimer_ = new QTimer(this);
    totalTimer_->setSingleShot(true);
    connect(totalTimer_, &QTimer::timeout, this,
            [this] { fail(tr("The update download exceeded its time limit. Retry the download.")); });
    totalTimer_->start(std::max(1, options_.totalTimeoutMs));
    elapsed_.start();
    request(installer_.url);
}

void InstallerDownload::request(const QUrl& url)
{
    if (control_->cancelled) {
        finish();
        return;
    }
    if (!isSafeHttpsUrlWithoutQuery(url)) {
        fail(tr("The installer download address is unsafe. Check for updates again."));
        return;
    }
    QNetworkRequest get(url);
    // Redirects are left to complete(), which checks each target against the address rules before
    // anything is sent there. Cookies, stored credentials and the cache stay out of it, so the
    // bytes come from the network.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    get.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    get.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    get.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    get.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    get.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    get.setRawHeader("Accept", "application/octet-stream");
    net::prepareServiceRequest(get);

    QNetworkReply* reply = network_->get(get);
    reply_ = reply;
    redirectBodyBytes_ = 0;
    // Bounds how much Qt buffers ahead of the reads, so a fast server cannot fill the memory
    // before the size checks see the bytes.
    reply->setReadBufferSize(kChunkBytes);
    stallTimer_->start(std::max(1, options_.stallTimeoutMs));
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readAvailable(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { complete(reply); });
    net::armReplyHeadersCheck(*reply, options_.replyHeadersTimeoutMs, this, [this, reply] {
        if (isCurrent(reply))
            stalled();
    });
}

// After dropReply() or finish() a late signal of an old reply no longer matches, and its handler
// leaves without touching the attempt.
bool InstallerDownload::isCurrent(QNetworkReply* reply) const
{
    return !finished_ && reply != nullptr && reply == reply_;
}

bool InstallerDownload::readAvailable(QNetworkReply* reply)
{
    if (!isCurrent(reply))
        return false;
    if (control_->cancelled) {
        finish();
        return false;
    }
    const int status = statusOf(reply);
    // A body cut short is judged by its length when the reply completes.
    const bool cutShort = reply->error() == QNetworkReply::RemoteHostClosedError && status == 200;
    // Asked before the status: a connection that failed has status 0 and would otherwise be blamed
    // on the update service.
    if (isTransportError(reply->error()) && !cutShort) {
        fail(tr("Could not download the installer. Check your connection and retry."));
        return false;
    }
    ReadMode mode = ReadMode::Payload;
    if (status == 200) {
        if (!net::isStoredBody(*reply)) {
            fail(tr("The installer response changed its encoding. Retry the download."));
            return false;
        }
        if (reply->hasRawHeader("Content-Length")) {
            bool ok = false;
            const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok, 10);
            if (!ok || length != installer_.sizeBytes) {
                fail(tr("The installer response does not match the published size. Check for updates again."));
                return false;
            }
        }
    } else if (status >= 300 && status <= 399) {
        mode = ReadMode::Redirect;
    } else {
        fail(tr("The update service could not provide the installer. Retry later."));
        return false;
    }

    while (reply->bytesAvailable() > 0) {
        if (control_->cancelled) {
            finish();
            return false;
        }
        // The timer cannot fire while this loop keeps the event loop waiting, so a steady stream
        // is held to the limit here.
        if (elapsed_.elapsed() >= options_.totalTimeoutMs) {
            fail(tr("The update download exceeded its time limit. Retry the download."));
            return false;
        }
        const qint64 allowance = mode == ReadMode::Redirect ? kRedirectBodyLimit - redirectBodyBytes_
                                                            : installer_.sizeBytes - receivedBytes_;
        if (buffer_.isEmpty())
            buffer_ = QByteArray(kChunkBytes, Qt::Uninitialized);
        // Asks for up to one byte beyond the allowance, which is how an oversized body shows up.
        // With 100000 bytes published, a full first read takes 65536, leaving 34464, and the
        // second asks for up to 34465; receiving that many fails the download. At an allowance of
        // 0 a single byte is enough.
        const qint64 count = reply->read(buffer_.data(), std::min(allowance + 1, kChunkBytes));
        if (count <= 0) {
            fail(tr("The installer response could not be read. Retry the download."));
            return false;
        }
        stallTimer_->start(std::max(1, options_.stallTimeoutMs));
        if (count > allowance) {
            fail(tr("The installer response exceeds its permitted size. Check for updates again."));
            return false;
        }
        if (mode == ReadMode::Redirect) {
            redirectBodyBytes_ += count;
            continue;
        }
        const qint64 total = receivedBytes_ + count;
        // With a chunk of 65536, going from 4190208 to 4255744 bytes changes the quotient from 0
        // to 1 and crosses the 4 MiB boundary. The first and last chunks walk as well, so even a
        // small file gets the full check.
        const bool walk = receivedBytes_ == 0 || total == installer_.sizeBytes
            || total / kWalkIntervalBytes != receivedBytes_ / kWalkIntervalBytes;
        if (!(walk ? staging_->payloadIntact() : staging_->payloadHeld())
            || options_.writeChunk(staging_->payloadFile(), QByteArrayView(buffer_.constData(), count)) != count) {
            fail(tr("Could not save the installer. Check cache storage and retry."));
            return false;
        }
        receivedBytes_ = total;
        if (walk) {
            platform::startWriteback(staging_->payloadFile().handle(), writtenBackBytes_,
                                     receivedBytes_ - writtenBackBytes_);
            writtenBackBytes_ = receivedBytes_;
        }
        emit changed(InstallerPhase::Downloading, receivedBytes_, QString());
        // A receiver called directly may have ended the attempt during the signal; the reply must
        // not be read after that.
        if (!isCurrent(reply))
            return false;
    }
    return true;
}

void InstallerDownload::complete(QNetworkReply* reply)
{
    // Bytes can still be waiting when the reply finishes, so they are drained before the length is
    // judged.
    if (!readAvailable(reply) || !isCurrent(reply))
        return;
    if (control_->cancelled) {
        finish();
        return;
    }
    const int status = statusOf(reply);
    if (status >= 300 && status <= 399) {
        const QByteArray location = reply->rawHeader("Location");
        const QUrl target = QUrl(QString::fromUtf8(location), QUrl::StrictMode);
        const QUrl resolved = reply->url().resolved(target);
        // Relative targets are resolved first, so the rules apply to the address that will really
        // be fetched. The counter stands last and so moves only for an acceptable target: 1, 2 and
        // 3 pass and the fourth redirect fails.
        if (location.isEmpty() || !target.isValid() || !isSafeHttpsUrlWithoutQuery(resolved)
            || ++redirectCount_ > kRedirectLimit) {
            fail(tr("The installer redirect is unsafe or exceeded its limit. Check for updates again."));
            return;
        }
        dropReply();
        request(resolved);
        return;
    }
    if (status == 200 && receivedBytes_ == installer_.sizeBytes) {
        // Both limits end with the transfer; otherwise the total timer could fail a verified
        // installer while it waits for its launch.
        stallTimer_->stop();
        totalTimer_->stop();
        dropReply();
        verifyAfterDownload();
        return;
    }
    fail(tr("The installer download is incomplete. Retry the download."));
}

void InstallerDownload::verifyAfterDownload()
{
    emit changed(InstallerPhase::Verifying, receivedBytes_, QString());
    if (control_->cancelled) {
        finish();
        return;
    }
    QString error;
    // Sealed first, verified second, so that the signature speaks for the finished file;
    // payloadIntact() is asked once more afterwards, because verifying takes time in which the
    // folder could change.
    if (!staging_->sealPayload(&error)) {
        fail(error);
        return;
    }
    const bool good = signatureVerifies(staging_->payloadFile());
    if (control_->cancelled) {
        finish();
        return;
    }
    if (!good || !staging_->payloadIntact()) {
        fail(tr("The installer could not be verified. Download it again."));
        return;
    }
    verified_ = true;
    emit changed(InstallerPhase::ReadyToInstall, receivedBytes_, QString());
}

bool InstallerDownload::signatureVerifies(QFile& file)
{
    return options_.verifySignature(file, installer_.sizeBytes, installer_.signature, keys_,
                                    options_.maximumDownloadBytes)
               .code
        == SignatureVerification::Verified;
}

std::shared_ptr<const platform::ProgramFile> InstallerDownload::verifiedCopy(QString& failure)
{
    const int staged = staging_->openInstaller();
    if (staged < 0)
        return nullptr;
    auto program = std::make_shared<platform::ProgramFile>();
    const int error = program->copySealed(staged, installer_.sizeBytes);
    platform::closeDescriptor(staged);
    if (error != 0) {
        logWarning("Copying the installer for its start failed: error {}.", error);
        // No download mends that: say what stands in the way.
        if (error == platform::kMemoryProgramsForbidden) {
            failure = tr("This system forbids starting programs from memory (vm.memfd_noexec = 2), so the verified "
                         "installer cannot be started. Install the update by hand.");
        }
        return nullptr;
    }
    QFile copy;
    // Reads through the copy's own descriptor, which program goes on owning, so closing this QFile
    // must not close it. The signature is checked on the copied bytes, not on the staged file.
    if (!copy.open(program->descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !signatureVerifies(copy))
        return nullptr;
    return program;
}

void InstallerDownload::prepareLaunch(quint64 generation)
{
    if (finished_)
        return;
    if (control_->cancelled) {
        finish();
        return;
    }
    if (!verified_)
        return;
    // The name is never handed on: a file renamed over it, or bytes written into it, after this
    // check would be what setup ran. The sealed copy is checked and started instead, and the
    // name only tells setup where it was staged.
    const QString path = staging_->installerPath();
    QString failure = tr("The installer could not be verified again. Download it again.");
    std::shared_ptr<const platform::ProgramFile> program = path.isEmpty() ? nullptr : verifiedCopy(failure);
    if (control_->cancelled) {
        finish();
        return;
    }
    // The generation goes back unchanged, so the receiver can tell which request is answered.
    // Success leaves the attempt open with its staging folder held, while fail() ends it.
    if (program)
        emit launchPrepared(generation, VerifiedInstaller{std::move(program), path});
    else
        fail(failure);
}

void InstallerDownload::dropReply()
{
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    if (reply == nullptr)
        return;
    // abort() emits finished at once, which would re-enter complete(); disconnecting first
    // prevents that. deleteLater is needed because this can run inside a signal of the same reply.
    disconnect(reply, nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

void InstallerDownload::stalled()
{
    fail(tr("The update download stalled. Check your connection and retry."));
}

void InstallerDownload::fail(const QString& text)
{
    if (finished_)
        return;
    // The attempt is wound up before the signal, so a receiver does not meet a failed download
    // that still holds its reply or folder. After a cancel the text is logged but not reported.
    logWarning("Installer download failed: {}", text);
    finish();
    if (!control_->cancelled)
        emit changed(InstallerPhase::DownloadFailed, receivedBytes_, text);
}

void InstallerDownload::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (stallTimer_ != nullptr)
        stallTimer_->stop();
    if (totalTimer_ != nullptr)
        totalTimer_->stop();
    dropReply();
    if (staging_ && control_->handedOver)
        staging_->keep();
    staging_.reset();
    // Quits only a worker thread: on the application's main thread this would end the program's
    // own event loop.
    if (thread() != nullptr && thread() != QCoreApplication::instance()->thread())
        thread()->quit();
}

} // namespace vantorel::updates
