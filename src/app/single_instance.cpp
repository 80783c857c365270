/*
 * Keeps one primary copy of the program per lock folder and lets later launches ask it to show
 * itself. An exclusive file lock alone decides who is primary; a local socket carries the request.
 * The primary listens, while a later launch sends a length-prefixed JSON frame with its login
 * session and reads a one-byte reply. A launch that gets neither the lock nor a connection tries
 * both again until one common deadline has passed. The primary picks its reply from the session,
 * its quitting state and the busy predicate, and signals showRequested after accepting.
 */
#include "app/single_instance.h"

#include "app/bootstrap_aware_application.h"
#include "app/core/logger.h"
#include "platform/exclusive_file_lock.h"
#include "platform/local_socket_peer.h"
#include "platform/private_folder.h"
#include "platform/process_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace vantorel::utils {
namespace {

// The prefix is the body's length as a big-endian 32-bit number, not counting the prefix itself.
constexpr qint64 kLengthPrefixBytes = 4;
// The largest 32-bit unsigned value. A double holds it exactly, so the range check before the cast
// has no rounding.
constexpr double kMaxSessionId = 4294967295.0;

// Plain flag: the server side runs on the GUI thread only.
bool gIgnoredMessageLogged = false;

// Warns once per process, so that repeated bad messages do not fill the log.
void warnIgnoredMessageOnce()
{
    if (gIgnoredMessageLogged)
        return;
    gIgnoredMessageLogged = true;
    logWarning("Instance handoff: ignored an oversized, malformed or non-link message");
}

// With 5000 ms left and a maximum of 200 this gives 200; with nothing left it gives 1, so a wait
// still ends promptly. maxMs must be at least 1.
int remainingClamped(const QDeadlineTimer& deadline, int maxMs)
{
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, maxMs));
}

// The channel is only trusted between two copies of this program run by this user.
bool isSameUserAndProgram(qintptr descriptor)
{
    const platform::LocalSocketPeer peer = platform::localSocketPeer(descriptor);
    // A peer that cannot be identified is refused like a foreign one.
    if (!peer.known || peer.userId != platform::currentUserId())
        return false;
    const QString own = platform::currentExecutablePath();
    // An empty own path is refused first, as it could otherwise equal a peer path that is also
    // empty.
    return !own.isEmpty() && platform::executablePathOf(peer.processId) == own;
}

// Listener and sender both find the channel through this choice, so the two copies must arrive at
// the same folder.
QString channelFolder(const QString& lockFolder)
{
    const QString runtime = platform::userRuntimeFolder();
    return runtime.isEmpty() ? lockFolder : runtime;
}

} // namespace

// The user id in the channel name keeps the channels of different users apart when they share a
// folder.
SingleInstance::SingleInstance(const QString& lockFolder, QObject* parent)
    : QObject(parent)
    , lockFolder_(lockFolder)
    , channelName_(QStringLiteral("Vantorel.Instance.") + QString::number(platform::currentUserId()))
{
    // Without an application object nothing is connected, so the object has to be created after it
    // for quitting_ to be set.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { quitting_ = true; });
}

SingleInstance::~SingleInstance() = default;

// Asked on the primary's side when a reply is chosen; an empty function means not busy.
void SingleInstance::setBusyPredicate(std::function<bool()> predicate)
{
    busy_ = std::move(predicate);
}

// Read when acquire starts. With 0, which negative values become, acquire tries the lock once and
// gives up without contacting the other copy.
void SingleInstance::setHandoffDeadlineMs(int deadlineMs)
{
    deadlineMs_ = std::max(deadlineMs, 0);
}

QString SingleInstance::channelPath() const
{
    const QString folder = channelFolder(lockFolder_);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(channelName_);
}

uint32_t SingleInstance::currentSessionId()
{
    return platform::loginSessionId();
}

