/*
 * Exercises committing values from the settings tree editor, and the way back, where values edited
 * there reach the window's controls. Each test first calls startCommits, which sets up the
 * controls, the editor and a second profile, and then sends values through the model with a target
 * that names the profile. For the active profile the values go to the controls and the store
 * together or not at all; for another profile they go to the store alone. The tests therefore
 * compare three things before and after: the state of the controls, the store on disk, and the
 * signals and writes recorded on the way.
 */
#include "settings_controller_fixture.h"

#include "settings/store/combo_box_state.h"

#include <QSignalSpy>

#include <ostream>

namespace settingstest {
namespace {

using Access = SettingsControllerTestAccess;
using Readiness = SettingsController::ProfileChangeReadiness;

// What a rollback must give back exactly: every captured value and the constraints the store
// does not capture by itself.
struct ControlState
{
    // Holds the captured value of each bound control under its settings key, without the cursor
    // position of the masked edit.
    QVariantMap captured;
    // Has no keys: two states match by position, so the order has to be the one that state()
    // builds.
    QList<QVariant> constraints;

    // Compares both members in full, so one changed limit or combo box index makes a rollback
    // count as inexact.
    bool operator==(const ControlState& other) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of ControlState. Constraints are printed without names, in the order of state().
void PrintTo(const ControlState& state, std::ostream* out)
{
    for (auto it = state.captured.cbegin(); it != state.captured.cend(); ++it)
        *out << "\n  " << it.key().toStdString() << " = " << it.value().toString().toStdString();
    for (const QVariant& value : state.constraints)
        *out << "\n  constraint " << value.toString().toStdString();
}

class ValueCommitTest : public EditorBoundTest
{
protected:
    // Gives a commit its starting point and is called again for each row of a table, so that no
    // row builds on the values of the one before. The other profile starts as a copy of the first.
    // Clearing the records comes last, so that a test can expect no writes without counting those
    // of the set-up.
    void startCommits()
    {
        panel.fillSampleValues();
        bindEditor();
        ASSERT_TRUE(broker->copyProfile(kProfile, kOther, bound(), controller->options(), true));
        clearRecords();
    }

    // Takes the target at the moment of the call, so it is current by construction. Tests that
    // need an outdated or false target go through the test access instead.
    CommitResult commit(const QMap<QString, QVariant>& values)
    {
        SettingsTreeModel& model = *editor->model();
        return model.commitValues(model.currentTarget(), values);
    }

    // Takes the snapshot that rollback tests compare. It adds limits, the mask and the combo box
    // indexes to the captured values, since a control can show the right value and still have kept
    // a changed range.
    ControlState state() const
    {
        // Where the text cursor stands is no value: putting a mask back moves it.
        QVariantMap captured = SettingsBroker::captureWidgets(bound(), controller->options());
        captured.remove(relative(panel.maskedEdit, "props/cursorPosition"));
        return {captured,
                {panel.spin->minimum(), panel.spin->maximum(), panel.doubleSpin->decimals(),
                 panel.doubleSpin->maximum(), panel.maskedEdit->inputMask(), panel.dataCombo->currentIndex(),
                 panel.searchAny->currentIndex(), panel.indexCombo->currentIndex(), panel.validatedEdit->text()}};
    }

