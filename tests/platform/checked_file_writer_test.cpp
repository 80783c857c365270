// The checked writer on real files: what it publishes, and that every failure a disk can give
// (a write cut short, a final flush or sync that fails, a real file size limit) leaves the
// destination byte for byte as it was, no temporary file behind, and the system's error kept.

#include "platform/checked_file_writer.h"
#include "platform/file_alias.h"

#include "support/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using platform::CheckedFileWriter;
using platform::FileMoveMode;
using platform::FileWriteStep;

// Each test gets its own temporary folder, so entries() can be compared with an exact list: a
// temporary file the writer forgot shows up as one name too many.
class CheckedFileWriterTest : public ::testing::Test
{
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // The fatal assertions leave only this helper, not the test that called it, so the test goes
    // on after a failure here although it is already marked as failed. QFile closes as it leaves
    // scope, which puts the bytes in the file before the caller continues.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // An absent file reads as "<missing>" and an empty one as "", so a comparison can tell the two
    // apart.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Every name in the folder, hidden ones included.
    QStringList entries() const
    {
        // Sorted by name, so the result can be compared with a literal list whatever order the
        // file system gives.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir_;
};

// Larger than the writer holds back, so the bytes also go out while they are being written.
QByteArray largeBytes()
{
    QByteArray bytes;
    // The text counts "0,1,2,..." so that a lost or swapped piece changes the result. The loop
    // stops at the first size of at least 307200 bytes, which is 307202, after the number 53051.
    for (int i = 0; bytes.size() < 300 * 1024; ++i)
        bytes += QByteArray::number(i) + ',';
    return bytes;
}

TEST_F(CheckedFileWriterTest, PublishesTheBytesWholeInPiecesOrAtOnce)
{
    const QByteArray large = largeBytes();
    CheckedFileWriter writer(path("streamed.csv"));
    ASSERT_TRUE(writer.open());
    // The last piece is shorter, and std::min keeps sliced() inside the array as it requires: 43
    // pieces of 7000 bytes make 301000, and the 44th has the remaining 6202.
    for (qsizetype at = 0; at < large.size(); at += 7000)
        ASSERT_TRUE(writer.write(QByteArrayView(large).sliced(at, std::min<qsizetype>(7000, large.size() - at))));
    EXPECT_EQ(contents(path("streamed.csv")), "<missing>") << "nothing under the name before the commit";
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(contents(path("streamed.csv")), large);

    // The answer is an optional failure, so no value means success. The empty view below must
    // still create its file, with no bytes in it.
    EXPECT_FALSE(platform::writeWholeFile(path("small.json"), "{}").has_value());
    EXPECT_FALSE(platform::writeWholeFile(path("empty"), QByteArrayView()).has_value());
    EXPECT_EQ(contents(path("small.json")), "{}");
    EXPECT_EQ(contents(path("empty")), "");
    EXPECT_EQ(entries(), (QStringList{"empty", "small.json", "streamed.csv"}));
}

TEST_F(CheckedFileWriterTest, ASuffixedTemporaryFileBearsTheDestinationsName)
{
    CheckedFileWriter writer(path("crash_x.json"), FileMoveMode::ReplaceExisting, platform::TemporaryName::Suffixed);
    ASSERT_TRUE(writer.open());
    // The destination does not exist before the commit, so the single entry is the temporary file
    // and first() below names it.
    ASSERT_EQ(entries().size(), 1);
    // The anchors allow nothing but the destination's full name, a dot and six letters or digits,
    // so a leading dot would fail too.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^crash_x\\.json\\.[A-Za-z0-9]{6}$")).match(entries().first()).hasMatch())
        << entries().first().toStdString();
    ASSERT_TRUE(writer.write("{}"));
    ASSERT_TRUE(writer.commit());
    EXPECT_EQ(entries(), QStringList{"crash_x.json"});
}

TEST_F(CheckedFileWriterTest, AReplacedFileKeepsItsPermissionsAndCreateNewNeverReplaces)
{
    writeFile(path("settings.json"), "old");
    ASSERT_TRUE(QFile::setPermissions(path("settings.json"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Read back instead of compared with the flags set above, because Qt may also report flags for
    // the current user.
    const QFile::Permissions permissions = QFileInfo(path("settings.json")).permissions();
    ASSERT_FALSE(platform::writeWholeFile(path("settings.json"), "new").has_value());
    EXPECT_EQ(contents(path("settings.json")), "new");
    EXPECT_EQ(QFileInfo(path("settings.json")).permissions(), permissions);

    // A link at the destination is replaced, never written through.
    writeFile(path("target"), "target");
    ASSERT_TRUE(QFile::link(path("target"), path("link")));
    ASSERT_FALSE(platform::writeWholeFile(path("link"), "replaced").has_value());
    // The name now holds a plain file of its own, and the file the link pointed to keeps its
    // bytes.
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(contents(path("target")), "target");

    // CreateNew finds the name taken only when it publishes, after the bytes were accepted, so the
    // failure carries the Publish step and EEXIST instead of an error from the open.
    const std::optional<platform::FileWriteFailure> taken =
        platform::writeWholeFile(path("settings.json"), "newer", FileMoveMode::CreateNew);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->step, FileWriteStep::Publish);
    EXPECT_EQ(taken->osError, EEXIST);
    EXPECT_EQ(contents(path("settings.json")), "new");
    EXPECT_FALSE(platform::writeWholeFile(path("fresh"), "fresh", FileMoveMode::CreateNew).has_value());
    // The refused write adds no name here: its temporary file is gone as well.
    EXPECT_EQ(entries(), (QStringList{"fresh", "link", "settings.json", "target"}));
}

TEST_F(CheckedFileWriterTest, EveryInjectedFailureLeavesTheOldFileAndNoTemporary)
{
    // In each row the first number picks the write that fails, the next two the flush and the
    // sync, and zero leaves that step alone. The fourth is the error the writer must report.
    const struct
    {
        const char* name;
        platform::FileWriteFaults faults;
        QByteArray bytes;
        FileWriteStep step;
    } cases[] = {
        // A small file meets its first write in the commit's flush, a large one while writing.
        {"first write of a small file", {1, 0, 0, ENOSPC}, "small", FileWriteStep::Flush},
        {"second write of a large file", {2, 0, 0, EDQUOT}, largeBytes(), FileWriteStep::Write},
        {"flush", {0, 1, 0, EIO}, "small", FileWriteStep::Flush},
        {"flush of a large file", {0, 1, 0, ENOSPC}, largeBytes(), FileWriteStep::Flush},
        {"sync", {0, 0, 1, EIO}, "small", FileWriteStep::Sync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("preset.json"), "previous bytes");
        // Declared before the writer and so destroyed after it: the writer's own clean-up also
        // runs while the faults are in place. Each pass sets its own.
        const platform::ScopedFileWriteFaults faults(c.faults);
        CheckedFileWriter writer(path("preset.json"));
        ASSERT_TRUE(writer.open());
        // The loop ends at the first refused write. The large text goes in seven pieces, six of
        // 50000 bytes and one of 7202; the small one goes in a single piece.
        bool written = true;
        for (qsizetype at = 0; at < c.bytes.size() && written; at += 50000)
            written = writer.write(QByteArrayView(c.bytes).sliced(at, std::min<qsizetype>(50000, c.bytes.size() - at)));
        // The commit runs only if every write was accepted. Where a write already failed, the
        // commit on the next line is the first one, and it must fail too.
        EXPECT_FALSE(written && writer.commit());
        EXPECT_FALSE(writer.commit()) << "a failed writer stays failed";
        ASSERT_TRUE(writer.failure().has_value());
        EXPECT_EQ(writer.failure()->step, c.step);
        // Checked after the further commit, so that call may not replace the first error with one
        // of its own.
        EXPECT_EQ(writer.failure()->osError, c.faults.osError);
        EXPECT_EQ(writer.errorString(), qt_error_string(c.faults.osError));
        EXPECT_EQ(contents(path("preset.json")), "previous bytes");
        EXPECT_EQ(entries(), QStringList{"preset.json"});
    }
}

TEST_F(CheckedFileWriterTest, ACancelledOrAbandonedWriteLeavesNothing)
{
    {
        // Goes out of scope with neither commit nor cancel, so its destructor alone has to remove
        // the temporary file. The large text makes sure that bytes had already gone out.
        CheckedFileWriter abandoned(path("a"));
        ASSERT_TRUE(abandoned.open());
        ASSERT_TRUE(abandoned.write(largeBytes()));
    }
    CheckedFileWriter cancelled(path("b"));
    ASSERT_TRUE(cancelled.open());
    ASSERT_TRUE(cancelled.write("x"));
    cancelled.cancel();
    EXPECT_FALSE(cancelled.commit());
    // The cancelled writer is still alive here, so its file must have gone before its destructor
    // runs.
    EXPECT_TRUE(entries().isEmpty());

    // No folder to write in: the open fails with the system's reason.
    CheckedFileWriter nowhere(path("missing/file"));
    EXPECT_FALSE(nowhere.open());
    ASSERT_TRUE(nowhere.failure().has_value());
    EXPECT_EQ(nowhere.failure()->step, FileWriteStep::Open);
    EXPECT_EQ(nowhere.failure()->osError, ENOENT);
}

// A real short write: a child process may not grow a file beyond the limit, as on a full disk.
TEST_F(CheckedFileWriterTest, AFileSizeLimitBelowTheFileIsAFailureWithTheSystemsError)
{
    const QByteArray large = largeBytes();
    // Limits are in bytes. The small text has 12, held back until the commit, so a limit of 0 or 5
    // is met in the flush. The large one passes 102400 bytes while it is still being written.
    const struct
    {
        rlim_t limit;
        QByteArray bytes;
        FileWriteStep step;
    } cases[] = {
        {0, "a small file", FileWriteStep::Flush},
        {5, "a small file", FileWriteStep::Flush},
        {100 * 1024, large, FileWriteStep::Write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        writeFile(path("out"), "previous bytes");
        // Expectations inside the child would not reach this process, so the lambda answers with a
        // number: 1 for a failed open, 2 for a file published despite the limit, 3 for the wrong
        // step or error, 0 for the expected failure.
        const int result = testsupport::runWithFileSizeLimit(c.limit, [&] {
            CheckedFileWriter writer(path("out"));
            if (!writer.open())
                return 1;
            if (writer.write(c.bytes) && writer.commit())
                return 2;
            const bool expected = writer.failure()->step == c.step && writer.failure()->osError == EFBIG;
            return expected ? 0 : 3;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(contents(path("out")), "previous bytes");
        EXPECT_EQ(entries(), QStringList{"out"});
    }
}

TEST_F(CheckedFileWriterTest, AnAliasKeepsTheBytesThatWereThereAndPutsThemBack)
{
    EXPECT_EQ(platform::FileAlias::make(path("none")), nullptr);
    writeFile(path("store.conf"), "first");
    std::unique_ptr<platform::FileAlias> alias = platform::FileAlias::make(path("store.conf"));
    ASSERT_NE(alias, nullptr);
    // The leading dot hides the alias from a plain listing; entries() asks for hidden names and so
    // counts it below.
    EXPECT_TRUE(QFileInfo(alias->aliasPath()).fileName().startsWith(QLatin1String(".store.conf.")));

    // Replaced twice, put back twice: the alias outlives each restore.
    for (const char* replacement : {"second", "third"}) {
        // The write puts a new file under the name instead of changing the old one, which is why
        // the alias still reads "first".
        ASSERT_FALSE(platform::writeWholeFile(path("store.conf"), replacement).has_value());
        EXPECT_EQ(contents(alias->aliasPath()), "first");
        EXPECT_TRUE(alias->restore());
        EXPECT_EQ(contents(path("store.conf")), "first");
    }
    // The store and its alias: two replacements and two restores have left nothing else.
    EXPECT_EQ(entries().size(), 2);
    // Dropping the alias removes its own name only; the restored file stays.
    alias.reset();
    EXPECT_EQ(entries(), QStringList{"store.conf"});
}

} // namespace
