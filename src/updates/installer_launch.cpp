/*
 * Starts a verified installer and runs a handshake with it over three named events. start()
 * creates the events, passes their token and the process id as arguments and starts the program;
 * poll() then watches by timer for readiness, exit or timeout, and proceed() gives the final word.
 * fail() and cancel() end an attempt by signalling the cancel event. attempt_ grows with each of
 * these steps and each start, so a call in progress can notice that the attempt changed under it.
 */
#include "updates/installer_launch.h"

#include "app/core/logger.h"
#include "platform/program_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>

#include <array>
#include <cerrno>

namespace vantorel::updates {
namespace {

// The order must match the event arrays in createEvents() and closeHandles(), which pair names and
// events by index.
constexpr std::array<const char*, 3> kEventSuffixes = {"ready", "proceed", "cancel"};

std::string eventName(const QString& prefix, const char* suffix)
{
    return (prefix + QLatin1String(suffix)).toStdString();
}

} // namespace

InstallerLaunch::InstallerLaunch(QObject* parent, qint64 readyTimeoutMs, int showMode)
    : QObject(parent)
    , readyTimeoutMs_(readyTimeoutMs)
    , showMode_(showMode)
    , tokenSource_([] { return QUuid::createUuid().toString(QUuid::Id128); })
{
    Q_UNUSED(showMode_);
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &InstallerLaunch::poll);
}

InstallerLaunch::~InstallerLaunch()
{
    if (state_ != Proceeded)
        cancel();
    closeHandles();
}

void InstallerLaunch::setTokenSource(std::function<QString()> source)
{
    tokenSource_ = std::move(source);
}

bool InstallerLaunch::start(const VerifiedInstaller& installer)
{
    if (state_ == Started || state_ == Ready || state_ == Proceeded)
        return false;
    errorText_.clear();
    ++attempt_;
    // Removes the names of the last attempt, which needs the old eventPrefix_; createEvents()
    // overwrites it.
    closeHandles();

    const QString path = QDir::toNativeSeparators(installer.path);
    const std::string nativePath = QFile::encodeName(path).toStdString();
    if (!installer.isValid() || !QDir::isAbsolutePath(installer.path)) {
        fail(tr("The verified installer is no longer available. Download it again."));
        return false;
    }

    const QString token = tokenSource_();
    const QString processId = QString::number(QCoreApplication::applicationPid());
    // The events exist before setup starts, so it cannot look for a name that is not there yet.
    // createEvents() has already reported its own failure.
    if (!createEvents(QStringLiteral("Local\\Vantorel-Update-%1-%2-").arg(processId, token)))
        return false;

    const std::vector<std::string> arguments = {
        nativePath,
        QStringLiteral("/KAVROUPDATE=%1").arg(token).toStdString(),
        QStringLiteral("/KAVROUPDATEPID=%1").arg(processId).toStdString(),
    };
    if (const int error = platform::startProgram(*installer.program, arguments, setup_); error != 0) {
        logWarning("Starting setup {} failed: error {}.", path, error);
        fail(tr("Windows could not start setup (error %1). Try installing again.").arg(error));
        return false;
    }
    state_ = Started;
    elapsed_.start();
    pollTimer_.start();
    return true;
}

bool InstallerLaunch::createEvents(const QString& prefix)
{
    eventPrefix_ = prefix;
    platform::Event* const events[] = {&readyEvent_, &proceedEvent_, &cancelEvent_};
    for (std::size_t i = 0; i < kEventSuffixes.size(); ++i) {
        const std::string name = eventName(prefix, kEventSuffixes[i]);
        platform::ObjectCheck check;
        const int error = events[i]->createNamed(name, true, false, &check);
        if (error == 0)
            continue;
        // Setup has not been started, so nobody waits for a cancel and the events created so far
        // can go at once.
        closeHandles();
        // A name that a live process holds is taken; any other refusal of the object found there
        // means the hand-off could not be protected.
        const bool taken = error == EBUSY || check.fault == platform::ObjectFault::None;
        const std::string reason = check.describe(platform::ObjectTrust::ownUser());
        logWarning("Creating the installer handoff event {} failed: error {}{}.", name, error,
                   reason.empty() ? reason : ": " + reason);
        fail(taken ? tr("Windows could not create a unique installer handoff. Try again.")
                   : tr("Windows could not protect the installer handoff."));
        return false;
    }
    return true;
}

void InstallerLaunch::poll()
{
    if (state_ != Started && state_ != Ready)
        return;
    // The limit counts from start() and also covers the time spent in Ready, until proceed()
    // succeeds.
    if (elapsed_.elapsed() >= readyTimeoutMs_) {
        fail(tr("Setup did not become ready in time. Try installing again."));
        return;
    }
    // Exit is asked before readiness, so a setup that signalled and then died counts as closed. A
    // failed query counts as an exit too.
    bool exited = true;
    if (setup_.hasExited(exited) != 0 || exited) {
        fail(tr("Setup closed before the update was handed over. You can try installing again."));
        return;
    }
    if (state_ == Started && readyEvent_.isSet()) {
        state_ = Ready;
        // Emitted last, as a receiver may call proceed() or delete the object.
        emit ready();
    }
}

bool InstallerLaunch::proceed()
{
    if (state_ != Ready)
        return false;
    const uint64_t attempt = attempt_;
    const QPointer<InstallerLaunch> self(this);
    // The last timer tick may be old, so the state is checked once more. That can emit failed,
    // whose receiver may delete this object or start again: from attempt 4, the failure makes it 5
    // and a new start 6, and either stops the old call here.
    poll();
    if (!self || attempt_ != attempt || state_ != Ready)
        return false;
    if (!proceedEvent_.set()) {
        fail(tr("Windows could not complete the installer handoff. Try again."));
        return false;
    }
    state_ = Proceeded;
    pollTimer_.stop();
    return true;
}

void InstallerLaunch::cancel()
{
    if (state_ == Proceeded)
        return;
    ++attempt_;
    pollTimer_.stop();
    if (cancelEvent_.isValid())
        cancelEvent_.set();
    state_ = Cancelled;
}

void InstallerLaunch::fail(const QString& text)
{
    // cancel() sets the state to Cancelled, so Failed has to follow it.
    cancel();
    state_ = Failed;
    errorText_ = text;
    emit failed();
}

void InstallerLaunch::closeHandles()
{
    platform::Event* const events[] = {&readyEvent_, &proceedEvent_, &cancelEvent_};
    for (std::size_t i = 0; i < kEventSuffixes.size(); ++i) {
        // The name goes with the last handle on Windows; here it is removed while it is still ours.
        if (events[i]->isStillNamed())
            platform::Event::unlinkNamed(eventName(eventPrefix_, kEventSuffixes[i]));
        events[i]->close();
    }
    setup_.close();
}

} // namespace vantorel::updates
