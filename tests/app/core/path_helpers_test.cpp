#include "app/core/path_helpers.h"

#include "platform/path_trust.h"
#include "support/log_lines.h"
#include "support/posix_acl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeHelperFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(PathHelpersTest, ExtendedLengthPathsFromWindowsStylePaths)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Games\\LMU", "\\\\?\\C:\\Games\\LMU"},
        {"c:/Games/./a/../LMU/", "\\\\?\\c:\\Games\\LMU"},
        {"D:\\", "\\\\?\\D:\\"},
        {"\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir"},
        {"//server/share", "\\\\?\\UNC\\server\\share"},
        {"\\\\?\\C:\\already", "\\\\?\\C:\\already"},
        {"\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share"},
        {"", ""},
        {"relative\\path", ""},
        {"C:relative", ""},
        {"\\rooted-without-drive", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toExtendedLengthPath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(PathHelpersTest, FinalPathNameResolvesLinksAndRejectsMissingOrRelativePaths)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("real"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("link"))));
    const QString realBase = finalPathName(dir.path());
    ASSERT_FALSE(realBase.isEmpty());

    EXPECT_EQ(finalPathName(dir.path() + QStringLiteral("/link/../real")), realBase + QStringLiteral("/real"));
    EXPECT_EQ(finalPathName(dir.filePath(QStringLiteral("link"))), realBase + QStringLiteral("/real"));
    EXPECT_TRUE(finalPathName(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(finalPathName(QStringLiteral("real")).isEmpty());
    EXPECT_TRUE(finalPathName(QString()).isEmpty());
}

TEST(PathHelpersTest, BaseDirIsTheParentOfABinFolderInAnyCase)
{
    EXPECT_EQ(detail::installationBaseDir(QStringLiteral("/opt/vantorel/BIN")), QStringLiteral("/opt/vantorel"));
    EXPECT_EQ(detail::installationBaseDir(QStringLiteral("/opt/vantorel/Bin/")), QStringLiteral("/opt/vantorel"));
    EXPECT_EQ(detail::installationBaseDir(QStringLiteral("/opt/vantorel/bin")), QStringLiteral("/opt/vantorel"));
    EXPECT_EQ(detail::installationBaseDir(QStringLiteral("/opt/vantorel/binaries")),
              QStringLiteral("/opt/vantorel/binaries"));
    EXPECT_TRUE(detail::installationBaseDir(QString()).isEmpty());

    const QStringList dirs = applicationBaseDirs();
    ASSERT_EQ(dirs.size(), 1);
    EXPECT_EQ(dirs.front(), detail::installationBaseDir(QCoreApplication::applicationDirPath()));
}

class ResolveInBaseDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("base/data/sub"));
        QDir(root.path()).mkpath(QStringLiteral("outside"));
        writeHelperFile(root.filePath(QStringLiteral("base/data/sub/file.txt")));
        writeHelperFile(root.filePath(QStringLiteral("outside/secret.txt")));
        writeHelperFile(root.filePath(QStringLiteral("base-sibling.txt")));
        base = root.filePath(QStringLiteral("base"));
        realRoot = finalPathName(root.path());
    }

    QTemporaryDir root;
    QString base;
    QString realRoot;
};

TEST_F(ResolveInBaseDirTest, ATargetInsideTheBaseResolvesToItsFinalPath)
{
    const QString expected = realRoot + QStringLiteral("/base/data/sub/file.txt");
    EXPECT_EQ(resolveInBaseDir(QStringLiteral("data/sub/file.txt"), base), expected);
    EXPECT_EQ(resolveInBaseDir(QStringLiteral("./data/x/../sub/file.txt"), base), expected);
    EXPECT_EQ(resolveInBaseDir(QStringLiteral("data/sub"), base), realRoot + QStringLiteral("/base/data/sub"));

    // A link whose target stays inside the base is fine.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("base/data/sub")), root.filePath(QStringLiteral("base/near"))));
    EXPECT_EQ(resolveInBaseDir(QStringLiteral("near/file.txt"), base), expected);
}

TEST_F(ResolveInBaseDirTest, EveryEscapeFromTheBaseIsRefused)
{
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside")), root.filePath(QStringLiteral("base/away"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside/secret.txt")),
                            root.filePath(QStringLiteral("base/data/leak.txt"))));
    const char* escapes[] = {
        "..",
        ".",
        "./",
        "data/..",
        "../base-sibling.txt",
        "data/../../base-sibling.txt",
        "data/sub/../../../outside/secret.txt",
        "away/secret.txt",
        "away",
        "data/leak.txt",
    };
    for (const char* relative : escapes)
        EXPECT_TRUE(resolveInBaseDir(QString::fromUtf8(relative), base).isEmpty()) << relative;
}

