#include "profiles_from_elsewhere_fixture.h"

#include "settings/released_backups.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace settingstest {
namespace {

const QString kTodaysGainValue = kUndersteerGainKey + QStringLiteral("/props/value");
const QString kReleasedGainValue = kUndersteerGainReleased + QStringLiteral("/props/value");
const QString kPortValue = kGlobalPort + QStringLiteral("/props/value");

// Street holds a released value and a plain one; Current only today's keys; Retired a retired
// global control beside a plain value; Unfit a released value no control can take, so its backup
// holds nothing.
const QMap<QString, QVariant> kSeed{
    {profileGroupOf(QStringLiteral("Street/")) + kReleasedGainValue, 0.7},
    {profileGroupOf(QStringLiteral("Street/note/x")), QStringLiteral("kept")},
    {profileGroupOf(QStringLiteral("Current/")) + kTodaysGainValue, 0.5},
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
              (StoreMap{{kTodaysGainValue, QStringLiteral("0.7")},
                        {kReleasedGainValue, QStringLiteral("0.7")},
                        {QStringLiteral("note/x"), QStringLiteral("kept")}}));
    EXPECT_EQ(group(profileGroupOf(QStringLiteral("Retired"))), (StoreMap{{QStringLiteral("note/y"), "1"}}));
    EXPECT_EQ(group(profileGroupOf(QStringLiteral("Current"))), (StoreMap{{kTodaysGainValue, QStringLiteral("0.5")}}));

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
        EXPECT_FALSE(group(street).contains(kTodaysGainValue)) << "never carried";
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

// Start-up carries the released profiles (after the factory capture), then imports the
// installed ones, then applies the start profile: the carried value shows in its control. The
// next start writes no new backup, although the first one recorded each profile's sim.
TEST_P(ReleasedProfilesTest, StartUpCarriesThenImportsThenAppliesTheStartProfile)
{
    QMap<QString, QVariant> seed = kSeed;
    seed.insert(QStringLiteral("Runtime/LastProfile"), QStringLiteral("Street"));
    writeFile(installedFolder() + QStringLiteral("/Rally.json"),
              R"({"version":1,"payload":{"FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":1.5}}}}})");
    const QString backup = backupFolder() + QStringLiteral("/Street_0.1.0_backup.json");

    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the next start" : "the first start");
        if (again)
            restart();
        else
            start(seed);
        panel_.understeerGain->setValue(1.0);
        QStringList events;
        QObject::connect(controller_.get(), &SettingsController::settingsWriteResult, controller_.get(),
                         [&events](const QStringList& keys, CommitResult result) {
                             events.append(QStringLiteral("write %1 %2").arg(keys.join(QLatin1Char(','))).arg(int(result)));
                         });
        QObject::connect(controller_.get(), &SettingsController::releasedProfilesCarried, controller_.get(),
                         [&events](int count, const QString&) { events.append(QStringLiteral("carried %1").arg(count)); });
        QObject::connect(controller_.get(), &SettingsController::profileActivated, controller_.get(),
                         [&events](const QString& name) { events.append(QStringLiteral("activated ") + name); });

        EXPECT_EQ(controller_->initializeProfiles(QStringLiteral("Default")), QStringLiteral("Street"));
        QStringList expected{QStringLiteral("write Vantorel/Factory 0"), QStringLiteral("carried 1")};
        if (!again)
            expected.append(QStringLiteral("write Vantorel/Profiles/Rally 0"));
        expected.append({QStringLiteral("write Runtime/LastProfile 0"), QStringLiteral("activated Street")});
        EXPECT_EQ(events.mid(0, expected.size()), expected) << events.join(QLatin1Char('\n')).toStdString();

        EXPECT_DOUBLE_EQ(panel_.understeerGain->value(), 0.7);
        EXPECT_EQ(backupFiles(), QStringList{QStringLiteral("Street_0.1.0_backup.json")});
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(backup.toStdString())));
        EXPECT_EQ(group(profileGroupOf(QStringLiteral("Rally"))).value(kTodaysGainValue), QStringLiteral("1.5"));
    }
}

// A backup keeps all the profile held, its sim record included. The record does not make the next
// start write a second backup: not the one start-up itself writes after the first carry
// (Street), nor one the profile held from the start (Sprint).
TEST_P(ReleasedProfilesTest, ABackupHoldsTheSimRecordAndTheNextStartWritesNoSecond)
{
    const QMap<QString, QVariant> seed{
        {profileGroupOf(QStringLiteral("Sprint/")) + kReleasedGainValue, 0.7},
        {profileGroupOf(QStringLiteral("Sprint/ProfileInfo/simId")), 2},
        {profileGroupOf(QStringLiteral("Sprint/ProfileInfo/simName")), QStringLiteral("iRacing")},
        {profileGroupOf(QStringLiteral("Street/")) + kReleasedGainValue, 0.6},
    };
    const QStringList backups{QStringLiteral("Sprint_0.1.0_backup.json"), QStringLiteral("Street_0.1.0_backup.json")};
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the next start" : "the first start");
        if (again)
            restart();
        else
            start(seed);
        controller_->initializeProfiles(QStringLiteral("Default"));
        EXPECT_EQ(backupFiles(), backups);
        EXPECT_EQ(group(profileGroupOf(QStringLiteral("Street"))).value(QStringLiteral("ProfileInfo/simId")),
                  QStringLiteral("1"))
            << "start-up recorded Street's sim";
    }

    const QJsonObject sprint =
        QJsonDocument::fromJson(readFile(backupFolder() + QStringLiteral("/Sprint_0.1.0_backup.json")))
            .object()
            .value(QStringLiteral("payload"))
            .toObject();
    EXPECT_EQ(sprint.value(QStringLiteral("ProfileInfo")).toObject(),
              (QJsonObject{{QStringLiteral("simId"), 2}, {QStringLiteral("simName"), QStringLiteral("iRacing")}}));
    EXPECT_FALSE(sprint.value(QStringLiteral("under_oversteer")).toObject().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(StoreOpenings, ReleasedProfilesTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened), storeOpeningName);

} // namespace
} // namespace settingstest
