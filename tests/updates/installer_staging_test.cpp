// Staging folders on a real file system: their layout and modes, a swap under a running download,
// and which stale folders the cleanup removes.

#include "updates/installer_staging.h"

#include "support/log_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using vantorel::updates::createStagingFolder;
using vantorel::updates::kStagingMarker;
using vantorel::updates::StagingFolder;

// Takes staging folders through their life below a temporary directory: creation under
// cache/Updates, writing and sealing the payload, and removal when the owning object is destroyed.
// The tests look at the result from outside, and some rename, replace or link paths behind the
// object's back to see whether it notices. Creating a folder also sweeps Updates, so the cleanup
// tests plant their leftovers first and then create one more. The two texts are the expected
// messages for a failed creation and a failed sealing.
const std::string kCreateText = "Could not create a protected update folder. Check cache storage and retry.";
const std::string kSealText = "The downloaded file could not be protected for verification. Download it again.";

// lstat reports a link itself, not its target. The failure value 0xFFFF lies above the largest
// masked mode, 07777 (0xFFF), so a missing path cannot pass for a real mode.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class InstallerStagingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Drops what was logged before, so that the counts start with this test's own lines.
        testsupport::takeLogLines();
    }

    QString cache() const { return root_.path() + QStringLiteral("/cache"); }
    QString updates() const { return cache() + QStringLiteral("/Updates"); }

    // The creation call gets a real string here even when the test does not ask for the error
    // text.
    std::unique_ptr<StagingFolder> create(QString* error = nullptr)
    {
        QString text;
        auto staging = createStagingFolder(cache(), &text);
        if (error != nullptr)
            *error = text;
        return staging;
    }

    // A folder left by an earlier run: marker and partial payload, nobody holding the lock.
    QString makeStale(const QString& name, const QByteArray& marker = kStagingMarker, bool withPart = true)
    {
        const QString folder = updates() + QLatin1Char('/') + name;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(writeFile(folder + QStringLiteral("/owner.lock"), marker));
        if (withPart) {
            EXPECT_TRUE(writeFile(folder + QStringLiteral("/download.part"), "partial"));
        }
        return folder;
    }

    QTemporaryDir root_;
};

// hexName(10) gives "operation-", 31 zeros and "a". Other digit counts make names of the wrong
// length for the cleanup to refuse.
QString hexName(int n, int digits = 32)
{
    return QStringLiteral("operation-") + QStringLiteral("%1").arg(n, digits, 16, QLatin1Char('0'));
}

TEST_F(InstallerStagingTest, LaysOutAProtectedFolderSealsTheInstallerAndRemovesItAfterwards)
{
    QString error;
    auto staging = create(&error);
    ASSERT_NE(staging, nullptr) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    const QString folder = staging->operationFolderPath();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("operation-")));
    // Compared with the canonical path, since the temporary directory itself may be reached
    // through a link.
    EXPECT_EQ(QFileInfo(folder).path(), QFileInfo(updates()).canonicalFilePath());
    EXPECT_EQ(modeOf(updates()), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/owner.lock"), 0600u);
    EXPECT_EQ(modeOf(folder + "/download.part"), 0600u);
    QFile marker(folder + "/owner.lock");
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(marker.readAll(), QByteArray(kStagingMarker));
    EXPECT_TRUE(staging->installerPath().isEmpty()) << "not sealed yet";

    ASSERT_EQ(staging->payloadFile().write("installer bytes"), 15);
    ASSERT_TRUE(staging->sealPayload(&error));
    EXPECT_FALSE(QFile::exists(folder + "/download.part"));
    EXPECT_EQ(staging->installerPath(), folder + "/installer.exe");
    EXPECT_EQ(modeOf(folder + "/installer.exe"), 0500u);
    // Sealing leaves the same file object open for reading but no longer for writing, so the bytes
    // can be read back after the rename.
    EXPECT_FALSE(staging->payloadFile().isWritable());
    EXPECT_TRUE(staging->payloadFile().seek(0));
    EXPECT_EQ(staging->payloadFile().readAll(), QByteArray("installer bytes"));
    // A second seal has no download.part left to seal; it has to fail with the sealing text and
    // not report success again.
    EXPECT_FALSE(staging->sealPayload(&error)) << "sealed once";
    EXPECT_EQ(error.toStdString(), kSealText);

    // Destroying the owner removes the folder even with a sealed installer inside.
    staging.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QDir(updates()).isEmpty());

    auto kept = create();
    ASSERT_NE(kept, nullptr);
    const QString keptFolder = kept->operationFolderPath();
    // After keep() the owner's destruction removes nothing, and this holds for an unsealed payload
    // too.
    kept->keep();
    kept.reset();
    EXPECT_TRUE(QFile::exists(keptFolder + "/download.part"));
    EXPECT_TRUE(QFile::exists(keptFolder + "/owner.lock"));
}

