// The single-instance hand-off between real processes: every "launch" is the peer program,
// which acquires the instance exactly as start-up does and reports on stdout.

#include "app/single_instance.h"
#include "platform/exclusive_file_lock.h"
#include "platform/process_identity.h"

#include "launched_program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The waits given this limit return as soon as their condition holds, so a large value costs time
// only when a test fails.
constexpr int kInstancePatienceMs = 30000; // generous: CI machines are loaded

// One run of the peer program. The macro sits inside QStringLiteral, so the build has to define it
// as a quoted path.
class Launch : public testsupport::LaunchedProgram
{
public:
    Launch(const QProcessEnvironment& environment, const QStringList& arguments)
        : LaunchedProgram(QStringLiteral(VANTOREL_SINGLE_INSTANCE_PEER), environment, arguments, kInstancePatienceMs)
    {
    }
};

const QString kShow = QStringLiteral("show");
// The peer prefixes each Logger line with "log" and its level, here 1. The text has to match the
// logged message exactly, or the counts below silently stay at 0.
const QString kIgnoredWarning =
    QStringLiteral("log 1 Instance handoff: ignored an oversized, malformed or non-link message");

// Gives each test its own temporary lock folder and runtime folder, so launches meet only those of
// the same test and never an instance the user is running.
class SingleInstanceProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        lockFolder_ = root_.filePath(QStringLiteral("state"));
        const QString runtime = root_.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        // channelPath() uses the runtime folder only if it is private to its owner. With looser
        // permissions the peers would put the channel in the lock folder and channel_ would point
        // at nothing.
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Session 7 is also what the hand-written frames below carry, so change both together.
        environment_.insert(QStringLiteral("XDG_SESSION_ID"), QStringLiteral("7"));
        // Rebuilt by hand because some tests listen on or connect to the channel themselves. It
        // has to stay equal to what SingleInstance::channelPath() returns in the peer.
        channel_ = QDir(runtime).filePath(QStringLiteral("Vantorel.Instance.") + QString::number(platform::currentUserId()));
    }

    std::unique_ptr<Launch> launch(const QStringList& options = {}, const QString& session = QStringLiteral("7"))
    {
        // A copy, so that the session of one launch does not carry over to the next.
        QProcessEnvironment environment = environment_;
        environment.insert(QStringLiteral("XDG_SESSION_ID"), session);
        // The peer takes its first argument as the lock folder. lockFolder_ is read at each
        // launch, so a test may change it in between.
        return std::make_unique<Launch>(environment, QStringList{lockFolder_} + options);
    }

    std::unique_ptr<Launch> primary(const QStringList& options = {})
    {
        // The check is not fatal, since ASSERT macros work only in functions returning void. The
        // output so far is added to show why the peer did not become primary.
        auto first = launch(options);
        EXPECT_TRUE(first->waitForLine(QStringLiteral("primary"))) << first->lines().join('\n').toStdString();
        return first;
    }

    // The reply of a hand-crafted exchange, or "closed".
    QString raw(const QStringList& steps, int* afterMs = nullptr)
    {
        // The peer treats everything after --raw as steps and skips acquire, so this client never
        // competes for the lock.
        auto client = launch(QStringList{QStringLiteral("--raw")} + steps);
        // The raw peer exits with 0 for an answer and for a closed connection alike; 3 means that
        // it could not connect.
        EXPECT_EQ(client->finish(), 0);
        QString reply;
        for (const QString& line : client->lines()) {
            if (line.startsWith(QLatin1String("reply ")) || line == QLatin1String("closed"))
                reply = line;
            if (afterMs && line.startsWith(QLatin1String("after ")))
                *afterMs = line.mid(6).toInt();
        }
        return reply;
    }

    QTemporaryDir root_;
    // SetUp only names this folder. A primary has to start although it does not exist yet.
    QString lockFolder_;
    QString channel_;
    QProcessEnvironment environment_;
};

TEST_F(SingleInstanceProcessTest, ALaterLaunchHandsOverAndExitsZero)
{
    auto first = primary();
    auto second = launch();
    EXPECT_EQ(second->finish(), 0);
    // The whole output is compared, so a hand-over that logs anything fails as well.
    EXPECT_EQ(second->lines(), QStringList{QStringLiteral("handedoff")});
    EXPECT_TRUE(first->waitForLine(kShow));
    EXPECT_EQ(first->finish(), 0);
}

