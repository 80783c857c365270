#include "platform/private_named_event.h"

#include "platform/private_folder.h"
#include "support/other_user.h"
#include "support/posix_acl.h"
#include "support/scoped_runtime_folder.h"
#include "support/scoped_variable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using platform::PrivateNamedEvent;

class PrivateNamedEventTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(runtime_.isValid()); }

    QString eventFolder() const { return QDir(runtime_.path()).filePath(QStringLiteral("vantorel")); }

    ScopedRuntimeFolder runtime_;
};

TEST_F(PrivateNamedEventTest, SetsWaitingTogetherAreTakenAsOne)
{
    PrivateNamedEvent event;
    ASSERT_EQ(event.create("Local\\events/one"), 0);
    EXPECT_FALSE(event.takeSets());

    EXPECT_EQ(PrivateNamedEvent::set("Local\\events/one"), 0);
    EXPECT_EQ(PrivateNamedEvent::set("Local\\events/one"), 0);
    EXPECT_TRUE(event.takeSets());
    EXPECT_FALSE(event.takeSets());

    EXPECT_EQ(PrivateNamedEvent::set("Local\\events/one"), 0);
    EXPECT_TRUE(event.takeSets());
}

TEST_F(PrivateNamedEventTest, ANameHasOneOwnerAtATime)
{
    auto first = std::make_unique<PrivateNamedEvent>();
    ASSERT_EQ(first->create("owned"), 0);
    PrivateNamedEvent second;
    EXPECT_EQ(second.create("owned"), EEXIST);
    EXPECT_EQ(second.descriptor(), -1);

    first.reset();
    EXPECT_EQ(PrivateNamedEvent::set("owned"), ENOENT);
    EXPECT_EQ(second.create("owned"), 0);
}

TEST_F(PrivateNamedEventTest, SocketLeftWithoutALiveOwnerIsReplaced)
{
    ASSERT_FALSE(PrivateNamedEvent::folder().empty());
    // A socket file bound by an owner that has gone: nobody holds its lock.
    const std::string path = QDir(eventFolder()).filePath(QStringLiteral("stale.sock")).toStdString();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    EXPECT_EQ(PrivateNamedEvent::set("stale"), ECONNREFUSED);

    PrivateNamedEvent event;
    ASSERT_EQ(event.create("stale"), 0);
    EXPECT_EQ(PrivateNamedEvent::set("stale"), 0);
    EXPECT_TRUE(event.takeSets());
}

TEST_F(PrivateNamedEventTest, FolderMustBeThisUsersOwn)
{
    // Loose permissions on our own folder are tightened.
    ASSERT_TRUE(QDir().mkdir(eventFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(eventFolder()).constData(), 0777), 0);
    EXPECT_EQ(PrivateNamedEvent::folder(), eventFolder().toStdString());
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(eventFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link in its place could lead anywhere: refused on both sides.
    ASSERT_TRUE(QDir(eventFolder()).removeRecursively());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), eventFolder()));
    EXPECT_TRUE(PrivateNamedEvent::folder().empty());
    PrivateNamedEvent event;
    EXPECT_EQ(event.create("linked"), EACCES);
    EXPECT_EQ(PrivateNamedEvent::set("linked"), EACCES);
}

