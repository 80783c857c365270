// Publishing a file in one rename and carrying its ACL over, on real files: the stand-ins for
// MoveFileExW and the Windows security calls, with their errors as Windows numbers.

#include "platform/access_acl.h"
#include "platform/file_move.h"
#include "platform/windows_error.h"

#include "support/posix_acl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

namespace {

using platform::FileMoveMode;

// The ASSERT macros need a void function and return only from this helper, so a failed write marks
// the test as failed while the caller carries on. Truncation lets a test write the same name again
// with shorter bytes.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as "<missing>" rather than as empty bytes, so a comparison
// tells a lost file from an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(WindowsErrorTest, ErrnoMapsToTheWindowsErrorOfTheSameMeaning)
{
    // Several errno values may share one Windows number: EACCES, EPERM and EISDIR all become 5.
    // The mapping therefore cannot be turned round.
    const struct
    {
        int error;
        quint32 windows;
    } cases[] = {
        {EEXIST, 183},  {EXDEV, 17},   {EACCES, 5},  {EPERM, 5},     {EISDIR, 5},
        {ENOENT, 2},    {ENOTDIR, 3},  {ENOSPC, 112}, {EROFS, 19},   {EBUSY, 170},
        {ENOTEMPTY, 145}, {EIO, 1117}, {EDQUOT, 1295},
        // No Windows error of the same meaning: the one fallback, and never 0 ("success").
        {EHOSTDOWN, platform::kWindowsErrorFallback}, {0, platform::kWindowsErrorFallback},
    };
    // EXPECT keeps the loop going after a mismatch, and the streamed errno names the row that
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(platform::windowsErrorFromErrno(c.error), c.windows) << "errno " << c.error;
}

// Each test gets a new fixture and so a temporary folder of its own, which is removed with its
// contents when the fixture is destroyed. Names passed to path() are relative to that folder.
class FileMoveTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

TEST_F(FileMoveTest, ReplaceSwapsTheFileAndCreateNewNeverOverwrites)
{
    writeFile(path("staged"), "new");
    writeFile(path("dest"), "old");
    EXPECT_EQ(platform::moveFileWriteThrough(path("staged"), path("dest"), FileMoveMode::ReplaceExisting), 0u);
    EXPECT_EQ(contents(path("dest")), "new");
    EXPECT_FALSE(QFileInfo::exists(path("staged")));

    // "dest" now exists, so CreateNew must fail with 183, the number for EEXIST, and leave both
    // files as they were. The staged file that survives is the source of the next move.
    writeFile(path("staged"), "newer");
    EXPECT_EQ(platform::moveFileWriteThrough(path("staged"), path("dest"), FileMoveMode::CreateNew), 183u);
    EXPECT_EQ(contents(path("dest")), "new");
    EXPECT_EQ(contents(path("staged")), "newer");

    EXPECT_EQ(platform::moveFileWriteThrough(path("staged"), path("fresh"), FileMoveMode::CreateNew), 0u);
    EXPECT_EQ(contents(path("fresh")), "newer");
    EXPECT_FALSE(QFileInfo::exists(path("staged")));

    // The fallback for file systems without the no-replace rename keeps the same promises.
    writeFile(path("staged"), "linked");
    // The link fallback takes names already encoded for the file system, where
    // moveFileWriteThrough takes a QString. "fresh" is still there from the move above, so the
    // first attempt must give 183.
    const QByteArray staged = QFile::encodeName(path("staged"));
    EXPECT_EQ(platform::detail::createNewByLink(staged, QFile::encodeName(path("fresh"))), 183u);
    EXPECT_EQ(contents(path("fresh")), "newer");
    // A hard link alone would leave the file under both names, so the checks also require the
    // staged name to be gone after success.
    EXPECT_EQ(platform::detail::createNewByLink(staged, QFile::encodeName(path("other"))), 0u);
    EXPECT_EQ(contents(path("other")), "linked");
    EXPECT_FALSE(QFileInfo::exists(path("staged")));
}

TEST_F(FileMoveTest, FailuresChangeNothingAndCarryTheirWindowsNumber)
{
    writeFile(path("staged"), "new");
    // The folder holds a file, so the check below can show that a refused replace left its
    // contents alone.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    writeFile(path("folder/inside"), "kept");

    // Renaming a file onto a folder gives EISDIR, which the errno table turns into 5.
    EXPECT_EQ(platform::moveFileWriteThrough(path("staged"), path("folder"), FileMoveMode::ReplaceExisting), 5u);
    EXPECT_EQ(contents(path("folder/inside")), "kept");
    EXPECT_EQ(contents(path("staged")), "new");
    // A missing source is ENOENT, hence 2, in both modes. Neither may leave a "dest" behind, not
    // even an empty one.
    EXPECT_EQ(platform::moveFileWriteThrough(path("missing"), path("dest"), FileMoveMode::ReplaceExisting), 2u);
    EXPECT_EQ(platform::moveFileWriteThrough(path("missing"), path("dest"), FileMoveMode::CreateNew), 2u);
    EXPECT_FALSE(QFileInfo::exists(path("dest")));
}

TEST_F(FileMoveTest, AnotherFileSystemIsErrorSeventeen)
{
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vantorel-move-XXXXXX"));
    struct stat here{};
    struct stat there{};
    // The checks run left to right, so the folder's path is used only once the folder is known to
    // exist. Equal device numbers mean one file system, where the rename would succeed and error
    // 17 could not arise.
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(dir_.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "no second file system to move onto";
    }
    writeFile(path("staged"), "new");
    const QString target = elsewhere.filePath(QStringLiteral("dest"));
    // One staged file serves both modes because a failed move must leave its source in place. If
    // the first pass consumed it, the second would report 2 instead of 17.
    for (FileMoveMode mode : {FileMoveMode::ReplaceExisting, FileMoveMode::CreateNew})
        EXPECT_EQ(platform::moveFileWriteThrough(path("staged"), target, mode), 17u);
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(contents(path("staged")), "new");
}

TEST_F(FileMoveTest, TheAccessAclIsCopiedAndItsAbsenceIsNoFailure)
{
    writeFile(path("from"), "a");
    writeFile(path("to"), "b");
    // Without an ACL there is nothing beyond the mode bits to copy.
    EXPECT_FALSE(platform::copyAccessAcl(path("from"), path("to")).has_value());
    EXPECT_TRUE(testacl::accessAcl(path("to")).isEmpty());

    // The target exists here, so the error can only come from the source: the step must be Read,
    // with ENOENT as 2.
    const auto missingFrom = platform::copyAccessAcl(path("missing"), path("to"));
    ASSERT_TRUE(missingFrom.has_value());
    EXPECT_EQ(missingFrom->step, platform::AclCopyStep::Read);
    EXPECT_EQ(missingFrom->windowsError, 2u);

    // Only the checks from here on need a file system that stores ACLs, so the skip comes after
    // those that hold without one.
    if (!testacl::setAccessAcl(path("from"), testacl::sampleAccessAcl()))
        GTEST_SKIP() << "the file system keeps no ACLs";
    EXPECT_FALSE(platform::copyAccessAcl(path("from"), path("to")).has_value());
    // The two files are compared with each other as read back. The check for a non-empty value
    // then rules out a match between two absent ACLs.
    EXPECT_EQ(testacl::accessAcl(path("to")), testacl::accessAcl(path("from")));
    EXPECT_FALSE(testacl::accessAcl(path("to")).isEmpty());

    // The source now has an ACL that can be read, so the failure belongs to the Write step.
    const auto missingTo = platform::copyAccessAcl(path("from"), path("missing"));
    ASSERT_TRUE(missingTo.has_value());
    EXPECT_EQ(missingTo->step, platform::AclCopyStep::Write);
    EXPECT_EQ(missingTo->windowsError, 2u);
}

TEST(AccessAclTest, OnlyTheKernelsAttributeFormPassesInspection)
{
    const QByteArray sample = testacl::sampleAccessAcl();
    EXPECT_TRUE(platform::isAccessAclValue(sample));
    // Four bytes are the header alone: version 2 in little-endian order with no entries, which is
    // accepted. The explicit length is needed because the constructor would otherwise stop at the
    // first zero byte.
    EXPECT_TRUE(platform::isAccessAclValue(QByteArray("\x02\x00\x00\x00", 4)));
    EXPECT_FALSE(platform::isAccessAclValue(QByteArray()));
    EXPECT_FALSE(platform::isAccessAclValue(sample.left(sample.size() - 1))); // a torn entry
    // Only the first byte differs from the accepted sample, so the version alone causes the
    // refusal.
    QByteArray otherVersion = sample;
    otherVersion[0] = 1;
    EXPECT_FALSE(platform::isAccessAclValue(otherVersion));
}

} // namespace
