// Profile start-up, applying a profile and activating one, in fresh and reopened stores.

#include "settings_controller_fixture.h"

#include "settings/profile_names.h"
#include "settings/store/logged_warnings.h"

#include <QSignalSpy>

using namespace settingstest;

namespace {

const QString kDefault = QStringLiteral("Default");
const QString kLastProfileKey = QStringLiteral("Runtime/LastProfile");

// The name goes into the key as it is, without escaping, so invalid names such as "bad%zz" can be
// seeded under the same path as valid ones.
QString profileGroup(const QString& name)
{
    return kBase + QStringLiteral("/Profiles/") + name;
}

// Runs each of its tests twice, once per StoreOpening value given at the end, since start-up has
// to give the same results on a fresh store and a reopened one.
class ProfileStartupTest : public ControllerTest, public ::testing::WithParamInterface<StoreOpening>
{
protected:
    // A controller as the main window makes it: no active profile until start-up.
    void startUnnamed()
    {
        start(windowOptions(), GetParam());
        // With the name cleared, a name read back after initializeProfiles can only have been set
        // by that call.
        controller->setActiveProfileForTesting(QString());
        // Made after the start, so it counts only the activations that follow. A test that starts
        // again gets a new spy here, as the old one watched the previous controller.
        activated = std::make_unique<QSignalSpy>(controller.get(), &SettingsController::profileActivated);
    }

