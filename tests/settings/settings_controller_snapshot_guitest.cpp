/*
 * Checks what the settings controller writes when it saves bound widgets into the active profile,
 * and what it reports about it. The usual path is to start the controller or bind the editor,
 * change widgets or stage pending editor edits, run a save, and then compare the cached store, the
 * recorded write results and the edits still pending. In those records 0 stands for a successful
 * write, 2 for a failed one and 3 for a pending edit that was dropped. Operations that are not
 * called on the controller directly go through SettingsControllerTestAccess. The last tests cover
 * key ownership and the batched sim records.
 */
#include "settings_controller_fixture.h"

#include "app/core/logger.h"

#include <QSignalBlocker>

namespace settingstest {
namespace {

using Access = SettingsControllerTestAccess;
using SaveResult = SettingsController::SaveResult;
using Scope = SettingsController::SnapshotScope;
using Policy = SettingsController::PendingCommitPolicy;
using Treatment = SettingsController::SnapshotEqTreatment;

class SnapshotTest : public EditorBoundTest
{
protected:
    // Changes the widgets' values without the controller hearing of it.
    static void changeSilently(const std::function<void()>& change, std::initializer_list<QWidget*> widgets)
    {
        // The blockers live until the function returns, so the whole change runs unheard and
        // signals come back afterwards. A widget that is changed but not listed still emits, and
        // the controller could then save by itself before the snapshot under test.
        std::vector<std::unique_ptr<QSignalBlocker>> blockers;
        for (QWidget* widget : widgets)
            blockers.push_back(std::make_unique<QSignalBlocker>(widget));
        change();
    }

    // Reads the broker's value for the fixture's profile and not the widget, so a test can tell
    // what was saved from what is shown.
    QVariant stored(const QWidget* widget, const char* property) const
    {
        return broker->value(kProfileGroup + QLatin1Char('/') + relative(widget, property));
    }
};

TEST_F(SnapshotTest, AGeneralSnapshotLeavesWidgetsWithPendingEditorEditsAlone)
{
    bindEditor();
    const int storedSpin = panel.spin->value();
    // From here the spin box has three values: the stored one, 70 pending in the editor and 55 in
    // the widget. The snapshot must leave the first two as they are.
    stage(relative(panel.spin, "value"), 70);
    changeSilently(
        [this] {
            panel.spin->setValue(55);
            panel.check->setChecked(false);
        },
        {panel.spin, panel.check});

    // The widgets already differ from the store at this point, so either call would write
    // something if the restore scope or the pause did not hold it back.
    controller->runInRestoreScope(SettingsController::RestoreKind::ActiveProfileChange,
                                  [this] { controller->saveActiveProfileSnapshot(); });
    controller->setProfileSavingPaused(true);
    controller->saveActiveProfileSnapshot();
    controller->setProfileSavingPaused(false);
    EXPECT_TRUE(writes.empty()) << "while restoring or paused a snapshot does nothing";

    controller->saveActiveProfileSnapshot();
    EXPECT_EQ(stored(panel.spin, "value").toInt(), storedSpin) << "the stored value waits for the editor";
    EXPECT_FALSE(stored(panel.check, "checked").toBool());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].result, 0);
    EXPECT_FALSE(writes[0].keys.contains(keyOf(panel.spin)));
    EXPECT_TRUE(writes[0].keys.contains(keyOf(panel.check)));
    EXPECT_TRUE(editor->model()->hasPendingEdit(relative(panel.spin, "value")));
}

