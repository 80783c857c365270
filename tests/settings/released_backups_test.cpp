/*
 * Checks how a backup of a profile gets its file name and how its bytes reach a folder without
 * harming what is already there. The first two tests compare pure text functions with tables. The
 * others work on real files in a temporary folder that lasts for one test. A save walks the
 * numbered candidate names: a regular file with the same bytes ends the search as a success,
 * anything else at a name moves it on, and a free name takes the new file. Expected names are
 * written out or computed here, so an unintended change of the naming shows up as a failure.
 */
#include "settings/released_backups.h"

#include "platform/checked_file_writer.h"

#include "support/child_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Gives the stem expected when a name is too long for a file name: 8 characters of prefix and the
// first 16 hex digits of the SHA-256, 24 in all. The hash is taken over the raw UTF-8 name, before
// any escaping.
QString hashedStem(const QString& name)
{
    return QStringLiteral("Profile-")
        + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

TEST(ReleasedBackupFileName, EscapesWhatAFileNameCannotHoldAndReservedDeviceNames)
{
    // 240 bytes leave no room for the 13 of "_0.1.0_backup" and the 10 of " (99).json", since 240
    // + 23 = 263 is more than 255.
    const QString longName(240, QLatin1Char('x'));
    // 'é' precomposed is 2 UTF-8 bytes, decomposed 3: 100 of them fit only until decomposed.
    const QString accents(100, QChar(0x00E9));
    // A device name counts as reserved only when it is all that stands before the first dot,
    // ignoring case and surrounding spaces. "con.x" therefore has its first character escaped,
    // while "con" turns into "con_0" before the first dot and stays as it is. For " Nul .a.b" the
    // first character is the space, hence "%20". The percent sign is escaped too, so a name that
    // already contains "%3A" cannot meet the escaped form of another.
    const struct
    {
        QString name;
        // Counted from 1. The first candidate carries no number in its file name; later ones add "
        // (n)" before the extension.
        int candidate;
        QString fileName;
    } cases[] = {
        {QStringLiteral("Street"), 1, QStringLiteral("Street_0.1.0_backup.json")},
        {QStringLiteral("Street"), 2, QStringLiteral("Street_0.1.0_backup (2).json")},
        {QStringLiteral("Street"), 99, QStringLiteral("Street_0.1.0_backup (99).json")},
        {QStringLiteral("a:b"), 1, QStringLiteral("a%3Ab_0.1.0_backup.json")},
        {QStringLiteral("a\tb"), 1, QStringLiteral("a%09b_0.1.0_backup.json")},
        {QStringLiteral("50%"), 1, QStringLiteral("50%25_0.1.0_backup.json")},
        {QStringLiteral("<>:\"/\\|?*%"), 1, QStringLiteral("%3C%3E%3A%22%2F%5C%7C%3F%2A%25_0.1.0_backup.json")},
        {QStringLiteral(" x\x1f"), 1, QStringLiteral(" x%1F_0.1.0_backup.json")},
        {QStringLiteral("con.x"), 1, QStringLiteral("%63on.x_0.1.0_backup.json")},
        {QStringLiteral("con"), 1, QStringLiteral("con_0.1.0_backup.json")},
        {QStringLiteral(" Nul .a.b"), 1, QStringLiteral("%20Nul .a.b_0.1.0_backup.json")},
        {QStringLiteral("conout$.x"), 1, QStringLiteral("%63onout$.x_0.1.0_backup.json")},
        {QStringLiteral("com1.x"), 1, QStringLiteral("%63om1.x_0.1.0_backup.json")},
        {QStringLiteral("LPT\u00B2.y"), 1, QStringLiteral("%4CPT\u00B2.y_0.1.0_backup.json")},
        {QStringLiteral("com0.x"), 1, QStringLiteral("com0.x_0.1.0_backup.json")},
        {QStringLiteral("com10.x"), 1, QStringLiteral("com10.x_0.1.0_backup.json")},
        {longName, 1, hashedStem(longName) + QStringLiteral("_0.1.0_backup.json")},
        {longName, 7, hashedStem(longName) + QStringLiteral("_0.1.0_backup (7).json")},
        // The longest candidate takes 232 + 13 + 10 = 255 bytes: kept; one more and it is 256.
        {QString(232, QLatin1Char('y')), 1, QString(232, QLatin1Char('y')) + QStringLiteral("_0.1.0_backup.json")},
        {QString(233, QLatin1Char('y')), 1, hashedStem(QString(233, QLatin1Char('y'))) + "_0.1.0_backup.json"},
        {accents, 1, hashedStem(accents) + QStringLiteral("_0.1.0_backup.json")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(releasedBackupFileName(c.name, c.candidate), c.fileName) << c.name.toStdString();

    // Numbers below 2 add nothing to the extension, so 0 and 1 give the same suffix.
    EXPECT_EQ(backupFileSuffix(0), QStringLiteral(".json"));
    EXPECT_EQ(backupFileSuffix(1), QStringLiteral(".json"));
    EXPECT_EQ(backupFileSuffix(12), QStringLiteral(" (12).json"));
}

TEST(LongPathForFileInfo, ExtendsWindowsPathsFrom260Characters)
{
    const QString folder = QStringLiteral("C:\\Users\\a\\AppData\\Local\\Vantorel\\profiles\\");
    // Padded to exactly 259 characters, the longest path still left alone. One more character
    // gives the first path that gets the prefix.
    const QString at259 = folder + QString(259 - folder.size(), QLatin1Char('n'));
    const QString at260 = at259 + QLatin1Char('n');
    // A share path of 265 characters. Its two leading backslashes are replaced by the extended UNC
    // prefix, not kept behind it.
    const QString unc = QStringLiteral("\\\\server\\share\\") + QString(250, QLatin1Char('u'));
    // Long enough to be extended at 307 characters, but it already has the prefix, which must not
    // be added twice.
    const QString extended = QStringLiteral("\\\\?\\C:\\") + QString(300, QLatin1Char('e'));
    const struct
    {
        // The path whose length and form decide. When it needs no prefix, the function returns its
        // first argument instead, which the marker "own" makes visible.
        QString native;
        QString expected;
    } cases[] = {
        {at259, QStringLiteral("own")},
        {at260, QStringLiteral("\\\\?\\") + at260},
        {unc, QStringLiteral("\\\\?\\UNC\\server\\share\\") + QString(250, QLatin1Char('u'))},
        {extended, QStringLiteral("own")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::longPathForWindowsPath(QStringLiteral("own"), c.native), c.expected) << c.native.toStdString();

#ifndef Q_OS_WIN
    // On other platforms even a path of 312 characters comes back unchanged. Nothing has to exist
    // there.
    const QString longPath = QStringLiteral("/tmp/") + QString(300, QLatin1Char('l')) + QStringLiteral("/x.json");
    EXPECT_EQ(longPathForFileInfo(QFileInfo(longPath)), longPath);
#endif
}

class BackupFolderTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so no test works on a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }

    QString path(const QString& name) const { return temp_.filePath(name); }

    // Replaces the content of an existing file. A failed assertion leaves only this helper: the
    // test is marked as failed but its body goes on.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Uses EXPECT because the fatal assertions cannot be used in a function that returns a value.
    // A file that does not open is reported by name.
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    // Lists hidden and system entries as well, so that a left-over staging folder or a link to
    // nothing shows up. Sorting by name lets two listings be compared directly.
    QStringList entries() const
    {
        return QDir(temp_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }

    QDir folder() const { return QDir(temp_.path()); }

    // Removes the folder and its content when the fixture is destroyed, after each test.
    QTemporaryDir temp_;
};

TEST_F(BackupFolderTest, FileHasContentOnlyForARegularFileOfExactlyTheBytes)
{
    // "other" has the right length but a different last byte, "longer" begins with the right
    // bytes, and "link" leads to identical content. A check of the size alone, of a prefix or
    // through the link would accept one of them.
    write(QStringLiteral("same"), "abc");
    write(QStringLiteral("other"), "abd");
    write(QStringLiteral("longer"), "abcd");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("same")), path(QStringLiteral("link"))));
    ASSERT_TRUE(QDir(temp_.path()).mkdir(QStringLiteral("folder")));
    const struct
    {
        const char* name;
        bool expected;
    } cases[] = {{"same", true}, {"other", false}, {"longer", false}, {"link", false}, {"folder", false}, {"missing", false}};
    for (const auto& c : cases)
        EXPECT_EQ(fileHasContent("abc", QFileInfo(path(QLatin1String(c.name)))), c.expected) << c.name;
}

