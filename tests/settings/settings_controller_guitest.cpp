/*
 * Runs the settings controller against a broker and a store and checks what passes between them
 * and the editor page. Each fixture test calls start() first; tests that need the editor then hand
 * one over with setUiBindings, after which the editor's signals reach the controller and the
 * editor's commits are routed through it. The fixture's writes list collects what the controller
 * announces, as keys plus a result where 0 is committed and 2 is refused. Several tests destroy
 * the controller while broker and editor live on, because the handlers it installed there must
 * then refuse. The last test covers the export rules, which need no controller.
 */
#include "settings_controller_fixture.h"

#include "app/core/application_identity.h"

#include <QSignalSpy>

namespace settingstest {
namespace {

using Readiness = SettingsController::ProfileChangeReadiness;
using Preparation = SettingsController::ProfileChangePreparation;
using Notice = SettingsController::WriteFailureNotice;
using vantorel::calibration::CalibrationReset;

// Differs from windowOptions() by one released group. That single entry is what turns on the value
// guard and the backup announcement in the tests below.
SettingsOptions releasedLayoutOptions()
{
    SettingsOptions options = windowOptions();
    options.releasedGroups.append({QStringLiteral("Eq"), QStringLiteral("FFB Settings/eqGraph")});
    return options;
}

TEST_F(ControllerTest, ReservesTheIdentityKeyAndReportingGroupWithTheIdentityMutex)
{
    start();
    EXPECT_EQ(broker->reservedGroups(), (QStringList{QStringLiteral("License/installationId"),
                                                     QStringLiteral("InstallationReporting")}));
    // Compares addresses: the broker has to hold the very same mutex object as the identity code,
    // since a second mutex would not exclude it.
    EXPECT_EQ(broker->settingsMutex(), &installationIdentityMutex());

    // A null broker is an accepted state. The readiness question is still answered, with Proceed,
    // so a caller is not held up.
    SettingsController withoutBroker(nullptr, windowOptions(), nullptr, {});
    EXPECT_EQ(withoutBroker.profileChangeReadiness(Preparation::Flush), Readiness::Proceed);
}

// With released groups the controller guards their values and hears of backups; without them
// the broker consults no hook and a backed-up profile is not announced.
TEST_F(ControllerTest, ReleasedGroupsDecideTheDiscardHookAndTheBackupAnnouncement)
{
    // Race holds a value under eq, the released layout, next to a panel value; Street has a panel
    // value only. The seed happens once, so both passes of the loop work on the same store.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/Race/eq/Bands/Gain"), 3},
                                {QStringLiteral("Vantorel/Profiles/Race/panel/spin/value"), 7},
                                {QStringLiteral("Vantorel/Profiles/Street/panel/spin/value"), 8}});
    // The released pass has to come first. It refuses to remove Race, which leaves the profile in
    // place for the second pass, where removal is expected to succeed.
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released groups" : "no released groups");
        start(released ? releasedLayoutOptions() : windowOptions());
        ASSERT_TRUE(broker->saveValues(QStringLiteral("Vantorel/Profiles/Street"),
                                       {{QStringLiteral("panel/spin/value"), 9}}, WidgetWriteIntent::PlainValues));
        // Removing Race would lose its released-layout values, and no backup of them can be made:
        // no bound control takes them.
        EXPECT_EQ(broker->removeProfile(QStringLiteral("Race"), {}, {}), !released);
        EXPECT_EQ(broker->profileNames().contains(QStringLiteral("Race")), released);

        // Drops whatever the save and the removal recorded, so that the comparison sees the
        // announcement alone.
        clearRecords();
        emit broker->backedUpProfileChanged(QStringLiteral("Street"));
        const std::vector<WriteResult> announced{{{QStringLiteral("Vantorel/Profiles/Street")}, 0}};
        EXPECT_EQ(writes, released ? announced : std::vector<WriteResult>{});

