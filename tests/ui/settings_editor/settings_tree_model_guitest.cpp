/*
 * Checks the life of a pending edit in the settings tree model, and that the editor widget around
 * it passes on its signals and calls. Edits are staged against the current target, which combines
 * the shown group with whether that is the group in use. Each staging gives the edit a new
 * generation, and drops by key or by snapshot remove an edit only if its generation still matches.
 * The tests watch writeResult, valuesChanged and pendingStateChanged, and read the store through a
 * second object to see what was really written. Spies are created after the setup whose signals
 * they should not count.
 */
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"

#include "settings/store/settings_store_fixture.h"
#include "ui/widgets/qt_print.h"

#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::SettingsStoreSandbox;
using CommitResult = SettingsTreeModel::CommitResult;
using ChangeKind = SettingsTreeModel::ChangeKind;

const QString kGroup = QStringLiteral("Vantorel/Profiles/Race");
// A second profile with nothing stored in it. The widget test relies on its last part being the
// profile name "Street".
const QString kOtherGroup = QStringLiteral("Vantorel/Profiles/Street");

// A model on a store that holds just "gain" = 7, with the shown group also the one in use.
class TreeModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Seeded before the store object is opened, so the model finds the value when it loads the
        // group.
        SettingsStoreSandbox::seed({{kGroup + QStringLiteral("/gain"), 7}});
        store = SettingsStoreSandbox::openStore();
        model.setSettingsSource(store.get());
        model.setRootGroup(kGroup);
        model.setActiveGroup(kGroup);
        model.setCommitOnEdit(false);
    }

    // Only for use with commit on edit off, as it demands Staged. A failed ASSERT here leaves this
    // helper but not the calling test, which runs on with the failure recorded.
    void stage(const QString& key, const QVariant& value)
    {
        ASSERT_EQ(model.stageEdit(model.currentTarget(), key, value), CommitResult::Staged);
    }

    // Members are destroyed in reverse order: the model goes first, then the store it reads from,
    // then the sandbox.
    SettingsStoreSandbox sandbox;
    std::unique_ptr<QSettings> store;
    SettingsTreeModel model;
};

// Staging the same key twice leaves one edit, with the value 9 and a higher generation than the
// first had.
TEST_F(TreeModelTest, StagedEditsKeepTheLaterValueAndANewGeneration)
{
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy pending(&model, &SettingsTreeModel::pendingStateChanged);
    stage(QStringLiteral("gain"), 8);
    const qint64 first = model.pendingKeysAmong({QStringLiteral("gain")}).value(QStringLiteral("gain"));
    stage(QStringLiteral("gain"), 9);
    const QHash<QString, qint64> now = model.pendingKeysAmong({QStringLiteral("gain"), QStringLiteral("other")});
    // "other" was asked for but has no pending edit, so it is left out of the answer.
    ASSERT_EQ(now.size(), 1);
    EXPECT_GT(now.value(QStringLiteral("gain")), first);
    EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("gain"), 9}}));
    EXPECT_EQ(written.size(), 0);
    // Each staging announces the pending state, even the second one, which only replaces a value.
    ASSERT_EQ(pending.size(), 2);
    EXPECT_TRUE(pending.at(1).at(0).toBool());

    // Pending edits belong to their group: another group shows none of them.
    model.setRootGroup(kOtherGroup);
    EXPECT_TRUE(model.pendingValues().isEmpty());
    // Looks beyond the shown group, where the edit of "gain" is still waiting.
    EXPECT_TRUE(model.hasAnyPendingEdits());
    model.setRootGroup(kGroup);
    EXPECT_TRUE(model.hasPendingEdit(QStringLiteral("gain")));
}

