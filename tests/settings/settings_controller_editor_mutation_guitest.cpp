/*
 * Sends resets to the factory layer and JSON imports into a settings controller, then compares the
 * store on disk, the bound controls, the editor's pending edits and the announced writes with what
 * they were. startMutations() builds the shared starting point: a factory layer, an active profile
 * that differs from it and a second profile copied from the active one. mutation() aims at
 * whichever profile the editor shows, a test adjusts its fields, and commit() hands it to the
 * controller. The last tests go through the page's buttons and the model's own import instead.
 */
#include "settings_controller_fixture.h"

#include "settings/store/settings_json.h"
#include "support/modal_handler.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>

namespace settingstest {
namespace {

using Access = SettingsControllerTestAccess;
using Mutation = SettingsTreeModel::Mutation;
using Readiness = SettingsController::ProfileChangeReadiness;

// Both keys are relative to a group. A full key puts the profile or factory group in front and the
// single value behind, as in kProfileGroup + "/" + kGainKey + "/props/value".
const QString kGainKey = QStringLiteral("FFB Settings/gain");
const QString kModeKey = QStringLiteral("FFB Settings/mode");

// The factory layer holds the panel as it was filled; the profiles Race (active, shown) and Wet
// hold other values. Two controls carry explicit keys, as the window's do.
class MutationTest : public EditorBoundTest
{
protected:
    // The two controls are added before a test binds the editor, so that the factory capture in
    // startMutations() finds them among bound().
    void SetUp() override
    {
        EditorBoundTest::SetUp();
        gain = addWidget<QSpinBox>("gain");
        // Ties the control to the key the tests build from kGainKey. The panel's own controls are
        // addressed by their path instead, such as panel/spin.
        gain->setProperty("settings.key", kGainKey);
        gain->setRange(0, 100);
        gain->setValue(50);
        mode = addWidget<QComboBox>("mode");
        mode->setProperty("settings.key", kModeKey);
        // The item data is one more than the index, so the two state keys cannot be confused:
        // currentData 2 and currentIndex 1 both name "Hard".
        mode->addItem(QStringLiteral("Soft"), 1);
        mode->addItem(QStringLiteral("Hard"), 2);
        mode->setCurrentIndex(0);
    }

    // Can be called repeatedly within one test. It ends with the factory at gain 50, "Soft" and
    // spin 42, while the active profile and the controls have gain 70, "Hard" and spin 7. The
    // order matters, because the factory is captured from what the controls show at that moment.
    void startMutations()
    {
        // The controls are put back first because an earlier round may have left profile or
        // factory values in them, and whatever they show here becomes the factory layer.
        panel.fillSampleValues();
        gain->setValue(50);
        mode->setCurrentIndex(0);
        bindEditor();
        // This has to run before the profile is loaded further down. Captured later, the factory
        // would hold gain 70 and a reset could not be told from doing nothing.
        ASSERT_TRUE(broker->captureFactoryFromSelected(bound(), controller->options()));
        // The active profile differs from the factory in a few controls, and keeps a ProfileInfo.
        ASSERT_TRUE(broker->saveValues(kProfileGroup,
                                       {{relative(panel.spin, "value"), 7},
                                        {kGainKey + QStringLiteral("/props/value"), 70},
                                        {kModeKey + QStringLiteral("/props/currentData"), 2},
                                        {QStringLiteral("ProfileInfo/simId"), 1}},
                                       WidgetWriteIntent::PlainValues));
        // Copied after the save above, so the second profile also starts with gain 70 and spin 7.
        // The tests that work on the other profile count on those numbers.
        ASSERT_TRUE(broker->copyProfile(kProfile, kOther, bound(), controller->options(), true));
        // Loading moves the controls, and a control change outside a restore scope is saved to the
        // active profile as a user edit.
        controller->runInRestoreScope(SettingsController::RestoreKind::Replacement,
                                      [this] { broker->loadProfile(kProfile, bound(), controller->options()); });
        // Drops what the preparation itself announced, so that writes holds the mutation's records
        // alone.
        clearRecords();
    }