TEST_F(BackupFolderTest, TheBackupIsARegularFileOfItsOwnOnceTheStagingIsGone)
{
    const QByteArray bytes = R"({"payload":{"a":1},"version":1})";
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));

    const QString backup = path(QStringLiteral("Street_0.1.0_backup.json"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Street_0.1.0_backup.json")}) << "the staging folder is gone";
    // symlink_status does not follow links, so a link to a regular file would fail the next check.
    // The hard link count of 1 shows that no second name, such as one in a staging folder, still
    // shares the file.
    const std::filesystem::path fsPath(backup.toStdString());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fsPath)));
    EXPECT_EQ(std::filesystem::hard_link_count(fsPath), 1u);
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup.json")), bytes);

    // The same backup again is found, not written twice.
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Street_0.1.0_backup.json")});
}

TEST_F(BackupFolderTest, ANameHeldByAnythingElseIsSkippedAndNeverChanged)
{
    const QByteArray bytes = "backup";
    write(QStringLiteral("Street_0.1.0_backup.json"), "other content");
    // Starts with the very bytes to be saved, so comparing just their length would wrongly take
    // this file for the backup.
    write(QStringLiteral("Street_0.1.0_backup (2).json"), "backup and more");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("Street_0.1.0_backup (3).json"))));
    ASSERT_TRUE(QDir(temp_.path()).mkdir(QStringLiteral("Street_0.1.0_backup (4).json")));

    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup (5).json")), bytes);
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup.json")), "other content");
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup (2).json")), "backup and more");
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Street_0.1.0_backup (3).json"))).isSymLink());
    // An existence check that follows the link reports candidate 3 as free. Writing through it
    // would have created "gone".
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("gone"))));
    // Four entries that held a name and the new file at candidate 5.
    EXPECT_EQ(entries().size(), 5);

    // A later identical backup is found at its own candidate.
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));
    EXPECT_EQ(entries().size(), 5);
}

