#include "profiles_from_elsewhere_fixture.h"

#include "settings/released_backups.h"

#include <filesystem>

namespace settingstest {
namespace {

const QString kGainValue = kUndersteerGainKey + QStringLiteral("/props/value");
const QString kReleasedGainValue = kUndersteerGainReleased + QStringLiteral("/props/value");
const QString kPortValue = kGlobalPort + QStringLiteral("/props/value");

// Street holds a released value and a plain one; Current only today's keys; Retired a retired
// global control beside a plain value; Unfit a released value no control can take, so its backup
// holds nothing.
const QMap<QString, QVariant> kSeed{
    {profileGroupOf(QStringLiteral("Street/")) + kReleasedGainValue, 0.7},
    {profileGroupOf(QStringLiteral("Street/note/x")), QStringLiteral("kept")},
    {profileGroupOf(QStringLiteral("Current/")) + kGainValue, 0.5},
    {profileGroupOf(QStringLiteral("Retired/")) + kPortValue, 3},
    {profileGroupOf(QStringLiteral("Retired/note/y")), 1},
    {profileGroupOf(QStringLiteral("Unfit/")) + kReleasedGainValue, QStringLiteral("loud")},
};

using ReleasedProfilesTest = ProfilesFromElsewhereTest;

TEST_P(ReleasedProfilesTest, StartUpBacksUpEachReleasedProfileOnceAndCarriesIt)
{
    start(kSeed);
    const std::optional<QByteArray> streetBackup = broker_->exportProfileJson(
        QStringLiteral("Street"), panel_.widgets(), panel_.options(), profileRecordExportRules());
    ASSERT_TRUE(streetBackup && !streetBackup->isEmpty());

    controller_->carryReleasedProfiles();
    const QString backup = backupFolder() + QStringLiteral("/Street_0.1.0_backup.json");
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Street_0.1.0_backup.json")});
    EXPECT_EQ(readFile(backup), *streetBackup);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(backup.toStdString())));
    EXPECT_EQ(carried_, (std::vector<Carried>{{1, backupFolder()}}));
    EXPECT_TRUE(announced_.empty());

    // Carried under today's key beside the released one; the retired control is gone.
    EXPECT_EQ(group(profileGroupOf(QStringLiteral("Street"))),
              (StoreMap{{kGainValue, QStringLiteral("0.7")},
                        {kReleasedGainValue, QStringLiteral("0.7")},
                        {QStringLiteral("note/x"), QStringLiteral("kept")}}));
    EXPECT_EQ(group(profileGroupOf(QStringLiteral("Retired"))), (StoreMap{{QStringLiteral("note/y"), "1"}}));
    EXPECT_EQ(group(profileGroupOf(QStringLiteral("Current"))), (StoreMap{{kGainValue, QStringLiteral("0.5")}}));

    // The next start finds the same backup, writes no new file and counts the profile again.
    const StoreViews afterFirst = storeViews(sandbox_);
    clearRecords();
    controller_->carryReleasedProfiles();
    EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Street_0.1.0_backup.json")});
    EXPECT_EQ(readFile(backup), *streetBackup);
    EXPECT_EQ(carried_, (std::vector<Carried>{{1, backupFolder()}}));
    EXPECT_TRUE(announced_.empty());
    expectSameViews(storeViews(sandbox_), afterFirst);
}

