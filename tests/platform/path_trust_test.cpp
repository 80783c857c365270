#include "platform/path_trust.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(checkPathTrust(database()).trusted) << checkPathTrust(database()).problem.toStdString();
    // The temporary folder above is writable by all but sticky: nobody else can move our entry.
    EXPECT_TRUE(checkPathTrust(base()).trusted);

    const struct
    {
        const char* name;
        std::function<QString(const PathTrustTest&)> entry;
        mode_t mode;
    } cases[] = {
        {"the file, by others", [](const PathTrustTest& t) { return t.database(); }, 0666},
        {"the file, by the group", [](const PathTrustTest& t) { return t.database(); }, 0664},
        {"its folder", [](const PathTrustTest& t) { return t.base() + QStringLiteral("/db"); }, 0777},
        {"the installation folder", [](const PathTrustTest& t) { return t.base(); }, 0757},
        // Trusted: nobody but us can rename or remove our entries there.
        {"a sticky folder holding it", [](const PathTrustTest& t) { return t.base() + QStringLiteral("/db"); },
         01777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString entry = c.entry(*this);
        struct stat before{};
        ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &before), 0);
        chmodOrFail(entry, c.mode);
        const platform::PathTrust trust = checkPathTrust(database());
        chmodOrFail(entry, before.st_mode & 07777);
        if (c.mode == 01777) {
            EXPECT_TRUE(trust.trusted) << trust.problem.toStdString();
            continue;
        }
        EXPECT_FALSE(trust.trusted);
        EXPECT_EQ(trust.problem, entry + QStringLiteral(" can be written by other users"));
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
