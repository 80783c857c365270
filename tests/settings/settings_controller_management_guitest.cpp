/*
 * Runs adding, copying, deleting and factory-resetting profiles and resetting all settings through
 * the controller, and checks return codes, store contents, announced writes and signals. Each pass
 * rebuilds controller, broker and store over an emptied store holding the profiles Default, Race
 * and Wet. Most operations ask the readiness hook before they write, and the tests use that hook
 * both to refuse and to change things at that moment. A refusal must leave the store as it was and
 * announce nothing, while a failed sync leaves the store unchanged but announces result 2.
 * ResetAllTest adds a log of the reset signals to the same setup.
 */
#include "settings_controller_fixture.h"

#include <QSignalBlocker>
#include <QSignalSpy>

namespace settingstest {
namespace {

using Access = SettingsControllerTestAccess;
using Readiness = SettingsController::ProfileChangeReadiness;
using Preparation = SettingsController::ProfileChangePreparation;
using CalibrationReset = vantorel::calibration::CalibrationReset;

const QString kDefault = QStringLiteral("Default");
const QString kLastProfile = QStringLiteral("Runtime/LastProfile");

// Uses the name as given, so the caller passes the spelling the profile is stored under: Night
// gives Vantorel/Profiles/Night.
QString profileGroupOf(const QString& name)
{
    return QStringLiteral("Vantorel/Profiles/") + name;
}

// Profiles Default (preferred), Race (active, shown in the editor) and Wet, all as the panel holds
// them; the editor keeps its edits pending.
class ManagementTest : public EditorBoundTest
{
protected:
    // Must be called before anything else in a pass: it replaces controller, broker and store, so
    // pointers, hooks and connections from before are no longer valid. It returns void because
    // ASSERT_TRUE needs that.
    void startProfiles()
    {
        // Torn down from the user to the used: the controller works on the broker and the broker
        // on the store.
        controller.reset();
        broker.reset();
        store.reset();
        // Each case of a table starts from an empty store.
        const std::unique_ptr<QSettings> old = SettingsStoreSandbox::openStore();
        old->clear();
        // The cleared state has to be written out before bindEditor opens the store again, or the
        // old values could be read back.
        old->sync();
        bindEditor();
        for (const QString& name : {kDefault, kOther})
            ASSERT_TRUE(broker->copyProfile(kProfile, name, bound(), controller->options(), false));
        Access::setPreferredProfile(*controller, kDefault);
        // The copies above belong to the setup and must not appear among the writes of the
        // operation under test.
        clearRecords();
    }

    // Wraps a hook that looks only at the preparation; the notice argument is dropped.
    void setHook(std::function<Readiness(Preparation)> hook)
    {
        controller->setProfileChangeReadinessHook(
            [hook = std::move(hook)](SettingsController::WriteFailureNotice, Preparation preparation) {
                return hook(preparation);
            });
    }

    QStringList names() const { return broker->profileNames(); }
    // The whole store as one map. Comparing two of them shows that an operation changed nothing
    // anywhere, not just in the profile concerned.
    StoreMap view() const { return diskStoreMap(sandbox); }