        clearRecords();
        // Silence is expected in both passes for different reasons: first Race still holds its eq
        // value, then Race is already removed and no group is released.
        emit broker->backedUpProfileChanged(QStringLiteral("Race"));
        EXPECT_TRUE(writes.empty()) << "a profile that still holds released values";
        controller.reset();
    }
}

// The hook stays installed in the broker after the controller is destroyed. It then answers no for
// every profile asked about here, even Street, which holds no released value, because nobody is
// left to judge what would be lost.
TEST_F(ControllerTest, TheDiscardHookRefusesOnceTheControllerIsGone)
{
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/Street/panel/spin/value"), 8}});
    start(releasedLayoutOptions());
    controller.reset();
    EXPECT_FALSE(broker->removeProfile(QStringLiteral("Street"), {}, {}));
    EXPECT_EQ(broker->profileNames(), QStringList{QStringLiteral("Street")});
}

TEST_F(ControllerTest, PausingIsAnnouncedOncePerChange)
{
    start();
    QSignalSpy spy(controller.get(), &SettingsController::profileSavingChanged);
    controller->setProfileSavingPaused(true);
    // Setting the state it already has emits nothing, so the four calls give two signals.
    controller->setProfileSavingPaused(true);
    controller->setProfileSavingPaused(false);
    controller->setProfileSavingPaused(false);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy.at(0).at(0).value<SettingsController::ProfileSaving>(), SettingsController::ProfileSaving::Paused);
    EXPECT_EQ(spy.at(1).at(0).value<SettingsController::ProfileSaving>(), SettingsController::ProfileSaving::Running);
}

// Started and finished signals from the editor move a counter that stops at zero. While it is
// above zero the readiness answer is Wait, whatever the hook would say.
TEST_F(ControllerTest, ProfileOperationsHoldReadinessAndNeverCountBelowZero)
{
    start();
    std::vector<std::pair<Notice, Preparation>> asked;
    // The hook answers Closing, so a Wait further down can only come from the operation counter.
    controller->setProfileChangeReadinessHook([&asked](Notice notice, Preparation preparation) {
        asked.emplace_back(notice, preparation);
        return Readiness::Closing;
    });
    auto* editor = new SettingsEditorWidget(&panel);
    controller->setUiBindings(editor, {}, {}, {}, kProfile, {});

    // A finish without a start must leave 0. Were it to leave -1, the two starts and one finish
    // that follow would give 0 instead of the expected 1.
    emit editor->profileOperationFinished();
    EXPECT_EQ(controller->profileOperationCount(), 0);
    emit editor->profileOperationStarted();
    emit editor->profileOperationStarted();
    emit editor->profileOperationFinished();
    EXPECT_EQ(controller->profileOperationCount(), 1);
    EXPECT_EQ(controller->profileChangeReadiness(Preparation::Flush), Readiness::Wait);
    EXPECT_TRUE(asked.empty()) << "the hook is not asked while an operation runs";
    // Asking the hook directly bypasses the counter, so it answers although one operation is still
    // running.
    EXPECT_EQ(controller->askProfileChangeReadinessHook(Preparation::FlushWithEqEdits), Readiness::Closing);

    emit editor->profileOperationFinished();
    // One finish more than was started; the count was already 0 and stays there.
    emit editor->profileOperationFinished();
    EXPECT_EQ(controller->profileOperationCount(), 0);
    EXPECT_EQ(controller->profileChangeReadiness(Preparation::AskOnly), Readiness::Closing);
    // The earlier Flush question is absent because the running operation answered it. Both
    // recorded questions carry Notify.
    const std::vector<std::pair<Notice, Preparation>> expected{{Notice::Notify, Preparation::FlushWithEqEdits},
                                                               {Notice::Notify, Preparation::AskOnly}};
    EXPECT_EQ(asked, expected);
}

