/*
 * Checks SingleInstance within the test process: the bytes of the hand-off message, what the
 * parser accepts, how an unusable lock location is refused and where the channel is placed. The
 * folders are temporary, but XDG_RUNTIME_DIR and the Logger belong to the whole process. The
 * channel tests therefore put the variable back at their end, and the one that counts log entries
 * drains the Logger first. The last test covers the quitting flag of BootstrapAwareApplication.
 */
#include "app/single_instance.h"

#include "app/bootstrap_aware_application.h"
#include "app/core/logger.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vantorel::utils::SingleInstance;

TEST(SingleInstanceMessageTest, FrameIsABigEndianLengthAndCompactSortedJson)
{
    const QByteArray body = R"({"session":4294967295,"version":1})";
    // Hex 22 is 34, the size of the body without the four length bytes. With session 0 the body is
    // nine digits shorter, 25 bytes or hex 19.
    EXPECT_EQ(SingleInstance::buildMessage(4294967295u), QByteArray::fromHex("00000022") + body);
    EXPECT_EQ(SingleInstance::buildMessage(0), QByteArray::fromHex("00000019") + R"({"session":0,"version":1})");
}

// parseMessage gets the body alone, without the length in front.
TEST(SingleInstanceMessageTest, ParseAcceptsOnlyVersionOneAndASessionInRange)
{
    struct Case
    {
        const char* body;
        bool valid;
        uint32_t session;
    };
    // Numbers count by value: 1.0 passes as version 1, and session 12.75 is cut to 12. The session
    // has to fit 32 bits, so 4294967295 is the last one accepted. Numbers written as strings are
    // refused, and unknown members are ignored.
    const Case cases[] = {
        {R"({"session":3,"version":1})", true, 3},
        {R"({"version":1.0,"session":3})", true, 3},
        {R"({"session":4294967295,"version":1,"extra":"ignored"})", true, 4294967295u},
        {R"({"session":12.75,"version":1})", true, 12},
        {R"({"session":0,"version":2})", false, 0},
        {R"({"session":0,"version":1.5})", false, 0},
        {R"({"session":0,"version":"1"})", false, 0},
        {R"({"session":0})", false, 0},
        {R"({"session":-1,"version":1})", false, 0},
        {R"({"session":4294967296,"version":1})", false, 0},
        {R"({"session":"3","version":1})", false, 0},
        {R"({"version":1})", false, 0},
        {R"([{"session":0,"version":1}])", false, 0},
        {R"({"session":0,"version":1)", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const SingleInstance::HandoffMessage message = SingleInstance::parseMessage(QByteArray(c.body));
        EXPECT_EQ(message.valid, c.valid) << c.body;
        // Checked for refused messages too: session -1 has to leave 0, not wrap round to
        // 4294967295.
        EXPECT_EQ(message.session, c.session) << c.body;
    }
}

TEST(SingleInstanceLockTest, AnUnusableLockLocationIsNamedInTheRefusal)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString file = root.filePath(QStringLiteral("plain-file"));
    // The temporary QFile leaves an empty file behind, and no folder can be created beneath a
    // file.
    QFile(file).open(QIODevice::WriteOnly);
    const QString lockIsAFolder = root.filePath(QStringLiteral("state"));
    // Creates a folder under the very name of the lock file, so the lock folder is fine but the
    // lock cannot be opened.
    ASSERT_TRUE(QDir().mkpath(QDir(lockIsAFolder).filePath(QStringLiteral("instance.lock"))));

    struct Case
    {
        QString lockFolder;
        QString path;
    };
    // The path names what stands in the way: nothing if no folder was given, the folder if it
    // cannot be created, the lock file if only that is unusable.
    const Case cases[] = {
        {QString(), QString()},
        {file + QStringLiteral("/state"), file + QStringLiteral("/state")},
        {lockIsAFolder, lockIsAFolder + QStringLiteral("/instance.lock")},
    };
    for (const Case& c : cases) {
        SingleInstance instance(c.lockFolder);
        const SingleInstance::AcquireResult result = instance.acquire();
        EXPECT_EQ(result.outcome, SingleInstance::Outcome::Refused) << c.lockFolder.toStdString();
        EXPECT_EQ(result.reason, SingleInstance::RefusalReason::LockUnavailable);
        EXPECT_EQ(result.path, c.path);
    }
}

TEST(SingleInstanceChannelTest, LivesInThePrivateRuntimeFolderElseInTheLockFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString runtime = root.filePath(QStringLiteral("run"));
    const QString lockFolder = root.filePath(QStringLiteral("state"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // Created before the variable changes. The differing results below show that channelPath()
    // reads the environment on each call.
    const SingleInstance instance(lockFolder);
    // Taken from the instance because the name ends in the user's id, which differs between
    // machines.
    const QString name = QFileInfo(instance.channelPath()).fileName();
    EXPECT_TRUE(name.startsWith(QLatin1String("Vantorel.Instance.")));

    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    EXPECT_EQ(instance.channelPath(), runtime + QLatin1Char('/') + name);

    // A folder others may write is no place for a name someone else could take first.
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::WriteOther | QFile::ExeOther));
    // Makes sure the folder really counts as not private, so that the fallback below has the
    // intended cause.
    EXPECT_FALSE(platform::isPrivateFolder(runtime));
    EXPECT_EQ(instance.channelPath(), lockFolder + QLatin1Char('/') + name);

    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance.channelPath(), lockFolder + QLatin1Char('/') + name);
    // With neither a runtime folder nor a lock folder there is no place for a channel, and the
    // path is empty.
    EXPECT_TRUE(SingleInstance(QString()).channelPath().isEmpty());
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SingleInstanceChannelTest, ASharedLockFolderGetsNoChannel)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    // QTemporaryDir creates its folder for the owner alone, so group access has to be added. With
    // no runtime folder set, the channel could only go here.
    ASSERT_TRUE(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::WriteGroup | QFile::ExeGroup));
    // Removes what earlier tests in this process logged, since exactly one entry is expected
    // below.
    Logger::instance().drain(1000);
    SingleInstance instance(root.path());
    // Only the channel is given up; the lock is still taken and the instance is primary.
    EXPECT_EQ(instance.acquire().outcome, SingleInstance::Outcome::Primary);
    EXPECT_FALSE(QFileInfo::exists(instance.channelPath()));
    const QList<LogEntry> entries = Logger::instance().drain(1000).entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.front().message, QStringLiteral("Instance handoff: could not listen for later launches: ")
                                           + root.path() + QStringLiteral(" can be written by other users"));
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(BootstrapAwareApplicationTest, OtherApplicationObjectsAreNeverQuitting)
{
    // isQuitting() is static, so it can be asked without a BootstrapAwareApplication at hand and
    // then has to answer false.
    EXPECT_FALSE(vantorel::utils::BootstrapAwareApplication::isQuitting());
}

} // namespace