    std::unique_ptr<QSignalSpy> activated;
};

TEST(SanitizedProfileNames, KeepsValidNamesOnceInTheirOrder)
{
    // Ten names go in and four come out. The raw slash, the empty name, the leading space, the
    // broken percent escape and ".." are refused, and the second "B" is a duplicate. "b" stays
    // because names are compared by exact case, and "%2F" stays because it is a well-formed
    // escape.
    EXPECT_EQ(sanitizedProfileNames({"B", "a/b", "", " padded", "A", "B", "b", "bad%zz", "..", "ok%2Fslash"}),
              (QStringList{"B", "A", "b", "ok%2Fslash"}));
}

TEST_P(ProfileStartupTest, AFreshStoreCreatesAndRemembersTheDefaultProfile)
{
    // Empties the log first, so that the check for no warnings at the end speaks of this start
    // alone.
    drainLoggedWarnings();
    startUnnamed();
    QStringList synced;
    // The injector is asked on each sync. Returning false lets the sync succeed, so here it only
    // notes the group; returning true would make the write fail.
    broker->setSyncFailureInjectorForTesting([&synced](const QString& group) {
        synced.append(group);
        return false;
    });
    EXPECT_EQ(controller->initializeProfiles(kDefault), kDefault);
    EXPECT_EQ(controller->activeProfileName(), kDefault);
    // Each commit rewrites and syncs the whole store: the new profile takes its sim record in the
    // commit that makes it.
    EXPECT_EQ(synced.size(), 3) << synced.join(' ').toStdString();
    ASSERT_EQ(activated->count(), 1);
    EXPECT_EQ(activated->at(0).at(0).toString(), kDefault);

    // Read through a newly opened QSettings, so these checks see what reached the store and not
    // what the running broker holds in memory.
    const std::unique_ptr<QSettings> after = sandbox.reopenStore();
    EXPECT_EQ(after->value(kLastProfileKey).toString(), kDefault);
    EXPECT_FALSE(keysUnder(storeMap(*after), kFactoryGroup).isEmpty()) << "the factory layer";
    EXPECT_EQ(after->value(profileGroup(kDefault) + QStringLiteral("/ProfileInfo/simId")).toInt(), 1);
    EXPECT_EQ(after->value(profileGroup(kDefault) + QStringLiteral("/ProfileInfo/simName")).toString(), "LMU");

    // Factory layer, the new profile, the remembered name and one sim record, each written once.
    const auto count = [this](const QString& key) {
        return std::count_if(writes.cbegin(), writes.cend(),
                             [&key](const WriteResult& w) { return w.keys.contains(key) && w.result == 0; });
    };
    // Four keys are reported although only three syncs took place, because the profile and its sim
    // record share one commit.
    EXPECT_EQ(count(kFactoryGroup), 1);
    // keyOf builds keys for the fixture's own profile, so its group is swapped for that of the
    // default profile.
    EXPECT_EQ(count(keyOf(panel.spin).replace(kProfileGroup, profileGroup(kDefault))), 1);
    EXPECT_EQ(count(kLastProfileKey), 1);
    EXPECT_EQ(count(profileGroup(kDefault) + QStringLiteral("/ProfileInfo")), 1);
    EXPECT_TRUE(std::all_of(writes.cbegin(), writes.cend(), [](const WriteResult& w) { return w.result == 0; }));
    EXPECT_TRUE(drainLoggedWarnings().isEmpty());
    EXPECT_FALSE(controller->isRestoring());
}

// The factory layer and the remembered name are what the last start left: neither is written
// again, and both still report as saved.
TEST_P(ProfileStartupTest, AStartThatChangesNothingWritesNothing)
{
    startUnnamed();
    EXPECT_EQ(controller->initializeProfiles(kDefault), kDefault);
    // Both are dropped so that the next start builds them anew over the store the first start
    // left.
    controller.reset();
    broker.reset();
    startUnnamed();
    int syncs = 0;
    // Installed after the start and before initializeProfiles, so the count covers profile
    // start-up alone.
    broker->setSyncFailureInjectorForTesting([&syncs](const QString&) {
        ++syncs;
        return false;
    });
    EXPECT_EQ(controller->initializeProfiles(kDefault), kDefault);
    EXPECT_EQ(syncs, 0);
    QStringList reported;
    for (const WriteResult& write : writes) {
        EXPECT_EQ(write.result, 0) << write.keys.join(QLatin1Char(',')).toStdString();
        reported.append(write.keys);
    }
    EXPECT_TRUE(reported.contains(kFactoryGroup) && reported.contains(kLastProfileKey)) << reported.join(' ').toStdString();

    // A remembered name that no longer fits is replaced.
    controller.reset();
    broker.reset();
    SettingsStoreSandbox::seed({{kLastProfileKey, QStringLiteral("Gone")}});
    startUnnamed();
    EXPECT_EQ(controller->initializeProfiles(kDefault), kDefault);
    EXPECT_EQ(sandbox.reopenStore()->value(kLastProfileKey).toString(), kDefault);
}

TEST_P(ProfileStartupTest, TheStartProfileIsTheLastOneElseThePreferredElseTheFirstValid)
{
    struct Case
    {
        const char* name;
        QStringList stored;
        QString last; // empty: none remembered
        QString expected;
    };
    // Where "beta" is remembered, no "Default" is stored, so the fallback ends at "Alpha". A match
    // that ignored case would have given "Beta", which is how the row tells the two apart.
    const Case cases[] = {
        {"the remembered profile", {"Alpha", "Default", "Beta"}, "Beta", "Beta"},
        {"a stale remembered name falls back to the preferred", {"Alpha", "Default"}, "Gone", "Default"},
        {"then to the first valid name", {"bad%zz", "Alpha", "Beta"}, "Gone", "Alpha"},
        {"an invalid remembered name is never chosen", {"bad%zz", "Alpha"}, "bad%zz", "Alpha"},
        {"the remembered name is matched exactly", {"Alpha", "Beta"}, "beta", "Alpha"},
        {"nothing remembered", {"Zed", "Default"}, "", "Default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope closes this QSettings before the controller starts. Clearing it
            // first removes what the previous case left, including its remembered name.
            const std::unique_ptr<QSettings> seeding = SettingsStoreSandbox::openStore();
            seeding->clear();
            for (const QString& name : c.stored)
                seeding->setValue(profileGroup(name) + "/" + widgetSettingsKey(panel.spin) + "/value", 7);
            if (!c.last.isEmpty())
                seeding->setValue(kLastProfileKey, c.last);
            seeding->sync();
        }
        // Differs from the 7 stored in every seeded profile, so the spin box can show 7 only if a
        // profile was really applied.
        panel.spin->setValue(42);
        startUnnamed();
        EXPECT_EQ(controller->initializeProfiles(kDefault), c.expected);
        EXPECT_EQ(panel.spin->value(), 7) << "the chosen profile is applied";
        EXPECT_EQ(sandbox.reopenStore()->value(kLastProfileKey).toString(), c.expected);
        EXPECT_EQ(activated->count(), 1);
    }
}

TEST_P(ProfileStartupTest, EveryStoredProfileGetsOneSimRecordAndAThirdInfoKeyIsRewritten)
{
    // Three starting points: Alpha has a full record plus a third key, Default has no record, and
    // the last name is invalid.
    SettingsStoreSandbox::seed({{profileGroup("Alpha") + "/ProfileInfo/simId", 2},
                                {profileGroup("Alpha") + "/ProfileInfo/simName", "iRacing"},
                                {profileGroup("Alpha") + "/ProfileInfo/note", "extra"},
                                {profileGroup("Default") + "/" + widgetSettingsKey(panel.spin) + "/value", 5},
                                {profileGroup("bad%zz") + "/" + widgetSettingsKey(panel.spin) + "/value", 5}});
    startUnnamed();
    controller->initializeProfiles(kDefault);

    const std::unique_ptr<QSettings> after = sandbox.reopenStore();
    after->beginGroup(profileGroup("Alpha") + "/ProfileInfo");
    // The rewrite drops "note" but keeps Alpha's own sim, id 2. Default, which had no record, gets
    // id 1.
    EXPECT_EQ(after->childKeys(), (QStringList{"simId", "simName"}));
    EXPECT_EQ(after->value("simId").toInt(), 2);
    after->endGroup();
    EXPECT_EQ(after->value(profileGroup("Default") + "/ProfileInfo/simId").toInt(), 1);
    EXPECT_FALSE(after->contains(profileGroup("bad%zz") + "/ProfileInfo/simId")) << "an invalid name is skipped";
    for (const QString& name : {QStringLiteral("Alpha"), kDefault}) {
        const QString info = profileGroup(name) + QStringLiteral("/ProfileInfo");
        // Compares the whole key list, so it counts only reports that name the record alone, and
        // each profile must have exactly one.
        EXPECT_EQ(std::count_if(writes.cbegin(), writes.cend(), [&info](const WriteResult& w) { return w.keys == QStringList{info}; }),
                  1)
            << name.toStdString();
    }
}

TEST_P(ProfileStartupTest, AFailedFactoryCaptureKeepsTheValuesInMemoryAndProfilesStillApply)
{
    SettingsStoreSandbox::seed({{profileGroup(kDefault) + "/" + widgetSettingsKey(panel.spin) + "/value", 9}});
    startUnnamed();
    // Fails only the syncs of the factory group. Writes to the profiles still succeed, which
    // separates a lost factory layer from a broken store.
    broker->setSyncFailureInjectorForTesting([](const QString& group) { return group == kFactoryGroup; });
    panel.doubleSpin->setValue(2.5);
    controller->initializeProfiles(kDefault);
    broker->setSyncFailureInjectorForTesting({});

    // The factory capture comes before any other write of the start, and its failed sync is
    // reported with result 2.
    EXPECT_EQ(writes.front(), (WriteResult{{kFactoryGroup}, 2}));
    EXPECT_FALSE(broker->hasFactoryCapture());
    EXPECT_EQ(panel.spin->value(), 9);

    // With no factory layer on disk, the in-memory values are the reference of a later activation.
    panel.doubleSpin->setValue(7.75);
    // Seeded while the controller is running, so activation has to find a profile that was not
    // there at start-up.
    SettingsStoreSandbox::seed({{profileGroup("Other") + "/" + widgetSettingsKey(panel.spin) + "/value", 3}});
    EXPECT_EQ(controller->activateProfileForTelemetry("Other", nullptr, QString(), false), "Other");
    EXPECT_EQ(panel.spin->value(), 3);
    drainLoggedWarnings();
}

TEST_P(ProfileStartupTest, AnInvalidEqStateIsSkippedWithItsWarning)
{
    auto* bands = addWidget<QSpinBox>("bands");
    bands->setRange(2, 16);
    // Four bands agree with the four centres of the graph. This is the value the controls must
    // still show after the stored state is refused.
    bands->setValue(4);
    auto* spacing = addWidget<QCheckBox>("logSpacing");
    auto* cutMax = addWidget<QCheckBox>("cutMax");
    // Five bands but the stored graph has four centres.
    SettingsStoreSandbox::seed({{profileGroup(kDefault) + "/" + widgetSettingsKey(bands) + "/value", 5},
                                {profileGroup(kDefault) + "/" + widgetSettingsKey(panel.spin) + "/value", 8}});
    drainLoggedWarnings();
    startUnnamed();
    // Has to come before initializeProfiles, which loads the profile and checks these controls
    // together as one state.
    controller->setEqStateControls(bands, panel.eq, spacing, cutMax);
    controller->initializeProfiles(kDefault);
    EXPECT_EQ(bands->value(), 4) << "the EQ-state controls keep the factory values";
    EXPECT_EQ(panel.spin->value(), 8) << "the rest of the profile applies";
    EXPECT_TRUE(drainLoggedWarnings().contains("Skipped invalid EQ state while loading profile Default"));

    // A consistent state applies.
    SettingsStoreSandbox::seed({{profileGroup(kDefault) + "/" + widgetSettingsKey(bands) + "/value", 4}});
    EXPECT_TRUE(controller->reloadActiveProfile());
    EXPECT_TRUE(drainLoggedWarnings().isEmpty());
}

TEST_P(ProfileStartupTest, TelemetryActivationTakesTheStoredSpellingAndCopiesANewProfileOnce)
{
    // Each profile stores a different number, so the spin box alone shows which one was applied.
    SettingsStoreSandbox::seed({{profileGroup("GT3") + "/" + widgetSettingsKey(panel.spin) + "/value", 11},
                                {profileGroup(kDefault) + "/" + widgetSettingsKey(panel.spin) + "/value", 22},
                                {profileGroup("bad%zz") + "/" + widgetSettingsKey(panel.spin) + "/value", 33}});
    startUnnamed();
    controller->initializeProfiles(kDefault);
    const std::size_t profilesBefore = broker->profileNames().size();
    clearRecords();
    activated->clear();

    // The name is trimmed and matched without regard to case, then answered in its stored
    // spelling. The remembered name at start-up, by contrast, must match exactly.
    EXPECT_EQ(controller->activateProfileForTelemetry("  gt3 ", nullptr, QString(), false), "GT3");
    EXPECT_EQ(panel.spin->value(), 11);
    EXPECT_EQ(broker->profileNames().size(), profilesBefore) << "a case variant creates nothing";
    EXPECT_EQ(activated->count(), 1);

    // A new car: a copy of the source, recorded once.
    clearRecords();
    // GT3 is active with 11, but the source is given as the default profile, so the copy must show
    // 22.
    EXPECT_EQ(controller->activateProfileForTelemetry("Hypercar", nullptr, kDefault, false), "Hypercar");
    EXPECT_EQ(panel.spin->value(), 22);
    const QString info = profileGroup("Hypercar") + "/ProfileInfo";
    EXPECT_EQ(std::count_if(writes.cbegin(), writes.cend(), [&info](const WriteResult& w) { return w.keys == QStringList{info}; }),
              1);
    EXPECT_EQ(sandbox.reopenStore()->value(kLastProfileKey).toString(), "Hypercar");

    // An invalid stored name counts as missing, and the copy to it fails: nothing changes.
    drainLoggedWarnings();
    // With an empty source the active profile is copied, which is why the warning names Hypercar
    // as the origin. The answer is the profile that stays active.
    EXPECT_EQ(controller->activateProfileForTelemetry("bad%zz", nullptr, QString(), false), "Hypercar");
    EXPECT_EQ(panel.spin->value(), 22);
    EXPECT_EQ(drainLoggedWarnings(),
              QStringList{"Skipping telemetry profile activation because copy failed (from='Hypercar', to='bad%zz')."});
}

INSTANTIATE_TEST_SUITE_P(Stores, ProfileStartupTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened));

} // namespace