// A profile whose backup fails keeps its released values uncarried; a failed carry is reported
// once its backup exists; other profiles go on either way.
TEST_P(ReleasedProfilesTest, EveryFailureIsReportedForItsProfileAndStopsNothingElse)
{
    const QString street = profileGroupOf(QStringLiteral("Street"));
    const QString unfit = profileGroupOf(QStringLiteral("Unfit"));
    const QString unfitIgnored =
        QStringLiteral("Ignoring invalid released setting in profile Unfit at ") + kReleasedGainValue;
    const struct
    {
        const char* name;
        bool boundWithoutUndersteer; // the export finds no control for the released value
        bool blockFolder;
        bool failSyncs;
        QStringList warnings;
        std::vector<Announced> announced;
        bool backupWritten;
    } cases[] = {
        {"the export fails",
         true,
         false,
         false,
         {QStringLiteral("Failed to prepare 0.1.0 backup for profile Street"),
          QStringLiteral("Failed to prepare 0.1.0 backup for profile Unfit")},
         {{{street}, 2}, {{unfit}, 2}},
         false},
        {"the backup folder cannot be made",
         false,
         true,
         false,
         // Unfit's backup would hold nothing, so it needs no folder and is carried.
         {QStringLiteral("Failed to save 0.1.0 backup for profile Street"), unfitIgnored, unfitIgnored},
         {{{street}, 2}},
         false},
        {"the carry fails",
         false,
         false,
         true,
         {QStringLiteral("Failed to write settings for group Vantorel/Profiles/Retired"),
          QStringLiteral("Failed to remove retired controls from profile Retired"),
          QStringLiteral("Failed to write settings for group ") + street,
          QStringLiteral("Failed to carry 0.1.0 values for profile Street"), unfitIgnored, unfitIgnored,
          QStringLiteral("Failed to write settings for group ") + unfit,
          QStringLiteral("Failed to carry 0.1.0 values for profile Unfit")},
         {{{street}, 2}, {{unfit}, 2}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.blockFolder)
            blockBackupFolder();
        start(kSeed, c.boundWithoutUndersteer ? std::vector<QWidget*>{panel_.oversteerGain, panel_.lightenCue}
                                              : panel_.widgets());
        if (c.failSyncs)
            broker_->setSyncFailureInjectorForTesting([](const QString&) { return true; });
        controller_->carryReleasedProfiles();

        EXPECT_EQ(drainLoggedWarnings(), c.warnings);
        EXPECT_EQ(announced_, c.announced);
        EXPECT_TRUE(carried_.empty());
        EXPECT_FALSE(group(street).contains(kGainValue)) << "never carried";
        if (c.blockFolder)
            EXPECT_EQ(readFile(backupFolder()), "not a folder");
        else
            EXPECT_EQ(backupFiles().contains(QStringLiteral("Street_0.1.0_backup.json")), c.backupWritten);
        // Retired is cleaned whenever its own write goes through.
        EXPECT_EQ(group(profileGroupOf(QStringLiteral("Retired"))).contains(kPortValue), c.failSyncs);

        controller_.reset();
        QFile::remove(backupFolder());
        QDir(backupFolder()).removeRecursively();
        QFile::remove(sandbox_.userFilePath());
        clearRecords();
    }
}

TEST_P(ReleasedProfilesTest, ACommitThatDiscardsReleasedValuesNeedsTheirBackupFirst)
{
    start(kSeed);
    // No released values: nothing to back up, the folder is not even made.
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("Current"), {}, {}));
    EXPECT_FALSE(QFileInfo::exists(backupFolder()));
    EXPECT_TRUE(announced_.empty());

    // Released values that no control can take: nothing to back up, the commit goes ahead.
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("Unfit"), {}, {}));
    EXPECT_TRUE(backupFiles().isEmpty());

    // The backup cannot be written: the commit is refused and the values stay.
    blockBackupFolder();
    clearRecords();
    const StoreViews beforeRefusal = storeViews(sandbox_);
    EXPECT_FALSE(broker_->removeProfile(QStringLiteral("Street"), {}, {}));
    expectSameViews(storeViews(sandbox_), beforeRefusal);
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Street"))}, 2}}));
    EXPECT_EQ(drainLoggedWarnings(), QStringList{QStringLiteral("Failed to save 0.1.0 backup for profile Street")});

    // With the folder free the backup is written, then the profile goes and is announced.
    QFile::remove(backupFolder());
    clearRecords();
    const std::optional<QByteArray> streetBackup = broker_->exportProfileJson(
        QStringLiteral("Street"), panel_.widgets(), panel_.options(), profileRecordExportRules());
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("Street"), {}, {}));
    EXPECT_EQ(readFile(backupFolder() + QStringLiteral("/Street_0.1.0_backup.json")), *streetBackup);
    EXPECT_FALSE(broker_->profileNames().contains(QStringLiteral("Street")));
    EXPECT_EQ(announced_, (std::vector<Announced>{{{profileGroupOf(QStringLiteral("Street"))}, 0}}));
}

INSTANTIATE_TEST_SUITE_P(StoreOpenings, ReleasedProfilesTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