    // Reads through the broker rather than from the control, so a value that reached the widget
    // alone does not pass for a saved one.
    QVariant stored(const QString& group, const QWidget* widget, const char* property) const
    {
        return broker->value(group + QLatin1Char('/') + relative(widget, property));
    }
};

TEST_F(ValueCommitTest, ValuesOfTheActiveProfileReachTheControlsAndTheStore)
{
    startCommits();
    QSignalSpy begins(controller.get(), &SettingsController::restoreScopeBegin);
    // A QMap is ordered by key, so the order of these rows says nothing about the order of
    // writing. The commit itself has to apply the maximum before the value, because a spin box
    // clamps a value to the range it has at that moment.
    const QMap<QString, QVariant> values{
        {relative(panel.spin, "props/maximum"), 500},
        {relative(panel.spin, "value"), 80},
        {relative(panel.dataCombo, "currentData"), 400},
        {relative(panel.check, "checked"), false},
    };
    EXPECT_EQ(commit(values), CommitResult::Committed);
    EXPECT_EQ(panel.spin->maximum(), 500) << "the range lands before the value";
    EXPECT_EQ(panel.spin->value(), 80);
    // The commit names the datum 400, and the combo box has to find the entry that holds it, here
    // index 2.
    EXPECT_EQ(panel.dataCombo->currentIndex(), 2);
    EXPECT_FALSE(panel.check->isChecked());
    EXPECT_EQ(stored(kProfileGroup, panel.spin, "value").toInt(), 80);
    EXPECT_EQ(stored(kProfileGroup, panel.spin, "props/maximum").toInt(), 500);
    EXPECT_EQ(stored(kProfileGroup, panel.dataCombo, "currentData").toInt(), 400);
    EXPECT_FALSE(stored(kProfileGroup, panel.check, "checked").toBool());
    // All four values are written within one restore scope, not one scope each, and the scope is
    // closed again afterwards.
    EXPECT_EQ(begins.count(), 1);
    EXPECT_FALSE(controller->isRestoring());
    EXPECT_TRUE(writes.empty()) << "the control changes were no user edits";
}

TEST_F(ValueCommitTest, ACommitThatFailsAfterTheControlsWereWrittenPutsThemBackExactly)
{
    struct Case
    {
        const char* name;
        // Prepares the failure. It runs after both snapshots, so whatever it changes by itself
        // counts as a difference too.
        std::function<void()> arrange;
        CommitResult result;
    };
    // Mixes plain values with properties that limit or reshape others, such as the maximum, the
    // decimals and the input mask. Putting back the values alone would leave those behind, and
    // restoring them in the wrong order could alter a value.
    const QMap<QString, QVariant> values{
        {relative(panel.spin, "props/maximum"), 500},
        {relative(panel.spin, "value"), 80},
        {relative(panel.doubleSpin, "props/decimals"), 4},
        {relative(panel.maskedEdit, "props/inputMask"), QStringLiteral("999-AAA;#")},
        {relative(panel.dataCombo, "currentData"), 400},
        {relative(panel.searchAny, "currentData"), 1},
        {relative(panel.indexCombo, "currentIndex"), 0},
    };
    const Case cases[] = {
        {"the save fails",
         [this] { broker->setSyncFailureInjectorForTesting([](const QString&) { return true; }); },
         CommitResult::Refused},
        {"the target stops being the active profile while the controls are written",
         [this] {
             // Fires from inside the commit, when writing 400 changes the index of the combo box.
             // The target was right at the start and is wrong by the time of the save, so checking
             // it once at the beginning is not enough.
             QObject::connect(panel.dataCombo, &QComboBox::currentIndexChanged, controller.get(),
                              [this] { controller->setActiveProfileForTesting(kOther); });
         },
         CommitResult::UnknownTarget},
        {"saving is paused while the controls are written",
         [this] {
             // The same kind of interruption from the spin box: saving gets paused once its value
             // changes, while the commit is still under way.
             QObject::connect(panel.spin, &QSpinBox::valueChanged, controller.get(),
                              [this] { controller->setProfileSavingPaused(true); });
         },
         CommitResult::UnknownTarget},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCommits();
        const ControlState before = state();
        const StoreMap storeBefore = diskStoreMap(sandbox);
        c.arrange();
        EXPECT_EQ(commit(values), c.result);
        // An empty function takes the injector out, so that it cannot fail the saves that set up
        // the next row.
        broker->setSyncFailureInjectorForTesting({});
        EXPECT_EQ(state(), before);
        EXPECT_EQ(diskStoreMap(sandbox), storeBefore);
        EXPECT_FALSE(controller->isRestoring());
        // Undoes what the second and third rows change in the controller. Without this the next
        // row would start paused or with the other profile active.
        controller->setProfileSavingPaused(false);
        controller->setActiveProfileForTesting(kProfile);
    }
}

TEST_F(ValueCommitTest, AValueAControlWouldNotTakeIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char* name;
        QString key;
        QVariant value;
    };
    // In each row the control would alter, ignore or misread the value. The commit has to refuse
    // it rather than store something the control does not show.
    const Case cases[] = {
        {"a spin box value it would clamp", relative(panel.spin, "value"), 500},
        {"a combo box datum it does not list", relative(panel.dataCombo, "currentData"), 999},
        {"a text the validator rejects", relative(panel.validatedEdit, "text"), QStringLiteral("abc")},
        {"a text the mask rejects", relative(panel.maskedEdit, "text"), QStringLiteral("abcdefgh")},
        {"a value of the wrong type", relative(panel.check, "checked"), QStringLiteral("maybe")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCommits();
        const ControlState before = state();
        const StoreMap storeBefore = diskStoreMap(sandbox);
        // The minimum sent along is no reason for a refusal by itself. It must not land either,
        // which the state shows because it includes the minimum: one bad value stops the whole
        // commit.
        EXPECT_EQ(commit({{c.key, c.value}, {relative(panel.spin, "props/minimum"), 1}}), CommitResult::Refused);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(diskStoreMap(sandbox), storeBefore);
    }
}

TEST_F(ValueCommitTest, ATargetThatIsNotCurrentOrNotReadyIsRefusedWithFive)
{
    startCommits();
    SettingsTreeModel& model = *editor->model();
    // Makes stageEdit commit at once, so its return value is the result of that commit.
    model.setCommitOnEdit(true);
    const QString key = relative(panel.spin, "value");
    const StoreMap before = diskStoreMap(sandbox);
    const ControlState controlsBefore = state();

    int asked = 0;
    // Answers that the profile cannot change yet. The expectation inside makes sure that a commit
    // only asks and does not request any preparation.
    controller->setProfileChangeReadinessHook([&asked](SettingsController::WriteFailureNotice,
                                                       SettingsController::ProfileChangePreparation preparation) {
        EXPECT_EQ(preparation, SettingsController::ProfileChangePreparation::AskOnly);
        ++asked;
        return Readiness::Wait;
    });
    EXPECT_EQ(model.stageEdit(model.currentTarget(), key, 7), CommitResult::UnknownTarget);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(model.hasPendingEdit(key)) << "the edit stays pending";
    // Takes the hook out so that the next refusal can come from the paused saving alone.
    controller->setProfileChangeReadinessHook({});

    controller->setProfileSavingPaused(true);
    EXPECT_EQ(commit({{key, 7}}), CommitResult::UnknownTarget);
    controller->setProfileSavingPaused(false);

    // A target made before the editor moved to another profile is no longer current.
    const SettingsTreeModel::EditTarget stale = model.currentTarget();
    editor->showProfile(kOther);
    // Hands over the old target directly, since commit() would fetch a fresh one and hide the
    // case.
    EXPECT_EQ(Access::commitEditorValues(*controller, stale, {{key, 7}}), CommitResult::UnknownTarget);
    // A target that claims the wrong profile kind.
    SettingsTreeModel::EditTarget wrongKind = model.currentTarget();
    // The editor shows the other profile, which is not the active one, so this flag now
    // contradicts the rest of the target.
    wrongKind.inactive = false;
    EXPECT_EQ(Access::commitEditorValues(*controller, wrongKind, {{key, 7}}), CommitResult::UnknownTarget);
    // Compared once at the end, this covers all four refusals: none of them wrote to the disk or
    // moved a control.
    EXPECT_EQ(diskStoreMap(sandbox), before);
    EXPECT_EQ(state(), controlsBefore);
}

TEST_F(ValueCommitTest, ValuesOfAnotherProfileAreWrittenThereWithoutTouchingTheControls)
{
    startCommits();
    editor->showProfile(kOther);
    const ControlState before = state();
    QSignalSpy begins(controller.get(), &SettingsController::restoreScopeBegin);
    EXPECT_EQ(commit({{relative(panel.spin, "value"), 12}, {relative(panel.searchAny, "currentData"), 1}}),
              CommitResult::Committed);
    EXPECT_EQ(stored(kOtherGroup, panel.spin, "value").toInt(), 12);
    EXPECT_EQ(stored(kOtherGroup, panel.searchAny, "currentData").toInt(), 1);
    // Guards against the value landing in the active profile as well, under the same key.
    EXPECT_NE(stored(kProfileGroup, panel.spin, "value").toInt(), 12);
    EXPECT_EQ(state(), before);
    // No restore scope opens, because nothing is written to the controls.
    EXPECT_EQ(begins.count(), 0);
}

// Another profile's linked pair: the shared value must fit both controls, and while the link is
// on both are stored with it, as the window moves them together on the profile in use.
TEST_F(ValueCommitTest, LinkedPairsOfAnotherProfileStayConsistent)
{
    // A check box that links two spin boxes, one with decimals and one for whole numbers. Their
    // ranges are equal, so a value is unfit for the pair only when it has a fraction.
    auto* link = addWidget<QCheckBox>("slopeLink");
    auto* fine = addWidget<QDoubleSpinBox>("understeerSlope");
    auto* whole = addWidget<QSpinBox>("oversteerSlope");
    fine->setRange(0.0, 10.0);
    whole->setRange(0, 10);
    struct Case
    {
        const char* name;
        // Together with the next field this is what the other profile holds before the commit. The
        // whole number is stored as 2 in every row.
        bool storedLink;
        double storedFine;
        QMap<QString, QVariant> values;
        CommitResult result;
        // The pair as stored afterwards.
        double fine;
        int whole;
    };
    const QString linkKey = relative(link, "checked");
    const QString fineKey = relative(fine, "value");
    const QString wholeKey = relative(whole, "value");
    // With the link on, an edit of either control sets both, so 4 in the second is stored as 4.0
    // and 4. A value of 2.5 fits the first but not the second, and the stored 2.0 and 2 stay.
    // Switching the link on lets the first control win: 5.0 over 2 gives 5.0 and 5, while 2.5 over
    // 2 is refused. With the link off, 2.25 beside 2 is accepted.
    const Case cases[] = {
        {"the first control edited to a value both take", true, 2.0, {{fineKey, 3.0}}, CommitResult::Committed, 3.0,
         3},
        {"the second control edited to a value both take", true, 2.0, {{wholeKey, 4}}, CommitResult::Committed, 4.0,
         4},
        {"the first control edited to a value the second cannot take", true, 2.0, {{fineKey, 2.5}},
         CommitResult::Refused, 2.0, 2},
        {"both edited to different values", true, 2.0, {{fineKey, 3.0}, {wholeKey, 4}}, CommitResult::Refused, 2.0, 2},
        {"both edited to one value", true, 2.0, {{fineKey, 3.0}, {wholeKey, 3}}, CommitResult::Committed, 3.0, 3},
        {"the link switched on over a first value both take", false, 5.0, {{linkKey, true}}, CommitResult::Committed,
         5.0, 5},
        {"the link switched on over a first value the second cannot take", false, 2.5, {{linkKey, true}},
         CommitResult::Refused, 2.5, 2},
        {"a link that is off imposes nothing", false, 2.5, {{fineKey, 2.25}}, CommitResult::Committed, 2.25, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startCommits();
        controller->addLinkedPair(link, fine, whole);
        // Writes straight to the store, past the check for linked pairs. That is how a row can
        // begin with 2.5 beside 2 while the link is off.
        ASSERT_TRUE(broker->saveValues(kOtherGroup, {{linkKey, c.storedLink}, {fineKey, c.storedFine}, {wholeKey, 2}},
                                       WidgetWriteIntent::PlainValues));
        editor->showProfile(kOther);
        EXPECT_EQ(commit(c.values), c.result);
        EXPECT_DOUBLE_EQ(stored(kOtherGroup, fine, "value").toDouble(), c.fine);
        EXPECT_EQ(stored(kOtherGroup, whole, "value").toInt(), c.whole);
    }

    // A link that neither the profile nor the factory layer holds refuses.
    startCommits();
    controller->addLinkedPair(link, fine, whole);
    ASSERT_TRUE(broker->removeValue(kOtherGroup, widgetSettingsKey(link)));
    editor->showProfile(kOther);
    // Both controls could take 3.0, so the value is not the reason. With no stored state of the
    // link, the commit refuses instead of treating the link as off.
    EXPECT_EQ(commit({{fineKey, 3.0}}), CommitResult::Refused);
}

TEST_F(ValueCommitTest, ASuccessfulSaveForgetsTheEqEditsItWrote)
{
    startCommits();
    controller->setEqStateControls(nullptr, panel.eq, nullptr, nullptr);
    const QString gains = relative(panel.eq, "eqGainsDb");
    const QString types = relative(panel.eq, "eqBandTypes");
    // Marks both properties as edited by the user. The commit below writes just the gains, so the
    // band types have to stay marked; forgetting all edits after a save would lose them.
    Access::noteEqEdit(*controller, kProfileGroup, {gains, types}, {});
    EXPECT_EQ(commit({{gains, QVariantList{0.0, 1.0, 2.0, 3.0}}}), CommitResult::Committed);
    EXPECT_EQ(Access::eqEditedKeys(*controller), QSet<QString>{types});
}

} // namespace
} // namespace settingstest

namespace settingstest {
namespace {

// Follows the opposite path: the editor announces values that are already committed, and the
// controller brings the controls into line without recording a user edit.
TEST_F(ValueCommitTest, ValuesCommittedElsewhereReachTheControlsOfTheShownActiveProfile)
{
    startCommits();
    const QString spinKey = relative(panel.spin, "value");
    const QString gains = relative(panel.eq, "eqGainsDb");
    const QVariantList shownGains = panel.eq->property("eqGainsDb").toList();
    // Marks the gains as edited in the window and gives both keys a serial, 4 for the gains and 5
    // for the spin box.
    Access::noteEqEdit(*controller, kProfileGroup, {gains}, {{gains, 4}, {spinKey, 5}});
    QSignalSpy begins(controller.get(), &SettingsController::restoreScopeBegin);

    // Emitted by hand in place of a real commit. The spin box takes 17, but the gains in the same
    // signal are held back because the window has its own edit of them.
    emit editor->valuesEdited(kProfileGroup, {{spinKey, 17}, {gains, QVariantList{0.0, 0.0, 0.0, 0.0}}},
                              SettingsTreeModel::ChangeKind::Applied);
    EXPECT_EQ(panel.spin->value(), 17);
    EXPECT_EQ(panel.eq->property("eqGainsDb").toList(), shownGains) << "an EQ edit of the window stays";
    EXPECT_EQ(begins.count(), 1);
    EXPECT_TRUE(writes.empty()) << "no user edit";

    // Another group, or a window that is closing, changes nothing.
    emit editor->valuesEdited(kOtherGroup, {{spinKey, 18}}, SettingsTreeModel::ChangeKind::Applied);
    controller->setProfileChangeReadinessHook(
        [](SettingsController::WriteFailureNotice, SettingsController::ProfileChangePreparation) {
            return Readiness::Closing;
        });
    // The group is the right one this time, so it is the answer Closing that keeps 19 away from
    // the control.
    emit editor->valuesEdited(kProfileGroup, {{spinKey, 19}}, SettingsTreeModel::ChangeKind::Applied);
    EXPECT_EQ(panel.spin->value(), 17);

    // Edits no longer pending lose their serials; a pending one keeps it.
    stage(spinKey, 20);
    emit editor->valuesEdited(kProfileGroup, {{spinKey, 17}, {gains, QVariant()}},
                              SettingsTreeModel::ChangeKind::Reverted);
    // Both keys were in the signal, but the spin box has just been staged again and is still
    // pending, so its serial 5 stays while the 4 of the gains goes. The hook still answers Closing
    // here, which does not stop this clean-up.
    EXPECT_EQ(Access::eqEditSerials(*controller), (QHash<QString, qint64>{{spinKey, 5}}));
    EXPECT_EQ(panel.spin->value(), 17);
}

} // namespace
} // namespace settingstest