// A programmatic edit writes the widget and then drops the pending edit it overwrote, by the
// serial taken before the write: an edit changed in between stays pending.
TEST_F(SnapshotTest, AProgrammaticEditTakesOverThePendingEditItOverwrites)
{
    for (const bool editedDuringSave : {false, true}) {
        SCOPED_TRACE(editedDuringSave ? "edited again during the save" : "unchanged");
        // Each pass binds a new editor and controller, and the reset at the end of the loop lets
        // go of the old one, so no pending edit carries over.
        bindEditor();
        const QString key = relative(panel.spin, "value");
        stage(key, 70);
        // The injector runs in the middle of the save, after the serial was taken. Staging 71
        // there gives the key a newer serial, and returning false lets the save itself succeed.
        if (editedDuringSave)
            broker->setSyncFailureInjectorForTesting([this, &key](const QString&) {
                stage(key, 71);
                return false;
            });
        EXPECT_EQ(controller->applyProgrammaticEdit({panel.spin}, panel.spin, [this] { panel.spin->setValue(64); }),
                  SaveResult::Saved);
        // The injector refers to the key of this pass, so it must be gone before the pass ends.
        broker->setSyncFailureInjectorForTesting({});
        EXPECT_EQ(stored(panel.spin, "value").toInt(), 64);
        // The widget's write is reported in both passes. The second entry, with result 3, is the
        // dropped pending edit, and it is absent when the edit changed during the save.
        std::vector<WriteResult> expected{{{keyOf(panel.spin)}, 0}};
        if (!editedDuringSave)
            expected.push_back({{kProfileGroup + QLatin1Char('/') + key}, 3});
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(editor->model()->hasPendingEdit(key), editedDuringSave);
        controller.reset();
    }
}

TEST_F(SnapshotTest, HoldingTheEqStateLeavesItsControlsOutOfAGeneralSnapshot)
{
    auto* bandCount = addWidget<QSpinBox>("eqBandCount");
    auto* logSpacing = addWidget<QCheckBox>("eqLogSpacing");
    auto* cutMaximum = addWidget<QCheckBox>("eqCutMaximum");
    // Kept outside the loop so that each pass sets a new gain, 1 and then 2. A repeated value
    // would leave the graph unchanged and the key out of the comparison.
    double gain = 0.0;
    for (const Treatment treatment : {Treatment::HoldEqState, Treatment::IncludeEqState}) {
        SCOPED_TRACE(treatment == Treatment::HoldEqState ? "held" : "included");
        start();
        seedProfile();
        // The controller has to know which controls form the EQ state before a treatment can hold
        // them back.
        controller->setEqStateControls(bandCount, panel.eq, logSpacing, cutMaximum);
        controller->setSnapshotEqTreatmentProvider([treatment] { return treatment; });
        // Taken after seeding and before the changes, so the difference shows only what came after
        // it.
        const StoreMap before = cachedStoreMap();
        bandCount->setValue(bandCount->value() + 1);
        logSpacing->toggle();
        cutMaximum->toggle();
        panel.eq->setEqGainsDb({++gain});
        panel.spin->setValue(panel.spin->value() + 1);
        controller->saveActiveProfileSnapshot();
        const QStringList changed = changedKeys(before, cachedStoreMap());
        for (QWidget* control : std::initializer_list<QWidget*>{bandCount, logSpacing, cutMaximum, panel.eq}) {
            // The slash ends the control's key, so a key that merely begins with the same text is
            // not taken for one of its properties.
            const bool written = std::any_of(changed.cbegin(), changed.cend(), [control](const QString& key) {
                return key.startsWith(keyOf(control) + QLatin1Char('/'));
            });
            EXPECT_EQ(written, treatment == Treatment::IncludeEqState) << keyOf(control).toStdString();
        }
        // The spin box is outside the EQ state and must be saved under both treatments, which
        // shows that holding does not stop the whole snapshot.
        EXPECT_TRUE(changed.contains(keyOf(panel.spin) + QStringLiteral("/value")));
        controller.reset();
    }
}