// The editor reports keys relative to the profile group. The controller puts the group path in
// front and, for a committed write, appends the keys of the controls concerned.
TEST_F(ControllerTest, EditorWriteResultsAreRelayedWithFullPaths)
{
    start();
    auto* editor = new SettingsEditorWidget(&panel);
    controller->setUiBindings(editor, {}, {}, {}, kProfile, {});
    const QString spinValue = widgetSettingsKey(panel.spin) + QStringLiteral("/value");
    const QString comboIndex = widgetSettingsKey(panel.indexCombo) + QStringLiteral("/currentIndex");
    // The mix covers two bound controls, a key that no control owns and a second key of the spin
    // box. The spin box must still be named just once in the committed record.
    const QStringList keys{spinValue, QStringLiteral("Unowned/key"), comboIndex,
                           widgetSettingsKey(panel.spin) + QStringLiteral("/props/enabled")};
    const QStringList fullKeys{kProfileGroup + QLatin1Char('/') + keys[0], kProfileGroup + QStringLiteral("/Unowned/key"),
                               kProfileGroup + QLatin1Char('/') + keys[2], kProfileGroup + QLatin1Char('/') + keys[3]};

    emit editor->writeResult(kProfileGroup, keys, static_cast<CommitResult>(4));
    EXPECT_TRUE(writes.empty()) << "result 4 is the editor's own";
    emit editor->writeResult(kProfileGroup, keys, CommitResult::Refused);
    emit editor->writeResult(kProfileGroup, keys, CommitResult::Committed);
    // A commit without keys has nothing to report, so the four signals leave two records.
    emit editor->writeResult(kProfileGroup, {}, CommitResult::Committed);
    const std::vector<WriteResult> expected{
        {fullKeys, 2},
        {fullKeys + QStringList{keyOf(panel.spin), keyOf(panel.indexCombo)}, 0},
    };
    EXPECT_EQ(writes, expected);
}

TEST_F(ControllerTest, UiBindingsConfigureOnlyAnEditorPage)
{
    start();
    // A one-entry map from display key to widget. It is handed over twice, first with a page that
    // is no editor and then with a real one.
    const QHash<QString, QWidget*> keyToWidget{{QStringLiteral("FFB Settings/spin"), panel.spin}};
    controller->setUiBindings(&panel, keyToWidget, {}, {}, kProfile, {});
    EXPECT_EQ(controller->editor(), nullptr);

    auto* editor = new SettingsEditorWidget(&panel);
    // The display groups are passed through to the model, which is checked below by their number.
    SettingsTreeModel::ControlDisplay display;
    display.groups.append({QStringLiteral("Force Feedback"), {QStringLiteral("FFB Settings/spin")}});
    controller->setUiBindings(editor, keyToWidget, {QStringLiteral("panel")}, {{QStringLiteral("panel/spin"), 1}},
                              kProfile, display);
    EXPECT_EQ(controller->editor(), editor);
    EXPECT_EQ(editor->settingsBroker(), broker.get());
    EXPECT_EQ(editor->activeProfile(), kProfile);
    EXPECT_EQ(editor->shownProfile(), kProfile);
    SettingsTreeModel& model = *editor->model();
    EXPECT_EQ(model.settingsSource(), store.get());
    EXPECT_EQ(model.rootGroup(), kProfileGroup);
    EXPECT_EQ(model.activeGroup(), kProfileGroup);
    EXPECT_TRUE(model.strictKeyFilter());
    EXPECT_EQ(model.keyPatterns(), QStringList{QStringLiteral("panel")});
    EXPECT_EQ(model.keyOrder().value(QStringLiteral("panel/spin")), 1);
    EXPECT_EQ(model.controlDisplay().groups.size(), 1);
    // The model's bound widgets are as many as bound() holds, not the single entry of keyToWidget.
    // That map serves the numeric limits checked further down.
    EXPECT_EQ(model.boundWidgets().size(), static_cast<qsizetype>(bound().size()));
    EXPECT_EQ(model.bindingOptions().fallbackMode, kFallbacksOff);
    EXPECT_TRUE(model.exportRules().contains(QStringLiteral("ProfileInfo/simId")));
    NumericConstraints limits;
    // The limits are looked up by display key, which works only if keyToWidget reached the
    // introspector.
    EXPECT_TRUE(editor->introspector().numericConstraints(QStringLiteral("FFB Settings/spin"), limits));
    EXPECT_EQ(limits.maximum, 100.0);

    // The editor's commits run through the controller, and are refused once it is gone.
    ASSERT_TRUE(model.hasCommitHandler());
    ASSERT_TRUE(model.hasMutationHandler());
    // With commit on edit, stageEdit goes straight to the commit handler. The 5 therefore reaches
    // the spin box at once and no pending edit remains.
    model.setCommitOnEdit(true);
    const QString key = widgetSettingsKey(panel.spin) + QStringLiteral("/value");
    EXPECT_EQ(model.stageEdit(model.currentTarget(), key, 5), CommitResult::Committed);
    EXPECT_EQ(panel.spin->value(), 5);
    EXPECT_FALSE(model.hasPendingEdit(key));
    // The model outlives the controller here, so its handlers must cope with that. The 6 is
    // refused but kept as a pending edit, and the spin box still shows 5.
    controller.reset();
    EXPECT_EQ(model.stageEdit(model.currentTarget(), key, 6), CommitResult::Refused);
    EXPECT_TRUE(model.hasPendingEdit(key));
    EXPECT_EQ(panel.spin->value(), 5);
}

