/*
 * Takes one update from the published offer to the hand-over to setup: the download works on its
 * own thread, the rest on the GUI thread. The download's signals drive the status; install then
 * asks for consent through a coordinator, has the download prepare the launch, starts setup and
 * quits once setup is ready. control_ marks the current download and generation_ the current
 * install attempt, and callbacks that carry outdated ones are dropped. Signals and aborts may
 * destroy the updater or change its operation, so methods test self and these marks again before
 * they go on.
 */
#include "updates/qt_installer_updater.h"

#include "app/core/application_paths.h"
#include "app/core/logger.h"
#include "app/net/tls_preload.h"
#include "app/net/worker_thread_stop.h"
#include "diagnostics/crash/crash_handlers.h"
#include "platform/pinned_directory.h"
#include "updates/client_version_policy.h"
#include "updates/installer_download.h"
#include "updates/semantic_version.h"
#include "updates/update_service_url.h"
#include "updates/update_shutdown_coordinator.h"

#include <QFile>
#include <QStorageInfo>
#include <QThread>

namespace vantorel::updates {
namespace {

// The release keys that verify installers, as Base64 texts. No release key exists yet: while
// these are empty, installer updates stay disabled.
const std::array<QByteArray, 2> kEmbeddedVerificationKeys = {QByteArray(), QByteArray()};

constexpr qint64 kShutdownTimeoutMs = 5000;

} // namespace

// Fills in only the functions that the caller left empty, so a test can replace one of them and
// keep the rest.
QtInstallerUpdater::QtInstallerUpdater(Options options, QObject* parent)
    : InstallerUpdater(parent)
    , options_(std::move(options))
{
    if (!options_.availableBytes) {
        options_.availableBytes = [](const QString& folder) -> qint64 {
            const QStorageInfo storage(folder);
            // -1 says that the free space is unknown, which differs from a full disk's 0.
            return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
        };
    }
    if (!options_.writeChunk) {
        options_.writeChunk = [](QFile& file, QByteArrayView bytes) {
            // Writes to the descriptor past the QFile, which fits a payload that was opened
            // unbuffered: no bytes wait in the QFile to be written out of order.
            return platform::writeToDescriptor(file.handle(), bytes);
        };
    }
    if (!options_.verifySignature)
        options_.verifySignature = verifyInstallerSignature;
    if (!options_.launcherFactory) {
        options_.launcherFactory = [](QObject* parent) { return std::make_unique<InstallerLaunch>(parent); };
    }
}

QtInstallerUpdater::~QtInstallerUpdater()
{
    // Comes first, so that the control is no longer current and what the steps below set off is
    // ignored.
    stopDownload();
    launcher_.reset();
    closeCoordinator_.reset();
    installCoordinator_.reset();
    // Joined, so that no download runs on once the application is gone. Each was cancelled; a
    // download whose queued finish the thread's end overtakes still releases its folder (or
    // keeps it after a hand-over) as it is destroyed on its thread.
    for (const QPointer<QThread>& thread : downloadThreads_) {
        if (thread == nullptr)
            continue;
        net::stopWorkerThread(thread, nullptr, {});
        if (thread->isFinished())
            delete thread; // its deleteLater waits for an event loop that may not run again
    }
}

// Compares the pointer as well as the flag, so a signal of an earlier download fails even if that
// one was never cancelled. A null control is not live, also when control_ is null.
bool QtInstallerUpdater::isLive(const Control& control) const
{
    return control != nullptr && control == control_ && !control->cancelled;
}

// Replaces the message too, so an empty one clears the last failure. The signal comes last because
// a receiver may destroy the updater; a caller that continues has to check for that.
void QtInstallerUpdater::setStatus(InstallerPhase status, const QString& message)
{
    state_.status = status;
    state_.message = message;
    emit statusChanged();
}

void QtInstallerUpdater::stopDownload()
{
    // control_ is emptied before the abort, so callbacks that the abort sets off find nothing
    // live. The local copy keeps the control usable for the cancel even if the updater is
    // destroyed meanwhile.
    const Control control = std::move(control_);
    control_.reset();
    abortLaunch();
    if (control)
        control->cancel();
}

// Ends the install attempt and leaves the download alone. The generation moves and both members
// are emptied before cancel and abort are called, so a signal from inside them is already outdated
// and a nested call finds nothing to abort twice. After that only the local pointers are used,
// which turn null if the updater goes and takes its children along.
void QtInstallerUpdater::abortLaunch()
{
    ++generation_;
    // Both are children of the updater, and either may be on the stack below this call (a
    // launcher failing inside start, a coordinator reporting): they go once the stack unwinds.
    const QPointer<InstallerLaunch> launcher = launcher_.release();
    const QPointer<UpdateShutdownCoordinator> coordinator = installCoordinator_.release();
    if (launcher)
        launcher->cancel();
    if (coordinator)
        coordinator->abort(false);
    if (coordinator)
        coordinator->deleteLater();
    if (launcher)
        launcher->deleteLater();
}

// Ends the attempt but keeps the verified download, so that install can be tried again. If the
// abort led to a cancelled or replaced download, the status now belongs to that change and is not
// overwritten.
void QtInstallerUpdater::returnToReady(const QString& text)
{
    const Control control = control_;
    const QPointer<QtInstallerUpdater> self(this);
    abortLaunch();
    if (self == nullptr || !isLive(control))
        return;
    setStatus(InstallerPhase::ReadyToInstall, text);
}

void QtInstallerUpdater::enable(InstallerShutdownHooks hooks)
{
    // After a hand-over the old and the new hooks are dropped, and keys and status stay as they
    // are.
    if (state_.status == InstallerPhase::HandedOver) {
        hooks_ = {};
        return;
    }
    const QPointer<QtInstallerUpdater> self(this);
    stopDownload();
    if (self == nullptr)
        return;
    hooks_ = std::move(hooks);
    bool usable = true;
    // Both keys must decode to 32 bytes. The loop does not stop at a bad one: it stores an empty
    // key there, so none from an earlier call remains.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const std::optional<QByteArray> key = decodeBase64Exact(options_.verificationKeys[i], 32);
        keys_[i] = key.value_or(QByteArray());
        usable = usable && key.has_value();
    }
    state_.keyState = usable ? 2 : 1;
    state_.receivedBytes = 0;
    // An offer may arrive before the updater is enabled: setPublishedInstaller then keeps it with
    // status Idle, and it becomes Available here.
    setStatus(usable && state_.installer ? InstallerPhase::Available : InstallerPhase::Idle,
              usable ? QString()
                     : tr("Installer updates are disabled: the embedded verification keys are missing or invalid."));
}