TEST_F(BackupFolderTest, FailsWithoutWritingWhenNoNameIsFreeOrThereIsNothingToWrite)
{
    // Takes every name the search may try, with content that never equals the backup, so the
    // search runs to its end.
    for (int candidate = 1; candidate <= kReleasedBackupCandidates; ++candidate)
        write(releasedBackupFileName(QStringLiteral("Street"), candidate), "other");
    const QStringList held = entries();
    EXPECT_FALSE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), "backup"));
    EXPECT_EQ(entries(), held) << "no staging folder is left behind";
    for (int candidate = 1; candidate <= kReleasedBackupCandidates; ++candidate)
        EXPECT_EQ(read(releasedBackupFileName(QStringLiteral("Street"), candidate)), "other");

    // Nothing holds a name for Road, so the refusal comes from the empty bytes. The next call
    // shows that a missing folder is refused as well, and the listing below that it is not
    // created.
    EXPECT_FALSE(saveReleasedBackupFile(folder(), QStringLiteral("Road"), QByteArray()));
    EXPECT_FALSE(saveReleasedBackupFile(QDir(path(QStringLiteral("missing"))), QStringLiteral("Road"), "backup"));
    EXPECT_EQ(entries(), held);
}

// A backup that cannot reach the disk whole is no backup: the save fails, and neither a short
// file under the backup's name nor the staging folder is left. Injected failures and real short
// writes (a child process under a file size limit) alike.
TEST_F(BackupFolderTest, ABackupThatCannotBeWrittenWholeFailsAndLeavesNothing)
{
    // 79 bytes long, so each of the limits 0, 1 and 60 used below cuts the file short.
    const QByteArray bytes = R"({"payload":{"ProfileInfo":{"simId":2},"under_oversteer":{"x":0.7}},"version":1})";
    // Holds the first name with other content, so that the failing saves aim at candidate 2 and
    // the older file can be checked for damage.
    write(QStringLiteral("Street_0.1.0_backup.json"), "an older backup of other content");
    const QStringList before = entries();

    const platform::FileWriteFaults faults[] = {{1, 0, 0, ENOSPC}, {0, 1, 0, ENOSPC}, {0, 0, 1, EIO}};
    for (const platform::FileWriteFaults& fault : faults) {
        // Lives for one turn of the loop. The last save of this test relies on no fault outliving
        // it.
        const platform::ScopedFileWriteFaults injected(fault);
        EXPECT_FALSE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));
        EXPECT_EQ(entries(), before);
    }
    for (const rlim_t limit : {0, 1, 60}) {
        SCOPED_TRACE(limit);
        const int result = testsupport::runWithFileSizeLimit(
            limit, [&] { return saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes) ? 1 : 0; });
        // The lambda turns a refused save into 0 and a successful one into 1. The parent looks at
        // the same folder afterwards, so it sees whatever the child left.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(entries(), before);
    }
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup.json")), "an older backup of other content");

    // The same call succeeds once no fault or limit applies, which ties the failures above to them
    // and shows that they left nothing in the way.
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes));
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup (2).json")), bytes);
}

// A backup that differs from the new one may still stand for it when the caller says so; it is
// never changed either way.
TEST_F(BackupFolderTest, AnEquivalentBackupIsFoundAndKeptAsItIs)
{
    write(QStringLiteral("Street_0.1.0_backup.json"), "older form");
    const QByteArray bytes = "newer form";
    // Is given the bytes of the existing file and decides whether they may stand for the new
    // backup.
    const auto olderStands = [](const QByteArray& existing) { return existing == "older form"; };
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes, olderStands));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("Street_0.1.0_backup.json")});
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup.json")), "older form");

    // The same bytes again, but now the caller turns the older file down. Its name counts as held,
    // and the new form goes to candidate 2.
    ASSERT_TRUE(saveReleasedBackupFile(folder(), QStringLiteral("Street"), bytes, [](const QByteArray&) {
        return false;
    }));
    EXPECT_EQ(read(QStringLiteral("Street_0.1.0_backup (2).json")), bytes);
}

} // namespace