// Runs one key through a handler that first fails and then commits, then through the model's own
// writing, unbound and bound.
TEST_F(TreeModelTest, ACommitKeepsTheEditUnlessItWasWritten)
{
    model.setCommitOnEdit(true);
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    CommitResult answer = CommitResult::UnknownTarget;
    // Captures answer by reference, so the reply can be changed between the edits.
    model.setCommitHandler([&answer](const SettingsTreeModel::EditTarget&, const QMap<QString, QVariant>&) {
        return answer;
    });
    EXPECT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::UnknownTarget);
    EXPECT_TRUE(model.hasPendingEdit(QStringLiteral("gain")));
    answer = CommitResult::Committed;
    // The edit to 9 replaces the 8 left pending by the failed commit, and its success clears the
    // key.
    EXPECT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 9), CommitResult::Committed);
    EXPECT_FALSE(model.hasPendingEdits());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::UnknownTarget);
    EXPECT_EQ(written.at(1).at(1).toStringList(), QStringList{QStringLiteral("gain")});
    EXPECT_EQ(written.at(1).at(2).value<CommitResult>(), CommitResult::Committed);

    // Without a handler only unbound values are written, through the store's writer.
    model.setCommitHandler({});
    // The value 10 is new, so finding it in the store proves that this call wrote it.
    EXPECT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 10), CommitResult::Committed);
    EXPECT_EQ(SettingsStoreSandbox::openStore()->value(kGroup + QStringLiteral("/gain")).toInt(), 10);
    // The spin box has no tie to "gain"; its being bound is enough to stop the model from writing
    // on its own.
    QSpinBox bound;
    model.setBindingOptions({&bound}, SettingsOptions());
    EXPECT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 11), CommitResult::Refused);
    EXPECT_TRUE(model.hasPendingEdit(QStringLiteral("gain")));
}

TEST_F(TreeModelTest, AnEditForATargetNoLongerShownIsRefused)
{
    // Taken while the shown group is in use. The change of active group below alters the inactive
    // flag of the current target, so this copy no longer matches.
    const SettingsTreeModel::EditTarget target = model.currentTarget();
    model.setActiveGroup(kOtherGroup); // the shown profile is no longer the one in use
    EXPECT_FALSE(model.isCurrentTarget(target));
    EXPECT_EQ(model.stageEdit(target, QStringLiteral("gain"), 8), CommitResult::Refused);
    EXPECT_FALSE(model.hasPendingEdits());
    // A target taken now is valid again and carries the new flag: an inactive profile can still be
    // shown.
    EXPECT_TRUE(model.isCurrentTarget(model.currentTarget()));
    EXPECT_TRUE(model.currentTarget().inactive);
}

TEST_F(TreeModelTest, DropsGoByGenerationAndAreReportedAsDropped)
{
    stage(QStringLiteral("gain"), 8);
    stage(QStringLiteral("limit"), 3);
    // Holds the generations of "gain" = 8 and "limit" = 3. The edit of "limit" to 4 outdates the
    // second entry.
    const QHash<QString, qint64> taken = model.pendingKeysAmong({QStringLiteral("gain"), QStringLiteral("limit")});
    stage(QStringLiteral("limit"), 4); // changed after the generations were taken
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    // Only "gain" still has the generation that was taken, so "limit" keeps its 4.
    EXPECT_EQ(model.dropPendingKeys(taken), QStringList{QStringLiteral("gain")});
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).at(0).toString(), kGroup);
    EXPECT_EQ(written.at(0).at(1).toStringList(), QStringList{QStringLiteral("gain")});
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::Dropped);
    EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("limit"), 4}}));
    // Dropping the same keys again finds no match and reports nothing.
    EXPECT_TRUE(model.dropPendingKeys(taken).isEmpty());
    EXPECT_EQ(written.size(), 1);
}