TEST_F(SnapshotTest, AnEqKeyChangedInTheEditorSinceItWasNotedRefusesThePreservingSave)
{
    bindEditor();
    const QString gains = relative(panel.eq, "eqGainsDb");
    stage(gains, QVariantList{1.0});
    // Holds the serial of each pending key, here that of the edit to 1.0. Staging 2.0 later gives
    // the key another serial, and the save recognises the newer edit by that difference.
    const QHash<QString, qint64> noted = editor->pendingKeysAmong({gains});
    Access::noteEqEdit(*controller, kProfileGroup, {gains}, noted);
    stage(gains, QVariantList{2.0}); // the user changes it again in the editor
    const StoreMap before = cachedStoreMap();
    // Saving now would overwrite an edit the controller never noted, so under this policy the save
    // is refused before anything is written or reported.
    EXPECT_EQ(Access::saveProfileSnapshot(*controller, {panel.eq}, Scope::RequestedWidgets, Policy::PreservePending,
                                          std::nullopt, Treatment::IncludeEqState),
              SaveResult::Rejected);
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(Access::eqEditedKeys(*controller), QSet<QString>{gains}) << "left as it was, for a retry";
}

TEST_F(SnapshotTest, ASuccessfulSaveOfTheEqStateForgetsTheNotedEdits)
{
    auto* bandCount = addWidget<QSpinBox>("eqBandCount");
    auto* logSpacing = addWidget<QCheckBox>("eqLogSpacing");
    bindEditor();
    // The fourth control is null, so the EQ state here consists of three controls, and the save
    // below requests all of them.
    controller->setEqStateControls(bandCount, panel.eq, logSpacing, nullptr);
    const QString gains = relative(panel.eq, "eqGainsDb");
    const QString other = QStringLiteral("Elsewhere/key");
    // The serials are made up. One belongs to a key of the saved graph and the other to a key
    // outside it, so the test can see that a save forgets the first and keeps the second.
    Access::noteEqEdit(*controller, kProfileGroup, {gains}, {{gains, 1}, {other, 2}});
    EXPECT_EQ(Access::saveProfileSnapshot(*controller, {bandCount, panel.eq, logSpacing}, Scope::RequestedWidgets,
                                          Policy::OverwritePending, std::nullopt, Treatment::IncludeEqState),
              SaveResult::Saved);
    EXPECT_TRUE(Access::eqEditedKeys(*controller).isEmpty());
    EXPECT_EQ(Access::eqEditSerials(*controller), (QHash<QString, qint64>{{other, 2}}));
}

TEST_F(SnapshotTest, ALineEditWithUnacceptableInputIsNeitherSavedNorReported)
{
    bindEditor();
    const StoreMap before = cachedStoreMap();
    // "12" does not satisfy the edit's mask, so there is no acceptable value to write. As no
    // replacement was requested either, the result is NotSaved without any report.
    EXPECT_EQ(controller->applyProgrammaticEdit({panel.maskedEdit}, panel.maskedEdit,
                                                [this] { panel.maskedEdit->setText(QStringLiteral("12")); }),
              SaveResult::NotSaved);
    EXPECT_EQ(cachedStoreMap(), before);
    EXPECT_TRUE(writes.empty());
}

TEST_F(SnapshotTest, OnlyANewProfileGetsASimRecord)
{
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/race/panel/spin/value"), 3}});
    start();
    // From here a plain setValue on a bound widget is saved by the controller, so the test needs
    // no explicit save call.
    controller->watchBoundControls();
    panel.spin->setValue(9); // "race" is stored: the save creates no new profile on a case-blind store
    EXPECT_TRUE(keysUnder(cachedStoreMap(), kProfileGroup + QStringLiteral("/ProfileInfo")).isEmpty());
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{keyOf(panel.spin)}, 0}}));

    // No profile of this name is stored, in any case, so the next change creates it.
    controller->setActiveProfileForTesting(QStringLiteral("Street"));
    std::vector<SettingsController::WriteFailureNotice> notices;
    // The notice is read while the signal is being handled, because it belongs to the write being
    // announced at that moment.
    QObject::connect(controller.get(), &SettingsController::settingsWriteResult, controller.get(),
                     [this, &notices] { notices.push_back(controller->writeFailureNotice()); });
    clearRecords();
    panel.spin->setValue(10);
    const QString info = QStringLiteral("Vantorel/Profiles/Street/ProfileInfo");
    // The sim record is reported before the widget that caused the profile to be made. The notices
    // follow the same order: quiet for the record, notify for the user's own change.
    const std::vector<WriteResult> expected{{{info}, 0}, {{QStringLiteral("Vantorel/Profiles/Street/") +
                                                           widgetSettingsKey(panel.spin)},
                                                          0}};
    EXPECT_EQ(writes, expected);
    using Notice = SettingsController::WriteFailureNotice;
    EXPECT_EQ(notices, (std::vector<Notice>{Notice::Quiet, Notice::Notify}));
    EXPECT_EQ(broker->value(info + QStringLiteral("/simId")).toInt(), 1);
    EXPECT_EQ(broker->value(info + QStringLiteral("/simName")).toString(), QStringLiteral("LMU"));
}