// A body of 7 bytes, such as {"a":1}, gives a frame of 11 bytes that starts with 0, 0, 0, 7.
QByteArray SingleInstance::frameMessage(const QJsonObject& message)
{
    const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
    QByteArray frame(kLengthPrefixBytes, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    return frame + body;
}

QByteArray SingleInstance::buildMessage(uint32_t sessionId)
{
    return frameMessage(QJsonObject{{QStringLiteral("session"), static_cast<double>(sessionId)},
                                    {QStringLiteral("version"), 1}});
}

SingleInstance::HandoffMessage SingleInstance::parseMessage(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    const QJsonValue session = object.value(QLatin1String("session"));
    // A missing or non-integer version turns into -1 and is refused.
    if (object.value(QLatin1String("version")).toInt(-1) != 1 || !session.isDouble())
        return {};
    const double value = session.toDouble();
    // Must come before the cast, which is undefined for values outside the range. The negated form
    // also refuses NaN.
    if (!(value >= 0.0 && value <= kMaxSessionId))
        return {};
    return {static_cast<uint32_t>(value), true};
}

// Blocks the calling thread until the matter is decided or the deadline has passed. The lock is
// tried again in each round, so a launch can still become primary when the former one ends
// meanwhile.
SingleInstance::AcquireResult SingleInstance::acquire()
{
    AcquireResult result;
    if (lockFolder_.isEmpty() || !QDir().mkpath(lockFolder_)) {
        result.reason = RefusalReason::LockUnavailable;
        result.path = lockFolder_;
        return result;
    }

    const QByteArray frame = buildMessage(currentSessionId());
    const QDeadlineTimer deadline(deadlineMs_);
    const QString lockPath = QDir(lockFolder_).filePath(QStringLiteral("instance.lock"));

    for (;;) {
        const platform::FileLockResult lock = platform::holdExclusiveFileLock(lockPath);
        if (lock.status == platform::FileLockStatus::Acquired) {
            result.outcome = Outcome::Primary;
            // The result is not used: holding the lock makes this copy primary even when it cannot
            // listen.
            startListening();
            return result;
        }
        if (lock.status == platform::FileLockStatus::Failed) {
            result.reason = RefusalReason::LockUnavailable;
            result.path = lockPath;
            return result;
        }

        // Only NotConnected leads to another round, because nothing was sent then. After Failed
        // the primary may already have acted on the frame, and sending again could repeat the
        // request.
        switch (sendToRunningInstance(channelPath(), frame, deadline)) {
        case HandoffResult::Accepted:
            result.outcome = Outcome::HandedOff;
            return result;
        case HandoffResult::Busy:
            result.reason = RefusalReason::PrimaryBusy;
            return result;
        case HandoffResult::OtherSession:
            result.reason = RefusalReason::OtherSession;
            return result;
        case HandoffResult::Failed:
            result.reason = RefusalReason::NoAnswer;
            return result;
        case HandoffResult::NotConnected:
            break;
        }
        // The primary may be starting (no channel yet) or gone (the lock is free next time).
        if (deadline.hasExpired()) {
            result.reason = RefusalReason::NoAnswer;
            return result;
        }
        QThread::msleep(static_cast<unsigned long>(remainingClamped(deadline, kRetrySleepMaxMs)));
    }
}

// Returns NotConnected as long as nothing has been written and Failed once writing has begun;
// acquire relies on this difference. The waits share the caller's deadline, each with its own
// upper limit.
SingleInstance::HandoffResult SingleInstance::sendToRunningInstance(const QString& channelPath,
                                                                    const QByteArray& frame,
                                                                    const QDeadlineTimer& deadline)
{
    if (channelPath.isEmpty() || deadline.hasExpired())
        return HandoffResult::NotConnected;

    QLocalSocket socket;
    socket.connectToServer(channelPath);
    if (!socket.waitForConnected(remainingClamped(deadline, kHandoffDeadlineMs)))
        return HandoffResult::NotConnected;
    // Must come before the write, so that the frame reaches no other program.
    if (!isSameUserAndProgram(socket.socketDescriptor())) {
        socket.abort();
        logWarning("Instance handoff: the instance channel is served by another program; nothing was sent");
        return HandoffResult::NotConnected;
    }

    if (socket.write(frame) != frame.size())
        return HandoffResult::Failed;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingClamped(deadline, kExchangeWaitMaxMs)))
            return HandoffResult::Failed;
    }
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(remainingClamped(deadline, kExchangeWaitMaxMs)))
            return HandoffResult::Failed;
    }

    char reply = 0;
    socket.getChar(&reply);
    switch (reply) {
    case kReplyAccepted:
        return HandoffResult::Accepted;
    case kReplyBusy:
        return HandoffResult::Busy;
    case kReplyOtherSession:
        return HandoffResult::OtherSession;
    default:
        return HandoffResult::Failed;
    }
}