// A snapshot handed back settles the edits it holds that were not changed since: they are
// dropped and announced with the values now stored; later edits stay.
TEST_F(TreeModelTest, ASnapshotHandedBackSettlesItsUnchangedEdits)
{
    // "gain" has a stored value, 7, and "fresh" has none. With the edit of "gain" in the other
    // group, the snapshot covers two groups, whichever one is shown.
    stage(QStringLiteral("gain"), 8);
    stage(QStringLiteral("fresh"), 1);
    model.setRootGroup(kOtherGroup);
    stage(QStringLiteral("gain"), 5);
    model.setRootGroup(kGroup);
    const SettingsTreeModel::PendingSnapshot snapshot = model.pendingEditsSnapshot();
    EXPECT_EQ(snapshot.groups.size(), 2);
    EXPECT_EQ(snapshot, model.pendingEditsSnapshot());
    // The new generation of "fresh" makes the older snapshot differ from the current one, and
    // later saves this edit from being dropped.
    stage(QStringLiteral("fresh"), 2);
    EXPECT_FALSE(snapshot == model.pendingEditsSnapshot());

    // A snapshot of another source is not this model's.
    SettingsTreeModel::PendingSnapshot foreign = snapshot;
    QSettings other(QStringLiteral("Kavro"), QStringLiteral("Other"));
    // Only the source pointer differs; groups and generations are the same, so the drop must fail
    // on the source alone.
    foreign.source = &other;
    model.dropSnapshotEdits(foreign);
    EXPECT_EQ(model.pendingValues().size(), 2);

    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy changed(&model, &SettingsTreeModel::valuesChanged);
    model.dropSnapshotEdits(snapshot);
    EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("fresh"), 2}}));
    // The edit in the group that is not shown is settled too, and its emptied group leaves the
    // snapshot.
    EXPECT_FALSE(model.pendingEditsSnapshot().groups.contains(kOtherGroup));
    // One writeResult and one valuesChanged for each of the two groups.
    ASSERT_EQ(written.size(), 2);
    ASSERT_EQ(changed.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(written.at(i).at(2).value<CommitResult>(), CommitResult::Dropped);
        EXPECT_EQ(changed.at(i).at(2).value<ChangeKind>(), ChangeKind::Reverted);
        const QVariantMap values = changed.at(i).at(1).toMap();
        // Tells the groups apart by name, so the order of the signals does not matter. The stored
        // value is 7 in this group and missing in the other.
        if (changed.at(i).at(0).toString() == kGroup) {
            EXPECT_EQ(values.value(QStringLiteral("gain")).toInt(), 7) << "the stored value";
        } else {
            EXPECT_FALSE(values.value(QStringLiteral("gain")).isValid()) << "nothing stored";
        }
    }
}

// Destroys the store while the model still points to it. The edits and rows are gone afterwards,
// and the column headers remain.
TEST_F(TreeModelTest, PendingEditsGoWithTheirStore)
{
    stage(QStringLiteral("gain"), 8);
    store.reset();
    EXPECT_FALSE(model.hasPendingEdits());
    EXPECT_FALSE(model.hasAnyPendingEdits());
    EXPECT_EQ(model.pendingEditsSnapshot().source, nullptr);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
}

// The editor follows the profile in use until showProfile picks one; from then on a change of
// active profile moves only the model's active group.
TEST(SettingsEditorWidgetTest, ShowsTheProfileInUseUntilToldOtherwiseAndForwardsItsModel)
{
    SettingsStoreSandbox sandbox;
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    // The name given here is the root of the group paths checked below: "Vantorel" and the profile
    // "Wet" give "Vantorel/Profiles/Wet".
    SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    SettingsEditorWidget editor;
    editor.setSettingsBroker(&broker);
    editor.setActiveProfile(QStringLiteral("Race"));
    EXPECT_EQ(editor.shownProfile(), QStringLiteral("Race"));
    editor.showProfile(QStringLiteral("Street"));
    editor.setActiveProfile(QStringLiteral("Wet"));
    EXPECT_EQ(editor.shownProfile(), QStringLiteral("Street"));
    SettingsTreeModel& model = *editor.model();
    EXPECT_EQ(model.rootGroup(), kOtherGroup);
    EXPECT_EQ(model.activeGroup(), QStringLiteral("Vantorel/Profiles/Wet"));
    // Street is shown while Wet is in use.
    EXPECT_TRUE(model.currentTarget().inactive);

    model.setCommitOnEdit(false);
    QSignalSpy written(&editor, &SettingsEditorWidget::writeResult);
    QSignalSpy edited(&editor, &SettingsEditorWidget::valuesEdited);
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    // Takes the generations and drops the edit through the editor's own methods, though it was
    // staged on the model directly.
    EXPECT_EQ(editor.dropPendingKeys(editor.pendingKeysAmong({QStringLiteral("gain")})),
              QStringList{QStringLiteral("gain")});
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::Dropped);
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 9), CommitResult::Staged);
    model.dropSnapshotEdits(model.pendingEditsSnapshot());
    // One valuesEdited over both drops, checked after the model has settled its own snapshot.
    EXPECT_EQ(edited.size(), 1);
}

} // namespace