TEST_F(SnapshotTest, WithSavingPausedTheAnswerIsPausedEvenWithoutAStore)
{
    start();
    const SettingsBroker::SubtreeReplacement notes{kProfileGroup, QStringLiteral("Notes"),
                                                   {{QStringLiteral("text"), QStringLiteral("wet")}}};
    controller->setProfileSavingPaused(true);
    // Takes the store away while saving is paused. The answer must still be Paused, so the pause
    // is checked before the store.
    store.reset();
    EXPECT_EQ(Access::saveProfileSnapshot(*controller, {}, Scope::AllBoundWidgets, Policy::OverwritePending, notes,
                                          Treatment::IncludeEqState),
              SaveResult::Paused);
    EXPECT_TRUE(writes.empty());
    controller->setProfileSavingPaused(false);
    // With the pause lifted the absent store decides: the result is NotSaved, and the replacement
    // is reported as failed under its own key.
    EXPECT_EQ(Access::saveProfileSnapshot(*controller, {}, Scope::AllBoundWidgets, Policy::OverwritePending, notes,
                                          Treatment::IncludeEqState),
              SaveResult::NotSaved);
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{kProfileGroup + QStringLiteral("/Notes")}, 2}}));
}

// The widgets meant to be saved and the replacement are reported together: written, failed in
// the store, or with nothing to save.
TEST_F(SnapshotTest, TheWidgetsAndTheReplacementAreReportedTogether)
{
    const SettingsBroker::SubtreeReplacement notes{kProfileGroup, QStringLiteral("Notes"),
                                                   {{QStringLiteral("text"), QStringLiteral("wet")}}};
    const QString notesKey = kProfileGroup + QStringLiteral("/Notes");
    struct Case
    {
        const char* what;
        bool syncFails;
        QSet<QWidget*> requested;
        SaveResult result;
        int reported;
        bool withWidgets;
    };
    start();
    // In the last row no widget is requested. The replacement is not written on its own then, but
    // it is still reported as failed.
    const std::vector<Case> cases{
        {"written", false, {panel.spin, panel.check}, SaveResult::Saved, 0, true},
        {"the store failed", true, {panel.spin, panel.check}, SaveResult::NotSaved, 2, true},
        {"nothing to save", false, {}, SaveResult::NotSaved, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what a successful pass wrote, so that finding the text afterwards proves that
        // this pass wrote it.
        ASSERT_TRUE(broker->removeValue(kProfileGroup, QStringLiteral("Notes")));
        seedProfile();
        // Gives the save a real difference to write. Done unheard, so the change reaches the store
        // through the requested save and not through the controller's own reaction.
        changeSilently([this] { panel.spin->setValue(panel.spin->value() + 1); }, {panel.spin});
        broker->setSyncFailureInjectorForTesting([&c](const QString&) { return c.syncFails; });
        const StoreMap before = cachedStoreMap();
        EXPECT_EQ(Access::saveProfileSnapshot(*controller, c.requested, Scope::RequestedWidgets,
                                              Policy::OverwritePending, notes, Treatment::IncludeEqState),
                  c.result);
        broker->setSyncFailureInjectorForTesting({});
        // The requested widgets come as a QSet, which has no dependable order, yet the report has
        // a fixed one: check box, spin box, then the replacement last.
        QStringList keys;
        if (c.withWidgets)
            keys = {keyOf(panel.check), keyOf(panel.spin)};
        keys.append(notesKey);
        EXPECT_EQ(writes, (std::vector<WriteResult>{{keys, c.reported}}));
        EXPECT_EQ(broker->value(notesKey + QStringLiteral("/text")).isValid(), c.result == SaveResult::Saved);
        // A failed save must leave the cached values as they were, or later reads would show
        // values that never reached the store.
        if (c.result != SaveResult::Saved) {
            EXPECT_EQ(cachedStoreMap(), before);
        }
    }
}

TEST_F(ControllerTest, AWidgetOwnsTheKeysBelowItsOwnKey)
{
    start();
    // Both widgets' keys are prefixes of the inner one's value key. The longer match must win,
    // otherwise the outer spin box would be given the rest "inner/value".
    auto* inner = new QSpinBox(panel.spin); // a widget whose key lies within another's
    inner->setObjectName(QStringLiteral("inner"));
    // The last entry files a key under a widget whose own key does not contain it. Such an entry
    // must not make the widget an owner.
    const QHash<QString, QWidget*> keyToWidget{
        {QStringLiteral("FFB Settings/check"), panel.check},
        {widgetSettingsKey(panel.check) + QStringLiteral("/checked"), panel.check},
        {QStringLiteral("misfiled/value"), panel.dial},
    };
    controller->setBoundWidgets({panel.spin, inner, panel.check});
    auto* editor = new SettingsEditorWidget(&panel);
    controller->setUiBindings(editor, keyToWidget, {}, {}, kProfile, {});
    struct Case
    {
        QString key;
        QWidget* owner;
        QString rest;
    };
    const QString spin = widgetSettingsKey(panel.spin);
    // The last two rows mark the border of a match: a widget's bare key has no rest and so no
    // owner, and "x" directly after the key makes it a different name.
    const std::vector<Case> cases{
        {widgetSettingsKey(panel.check) + QStringLiteral("/checked"), panel.check, QStringLiteral("checked")},
        {spin + QStringLiteral("/value"), panel.spin, QStringLiteral("value")},
        {spin + QStringLiteral("/props/enabled"), panel.spin, QStringLiteral("props/enabled")},
        {widgetSettingsKey(inner) + QStringLiteral("/value"), inner, QStringLiteral("value")},
        {QStringLiteral("misfiled/value"), nullptr, QString()},
        {spin, nullptr, QString()},
        {spin + QStringLiteral("x/value"), nullptr, QString()},
    };
    for (const Case& c : cases) {
        const auto [owner, rest] = controller->widgetForKey(c.key);
        EXPECT_EQ(owner, c.owner) << c.key.toStdString();
        EXPECT_EQ(rest, c.rest) << c.key.toStdString();
        // Operations that look up many keys go through an index; it must give the same answers.
        const auto [indexedOwner, indexedRest] = Access::widgetForKeyIndexed(*controller, c.key);
        EXPECT_EQ(indexedOwner, c.owner) << c.key.toStdString();
        EXPECT_EQ(indexedRest, c.rest) << c.key.toStdString();
    }
    // The spin box is passed twice and its key comes back once, at the place of its first
    // appearance.
    EXPECT_EQ(controller->settingsKeysOf(QStringLiteral("G"), {panel.spin, panel.check, panel.spin}),
              (QStringList{QStringLiteral("G/") + spin, QStringLiteral("G/") + widgetSettingsKey(panel.check)}));
}

class SimRecordTest : public ControllerTest, public ::testing::WithParamInterface<StoreOpening>
{
};

// Race has a complete record, Street has a third key, and Wet is stored without a record, so the
// batch meets one record to leave, one to rewrite and one to create.
TEST_P(SimRecordTest, ARecordIsMadeOncePerProfileAtTheEndOfTheBatch)
{
    const QString race = kProfileGroup + QStringLiteral("/ProfileInfo");
    const QString street = QStringLiteral("Vantorel/Profiles/Street/ProfileInfo");
    SettingsStoreSandbox::seed({{race + QStringLiteral("/simId"), 2},
                                {race + QStringLiteral("/simName"), QStringLiteral("iRacing")},
                                {street + QStringLiteral("/simId"), 1},
                                {street + QStringLiteral("/simName"), QStringLiteral("LMU")},
                                {street + QStringLiteral("/extra"), 5},
                                {QStringLiteral("Vantorel/Profiles/Wet/panel/spin/value"), 1}});
    start(windowOptions(), GetParam());
    int commits = 0;
    QList<int> failing;
    // Counts each sync and fails those whose number is in the list. With 1 and 2 listed, the first
    // two commits fail and the third succeeds. The count is set back to zero before each part.
    broker->setSyncFailureInjectorForTesting([&](const QString&) { return failing.contains(++commits); });
    // Five names are queued but three records result: "street" and "Street" are one profile,
    // "Gone" is not stored, and "wet" is resolved to the stored spelling. They are reported in the
    // order in which they were first queued.
    Access::inSimRecordBatch(*controller, [this] {
        Access::queueSimRecord(*controller, kProfile);
        Access::queueSimRecord(*controller, QStringLiteral("street"));
        Access::queueSimRecord(*controller, QStringLiteral("Gone"));
        Access::queueSimRecord(*controller, QStringLiteral("Street"));
        Access::queueSimRecord(*controller, QStringLiteral("wet"));
        EXPECT_TRUE(writes.empty()) << "nothing before the batch ends";
    });
    const QString wet = QStringLiteral("Vantorel/Profiles/Wet/ProfileInfo");
    // Race is reported with 0 although nothing is written for it, because its record already fits.
    // That is why three reports go with a single commit.
    const std::vector<WriteResult> expected{{{race}, 0}, {{street}, 0}, {{wet}, 0}};
    EXPECT_EQ(writes, expected);
    const StoreMap stored = cachedStoreMap();
    EXPECT_EQ(stored.value(race + QStringLiteral("/simId")), QStringLiteral("2")) << "up to date";
    EXPECT_EQ(keysUnder(stored, street), (QStringList{street + QStringLiteral("/simId"),
                                                      street + QStringLiteral("/simName")}))
        << "rewritten to exactly the two keys";
    EXPECT_EQ(stored.value(wet + QStringLiteral("/simName")), QStringLiteral("LMU"));
    EXPECT_EQ(commits, 1) << "the two records go in one commit";
    EXPECT_TRUE(testsupport::takeLogLines().empty());

    // A record that cannot be written is logged and announced, quietly, and stops nothing.
    commits = 0;
    failing = {1};
    clearRecords();
    SettingsStoreSandbox::seed({{race + QStringLiteral("/simId"), 7}});
    // Outside a batch the record is handled at once. It is not tried again after the failure: a
    // second commit would have succeeded here, and the report would then be 0.
    Access::queueSimRecord(*controller, kProfile);
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{race}, 2}}));
    std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, "Failed to record the sim of profile Race"), 1);

    // When the shared commit fails, each record goes alone: one failing holds back no other.
    commits = 0;
    // Commit 1 is the shared one, commit 2 is Street alone and commit 3 is Wet alone. Only the
    // third succeeds, so Wet ends with id 1 while Street is reported as failed and logged.
    failing = {1, 2};
    clearRecords();
    SettingsStoreSandbox::seed({{street + QStringLiteral("/simId"), 7}, {wet + QStringLiteral("/simId"), 7}});
    Access::inSimRecordBatch(*controller, [this] {
        Access::queueSimRecord(*controller, QStringLiteral("Street"));
        Access::queueSimRecord(*controller, QStringLiteral("Wet"));
    });
    // The injector refers to locals of this test, so it is removed once the last commit is done.
    broker->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{street}, 2}, {{wet}, 0}}));
    EXPECT_EQ(cachedStoreMap().value(wet + QStringLiteral("/simId")), QStringLiteral("1"));
    lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, "Failed to record the sim of profile Street"), 1);
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, "Failed to record the sim of profile Wet"), 0);
}

INSTANTIATE_TEST_SUITE_P(Openings, SimRecordTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         storeOpeningName);

} // namespace
} // namespace settingstest
