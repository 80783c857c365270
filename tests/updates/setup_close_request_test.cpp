// Setup's close request between real processes of one user: the program owns the event, the
// peer program plays setup (or a second copy of the program).

#include "updates/setup_close_request.h"

#include "support/scoped_runtime_folder.h"
#include "support/scoped_variable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace {

using vantorel::updates::SetupCloseRequest;

// An upper limit only: the waits return as soon as their condition holds, so a large value costs
// time just when a test fails.
constexpr int kCloseRequestPatienceMs = 30000; // generous: CI machines are loaded

class SetupCloseRequestTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no event is created outside the
    // temporary folder.
    void SetUp() override { ASSERT_TRUE(runtime_.isValid()); }

    // Runs the peer to its end and returns its exit code, which the tests read as an errno: 0 when
    // the event was set, otherwise the reason it was not. A peer that does not start, hangs or
    // crashes gives -1, which no errno equals. The wait does not run the event loop, so a test
    // still has to wait for closeRequested afterwards.
    static int runPeer(const QString& command, const QString& name)
    {
        QProcess peer;
        peer.start(QStringLiteral(VANTOREL_NAMED_EVENT_PEER), {command, name});
        if (!peer.waitForFinished(kCloseRequestPatienceMs) || peer.exitStatus() != QProcess::NormalExit)
            return -1;
        return peer.exitCode();
    }

    // Unique for each test, so tests that run at the same time do not meet on one event.
    const QString name_ = QStringLiteral("Local\\Vantorel-SetupClose-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

private:
    // Lives as long as the fixture, so the requests that are local to a test body are destroyed
    // while the folder still exists.
    ScopedRuntimeFolder runtime_; // the events live there; the peers inherit it
};

TEST_F(SetupCloseRequestTest, ArmedRequestFiresForEverySetFromAnotherProcess)
{
    SetupCloseRequest request(name_);
    ASSERT_TRUE(request.isArmed());
    QSignalSpy spy(&request, &SetupCloseRequest::closeRequested);

    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), 0);
    ASSERT_TRUE(spy.wait(kCloseRequestPatienceMs));
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), 0);
    // Checks the total instead of waiting for a further signal, so it also passes when the second
    // one has already arrived. Reaching 2 shows that a request keeps listening after it has fired.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, kCloseRequestPatienceMs));
}

TEST_F(SetupCloseRequestTest, SecondCopyStaysUnarmedUntilTheFirstIsGone)
{
    // On the heap, so that the owner can be ended in the middle of the test.
    auto first = std::make_unique<SetupCloseRequest>(name_);
    ASSERT_TRUE(first->isArmed());
    // This second copy is destroyed at the end of the statement. That must not release the name of
    // the first one, which the EEXIST below confirms.
    EXPECT_FALSE(SetupCloseRequest(name_).isArmed());

    QProcess other;
    other.start(QStringLiteral(VANTOREL_NAMED_EVENT_PEER), {QStringLiteral("hold"), name_});
    ASSERT_TRUE(other.waitForReadyRead(kCloseRequestPatienceMs));
    EXPECT_EQ(other.readLine().trimmed(), QByteArray("created ") + QByteArray::number(EEXIST));
    // The end of its input is the holding peer's cue to finish, so this comes before the wait.
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(kCloseRequestPatienceMs));

    first.reset();
    SetupCloseRequest next(name_);
    EXPECT_TRUE(next.isArmed());
}

TEST_F(SetupCloseRequestTest, NameOfAKilledOwnerIsTakenOver)
{
    QProcess owner;
    owner.start(QStringLiteral(VANTOREL_NAMED_EVENT_PEER), {QStringLiteral("hold"), name_});
    ASSERT_TRUE(owner.waitForReadyRead(kCloseRequestPatienceMs));
    // Makes sure that the peer really owned the name before it is killed; otherwise there would be
    // nothing to take over.
    ASSERT_EQ(owner.readLine().trimmed(), QByteArray("created 0"));
    owner.kill(); // leaves its socket file behind
    ASSERT_TRUE(owner.waitForFinished(kCloseRequestPatienceMs));
    // The socket file exists but nobody listens on it. A name without a file gives ENOENT instead,
    // so this proves that the leftover is there for the takeover below.
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), ECONNREFUSED);

    SetupCloseRequest request(name_);
    ASSERT_TRUE(request.isArmed());
    QSignalSpy spy(&request, &SetupCloseRequest::closeRequested);
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), 0);
    EXPECT_TRUE(spy.wait(kCloseRequestPatienceMs));
}

TEST_F(SetupCloseRequestTest, SettingWithoutAnOwnerFails)
{
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), ENOENT);
    {
        SetupCloseRequest request(name_);
        ASSERT_TRUE(request.isArmed());
    }
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), ENOENT); // the owner removed its socket
}

// Without a runtime folder, and with the temporary folder's name taken, the event lives in the
// state folder of the home: a home far longer than a socket address still serves.
TEST_F(SetupCloseRequestTest, AnEventInAHomeOfAnyLengthIsReached)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // With 120 characters the folder name alone exceeds the 108 bytes that a Linux socket address
    // has for its path.
    const QString home = root.filePath(QString(120, QLatin1Char('h')));
    ASSERT_TRUE(QDir().mkpath(home));
    const QString temporary = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporary));
    QFile taken(temporary + QStringLiteral("/vantorel-") + QString::number(::getuid()));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly)); // no folder can be made there
    // All four are set before the request is made and, being declared earlier, outlast it. The
    // peer inherits them and so searches the same folders as this process.
    const testsupport::ScopedVariable noRuntime("XDG_RUNTIME_DIR", QByteArray());
    const testsupport::ScopedVariable noState("XDG_STATE_HOME", QByteArray());
    const testsupport::ScopedVariable longHome("HOME", QFile::encodeName(home));
    const testsupport::ScopedVariable temporaryFolder("TMPDIR", QFile::encodeName(temporary));

    SetupCloseRequest request(name_);
    ASSERT_TRUE(request.isArmed());
    const QString folder = home + QStringLiteral("/.local/state/vantorel");
    // Qt lists sockets only under the System filter, so a plain file listing would miss them.
    EXPECT_GT(QDir(folder).entryList(QDir::System).filter(QStringLiteral(".sock")).size(), 0);
    QSignalSpy spy(&request, &SetupCloseRequest::closeRequested);
    EXPECT_EQ(runPeer(QStringLiteral("set"), name_), 0);
    EXPECT_TRUE(spy.wait(kCloseRequestPatienceMs));
}

} // namespace