    // Builds a Replace mutation for the profile the editor shows now, so showProfile() has to come
    // before this call. An empty group stands for the whole profile; KeysToFactory needs it empty,
    // since it names its controls through keys.
    Mutation mutation(Mutation::Kind kind, const QString& group = QString()) const
    {
        Mutation m;
        m.kind = kind;
        m.target = editor->model()->currentTarget();
        m.group = group;
        m.mode = static_cast<int>(RestoreMode::Replace);
        // A reset copies from the factory group. An import carries its values in payload and
        // therefore gets no source group.
        if (kind != Mutation::Import)
            m.sourceGroup = kFactoryGroup;
        return m;
    }

    bool commit(const Mutation& m) { return Access::commitEditorMutation(*controller, m); }

    // Reads through the broker by a key relative to the group. A key that is not stored gives an
    // invalid QVariant, which toInt() would turn into 0; none of the numbers compared this way is
    // 0.
    QVariant stored(const QString& group, const QString& key) const
    {
        return broker->value(group + QLatin1Char('/') + key);
    }

    QSpinBox* gain = nullptr;
    QComboBox* mode = nullptr;
};

// Each case is one reason to refuse. A false return is not enough: the file, the controls, the
// staged edits, the announced writes and the activation signal must all stay untouched. build()
// runs before the snapshots are taken, so an edit it stages or a profile it switches to belongs to
// the starting state.
TEST_F(MutationTest, RefusedMutationsLeaveStoreControlsAndEditorAlone)
{
    struct Case
    {
        const char* name;
        std::function<void(Mutation&)> build;
    };
    const QString spinValue = relative(panel.spin, "value");
    const Case cases[] = {
        {"unapplied editor edits of the target",
         [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             // The staged edit sits in the very profile the reset would overwrite. It must still
             // be pending afterwards, which the snapshot comparison checks.
             stage(relative(panel.check, "checked"), false);
         }},
        {"reset keys: a path", [&](Mutation& m) {
             m = mutation(Mutation::KeysToFactory, QStringLiteral("FFB Settings"));
             // The gain key is accepted without a group in the key-reset test further down, so it
             // is the path beside it that causes the refusal.
             m.keys = {kGainKey};
         }},
        {"reset keys: another source", [&](Mutation& m) {
             m = mutation(Mutation::KeysToFactory);
             m.sourceGroup = kOtherGroup;
             m.keys = {kGainKey};
         }},
        {"reset keys: merge", [&](Mutation& m) {
             m = mutation(Mutation::KeysToFactory);
             m.mode = static_cast<int>(RestoreMode::Merge);
             m.keys = {kGainKey};
         }},
        {"reset keys: no keys", [&](Mutation& m) { m = mutation(Mutation::KeysToFactory); }},
        {"reset keys: not a control's key", [&](Mutation& m) {
             m = mutation(Mutation::KeysToFactory);
             // One unknown key refuses the whole mutation. The valid gain key next to it is not
             // reset on its own.
             m.keys = {kGainKey, QStringLiteral("FFB Settings/other")};
         }},
        {"reset keys: keys that nest", [&](Mutation& m) {
             m = mutation(Mutation::KeysToFactory);
             // The same key twice counts as nesting, just as a key below another would.
             m.keys = {kGainKey, kGainKey};
         }},
        {"a subtree reset with keys", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             // Only KeysToFactory takes a key list. A subtree reset or an import that carries one
             // is refused rather than carried out with the list ignored.
             m.keys = {kGainKey};
         }},
        {"an import with keys", [&](Mutation& m) {
             m = mutation(Mutation::Import);
             m.payload = QJsonObject{{QStringLiteral("panel"), QJsonObject{{QStringLiteral("spin"),
                                                                             QJsonObject{{QStringLiteral("value"), 3}}}}}};
             m.keys = {kGainKey};
         }},
        {"a node the factory holds nothing for", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory, QStringLiteral("panel/missing"));
         }},
        {"an import holding an orphaned key", [&](Mutation& m) {
             m = mutation(Mutation::Import, QStringLiteral("panel/spin"));
             // The payload's root is the node itself, so "value" means panel/spin/value. The
             // fitting 3 must not be stored either, because "stale" beside it belongs to nothing.
             m.payload = QJsonObject{{QStringLiteral("value"), 3}, {QStringLiteral("stale"), 1}};
         }},
        {"an import value that does not fit", [&](Mutation& m) {
             m = mutation(Mutation::Import, QStringLiteral("panel/spin"));
             // The spin box holds a number and this text cannot become one.
             m.payload = QJsonObject{{QStringLiteral("value"), QStringLiteral("many")}};
         }},
        {"an unknown mode", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             // The mode travels as a plain int, so a number that is neither Merge nor Replace can
             // arrive and has to be turned down.
             m.mode = 7;
         }},
        {"the readiness check refuses", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             // An answer of Wait is enough to stop the mutation; the hook does not have to change
             // anything itself.
             controller->setProfileChangeReadinessHook(
                 [](SettingsController::WriteFailureNotice, SettingsController::ProfileChangePreparation) {
                     return Readiness::Wait;
                 });
         }},
        {"saving paused", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             controller->setProfileSavingPaused(true);
         }},
        {"a stale target", [&](Mutation& m) {
             m = mutation(Mutation::GroupToFactory);
             // mutation() has already recorded the first profile as its target. Switching the
             // editor afterwards leaves the mutation pointing at a profile that is no longer
             // shown.
             editor->showProfile(kOther);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startMutations();
        Mutation m;
        c.build(m);
        const StoreMap before = diskStoreMap(sandbox);
        const QVariantMap controls = SettingsBroker::captureWidgets(bound(), controller->options());
        const auto pending = editor->model()->pendingEditsSnapshot();
        QSignalSpy activated(controller.get(), &SettingsController::profileActivated);
        EXPECT_FALSE(commit(m));
        EXPECT_EQ(diskStoreMap(sandbox), before);
        EXPECT_EQ(SettingsBroker::captureWidgets(bound(), controller->options()), controls);
        EXPECT_TRUE(editor->model()->pendingEditsSnapshot() == pending);
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(activated.count(), 0);
        // The hook and the pause are undone after every case, so that the next one is refused for
        // its own reason.
        controller->setProfileChangeReadinessHook({});
        controller->setProfileSavingPaused(false);
    }
}