TEST_F(SingleInstanceProcessTest, ARefusingPrimaryNamesItsReasonAndStaysInTheBackground)
{
    struct Case
    {
        const char* name;
        QStringList primaryOptions;
        QString secondSession;
        QString expected;
    };
    // Reason 1 stands for a primary that is busy or quitting, 2 for one in another session. The
    // expected lines end in a space because the peer prints the path last and it is empty here.
    const Case cases[] = {
        {"busy predicate", {QStringLiteral("--busy")}, QStringLiteral("7"), QStringLiteral("refused 1 ")},
        {"quitting", {QStringLiteral("--quit-first")}, QStringLiteral("7"), QStringLiteral("refused 1 ")},
        {"another session", {}, QStringLiteral("8"), QStringLiteral("refused 2 ")},
        {"another named session", {}, QStringLiteral("c2"), QStringLiteral("refused 2 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the lock folder changes per case. The channel stays the same, which is why each
        // primary is finished before the next one starts.
        lockFolder_ = root_.filePath(QString::fromLatin1(c.name));
        auto first = primary(c.primaryOptions);
        // The peer prints "quit" once its application loop has ended. A launch made earlier could
        // still reach a primary that is not quitting.
        if (c.primaryOptions.contains(QStringLiteral("--quit-first"))) {
            ASSERT_TRUE(first->waitForLine(QStringLiteral("quit")));
        }
        auto second = launch({}, c.secondSession);
        EXPECT_EQ(second->finish(), 1);
        EXPECT_EQ(second->lines(), QStringList{c.expected});
        EXPECT_EQ(first->finish(), 0);
        // Counted after the primary has ended, when no further line can follow.
        EXPECT_EQ(first->count(kShow), 0);
    }
}

TEST_F(SingleInstanceProcessTest, FramesAreReadWholeAndBoundedInLength)
{
    auto first = primary();
    const QString body = QStringLiteral(R"({"session":7,"version":1})");
    // The length 00000019 is 25, the size of body, and arrives split after its first byte; the
    // body is split after 12. The three pauses add up to 450 ms, well within the 3000 ms allowed
    // for a frame.
    EXPECT_EQ(raw({QStringLiteral("bytes:00"), QStringLiteral("sleep:150"), QStringLiteral("bytes:000019"),
                   QStringLiteral("sleep:150"), QStringLiteral("text:") + body.left(12), QStringLiteral("sleep:150"),
                   QStringLiteral("text:") + body.mid(12)}),
              QStringLiteral("reply A"));
    // The largest body accepted: 8188 bytes and the 4 of the length make 8192. One more is refused
    // on the length alone, as no body follows it below.
    EXPECT_EQ(raw({QStringLiteral("padded:8188")}), QStringLiteral("reply A"));
    EXPECT_EQ(raw({QStringLiteral("bytes:00001ffd")}), QStringLiteral("closed")); // 8189
    EXPECT_EQ(raw({QStringLiteral("bytes:ffffffff")}), QStringLiteral("closed"));
    EXPECT_EQ(raw({QStringLiteral(R"(frame:{"session":7,"version":2})")}), QStringLiteral("closed"));
    EXPECT_EQ(raw({QStringLiteral("frame:not json")}), QStringLiteral("closed"));

    EXPECT_EQ(first->finish(), 0);
    // Only the two frames answered with "A" count as a request to show; the four closed ones do
    // not.
    EXPECT_EQ(first->count(kShow), 2);
    EXPECT_EQ(first->count(kIgnoredWarning), 1) << "logged once per process";
}

TEST_F(SingleInstanceProcessTest, AnIncompleteFrameIsAbortedAfter3000Ms)
{
    auto first = primary();
    int afterMs = 0;
    // Three of the four length bytes, so the primary never learns how long the body is.
    EXPECT_EQ(raw({QStringLiteral("bytes:000000")}, &afterMs), QStringLiteral("closed"));
    // The peer starts its clock before connecting, so delays only add to the figure. The 500 ms
    // below the time-out leave room for an imprecise timer.
    EXPECT_GE(afterMs, 2500);
    EXPECT_LT(afterMs, kInstancePatienceMs);

    // The aborted client must not block the channel: an ordinary launch is still served, and it
    // accounts for the single show.
    auto second = launch();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_EQ(first->finish(), 0);
    EXPECT_EQ(first->count(kShow), 1);
}

TEST_F(SingleInstanceProcessTest, TheChannelOfACrashedPrimaryIsReplaced)
{
    auto crashed = primary();
    crashed->crash();
    ASSERT_TRUE(QFileInfo(channel_).exists()) << "a killed primary leaves its socket behind";

    // Has to win the lock the killed process held and replace its stale socket; the second launch
    // reaching it proves both.
    auto first = primary();
    auto second = launch();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_TRUE(first->waitForLine(kShow));
}

TEST_F(SingleInstanceProcessTest, AListenerWithoutTheLockLosesTheChannel)
{
    QLocalServer squatter;
    // Listening before the primary starts, so that the primary finds the name in use by a live
    // server, not by a stale socket.
    ASSERT_TRUE(squatter.listen(channel_));
    auto first = primary();
    auto second = launch();
    EXPECT_EQ(second->finish(), 0);
    EXPECT_TRUE(first->waitForLine(kShow));
    EXPECT_FALSE(squatter.hasPendingConnections());
}

TEST_F(SingleInstanceProcessTest, AnotherProgramServingTheChannelIsSentNothing)
{
    ASSERT_TRUE(QDir().mkpath(lockFolder_));
    // The test holds the lock itself, so the launch cannot become primary and has to turn to the
    // channel, which the squatter serves. The file name must be the one SingleInstance locks.
    ASSERT_EQ(platform::holdExclusiveFileLock(QDir(lockFolder_).filePath(QStringLiteral("instance.lock"))).status,
              platform::FileLockStatus::Acquired);
    QLocalServer squatter;
    ASSERT_TRUE(squatter.listen(channel_));
    QByteArray received;
    int connections = 0;
    QObject::connect(&squatter, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = squatter.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QLocalSocket::readyRead, [&received, socket] { received += socket->readAll(); });
        }
    });

    auto second = launch({QStringLiteral("--deadline-ms"), QStringLiteral("1500")});
    EXPECT_EQ(second->finish(), 1);
    EXPECT_TRUE(second->lines().contains(QStringLiteral("refused 3 ")));
    // The launch may try the channel repeatedly until its deadline, so only a lower bound holds.
    EXPECT_GE(second->count(QStringLiteral("log 1 Instance handoff: the instance channel is served by another "
                                           "program; nothing was sent")),
              1);
    // The connection may reach this loop late; once it has, whatever the launch wrote came with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return connections >= 1; }, kInstancePatienceMs));
    QTest::qWait(100);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(SingleInstanceProcessTest, AnotherProgramIsNeverAnswered)
{
    auto first = primary();
    QLocalSocket client;
    client.connectToServer(channel_);
    ASSERT_TRUE(client.waitForConnected(kInstancePatienceMs));
    // A complete, valid frame for the primary's own session. The peer gets "A" for the same
    // content, so only the program sending it differs.
    client.write(vantorel::utils::SingleInstance::buildMessage(7));
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }, kInstancePatienceMs));
    EXPECT_EQ(client.bytesAvailable(), 0);
    EXPECT_TRUE(first->waitForLine(kIgnoredWarning));
    EXPECT_EQ(first->finish(), 0);
    EXPECT_EQ(first->count(kShow), 0);
}

TEST_F(SingleInstanceProcessTest, WithoutAChannelLaterLaunchesWaitThenTakeOverWhenThePrimaryEnds)
{
    ASSERT_TRUE(QDir().mkpath(channel_)); // something that is not a socket holds the name
    // The lock does not depend on the channel, so this launch still becomes primary.
    auto first = primary();
    EXPECT_TRUE(first->waitForLine(QStringLiteral("log 1 Instance handoff: could not listen for later launches: ")
                                   + channel_ + QStringLiteral(" is taken by something other than a socket")));

    auto unanswered = launch({QStringLiteral("--deadline-ms"), QStringLiteral("1000")});
    EXPECT_EQ(unanswered->finish(), 1);
    EXPECT_EQ(unanswered->lines(), QStringList{QStringLiteral("refused 3 ")});

    // Runs with the default deadline, which has to outlast the pause and the end of the first
    // primary.
    auto waiting = launch();
    QTest::qWait(700); // usually retrying by now; taking over at once would be correct as well
    EXPECT_EQ(first->finish(), 0);
    EXPECT_TRUE(waiting->waitForLine(QStringLiteral("primary")));
}

} // namespace