int modeOf(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Without a session's runtime folder the events live in the shared temporary folder; when another
// user made our name there first, in a private folder of the user's state folder, where setup
// still finds them.
TEST(PrivateNamedEventFolderTest, WithoutARuntimeFolderANameTakenInTheTemporaryFolderMovesToTheStateFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A temporary folder as the system's: everybody may create entries, each removes only their own.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString shared = root.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString state = root.filePath(QStringLiteral("state"));
    const testsupport::ScopedVariable noRuntime("XDG_RUNTIME_DIR", QByteArray());
    const testsupport::ScopedVariable temporary("TMPDIR", QFile::encodeName(shared));
    const testsupport::ScopedVariable stateHome("XDG_STATE_HOME", QFile::encodeName(state));
    const QString ours = shared + QStringLiteral("/vantorel-") + QString::number(::getuid());

    // Free: the temporary folder serves, made private.
    EXPECT_EQ(PrivateNamedEvent::folder(), ours.toStdString());
    EXPECT_EQ(modeOf(ours), 0700);
    ASSERT_TRUE(QDir(ours).removeRecursively());

    if (::getuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    const QByteArray taken = QFile::encodeName(ours);
    testsupport::OtherUser stranger([&taken] { ::mkdir(taken.constData(), 0777); });
    ASSERT_TRUE(stranger.planted());
    const QString fallback = state + QStringLiteral("/vantorel");
    EXPECT_EQ(PrivateNamedEvent::folder(), fallback.toStdString());
    EXPECT_EQ(modeOf(fallback), 0700);

    // Setup asks the program to close through it; the stranger's folder is left as it was.
    PrivateNamedEvent event;
    ASSERT_EQ(event.create("Local\\Vantorel-SetupClose-test"), 0);
    EXPECT_EQ(PrivateNamedEvent::set("Local\\Vantorel-SetupClose-test"), 0);
    EXPECT_TRUE(event.takeSets());
    EXPECT_TRUE(QDir(ours).isEmpty());

    // The name freed again later: the owner is still found where it is.
    stranger.end();
    ASSERT_EQ(::rmdir(taken.constData()), 0);
    EXPECT_EQ(PrivateNamedEvent::set("Local\\Vantorel-SetupClose-test"), 0);
    EXPECT_TRUE(event.takeSets());
}

// The folders the program keeps to itself: a new one is made 0700, one of this user's with looser
// permissions (an old umask) is tightened, and a link or another user's folder is refused.
TEST(PrivateFolderTest, MadePrivateOrTightenedAndNeverSomeoneElses)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);

    const QString fresh = root.filePath(QStringLiteral("a/b/fresh"));
    EXPECT_EQ(platform::makePrivateFolder(fresh), 0);
    EXPECT_EQ(modeOf(fresh), 0700);

    const QString loose = root.filePath(QStringLiteral("loose"));
    ASSERT_EQ(::mkdir(QFile::encodeName(loose).constData(), 0755), 0);
    EXPECT_EQ(platform::makePrivateFolder(loose), 0);
    EXPECT_EQ(modeOf(loose), 0700);

    // An ACL letting another user in shows in the group bits (its mask), and tightening masks it off.
    const QString shared = root.filePath(QStringLiteral("shared"));
    ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
    using namespace testacl;
    constexpr quint16 kAll = kRead | kWrite | kExecute;
    if (setAccessAcl(shared, accessAclValue({{kOwner, kAll}, {kUser, kAll, 1001}, {kOwningGroup, 0}, {kMask, kAll},
                                             {kOthers, 0}}))) {
        EXPECT_FALSE(platform::isPrivateFolder(shared));
        EXPECT_EQ(platform::makePrivateFolder(shared), 0);
        EXPECT_TRUE(platform::isPrivateFolder(shared));
        EXPECT_EQ(accessAcl(shared), accessAclValue({{kOwner, kAll}, {kUser, kAll, 1001}, {kOwningGroup, 0},
                                                     {kMask, 0}, {kOthers, 0}}));
    }

    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(fresh, link));
    EXPECT_EQ(platform::makePrivateFolder(link), ENOTDIR);
    const QString file = root.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    EXPECT_EQ(platform::makePrivateFolder(file), ENOTDIR);

    if (::getuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    const QByteArray theirs = QFile::encodeName(root.filePath(QStringLiteral("theirs")));
    ASSERT_EQ(::mkdir(theirs.constData(), 0755), 0);
    ASSERT_EQ(::chown(theirs.constData(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
    EXPECT_EQ(platform::makePrivateFolder(QString::fromLocal8Bit(theirs)), EACCES);
    EXPECT_EQ(modeOf(QString::fromLocal8Bit(theirs)), 0755);
}

TEST_F(PrivateNamedEventTest, NameTooLongForASocketAddressIsRefused)
{
    PrivateNamedEvent event;
    EXPECT_EQ(event.create(std::string(200, 'n')), ENAMETOOLONG);
    EXPECT_EQ(PrivateNamedEvent::set(std::string(200, 'n')), ENAMETOOLONG);
}

} // namespace
