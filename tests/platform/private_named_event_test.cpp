#include "platform/private_named_event.h"

#include "support/scoped_runtime_folder.h"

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

TEST_F(PrivateNamedEventTest, NameTooLongForASocketAddressIsRefused)
{
    PrivateNamedEvent event;
    EXPECT_EQ(event.create(std::string(200, 'n')), ENAMETOOLONG);
    EXPECT_EQ(PrivateNamedEvent::set(std::string(200, 'n')), ENAMETOOLONG);
}

} // namespace