void QtInstallerUpdater::setPublishedInstaller(std::optional<PublishedInstaller> installer)
{
    // The same offer again leaves a running download undisturbed; a different one, or none, ends
    // it.
    if (installer == state_.installer || state_.status == InstallerPhase::HandedOver)
        return;
    const QPointer<QtInstallerUpdater> self(this);
    stopDownload();
    if (self == nullptr)
        return;
    state_.receivedBytes = 0;
    state_.installer = std::move(installer);
    state_.status = InstallerPhase::Idle;
    // With unusable keys the message stays, since it may be the one from enable that explains why
    // updates are off.
    if (state_.keyState == 2)
        state_.message.clear();
    if (state_.installer) {
        const PublishedInstaller& offer = *state_.installer;
        // Only the signature's length can be checked now; whether it fits the file shows after the
        // download.
        const bool valid = isSafeHttpsUrlWithoutQuery(offer.serviceBase) && isSafeHttpsUrlWithoutQuery(offer.url)
            && isValidProductSku(offer.productSku) && isValidSemanticVersion(offer.version) && offer.sizeBytes > 0
            && offer.sizeBytes <= options_.maximumDownloadBytes && offer.signature.size() == 64;
        if (!valid) {
            state_.message =
                tr("The published installer is invalid or exceeds the download limit. Check for updates again.");
            // Dropped, so that startDownload has nothing to work with. The same bad offer also no
            // longer equals the stored one and is judged afresh next time.
            state_.installer.reset();
        } else if (state_.keyState == 2) {
            state_.status = InstallerPhase::Available;
        }
    }
    emit statusChanged();
}