// To be called with the lock held, since it removes the socket file at the channel path. The
// folder check comes before the removal, and the removal before listen, which fails while the path
// is taken.
bool SingleInstance::startListening()
{
    const QString path = channelPath();
    QString problem;
    if (path.isEmpty()) {
        problem = QStringLiteral("no folder for the instance channel");
    } else if (platform::userRuntimeFolder().isEmpty() && !platform::isPrivateFolder(lockFolder_)) {
        // Another user could take the channel's name first in such a folder.
        problem = QStringLiteral("%1 can be written by other users").arg(lockFolder_);
    } else if (!platform::removeStaleSocketFile(path)) {
        // We hold the lock, so a socket at this path belongs to a copy that is gone.
        problem = QStringLiteral("%1 is taken by something other than a socket").arg(path);
    } else {
        auto* server = new QLocalServer(this);
        // Has to precede listen, because the access rights are applied when the socket is created.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(path)) {
            connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
            server_ = server;
            return true;
        }
        problem = server->errorString();
        delete server;
    }
    logWarning("Instance handoff: could not listen for later launches: {}", problem);
    return false;
}

void SingleInstance::acceptConnections()
{
    if (!server_)
        return;
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Deletion is deferred because handleIncomingMessage may still be using the socket when it
        // disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUserAndProgram(socket->socketDescriptor())) {
            warnIgnoredMessageOnce();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Runs once for the whole connection and is not restarted by arriving data. With the
        // socket as context, the timer lapses when the socket is deleted.
        QTimer::singleShot(kIncomingFrameTimeoutMs, Qt::PreciseTimer, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handleIncomingMessage(socket); });
        // Data that arrived before the connect above may not raise readyRead again.
        if (socket->bytesAvailable() > 0)
            handleIncomingMessage(socket);
    }
}

// Runs again for each arriving piece until the frame is complete. Until then it only peeks, so
// every call finds the prefix at the front: a length of 40 means waiting for 44 bytes.
void SingleInstance::handleIncomingMessage(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < kLengthPrefixBytes)
        return;
    const QByteArray prefix = socket->peek(kLengthPrefixBytes);
    const quint32 length = qFromBigEndian<quint32>(prefix.constData());
    // Checked before waiting for the body, so an oversized announcement ends the connection at
    // once.
    if (length > kMaxBodyBytes) {
        warnIgnoredMessageOnce();
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kLengthPrefixBytes + static_cast<qint64>(length))
        return; // the rest is on its way; the frame timer bounds the wait

    socket->skip(kLengthPrefixBytes);
    const HandoffMessage message = parseMessage(socket->read(length));
    if (!message.valid) {
        warnIgnoredMessageOnce();
        socket->abort();
        return;
    }

    // One message per connection.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const char reply = chooseReply(message);
    socket->write(&reply, 1);
    socket->flush();
    socket->disconnectFromServer();
    // Comes last, so that the other copy has its answer on the way before the connected slots run.
    if (reply == kReplyAccepted)
        emit showRequested();
}

// The session is compared first, so a launch from another session is told so even while this copy
// is busy or quitting.
char SingleInstance::chooseReply(const HandoffMessage& message) const
{
    if (message.session != currentSessionId())
        return kReplyOtherSession;
    if (quitting_ || BootstrapAwareApplication::isQuitting() || (busy_ && busy_()))
        return kReplyBusy;
    return kReplyAccepted;
}

} // namespace vantorel::utils