TEST_F(InstallerStagingTest, ACacheFolderThatIsALinkIsRefused)
{
    const QString real = root_.path() + "/real";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, cache()));
    QString error;
    EXPECT_EQ(create(&error), nullptr);
    EXPECT_EQ(error.toStdString(), kCreateText);
    // The refusal must come before anything is created through the link, or the target folder
    // would have gained an Updates folder.
    EXPECT_FALSE(QFileInfo::exists(real + "/Updates"));
    EXPECT_EQ(createStagingFolder(QStringLiteral("relative/cache"), &error), nullptr);
    EXPECT_EQ(error.toStdString(), kCreateText);
}

// Another process renames the folder or swaps a parent for a link while the download runs: the
// payload no longer counts as intact, it cannot be sealed, and nothing of the moved folder is
// removed on release.
TEST_F(InstallerStagingTest, AFolderMovedOrAParentSwappedForALinkIsDetected)
{
    struct Swap
    {
        const char* what;
        std::function<QString(const QString& operation, const QString& cache)> apply; // where the files went
    };
    const std::vector<Swap> swaps = {
        {"operation folder renamed",
         [](const QString& operation, const QString&) {
             const QString moved = operation + "-moved";
             EXPECT_TRUE(QDir().rename(operation, moved));
             return moved;
         }},
        {"cache folder swapped for a link to its copy",
         [](const QString& operation, const QString& cache) {
             const QString moved = cache + "-moved";
             // After this swap the old path still leads to the very same files, now through a
             // link. Checking that the path exists or which file it reaches would notice nothing;
             // the link itself has to be detected.
             EXPECT_TRUE(QDir().rename(cache, moved));
             EXPECT_TRUE(QFile::link(moved, cache));
             return moved + "/Updates/" + QFileInfo(operation).fileName();
         }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        // An earlier swap may have left the cache path as a folder or as a link, so both kinds of
        // removal are tried before the copy beside it goes.
        QDir(cache()).removeRecursively();
        QFile::remove(cache());
        QDir(cache() + "-moved").removeRecursively();
        auto staging = create();
        ASSERT_NE(staging, nullptr);
        ASSERT_TRUE(staging->payloadIntact());
        const QString movedTo = swap.apply(staging->operationFolderPath(), cache());
        EXPECT_FALSE(staging->isIntact());
        EXPECT_FALSE(staging->payloadIntact());
        QString error;
        EXPECT_FALSE(staging->sealPayload(&error));
        EXPECT_EQ(error.toStdString(), kSealText);
        EXPECT_TRUE(staging->installerPath().isEmpty());
        staging.reset();
        // Release must not follow the files to their new place: they are still there after the
        // owner is gone.
        EXPECT_TRUE(QFile::exists(movedTo + "/download.part"));
        EXPECT_TRUE(QFile::exists(movedTo + "/owner.lock"));
    }
}

TEST_F(InstallerStagingTest, APayloadReplacedUnderItsNameIsNotIntact)
{
    auto staging = create();
    ASSERT_NE(staging, nullptr);
    const QString part = staging->operationFolderPath() + "/download.part";
    // The staging object still holds the first file open, so the planted one is a different file
    // under the same name.
    ASSERT_TRUE(QFile::remove(part));
    ASSERT_TRUE(writeFile(part, "planted"));
    // The folder and the payload are judged apart: the folder is untouched, and only the file
    // inside it is no longer the one that was created.
    EXPECT_TRUE(staging->isIntact());
    EXPECT_FALSE(staging->payloadIntact());
    staging.reset();
    EXPECT_TRUE(QFile::exists(part)) << "a file that is not ours stays";
}

TEST_F(InstallerStagingTest, CleanupRemovesOnlyProvablyAbandonedFolders)
{
    ASSERT_TRUE(QDir().mkpath(updates()));
    // Made before the leftovers, so its own sweep cannot remove them and it stands for a download
    // in progress when the next sweep comes.
    auto live = create();
    ASSERT_NE(live, nullptr);
    const QString liveFolder = live->operationFolderPath();

    struct Case
    {
        const char* what;
        QString folder;
        bool removed;
    };
    std::vector<Case> cases;
    cases.push_back({"abandoned", makeStale(hexName(1)), true});
    cases.push_back({"abandoned without download.part", makeStale(hexName(2), kStagingMarker, false), true});
    const QString sealed = makeStale(hexName(3), kStagingMarker, false);
    writeFile(sealed + "/installer.exe", "exe");
    cases.push_back({"abandoned with a sealed installer", sealed, true});
    // Lock, part file, installer and notes.txt make four files. One file the staging code does not
    // know must keep the whole folder.
    const QString fourth = makeStale(hexName(4));
    writeFile(fourth + "/installer.exe", "exe");
    writeFile(fourth + "/notes.txt", "x");
    cases.push_back({"a fourth file", fourth, false});
    const QString other = makeStale(hexName(5), kStagingMarker, false);
    writeFile(other + "/setup.log", "x");
    cases.push_back({"another file name", other, false});
    // The added newline makes the lock one byte longer than the 27-byte marker. The next case has
    // exactly 27 bytes, so only its content can give it away.
    cases.push_back({"a 28-byte lock", makeStale(hexName(6), QByteArray(kStagingMarker) + "\n"), false});
    cases.push_back({"another marker", makeStale(hexName(7), "Vantorel installer stagin!\n"), false});
    // The number 10 is used because it has a letter digit: "a" becomes "A", while 1 to 9 would
    // look the same in upper case. The prefix is put back so that only the digits differ.
    cases.push_back({"upper-case digits", makeStale(hexName(10).toUpper().replace("OPERATION", "operation")), false});
    cases.push_back({"31 digits", makeStale(hexName(11, 31)), false});
    const QString linked = makeStale(hexName(12));
    QFile::remove(linked + "/download.part");
    QFile::link(root_.path() + "/elsewhere", linked + "/download.part");
    cases.push_back({"a link among the files", linked, false});
    cases.push_back({"the live download", liveFolder, false});

    // This creation does the sweep that the cases are measured against.
    auto next = create();
    ASSERT_NE(next, nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(!QFileInfo::exists(c.folder), c.removed) << c.what;
    EXPECT_TRUE(live->payloadIntact());
    EXPECT_EQ(testsupport::countLevel(testsupport::takeLogLines(), kLogInfo), 0);
}

TEST_F(InstallerStagingTest, CleanupLooksAtSixtyFourEntriesAndDefersTheRest)
{
    for (int i = 0; i < 70; ++i)
        makeStale(hexName(100 + i));
    auto staging = create();
    ASSERT_NE(staging, nullptr);
    const QStringList left = QDir(updates()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // 70 folders less the 64 looked at leave 6, and the new one makes 7.
    EXPECT_EQ(left.size(), 7) << "six deferred folders and the new one";
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogInfo,
                                      "Installer cache cleanup reached its 64-directory limit; remaining entries "
                                      "are deferred."),
              1);
    // Releasing the first folder leaves the 6 deferred ones. The next creation has room for them
    // within its 64, so only its own folder remains.
    staging.reset();
    auto again = create();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QDir(updates()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1) << "the next run continues";
}

} // namespace