// A reset in Replace mode swaps the values of controls (spin 7 to 42, gain 70 to 50) but does not
// wipe the profile: ProfileInfo/simId has no factory counterpart and stays. Since the profile is
// the active one, its controls are reloaded and one activation is signalled.
TEST_F(MutationTest, ResettingTheWholeProfileKeepsItsOwnDataAndReloadsTheControls)
{
    startMutations();
    // Proves that the profile was really loaded; otherwise the 42 expected later could be left
    // over from filling the panel.
    ASSERT_EQ(panel.spin->value(), 7);
    QSignalSpy activated(controller.get(), &SettingsController::profileActivated);
    EXPECT_TRUE(commit(mutation(Mutation::GroupToFactory)));
    EXPECT_EQ(stored(kProfileGroup, relative(panel.spin, "value")).toInt(), 42);
    EXPECT_EQ(stored(kProfileGroup, kGainKey + QStringLiteral("/props/value")).toInt(), 50);
    EXPECT_EQ(stored(kProfileGroup, QStringLiteral("ProfileInfo/simId")).toInt(), 1) << "belongs to no control";
    EXPECT_EQ(panel.spin->value(), 42);
    EXPECT_EQ(gain->value(), 50);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_FALSE(controller->isRestoring());
    ASSERT_FALSE(writes.empty());
    // A result of 0 goes with a write that reached the store. A failed sync is reported as 2 in
    // the key-reset test below.
    EXPECT_EQ(writes.back().result, 0);
    EXPECT_TRUE(writes.back().keys.contains(keyOf(panel.spin)));
    // Announcements name a control's node and not the single value, so the gain appears as its
    // "props" key without "/value".
    EXPECT_TRUE(writes.back().keys.contains(kProfileGroup + QLatin1Char('/') + kGainKey + QStringLiteral("/props")));
}