void QtInstallerUpdater::startDownload()
{
    // DownloadFailed is accepted as well, which makes this the retry. The failed download's
    // control is still the current one then, and is cancelled below.
    if (state_.keyState != 2 || !state_.installer
        || (state_.status != InstallerPhase::Available && state_.status != InstallerPhase::DownloadFailed))
        return;
    const QPointer<QtInstallerUpdater> self(this);
    stopDownload();
    if (self == nullptr)
        return;
    // A new control for each download is its identity: the connections below capture it, so a
    // signal still queued from the previous download fails isLive.
    const Control control = std::make_shared<InstallerOperationControl>();
    control_ = control;

    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("Installer download"));
    // Ended threads delete themselves and leave null pointers behind, which are cleared out here.
    std::erase_if(downloadThreads_, [](const QPointer<QThread>& ended) { return ended == nullptr; });
    downloadThreads_.emplace_back(thread);
    auto* download = new InstallerDownload(options_, *state_.installer, keys_, control);
    // Possible only because the download was created without a parent: Qt does not move an object
    // that has one.
    download->moveToThread(thread);
    // started is emitted on the new thread, and the direct connection runs the handler there. The
    // thread object itself lives on the GUI thread, so a queued call would install the handlers on
    // the wrong one. Being connected first, it also runs before the download starts.
    connect(thread, &QThread::started, thread, [] { crash::installThreadHandlers(); }, Qt::DirectConnection);
    connect(thread, &QThread::started, download, &InstallerDownload::start);
    // Qt still carries out deferred deletions as a thread finishes, so the download is destroyed
    // on its own thread. The thread object is deleted later by the GUI thread's event loop.
    connect(thread, &QThread::finished, download, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(download, &InstallerDownload::changed, this,
            [this, control](InstallerPhase phase, qlonglong received, const QString& diagnostic) {
                onPhase(control, phase, received, diagnostic);
            });
    connect(download, &InstallerDownload::launchPrepared, this,
            [this, control](qulonglong generation, const VerifiedInstaller& installer) {
                onLaunchPrepared(control, generation, installer);
            });

    state_.receivedBytes = 0;
    state_.status = InstallerPhase::Downloading;
    state_.message.clear();
    vantorel::net::preloadTlsBackends();
    thread->start(QThread::InheritPriority);
    emit statusChanged();
}

void QtInstallerUpdater::onPhase(const Control& control, InstallerPhase phase, qint64 received,
                                 const QString& diagnostic)
{
    if (!isLive(control))
        return;
    // A failure can also arrive while an install attempt is under way. That attempt is ended
    // first, so no launcher or coordinator outlives the download it depends on.
    if (phase == InstallerPhase::DownloadFailed) {
        const QPointer<QtInstallerUpdater> self(this);
        abortLaunch();
        if (self == nullptr || control != control_)
            return;
    }
    state_.receivedBytes = received;
    setStatus(phase, diagnostic);
}

// Works at two depths: during an install attempt only the attempt ends and the verified file
// stays, while a running download or verification is given up entirely. In other phases, such as
// HandedOver, nothing happens.
void QtInstallerUpdater::cancel()
{
    const InstallerPhase status = state_.status;
    const QPointer<QtInstallerUpdater> self(this);
    if (status == InstallerPhase::Preparing || status == InstallerPhase::AwaitingDecision
        || status == InstallerPhase::StartingSetup) {
        const Control control = control_;
        abortLaunch();
        if (self == nullptr || !isLive(control))
            return;
        setStatus(InstallerPhase::ReadyToInstall, QString());
    } else if (status == InstallerPhase::Downloading || status == InstallerPhase::Verifying) {
        stopDownload();
        if (self == nullptr)
            return;
        state_.receivedBytes = 0;
        setStatus(state_.keyState == 2 && state_.installer ? InstallerPhase::Available : InstallerPhase::Idle,
                  QString());
    }
}