TEST_F(ControllerTest, TheEditorsRequestToResetAllSettingsReachesTheController)
{
    start();
    seedProfile();
    auto* editor = new SettingsEditorWidget(&panel);
    controller->setUiBindings(editor, {}, {}, {}, kProfile, {});
    // Both spies exist before the request because the reset runs inside the emit: its results are
    // checked right after, without an event loop.
    QSignalSpy completed(controller.get(), &SettingsController::settingsResetCompleted);
    QSignalSpy starting(controller.get(), &SettingsController::settingsResetStarting);
    emit editor->destroyAllSettingsRequested(CalibrationReset::Delete);
    ASSERT_EQ(completed.size(), 1);
    EXPECT_TRUE(completed.at(0).at(0).toBool());
    EXPECT_EQ(completed.at(0).at(1).value<CalibrationReset>(), CalibrationReset::Delete);
    EXPECT_EQ(completed.at(0).at(2).value<SettingsController::ResetAdmission>(),
              SettingsController::ResetAdmission::Admitted);
    EXPECT_EQ(starting.size(), 1);
}

// A rule returns a stored sim id as an int when it is a valid one, so "2" and 2.0 both become 2.
// Other values such as "LMU" or 1.5 pass through unchanged.
TEST(ProfileRecordExportRules, OnlyAValidSimIdBecomesANumber)
{
    const SettingsExportRules rules = profileRecordExportRules();
    ASSERT_EQ(rules.keys(), QStringList{QStringLiteral("ProfileInfo/simId")});
    const SettingsExportRule& rule = rules.value(QStringLiteral("ProfileInfo/simId"));
    struct Case
    {
        QVariant stored;
        QVariant exported;
    };
    for (const Case& c : {Case{QStringLiteral("1"), 1}, Case{2.0, 2}, Case{QStringLiteral("2"), 2},
                          Case{3, 3}, Case{QStringLiteral("LMU"), QStringLiteral("LMU")}, Case{1.5, 1.5}}) {
        const std::optional<QVariant> exported = rule(c.stored);
        // A rule returns an optional, so this has to hold before the value is read. Even a value
        // that cannot be converted must be kept.
        ASSERT_TRUE(exported.has_value()) << c.stored.toString().toStdString();
        EXPECT_EQ(*exported, c.exported) << c.stored.toString().toStdString();
        // QVariant compares numbers across types, so 2.0 equals 2. Only the type id shows that the
        // double really became an int.
        EXPECT_EQ(exported->typeId(), c.exported.typeId()) << c.stored.toString().toStdString();
    }
}

} // namespace
} // namespace settingstest