    // Every operation leaves the counter and the sim-record batch as it found them.
    void expectBalanced() const
    {
        EXPECT_EQ(controller->profileOperationCount(), 0);
        // A batch left open would keep this record back.
        const QString probe = broker->profileNames().value(0);
        Access::queueSimRecord(*controller, probe);
        EXPECT_EQ(broker->value(profileGroupOf(probe) + QStringLiteral("/ProfileInfo/simName")).toString(),
                  QStringLiteral("LMU"));
    }
};

// The result tells why a copy was not made: 1 the source is not the shown profile or is gone, 2
// invalid name, 3 name taken, 4 reserved, 5 busy, 6 write failed. 0 means the profile was added.
TEST_F(ManagementTest, AddingAProfileAsACopyChecksNameSourceAndBusyness)
{
    struct Case
    {
        const char* name;
        QString newName;
        QString source;
        // Puts the obstacle in place after startProfiles(). It is empty for cases that need none.
        std::function<void()> before;
        int result;
    };
    const Case cases[] = {
        {"added under the trimmed name", QStringLiteral("  Night  "), kProfile, {}, 0},
        {"the editor shows another profile", QStringLiteral("Night"), kOther, {}, 1},
        {"the source is gone",
         QStringLiteral("Night"),
         kProfile,
         [this] { ASSERT_TRUE(broker->removeProfile(kProfile, {}, {})); },
         1},
        {"not a valid name", QStringLiteral("Night/Day"), kProfile, {}, 2},
        {"taken in another letter case", QStringLiteral("wET"), kProfile, {}, 3},
        {"reserved", QStringLiteral("auto car"), kProfile, {}, 4},
        {"saving paused", QStringLiteral("Night"), kProfile,
         [this] { controller->setProfileSavingPaused(true); }, 5},
        {"unapplied editor edits of the source", QStringLiteral("Night"), kProfile,
         [this] { stage(relative(panel.spin, "value"), 3); }, 5},
        {"the readiness check refuses", QStringLiteral("Night"), kProfile,
         [this] { setHook([](Preparation) { return Readiness::Wait; }); }, 5},
        {"the copy cannot be written", QStringLiteral("Night"), kProfile,
         [this] { broker->setSyncFailureInjectorForTesting([](const QString&) { return true; }); },
         6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startProfiles();
        if (c.before)
            c.before();
        clearRecords();
        // Taken after the case's own preparation, so that what the preparation changed is not
        // blamed on the operation.
        const StoreMap before = view();
        // The reserved name is passed as "Auto Car" while the case asks for "auto car", so
        // reserved names are compared without regard to letter case.
        EXPECT_EQ(controller->addProfileFromCopy(c.newName, c.source, {QStringLiteral("Auto Car")}), c.result);
        // Removed before the checks because expectBalanced() has to write its probe record.
        broker->setSyncFailureInjectorForTesting({});
        if (c.result == 0) {
            EXPECT_TRUE(names().contains(QStringLiteral("Night")));
            EXPECT_EQ(broker->readGroup(profileGroupOf(QStringLiteral("Night")) + QStringLiteral("/panel")),
                      broker->readGroup(kProfileGroup + QStringLiteral("/panel")));
            EXPECT_EQ(broker->value(profileGroupOf(QStringLiteral("Night")) + QStringLiteral("/ProfileInfo/simId")),
                      QVariant(1))
                << "the new profile's sim is recorded";
            EXPECT_EQ(editor->shownProfile(), QStringLiteral("Night"));
            ASSERT_FALSE(writes.empty());
            // Only the first record is fixed: the new profile's whole group, committed. Later
            // records are left open.
            EXPECT_EQ(writes.front(), (WriteResult{{profileGroupOf(QStringLiteral("Night"))}, 0}));
        } else if (c.result == 6) {
            EXPECT_EQ(view(), before);
            // A failed write is announced under the group that was to be created, although the
            // store holds nothing of it, and the editor stays on the source.
            EXPECT_EQ(writes, (std::vector<WriteResult>{{{profileGroupOf(QStringLiteral("Night"))}, 2}}));
            EXPECT_EQ(editor->shownProfile(), kProfile);
        } else {
            EXPECT_EQ(view(), before) << "a refusal writes nothing";
            EXPECT_TRUE(writes.empty()) << "and announces nothing";
        }
        controller->setProfileSavingPaused(false);
        expectBalanced();
    }
}

// The readiness check may flush the window's writes into the store: each operation looks again.
TEST_F(ManagementTest, WhatTheReadinessCheckChangesIsCheckedAgain)
{
    struct Case
    {
        const char* name;
        bool deleting;
        // Runs inside the readiness hook, after the operation's first checks and before its write.
        std::function<void()> duringCheck;
        int result;
    };
    const Case cases[] = {
        {"add: the source is deleted", false,
         [this] { ASSERT_TRUE(broker->removeProfile(kProfile, {}, {})); }, 1},
        {"add: the source is renamed (its letter case)", false,
         [this] {
             // The rename goes by way of Tmp because a name that differs only in letter case
             // counts as taken while Race exists. Afterwards only RACE is there, which no longer
             // matches the requested source exactly.
             ASSERT_TRUE(broker->copyProfile(kProfile, QStringLiteral("Tmp"), bound(), controller->options(),
                                               false));
             ASSERT_TRUE(broker->removeProfile(kProfile, {}, {}));
             ASSERT_TRUE(broker->copyProfile(QStringLiteral("Tmp"), QStringLiteral("RACE"), bound(),
                                               controller->options(), false));
             ASSERT_TRUE(broker->removeProfile(QStringLiteral("Tmp"), {}, {}));
         },
         1},
        {"add: the new name is taken", false,
         [this] {
             // NIGHT blocks Night, since names that differ only in letter case clash.
             ASSERT_TRUE(broker->copyProfile(kOther, QStringLiteral("NIGHT"), bound(), controller->options(),
                                               false));
         },
         3},
        {"add: the editor shows another profile", false, [this] { editor->showProfile(kOther); }, 1},
        {"add: the source gets editor edits", false,
         [this] { stage(relative(panel.check, "checked"), false); }, 5},
        {"delete: the profile is deleted", true,
         [this] { ASSERT_TRUE(broker->removeProfile(kOther, {}, {})); }, 1},
        {"delete: another profile becomes active", true,
         [this] { controller->setActiveProfileForTesting(kDefault); }, 1},
        {"delete: the preferred profile is deleted", true,
         [this] { ASSERT_TRUE(broker->removeProfile(kDefault, {}, {})); }, 2},
        {"delete: the profile gets editor edits", true,
         [this] {
             // The edit has to belong to Wet, the profile being deleted, so the editor is switched
             // there before staging.
             editor->showProfile(kOther);
             stage(relative(panel.check, "checked"), false);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startProfiles();
        int asked = 0;
        StoreMap before;
        setHook([&](Preparation) {
            // The change is made on the first question only. The snapshot follows it, so a later
            // difference could only come from the operation itself.
            if (asked++ == 0)
                c.duringCheck();
            before = view();
            return Readiness::Proceed;
        });
        clearRecords();
        const int result = c.deleting ? controller->deleteProfile(kOther, {})
                                      : controller->addProfileFromCopy(QStringLiteral("Night"), kProfile, {});
        EXPECT_EQ(result, c.result);
        // A changed situation leads to a refusal, not to a second question.
        EXPECT_EQ(asked, 1);
        // The comparison is exact, so the profile NIGHT that one case creates does not count as
        // Night.
        EXPECT_FALSE(names().contains(QStringLiteral("Night")));
        // The changes made during the check go directly to the broker and are not announced, so a
        // record here would come from the refused operation.
        EXPECT_TRUE(writes.empty());
        if (c.deleting && c.result != 1) {
            EXPECT_EQ(view(), before);
        }
        expectBalanced();
    }
}

// Removing the active profile, removing the extra keys and rewriting Runtime/LastProfile succeed
// or fail together. Only after success does the controller switch to the preferred profile and
// emit profileActivated.
TEST_F(ManagementTest, DeletingTheActiveProfileActivatesThePreferredOneInTheSameTransaction)
{
    startProfiles();
    panel.tabs->setCurrentIndex(0);
    // Both the remembered profile and the extra key name Race, so each would point at a missing
    // profile if it were left behind.
    ASSERT_TRUE(broker->saveValues(QStringLiteral("Runtime"), {{QStringLiteral("LastProfile"), kProfile}},
                                   WidgetWriteIntent::PlainValues));
    ASSERT_TRUE(broker->saveValues(QStringLiteral("Auto"), {{QStringLiteral("Car"), kProfile}},
                                   WidgetWriteIntent::PlainValues));
    QList<Preparation> asked;
    setHook([&asked](Preparation preparation) {
        asked.append(preparation);
        return Readiness::Proceed;
    });
    QSignalSpy activated(controller.get(), &SettingsController::profileActivated);
    clearRecords();

    // A failed sync leaves the profile, the remembered profile and the extra key as they were.
    const StoreMap before = view();
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    // The name is matched without regard to letter case, "race" here and "RACE" below. Result 3
    // means that the write failed.
    EXPECT_EQ(controller->deleteProfile(QStringLiteral("race"), {QStringLiteral("Auto/Car")}), 3);
    broker->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(view(), before);
    // One record names everything the transaction touches: the profile group, the extra key, then
    // the remembered profile. The failed and the successful attempt announce the same list, with 2
    // and 0.
    const QStringList keys{kProfileGroup, QStringLiteral("Auto/Car"), kLastProfile};
    EXPECT_EQ(writes, (std::vector<WriteResult>{{keys, 2}}));
    EXPECT_EQ(controller->activeProfileName(), kProfile);
    EXPECT_EQ(activated.count(), 0);
    expectBalanced();

    // Set to another index than at the start, so that activating Default has to leave the tab
    // alone for the check below to pass.
    panel.tabs->setCurrentIndex(1);
    clearRecords();
    EXPECT_EQ(controller->deleteProfile(QStringLiteral("RACE"), {QStringLiteral("Auto/Car")}), 0);
    // Each of the two attempts asks once, the failed one included. Without EQ edits the question
    // is a plain Flush.
    EXPECT_EQ(asked, (QList<Preparation>{Preparation::Flush, Preparation::Flush}));
    EXPECT_FALSE(names().contains(kProfile));
    EXPECT_EQ(broker->value(kLastProfile).toString(), kDefault);
    EXPECT_FALSE(broker->value(QStringLiteral("Auto/Car")).isValid());
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), (WriteResult{keys, 0}));
    EXPECT_EQ(controller->activeProfileName(), kDefault);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toString(), kDefault);
    EXPECT_EQ(panel.tabs->currentIndex(), 1) << "tab widgets keep their state";
    EXPECT_EQ(controller->profileOperationCount(), 0);
}

TEST_F(ManagementTest, DeletingAnInactiveProfileFollowsTheRememberedProfileAndThePausedState)
{
    struct Case
    {
        const char* name;
        // Stored as "wet" in the first case, which must still be recognised as the deleted Wet and
        // replaced by the active Race.
        QString lastProfile;
        bool paused;
        int result;
        QString lastProfileAfter;
    };
    const Case cases[] = {
        {"the remembered profile is rewritten to the active one", QStringLiteral("wet"), false, 0, kProfile},
        {"another remembered profile is left alone", kDefault, false, 0, kDefault},
        {"saving paused", kDefault, true, 2, kDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startProfiles();
        ASSERT_TRUE(broker->saveValues(QStringLiteral("Runtime"), {{QStringLiteral("LastProfile"), c.lastProfile}},
                                       WidgetWriteIntent::PlainValues));
        controller->setProfileSavingPaused(c.paused);
        clearRecords();
        EXPECT_EQ(controller->deleteProfile(kOther, {}), c.result);
        EXPECT_EQ(names().contains(kOther), c.result != 0);
        EXPECT_EQ(broker->value(kLastProfile).toString(), c.result == 0 ? c.lastProfileAfter : c.lastProfile);
        EXPECT_EQ(controller->activeProfileName(), kProfile);
        if (c.result == 0) {
            // The remembered profile belongs in the record only when it was rewritten. The first
            // case expects two keys, the second only the group of Wet.
            QStringList keys{profileGroupOf(kOther)};
            if (c.lastProfileAfter != c.lastProfile)
                keys.append(kLastProfile);
            EXPECT_EQ(writes, (std::vector<WriteResult>{{keys, 0}}));
        }
        controller->setProfileSavingPaused(false);
        expectBalanced();
    }

    startProfiles();
    // Unlike the inactive Wet above, which gives 2 while saving is paused, the active profile is
    // deleted and Default takes over.
    controller->setProfileSavingPaused(true);
    EXPECT_EQ(controller->deleteProfile(kProfile, {}), 0) << "the active profile can go while saving is paused";
    EXPECT_EQ(controller->activeProfileName(), kDefault);
}

TEST_F(ManagementTest, ThePreferredOrAMissingProfileCannotBeDeleted)
{
    startProfiles();
    const StoreMap before = view();
    // Three spellings of the preferred profile and one name that does not exist, all answered with
    // 1.
    for (const QString& name : {kDefault, QStringLiteral("default"), QStringLiteral("DEFAULT"), QStringLiteral("Dry")})
        EXPECT_EQ(controller->deleteProfile(name, {}), 1) << name.toStdString();
    EXPECT_EQ(view(), before);
    EXPECT_TRUE(writes.empty());

    // Without a broker there is no profile to find, so the answer is the same 1 as for a missing
    // name.
    SettingsController alone(nullptr, windowOptions(), nullptr, {});
    EXPECT_EQ(alone.deleteProfile(kOther, {}), 1);
}

// Deleting the active profile hands back the editor's edits of the profile once it is gone, and
// drops the EQ edit the window could not keep.
TEST_F(ManagementTest, DeletingSettlesTheDeletedProfilesEditorEdits)
{
    startProfiles();
    stage(relative(panel.spin, "value"), 3);
    Access::noteEqEdit(*controller, kProfileGroup, {QStringLiteral("panel/eq/eqGainsDb")}, {});
    // Tells the controller which control holds the EQ state; the other three controls may be null.
    controller->setEqStateControls(nullptr, panel.eq, nullptr, nullptr);
    stage(relative(panel.eq, "eqGainsDb"), QVariantList{0.0, 0.0, 0.0, 0.0});
    QList<Preparation> asked;
    setHook([&asked](Preparation preparation) {
        asked.append(preparation);
        // This answer does not stop the deletion. It reports that the EQ write was dropped, which
        // leads to the single discard request checked below.
        return Readiness::EqWriteDropped;
    });
    QSignalSpy discard(controller.get(), &SettingsController::activeProfileEqEditDiscardRequested);
    // Pending editor edits refuse the deletion of an inactive profile, but for the active one they
    // go away together with the profile.
    EXPECT_EQ(controller->deleteProfile(kProfile, {}), 0);
    // With EQ edits around, the question changes from Flush to FlushWithEqEdits.
    EXPECT_EQ(asked, QList<Preparation>{Preparation::FlushWithEqEdits});
    EXPECT_EQ(discard.count(), 1);
    EXPECT_TRUE(Access::eqEditedKeys(*controller).isEmpty());
    EXPECT_FALSE(editor->model()->pendingEditsSnapshot().groups.contains(kProfileGroup));
}

TEST_F(ManagementTest, CopyAndResetToFactoryWriteTheStoreOnly)
{
    startProfiles();
    // The factory values must exist before the reset below can use them; they are captured from
    // the panel's controls as they stand now.
    ASSERT_TRUE(broker->captureFactoryFromSelected(bound(), controller->options()));
    const int shown = panel.spin->value();
    EXPECT_TRUE(controller->copyProfile(kOther, QStringLiteral("Night")));
    EXPECT_FALSE(controller->copyProfile(kOther, QStringLiteral("night"))) << "never overwrites";
    EXPECT_FALSE(controller->copyProfile(QStringLiteral("Dry"), QStringLiteral("Snow")));
    EXPECT_EQ(broker->value(profileGroupOf(QStringLiteral("Night")) + QStringLiteral("/ProfileInfo/simId")),
              QVariant(1));

    // Puts the stored value 5 away from the captured one, so the reset has something to undo and
    // an untouched widget can be told from a reloaded one.
    ASSERT_TRUE(broker->saveValues(kProfileGroup, {{relative(panel.spin, "value"), shown + 5}},
                                   WidgetWriteIntent::PlainValues));
    EXPECT_TRUE(controller->resetProfileToFactory(kProfile));
    EXPECT_EQ(broker->readGroup(kProfileGroup + QStringLiteral("/panel")),
              broker->readGroup(kFactoryGroup + QStringLiteral("/panel")));
    EXPECT_EQ(panel.spin->value(), shown) << "the widgets are not touched";
}

// Logs the reset signals as text in the order they arrive, so that one list comparison checks both
// which were emitted and their sequence.
class ResetAllTest : public ManagementTest
{
protected:
    void startWithCalibrations()
    {
        // The log is a member and outlives a pass, while the controller it listens to is replaced
        // by the next line.
        events.clear();
        startProfiles();
        // Three groups with different fates: the calibrations go only on request,
        // InstallationReporting is reserved and stays, and Other must be wiped.
        ASSERT_TRUE(broker->saveValues(QStringLiteral("DeviceCalibrations"),
                                       {{QStringLiteral("wheel-1/center"), 12}, {QStringLiteral("wheel-2/range"), 900}},
                                       WidgetWriteIntent::PlainValues));
        ASSERT_TRUE(broker->saveValues(QStringLiteral("InstallationReporting"), {{QStringLiteral("consent"), true}},
                                       WidgetWriteIntent::PlainValues));
        ASSERT_TRUE(broker->saveValues(QStringLiteral("Other"), {{QStringLiteral("x"), 1}},
                                       WidgetWriteIntent::PlainValues));
        // Connected after startProfiles() since that creates the controller. With the controller
        // as context object too, the connections end with it.
        QObject::connect(controller.get(), &SettingsController::settingsResetStarting, controller.get(),
                         [this] { events.append(QStringLiteral("starting")); });
        QObject::connect(controller.get(), &SettingsController::restoreScopeBegin, controller.get(),
                         [this] { events.append(QStringLiteral("begin")); });
        QObject::connect(controller.get(), &SettingsController::restoreScopeEnd, controller.get(),
                         [this] { events.append(QStringLiteral("end")); });
        QObject::connect(controller.get(), &SettingsController::settingsResetCompleted, controller.get(),
                         [this](bool ok, CalibrationReset, SettingsController::ResetAdmission admission) {
                             // The first number is success, the second the admission: "1 1" is a
                             // completed reset, "0 0" one refused beforehand, and "0 1" one that
                             // was admitted but failed.
                             events.append(QStringLiteral("completed %1 %2").arg(ok).arg(static_cast<int>(admission)));
                         });
        clearRecords();
    }

    QStringList events;
};

TEST_F(ResetAllTest, ResettingAllKeepsReservedGroupsAndOnRequestTheCalibrations)
{
    for (const CalibrationReset calibration : {CalibrationReset::Keep, CalibrationReset::Delete}) {
        SCOPED_TRACE(static_cast<int>(calibration));
        startWithCalibrations();
        // The window puts its defaults in once the reset is admitted; they are what gets captured.
        QObject::connect(controller.get(), &SettingsController::settingsResetStarting, controller.get(),
                         [this] {
                             // Blocks the change signal, so the new default is not taken for a
                             // user's edit while the reset is starting.
                             const QSignalBlocker quiet(panel.spin);
                             panel.spin->setValue(panel.spin->value() + 1);
                         });
        // Read before the request, because the handler above raises the spin box during it. The
        // widget keeps its value between passes, so it is worked out anew each time.
        const int expected = panel.spin->value() + 1;
        Access::requestResetAll(*controller, calibration);
        EXPECT_EQ(events, (QStringList{QStringLiteral("starting"), QStringLiteral("begin"), QStringLiteral("end"),
                                       QStringLiteral("completed 1 1")}));
        // Only the active profile is left; Default goes as well, although it is the preferred one.
        EXPECT_EQ(names(), QStringList{kProfile});
        EXPECT_FALSE(broker->value(QStringLiteral("Other/x")).isValid());
        EXPECT_EQ(broker->value(QStringLiteral("InstallationReporting/consent")).toBool(), true);
        const bool kept = calibration == CalibrationReset::Keep;
        EXPECT_EQ(broker->readGroup(QStringLiteral("DeviceCalibrations")).size(), kept ? 2 : 0);
        EXPECT_EQ(broker->value(keyOf(panel.spin) + QStringLiteral("/value")).toInt(), expected);
        // The same captured value must be found in the active profile and in the factory group.
        EXPECT_EQ(broker->value(kFactoryGroup + QStringLiteral("/") + relative(panel.spin, "value")).toInt(),
                  expected);
        EXPECT_FALSE(controller->isRestoring());
        // Expected to be 1 in the second pass too, so the setup has to bring the counter back to
        // 0.
        EXPECT_EQ(crashContextRefreshes, 1);
        EXPECT_TRUE(writes.empty() || writes.back().result == 0);
    }
}

TEST_F(ResetAllTest, ARefusedOrFailedResetEndsAsTheSignalsSay)
{
    startWithCalibrations();
    // Refused by the hook, the reset emits neither starting nor begin and end, so the window has
    // no reason to put its defaults in.
    setHook([](Preparation) { return Readiness::Wait; });
    StoreMap before = view();
    Access::requestResetAll(*controller, CalibrationReset::Delete);
    EXPECT_EQ(events, QStringList{QStringLiteral("completed 0 0")}) << "refused before anything was written";
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(view(), before);

    // Editor edits that change during the check refuse as well.
    events.clear();
    // The hook answers Proceed but stages an edit on the way. The reset notices that the pending
    // edits are no longer those it began with and refuses.
    setHook([this](Preparation) {
        stage(relative(panel.check, "checked"), false);
        return Readiness::Proceed;
    });
    Access::requestResetAll(*controller, CalibrationReset::Delete);
    EXPECT_EQ(events, QStringList{QStringLiteral("completed 0 0")});
    EXPECT_EQ(view(), before);

    // A new controller is needed here: it comes without the hook and without the edit staged
    // above.
    startWithCalibrations();
    before = view();
    // Lets the reset be admitted and then fail on writing. The begin and end of the restore scope
    // must still come as a pair, before the completion signal.
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    Access::requestResetAll(*controller, CalibrationReset::Delete);
    broker->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(events, (QStringList{QStringLiteral("starting"), QStringLiteral("begin"), QStringLiteral("end"),
                                   QStringLiteral("completed 0 1")}));
    // The failure is announced once, under the active profile's group, and the wiped groups are
    // all back as before.
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{kProfileGroup}, 2}}));
    EXPECT_EQ(view(), before);
    EXPECT_EQ(crashContextRefreshes, 1);
    // The failure must be logged exactly once, with the name of the profile.
    EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), 1, "Failed to reset settings for profile Race"), 1);
}

} // namespace
} // namespace settingstest