void QtInstallerUpdater::install()
{
    // Refused while setup's own request to close is being answered, so that two coordinators do
    // not ask the program at the same time.
    if (closeCoordinator_ || state_.status != InstallerPhase::ReadyToInstall || !isLive(control_))
        return;
    // Marks this attempt. If it gets 5, an abort moves the counter to 6, and an answer that still
    // carries 5 is ignored.
    const quint64 generation = ++generation_;
    const Control control = control_;
    installCoordinator_ = std::make_unique<UpdateShutdownCoordinator>(hooks_, this, kShutdownTimeoutMs);
    UpdateShutdownCoordinator* coordinator = installCoordinator_.get();
    connect(coordinator, &UpdateShutdownCoordinator::shutdownRefused, this, &InstallerUpdater::shutdownRefused);
    connect(coordinator, &UpdateShutdownCoordinator::awaitingConfirmation, this, [this, control, generation] {
        if (isLive(control) && generation == generation_)
            setStatus(InstallerPhase::AwaitingDecision, state_.message);
    });
    connect(coordinator, &UpdateShutdownCoordinator::completed, this,
            [this, control, generation](ShutdownApproval decision) { onDecision(control, generation, decision); });
    const QPointer<QtInstallerUpdater> self(this);
    setStatus(InstallerPhase::Preparing, QString());
    // Started only after the connections exist and Preparing was announced, so an answer given
    // inside start is not lost. A receiver of that announcement may have cancelled, hence the new
    // checks.
    if (self != nullptr && isLive(control) && generation == generation_ && installCoordinator_)
        installCoordinator_->start();
}

void QtInstallerUpdater::onDecision(const Control& control, quint64 generation, ShutdownApproval decision)
{
    if (!isLive(control) || generation != generation_)
        return;
    if (decision == ShutdownApproval::Approved) {
        state_.status = InstallerPhase::Preparing;
        {
            // The download pointer is shared with the worker thread, so it is read and the call is
            // posted under one lock. The call is queued because prepareLaunch has to run on the
            // download's thread; the generation travels with it and comes back with
            // launchPrepared.
            const std::lock_guard lock(control->mutex);
            if (control->download != nullptr) {
                InstallerDownload* download = control->download;
                QMetaObject::invokeMethod(
                    download, [download, generation] { download->prepareLaunch(generation); }, Qt::QueuedConnection);
            }
        }
        emit statusChanged();
    } else if (decision == ShutdownApproval::Refused) {
        returnToReady(tr("The update was postponed. Finish the pending work and try installing again."));
    } else {
        // A withdrawn request needs no explanation, so the message is cleared.
        returnToReady(QString());
    }
}

void QtInstallerUpdater::onLaunchPrepared(const Control& control, quint64 generation, const VerifiedInstaller& installer)
{
    if (!isLive(control) || generation != generation_ || !installCoordinator_)
        return;
    const QPointer<QtInstallerUpdater> self(this);
    std::unique_ptr<InstallerLaunch> launcher = options_.launcherFactory(this);
    if (self == nullptr)
        return;
    // Not deleted at once, since one of its own calls may still be on the stack.
    if (launcher_)
        launcher_.release()->deleteLater();
    launcher_ = std::move(launcher);
    if (!launcher_) {
        returnToReady(tr("Setup could not be started. Try installing again."));
        return;
    }
    InstallerLaunch* current = launcher_.get();
    connect(current, &InstallerLaunch::failed, this, [this, control, generation, current] {
        if (launcher_.get() == current && isLive(control) && generation == generation_)
            returnToReady(current->errorText());
    });
    connect(current, &InstallerLaunch::ready, this,
            [this, control, generation, current] { onSetupReady(control, generation, current); });
    // Announced before start, which may report a failure while it runs; set afterwards, this
    // status would overwrite the return to ReadyToInstall.
    setStatus(InstallerPhase::StartingSetup, QString());
    if (self == nullptr || !isLive(control) || generation != generation_ || launcher_.get() != current)
        return;
    const bool started = current->start(installer);
    if (self == nullptr)
        return;
    // If the launcher already reported failure from inside start, returnToReady has moved the
    // generation. This general text then does not replace the launcher's own, more exact one.
    if (!started && generation == generation_)
        returnToReady(tr("Setup could not be started. Try installing again."));
}