TEST_F(ResolveInBaseDirTest, BadArgumentsAndMissingTargetsGiveNothing)
{
    const QString absoluteTarget = root.filePath(QStringLiteral("base/data/sub/file.txt"));
    EXPECT_TRUE(resolveInBaseDir(absoluteTarget, base).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QString(), base).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("  \t"), base).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data/missing.txt"), base).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data"), QString()).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data"), QStringLiteral("base")).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("x"), root.filePath(QStringLiteral("base-sibling.txt"))).isEmpty());
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data"), root.filePath(QStringLiteral("missing-base"))).isEmpty());
}

TEST_F(ResolveInBaseDirTest, AgainstSeveralBasesTheFirstMatchInOrderWins)
{
    const QString outside = root.filePath(QStringLiteral("outside"));
    writeHelperFile(root.filePath(QStringLiteral("base/secret.txt")));
    EXPECT_EQ(resolveAgainstBaseDirs(QStringLiteral("secret.txt"), {outside, base}),
              realRoot + QStringLiteral("/outside/secret.txt"));
    EXPECT_EQ(resolveAgainstBaseDirs(QStringLiteral("secret.txt"), {QStringLiteral("relative"), base}),
              realRoot + QStringLiteral("/base/secret.txt"));
    EXPECT_EQ(resolveAgainstBaseDirs(QStringLiteral("data/sub/file.txt"), {outside, base}),
              realRoot + QStringLiteral("/base/data/sub/file.txt"));
    EXPECT_TRUE(resolveAgainstBaseDirs(QStringLiteral("nowhere.txt"), {outside, base}).isEmpty());
}

// Installation data another user could have written is refused, with one warning per file
// however often it is asked for, and used again once it is safe.
TEST_F(ResolveInBaseDirTest, InstallationDataAnotherUserCouldChangeIsRefusedAndLoggedOnce)
{
    const QByteArray folder = QFile::encodeName(root.filePath(QStringLiteral("base/data")));
    const QString expected = realRoot + QStringLiteral("/base/data/sub/file.txt");
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    testsupport::takeLogLines();
    for (int ask = 0; ask < 3; ++ask) {
        EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data/sub/file.txt"), base).isEmpty());
        EXPECT_TRUE(resolveAgainstBaseDirs(QStringLiteral("data/sub/file.txt"), {base}).isEmpty());
    }
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().level, kLogWarning);
    EXPECT_EQ(lines.front().message, "Ignored installation data " + expected.toStdString() + ": " + realRoot.toStdString()
                                         + "/base/data can be written by other users, so another user could have "
                                           "changed it");

    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    EXPECT_EQ(resolveInBaseDir(QStringLiteral("data/sub/file.txt"), base), expected);

    // Owned by another user (the owner as the check sees it).
    platform::setPathOwnerForTesting(
        [&expected](const QString& path, uint32_t owner) { return path == expected ? 1234u : owner; });
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data/sub/file.txt"), base).isEmpty());
    platform::setPathOwnerForTesting({});
    EXPECT_TRUE(testsupport::takeLogLines().empty()) << "the same file is logged once per run";
}

// Root's hints database with an ACL that lets user 1001 write it: the mode reads 0664, as for a
// group of root's own, and the file is still refused with the same warning.
TEST_F(ResolveInBaseDirTest, InstallationDataAnAclLetsAnotherUserWriteIsRefused)
{
    if (::getuid() != 0 || ::getgid() != 0)
        GTEST_SKIP() << "root's own group needs root";
    const QString file = root.filePath(QStringLiteral("base/data/hints.db"));
    writeHelperFile(file);
    using namespace testacl;
    if (!setAccessAcl(file, accessAclValue({{kOwner, kRead | kWrite}, {kUser, kRead | kWrite, 1001},
                                            {kOwningGroup, kRead}, {kMask, kRead | kWrite}, {kOthers, kRead}})))
        GTEST_SKIP() << "the file system keeps no ACLs";
    testsupport::takeLogLines();
    EXPECT_TRUE(resolveInBaseDir(QStringLiteral("data/hints.db"), base).isEmpty());
    const std::string expected = (realRoot + QStringLiteral("/base/data/hints.db")).toStdString();
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().level, kLogWarning);
    EXPECT_EQ(lines.front().message, "Ignored installation data " + expected + ": " + expected
                                         + " can be written by other users through its ACL, so another user could "
                                           "have changed it");
}

} // namespace