TEST_F(MutationTest, AnImportMergesOrReplacesTheNode)
{
    const QJsonObject payload{{QStringLiteral("value"), 9}};
    for (const RestoreMode restore : {RestoreMode::Merge, RestoreMode::Replace}) {
        SCOPED_TRACE(static_cast<int>(restore));
        // Puts the stored 7 back, so the Replace round does not begin with what the Merge round
        // left.
        startMutations();
        Mutation m = mutation(Mutation::Import, QStringLiteral("panel/spin"));
        m.payload = payload;
        m.mode = static_cast<int>(restore);
        EXPECT_TRUE(commit(m));
        // A merge keeps a value that is already stored, so 7 stays and the payload's 9 is dropped;
        // Replace takes the 9. Both count as success.
        const int expected = restore == RestoreMode::Merge ? 7 : 9;
        EXPECT_EQ(stored(kProfileGroup, relative(panel.spin, "value")).toInt(), expected);
        EXPECT_EQ(panel.spin->value(), expected);
    }
}

TEST_F(MutationTest, ResettingKeysNeedsAFactoryValueForEveryKeyThatGoes)
{
    // A combo box is covered by any one of its state keys.
    startMutations();
    // The factory now describes the combo box by currentIndex 0 while the profile still describes
    // it by currentData 2. The reset has to accept the one state key in place of the other.
    ASSERT_TRUE(broker->removeValue(kFactoryGroup, kModeKey + QStringLiteral("/props/currentData")));
    ASSERT_TRUE(broker->saveValues(kFactoryGroup, {{kModeKey + QStringLiteral("/props/currentIndex"), 0}},
                                   WidgetWriteIntent::PlainValues));
    Mutation m = mutation(Mutation::KeysToFactory);
    m.keys = {kModeKey, kGainKey};
    EXPECT_TRUE(commit(m));
    // The old state key has to go, not merely gain a neighbour: left behind, data 2 would still
    // name "Hard" beside an index that names "Soft".
    EXPECT_FALSE(stored(kProfileGroup, kModeKey + QStringLiteral("/props/currentData")).isValid());
    EXPECT_EQ(stored(kProfileGroup, kGainKey + QStringLiteral("/props/value")).toInt(), 50);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_EQ(gain->value(), 50);

    // A stored key that the factory layer cannot supply refuses the reset.
    startMutations();
    ASSERT_TRUE(broker->removeValue(kFactoryGroup, kGainKey + QStringLiteral("/props/value")));
    // The factory still holds something below the gain, but only a tool tip. Having some key there
    // does not cover the profile's stored value 70, which the reset would remove with nothing to
    // take its place.
    ASSERT_TRUE(broker->saveValues(kFactoryGroup, {{kGainKey + QStringLiteral("/props/props/toolTip"), QString()}},
                                   WidgetWriteIntent::PlainValues));
    const StoreMap before = diskStoreMap(sandbox);
    m = mutation(Mutation::KeysToFactory);
    m.keys = {kGainKey};
    EXPECT_FALSE(commit(m));
    EXPECT_EQ(diskStoreMap(sandbox), before);

    // A failed write of a key reset is announced for its controls.
    startMutations();
    // Returning true makes the store's sync fail, so the mutation passes its checks and breaks
    // down only while writing.
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    m = mutation(Mutation::KeysToFactory);
    m.keys = {kGainKey};
    EXPECT_FALSE(commit(m));
    broker->setSyncFailureInjectorForTesting({});
    // Unlike a refusal, which announces nothing, a write that fails leaves one record with result
    // 2 for the control concerned.
    EXPECT_EQ(writes, (std::vector<WriteResult>{{{kProfileGroup + QLatin1Char('/') + kGainKey + QStringLiteral("/props")}, 2}}));
    // The controls are not reloaded after a failure, so the gain still shows the profile's 70 and
    // not the factory's 50.
    EXPECT_EQ(gain->value(), 70);
}