// The point of no return: until proceed succeeds the attempt can still be cancelled. The status
// check keeps a second ready signal from proceeding again.
void QtInstallerUpdater::onSetupReady(const Control& control, quint64 generation, InstallerLaunch* launcher)
{
    if (!isLive(control) || generation != generation_ || !installCoordinator_ || launcher_.get() != launcher
        || state_.status != InstallerPhase::StartingSetup)
        return;
    const QPointer<QtInstallerUpdater> self(this);
    const bool proceeded = launcher->proceed();
    if (self == nullptr)
        return;
    // The generation is not compared on success: setup has been told to take over, so the
    // hand-over is recorded whatever else changed.
    if (proceeded) {
        // Set before quitting begins, so that the download finds it when its thread ends and keeps
        // the folder for setup.
        control->handedOver = true;
        state_.status = InstallerPhase::HandedOver;
        if (installCoordinator_)
            installCoordinator_->proceedToQuit();
        emit statusChanged();
    } else if (generation == generation_) {
        returnToReady(tr("Setup could not accept the update. Try installing again."));
    }
}

// Asks for consent as install does, but without a download, launcher or change of status. While
// its coordinator exists, install and further requests are turned away; any answer but approval
// removes it and allows both again.
void QtInstallerUpdater::handleSetupClose()
{
    if (closeCoordinator_ || installCoordinator_ || state_.status == InstallerPhase::HandedOver) {
        logInfo("Setup asked Vantorel to close while another shutdown is in progress; the request is ignored.");
        return;
    }
    logInfo("Setup asked Vantorel to close.");
    closeCoordinator_ = std::make_unique<UpdateShutdownCoordinator>(hooks_, this, kShutdownTimeoutMs);
    UpdateShutdownCoordinator* coordinator = closeCoordinator_.get();
    connect(coordinator, &UpdateShutdownCoordinator::shutdownRefused, this, &InstallerUpdater::shutdownRefused);
    connect(coordinator, &UpdateShutdownCoordinator::completed, this, [this, coordinator](ShutdownApproval decision) {
        // A reset may have released this coordinator already; its late answer must not act on a
        // newer one.
        if (closeCoordinator_.get() != coordinator)
            return;
        if (decision == ShutdownApproval::Approved)
            closeCoordinator_->proceedToQuit();
        else
            closeCoordinator_.release()->deleteLater();
    });
    coordinator->start();
}

void QtInstallerUpdater::reset()
{
    const QPointer<UpdateShutdownCoordinator> closing = closeCoordinator_.release();
    const QPointer<QtInstallerUpdater> self(this);
    const Control control = std::move(control_);
    control_.reset();
    // Before a hand-over everything is taken back. Afterwards only the download's control is
    // cancelled: status, launcher and install coordinator stay, because setup is already taking
    // over.
    if (state_.status != InstallerPhase::HandedOver) {
        abortLaunch();
        if (control)
            control->cancel();
        if (self != nullptr) {
            // The fresh state also drops the offer and sets keyState back to 1, so enable has to
            // be called before the next download.
            state_ = InstallerUpdateState();
            emit statusChanged();
        }
    } else if (control) {
        control->cancel();
    }
    if (closing) {
        closing->abort(true);
        // Tested again because the abort may have destroyed the coordinator.
        if (closing)
            closing->deleteLater();
    }
}

// Sets just the cache folder and the keys; the constructor supplies the functions that are left
// empty.
std::unique_ptr<InstallerUpdater> defaultInstallerUpdaterFactory(QObject* parent)
{
    QtInstallerUpdater::Options options;
    options.cacheFolder = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Cache, false).path;
    options.verificationKeys = kEmbeddedVerificationKeys;
    return std::make_unique<QtInstallerUpdater>(std::move(options), parent);
}

} // namespace vantorel::updates
