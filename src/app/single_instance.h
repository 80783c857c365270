#pragma once

// One running copy per user. The first launch holds an exclusive lock on "instance.lock" in the
// state folder and serves the hand-off channel, a local socket in a folder only this user can
// write. A later launch finds the lock taken, connects, checks that the same user runs the same
// program at the other end, sends one framed message and waits for a one-byte answer:
//
//   frame: 4-byte big-endian length, then compact JSON {"session":<login session>,"version":1}
//   reply: "A" accepted (the primary comes to the front), "C" busy or quitting, "O" the primary
//          runs in another login session of this user
//
// The primary checks its peers the same way, aborts oversized (length above 8188) or malformed
// messages without a reply, and gives a connection 3000 ms to deliver its frame.
// Everything runs on the GUI thread: acquire before the event loop, the server inside it.

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QJsonObject;
class QLocalServer;
class QLocalSocket;

namespace vantorel::utils {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Outcome : uint8_t
    {
        Primary = 0,
        HandedOff = 1,
        Refused = 2,
    };

    enum class RefusalReason : uint8_t
    {
        None = 0,
        PrimaryBusy = 1,     // reply "C"
        OtherSession = 2,    // reply "O"
        NoAnswer = 3,        // no verified connection before the deadline, or the exchange failed
        LockUnavailable = 4, // see AcquireResult::path
    };

    struct AcquireResult
    {
        Outcome outcome = Outcome::Refused;
        RefusalReason reason = RefusalReason::None;
        // LockUnavailable only: the lock folder, or the lock file when that could not be opened.
        QString path;
    };

    enum class HandoffResult : uint8_t
    {
        NotConnected, // no verified connection; the caller may retry
        Accepted,
        Busy,
        OtherSession,
        Failed, // the exchange broke down after the connection was made
    };

    struct HandoffMessage
    {
        uint32_t session = 0;
        bool valid = false;
    };

    static constexpr int kHandoffDeadlineMs = 10000;
    static constexpr int kRetrySleepMaxMs = 250;
    static constexpr int kExchangeWaitMaxMs = 3000;
    static constexpr int kIncomingFrameTimeoutMs = 3000;
    static constexpr uint32_t kMaxBodyBytes = 8188; // a whole frame is at most 8192 bytes
    static constexpr char kReplyAccepted = 'A';
    static constexpr char kReplyBusy = 'C';
    static constexpr char kReplyOtherSession = 'O';

    // lockFolder: the per-user "state" folder; empty when it could not be resolved.
    explicit SingleInstance(const QString& lockFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Once, before the event loop. On Primary the channel is served (or the failure logged).
    AcquireResult acquire();

    // Asked for every hand-off; true answers "C". Replaces the previous predicate.
    void setBusyPredicate(std::function<bool()> predicate);

    // How long acquire keeps trying to reach a running copy (10 s unless a test shortens it).
    void setHandoffDeadlineMs(int deadlineMs);

    // The hand-off channel's socket: in $XDG_RUNTIME_DIR when that is private, else in the lock
    // folder; empty without a lock folder.
    QString channelPath() const;

    static uint32_t currentSessionId();
    static QByteArray buildMessage(uint32_t sessionId);
    static QByteArray frameMessage(const QJsonObject& message);
    static HandoffMessage parseMessage(const QByteArray& body);
    static HandoffResult sendToRunningInstance(const QString& channelPath, const QByteArray& frame,
                                               const QDeadlineTimer& deadline);

signals:
    // On the primary, after it answered "A" to a later launch.
    void showRequested();

private:
    bool startListening();
    void acceptConnections();
    void handleIncomingMessage(QLocalSocket* socket);
    char chooseReply(const HandoffMessage& message) const;

    QString lockFolder_;
    QString channelName_;
    QPointer<QLocalServer> server_;
    std::function<bool()> busy_;
    bool quitting_ = false;
    int deadlineMs_ = kHandoffDeadlineMs;
};

} // namespace vantorel::utils