TEST_F(MutationTest, AMutationOfAnotherProfileLeavesTheControlsAlone)
{
    startMutations();
    // This aims the reset at the second profile, because mutation() takes its target from the
    // editor. The first profile stays active, so the controls, which show its values, have no
    // reason to move.
    editor->showProfile(kOther);
    const QVariantMap controls = SettingsBroker::captureWidgets(bound(), controller->options());
    QSignalSpy activated(controller.get(), &SettingsController::profileActivated);
    EXPECT_TRUE(commit(mutation(Mutation::GroupToFactory)));
    EXPECT_EQ(stored(kOtherGroup, relative(panel.spin, "value")).toInt(), 42);
    EXPECT_EQ(stored(kProfileGroup, relative(panel.spin, "value")).toInt(), 7);
    EXPECT_EQ(SettingsBroker::captureWidgets(bound(), controller->options()), controls);
    EXPECT_EQ(activated.count(), 0);
}

// The page's own buttons through the controller's handlers: an export, its import back over an
// unapplied edit (the pending-edits prompt nested in the import's question) and a whole-profile
// reset. Automatic switches wait while any question is open, and none stays open afterwards.
TEST_F(MutationTest, ThePagesQuestionsHoldSwitchesAndItsImportsAndResetsReachTheControls)
{
    startMutations();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("race.json"));
    QStringList asked;
    testsupport::ModalHandler handler([&](QWidget* modal) {
        EXPECT_GT(controller->profileOperationCount(), 0) << "a question open outside a profile operation";
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            testsupport::chooseFile(*dialog, file);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Notes each question with the number of operations open at that moment. A question asked
        // inside another shows as 2, which proves that the inner operation does not replace or end
        // the outer one.
        asked.append(box->windowTitle() + QStringLiteral(" (") + QString::number(controller->profileOperationCount())
                     + QLatin1Char(')'));
        // Discard drops the unapplied edit. Yes to the import question chooses Replace, and Yes to
        // the reset question confirms it.
        const QMessageBox::StandardButton answer = box->windowTitle() == QStringLiteral("Profile Editor")
            ? QMessageBox::Discard
            : QMessageBox::Yes;
        box->button(answer)->click();
    });

    // The export is made while the profile holds gain 70 and spin 7, the numbers the import has to
    // bring back later.
    editor->findChild<QPushButton*>(QStringLiteral("exportProfileButton"))->click();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(controller->profileOperationCount(), 0);

    // A control changed and an unapplied edit; the import ("Replace profile") asks about the edit
    // first and discards it.
    gain->setValue(20);
    // The changed control was stored at once, so the import has to overwrite a stored 20 as well
    // as get rid of the edit staged next.
    ASSERT_EQ(stored(kProfileGroup, kGainKey + QStringLiteral("/props/value")).toInt(), 20);
    // Staged in the editor's model only: neither the store nor the control shows 11, and the spin
    // box is still expected at 7 after the import.
    stage(relative(panel.spin, "value"), 11);
    editor->findChild<QPushButton*>(QStringLiteral("importProfileButton"))->click();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Import profile (1)"), QStringLiteral("Profile Editor (2)")}));
    EXPECT_EQ(controller->profileOperationCount(), 0);
    EXPECT_FALSE(editor->model()->hasAnyPendingEdits());
    EXPECT_EQ(stored(kProfileGroup, kGainKey + QStringLiteral("/props/value")).toInt(), 70);
    EXPECT_EQ(gain->value(), 70) << "the imported profile is in use";
    EXPECT_EQ(panel.spin->value(), 7);

    // The whole profile back to Factory, from its top row of the page as shown.
    asked.clear();
    editor->window()->show();
    auto* tree = editor->findChild<QTreeView*>();
    // The reset button works on the tree's current row, and the top row covers the whole profile.
    tree->setCurrentIndex(tree->model()->index(0, 0));
    editor->findChild<QPushButton*>(QStringLiteral("resetFactoryButton"))->click();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Reset to Factory (1)")});
    EXPECT_EQ(controller->profileOperationCount(), 0);
    EXPECT_EQ(gain->value(), 50);
    EXPECT_EQ(panel.spin->value(), 42);
}

