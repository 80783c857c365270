#include "platform/path_trust.h"

#include "support/posix_acl.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::checkPathTrust;

constexpr uint32_t kStranger = 1234;

// An installation below a temporary folder: root (the test's parent, 0755) and in it a base
// folder and its database, each of this user.
class PathTrustTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        chmodOrFail(root_.path(), 0755);
        ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/db")));
        QFile file(database());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        chmodOrFail(base(), 0755);
        chmodOrFail(base() + QStringLiteral("/db"), 0755);
        chmodOrFail(database(), 0644);
    }

    void TearDown() override { platform::setPathOwnerForTesting({}); }

    static void chmodOrFail(const QString& path, mode_t mode)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }

    QTemporaryDir root_;

public:
    QString base() const { return root_.filePath(QStringLiteral("install")); }
    QString database() const { return base() + QStringLiteral("/db/hints.db"); }
};

TEST_F(PathTrustTest, OnlyWhatNoOtherUserCanWriteAnywhereUpTheChainIsTrusted)
{
    if (::getuid() != 0 || ::getgid() != 0)
        GTEST_SKIP() << "the groups of the cases need root";
    EXPECT_TRUE(checkPathTrust(database()).trusted) << checkPathTrust(database()).problem.toStdString();
    // The temporary folder above is writable by all but sticky: nobody else can move our entry.
    EXPECT_TRUE(checkPathTrust(base()).trusted);

    const gid_t ownGroup = ::getgid();    // root's "root": nobody else's
    const gid_t sharedGroup = 65534;      // "nogroup", the user nobody's
    const struct
    {
        const char* name;
        std::function<QString(const PathTrustTest&)> entry;
        mode_t mode;
        gid_t group;
        bool trusted;
    } cases[] = {
        {"the file, by others", [](const PathTrustTest& t) { return t.database(); }, 0666, ownGroup, false},
        {"the file, by a group with other members", [](const PathTrustTest& t) { return t.database(); }, 0664,
         sharedGroup, false},
        // A user private group under umask 002: nobody else is in it.
        {"the file, by its owner's own group", [](const PathTrustTest& t) { return t.database(); }, 0664, ownGroup,
         true},
        {"its folder", [](const PathTrustTest& t) { return t.base() + QStringLiteral("/db"); }, 0777, ownGroup, false},
        {"the installation folder", [](const PathTrustTest& t) { return t.base(); }, 0757, ownGroup, false},
        // Nobody but us can rename or remove our entries there.
        {"a sticky folder holding it", [](const PathTrustTest& t) { return t.base() + QStringLiteral("/db"); },
         01777, ownGroup, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = c.entry(*this);
        const QByteArray native = QFile::encodeName(entry);
        struct stat before{};
        ASSERT_EQ(::stat(native.constData(), &before), 0);
        ASSERT_EQ(::chown(native.constData(), uid_t(-1), c.group), 0);
        chmodOrFail(entry, c.mode);
        const platform::PathTrust trust = checkPathTrust(database());
        ASSERT_EQ(::chown(native.constData(), uid_t(-1), before.st_gid), 0);
        chmodOrFail(entry, before.st_mode & 07777);
        EXPECT_EQ(trust.trusted, c.trusted) << trust.problem.toStdString();
        if (!c.trusted) {
            EXPECT_EQ(trust.problem, entry + QStringLiteral(" can be written by other users"));
        }
    }
    EXPECT_TRUE(checkPathTrust(database()).trusted);
}

// An access ACL can let another user write where the mode shows only the owner's group: each
// named user or group counts with its write as the mask leaves it.
TEST_F(PathTrustTest, AnAccessAclLettingAnotherUserOrGroupWriteIsNotTrusted)
{
    if (::getuid() != 0 || ::getgid() != 0)
        GTEST_SKIP() << "the groups of the cases need root";
    using namespace testacl;
    constexpr quint16 kReadWrite = kRead | kWrite;
    // Entries go in tag order: a named user before the owning group, a named group after it.
    const auto withNamed = [](Entry named, quint16 mask) {
        return named.tag == kUser
                   ? accessAclValue({{kOwner, kReadWrite}, named, {kOwningGroup, kRead}, {kMask, mask}, {kOthers, kRead}})
                   : accessAclValue({{kOwner, kReadWrite}, {kOwningGroup, kRead}, named, {kMask, mask}, {kOthers, kRead}});
    };
    const QString folder = base() + QStringLiteral("/db");
    const struct
    {
        const char* name;
        QString entry;
        QByteArray acl;
        bool trusted;
    } cases[] = {
        // The mode reads 0664, as it does for the owner's own group.
        {"the file, by another user", database(), withNamed({kUser, kReadWrite, 1001}, kReadWrite), false},
        {"the file, by a group with other members", database(), withNamed({kGroup, kReadWrite, 65534}, kReadWrite),
         false},
        {"its folder, by another user", folder, withNamed({kUser, kReadWrite | kExecute, 1001}, kReadWrite | kExecute),
         false},
        {"the owning group, the owner's own",
         database(), accessAclValue({{kOwner, kReadWrite}, {kUser, kRead, 1001}, {kOwningGroup, kReadWrite},
                                     {kMask, kReadWrite}, {kOthers, kRead}}),
         true}, // root's own group: nobody else's
        {"a mask that takes write away", database(), withNamed({kUser, kReadWrite, 1001}, kRead), true},
        {"the owner named again", database(), withNamed({kUser, kReadWrite, 0}, kReadWrite), true},
        {"the owner's own group named", database(), withNamed({kGroup, kReadWrite, 0}, kReadWrite), true},
        {"another user, reading only", database(), withNamed({kUser, kRead, 1001}, kReadWrite), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before{};
        ASSERT_EQ(::stat(QFile::encodeName(c.entry).constData(), &before), 0);
        if (!setAccessAcl(c.entry, c.acl))
            GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
        const platform::PathTrust trust = checkPathTrust(database());
        removeAccessAcl(c.entry);
        chmodOrFail(c.entry, before.st_mode & 07777);
        EXPECT_EQ(trust.trusted, c.trusted) << trust.problem.toStdString();
        if (!c.trusted) {
            EXPECT_EQ(trust.problem.toStdString(), (c.entry + " can be written by other users through its ACL").toStdString());
        }
    }
    EXPECT_TRUE(checkPathTrust(database()).trusted);
}

TEST_F(PathTrustTest, AnotherUsersFileOrFolderIsNotTrustedRootsAndOurOwnAre)
{
    const QString folder = base() + QStringLiteral("/db");
    platform::setPathOwnerForTesting([&folder](const QString& path, uint32_t owner) {
        return path == folder ? kStranger : owner;
    });
    platform::PathTrust trust = checkPathTrust(database());
    EXPECT_FALSE(trust.trusted);
    EXPECT_EQ(trust.problem, folder + QStringLiteral(" belongs to user 1234"));

    // Root's installation folder holding our own file is fine; so is the other way round.
    platform::setPathOwnerForTesting([this](const QString& path, uint32_t owner) {
        return path == base() ? 0u : path == database() ? uint32_t(::getuid()) : owner;
    });
    EXPECT_TRUE(checkPathTrust(database()).trusted);
}

TEST_F(PathTrustTest, LinksAndRelativeOrMissingPathsAreNotTrusted)
{
    const QString link = base() + QStringLiteral("/linked.db");
    ASSERT_TRUE(QFile::link(database(), link));
    EXPECT_FALSE(checkPathTrust(link).trusted);
    EXPECT_FALSE(checkPathTrust(QStringLiteral("db/hints.db")).trusted);
    EXPECT_FALSE(checkPathTrust(base() + QStringLiteral("/missing.db")).trusted);
    EXPECT_FALSE(checkPathTrust(QString()).trusted);
}

} // namespace