// A damaged export with something other than a number where the gain's value belongs: neither
// import mode may store a key below the value, through the model or through the page's button,
// on the profile in use or another. The store stays as it was key by key, and the gain can
// still be changed and stored afterwards.
TEST_F(MutationTest, AnImportRefusesAnythingButAValueAtAValueKey)
{
    const QString valueKey = kGainKey + QStringLiteral("/props/value");
    // An object would turn the value into a parent, with x stored as a key below it, and an array
    // would nest in the same way. The text below nests nothing but does not fit a number.
    const QJsonValue object = QJsonObject{{QStringLiteral("x"), 1}};
    const QJsonValue array = QJsonArray{1, 2};
    const QJsonValue text = QStringLiteral("loud");
    struct Case
    {
        QJsonValue value;
        QString profile;
        RestoreMode restore;
        bool button;
    };
    const Case cases[] = {
        {object, kProfile, RestoreMode::Replace, false}, {object, kOther, RestoreMode::Replace, false},
        {object, kProfile, RestoreMode::Replace, true},  {object, kOther, RestoreMode::Replace, true},
        {object, kProfile, RestoreMode::Merge, true},    {array, kProfile, RestoreMode::Replace, false},
        {array, kOther, RestoreMode::Replace, true},     {text, kProfile, RestoreMode::Replace, false},
        {text, kOther, RestoreMode::Replace, true},
    };
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("damaged.json"));
    for (const auto& [value, profile, restore, button] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 into %2, mode %3, %4")
                         .arg(QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)),
                              profile)
                         .arg(static_cast<int>(restore))
                         .arg(button ? QStringLiteral("the Import button") : QStringLiteral("the model"))
                         .toStdString());
        startMutations();
        editor->showProfile(profile);
        const QString group = broker->profileGroup(profile);
        std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(editor->model()->exportJson(QString()));
        ASSERT_TRUE(payload);
        // toObject() returns copies. The changed props therefore has to be put back into the gain
        // node, that into "FFB Settings" and that into the payload, or the file would be written
        // undamaged.
        QJsonObject ffb = payload->value(QStringLiteral("FFB Settings")).toObject();
        QJsonObject gainNode = ffb.value(QStringLiteral("gain")).toObject();
        QJsonObject props = gainNode.value(QStringLiteral("props")).toObject();
        // Makes sure the next line replaces the real value and does not add a key the export never
        // had.
        ASSERT_TRUE(props.contains(QStringLiteral("value")));
        props.insert(QStringLiteral("value"), value);
        gainNode.insert(QStringLiteral("props"), props);
        ffb.insert(QStringLiteral("gain"), gainNode);
        payload->insert(QStringLiteral("FFB Settings"), ffb);
        const QByteArray bytes = writeSettingsJson(*payload, false);
        ASSERT_FALSE(bytes.isEmpty());

        const StoreMap before = diskStoreMap(sandbox);
        if (button) {
            // The import question is answered Yes for Replace and No for Merge.
            const QStringList warnings = testsupport::importThroughButton(
                *editor, file, bytes, restore == RestoreMode::Replace ? QMessageBox::Yes : QMessageBox::No);
            EXPECT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.value(0).startsWith(QStringLiteral("Import failed:")))
                << warnings.value(0).toStdString();
        } else {
            SettingsTreeModel& model = *editor->model();
            EXPECT_FALSE(model.importJson(model.currentTarget(), QString(), bytes, static_cast<int>(restore)));
        }
        EXPECT_EQ(changedKeys(before, diskStoreMap(sandbox)), QStringList());
        EXPECT_EQ(stored(group, valueKey).toInt(), 70);

        // The gain is still changed and stored as ever.
        if (profile == kProfile) {
            gain->setValue(33);
        } else {
            SettingsTreeModel& model = *editor->model();
            // The controls belong to the active profile, so the other profile's gain is changed
            // through the model. With commit-on-edit the staged 33 is written at once and does not
            // stay pending.
            model.setCommitOnEdit(true);
            EXPECT_EQ(model.stageEdit(model.currentTarget(), valueKey, 33), CommitResult::Committed);
            model.setCommitOnEdit(false);
        }
        EXPECT_EQ(stored(group, valueKey).toInt(), 33);
        // A leftover child of the value key would show up here even though the value itself reads
        // correctly.
        EXPECT_EQ(keysUnder(diskStoreMap(sandbox), group + QLatin1Char('/') + valueKey), QStringList());
    }
}

} // namespace
} // namespace settingstest
