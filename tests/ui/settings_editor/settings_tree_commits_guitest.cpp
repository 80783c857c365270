// Edits made in the tree: what a commit leaves pending, what it reports and how the row shows it.

#include "settings_tree_fixture.h"

#include <QFont>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace treetest;

// One row of the commit table. The handler's answer, the commit mode and the binding are the
// inputs; kept, reported and written are what the test expects to find after the edits.
struct CommitCase
{
    // Becomes the last part of the generated test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    bool commitOnEdit;
    std::optional<CommitResult> handler; // none: no handler installed
    bool bound;
    bool kept;                            // the edit stays pending
    std::optional<CommitResult> reported; // writeResult, when one is emitted
    bool written;                         // the fallback writer stored the value
};

// Has no SetUp: the test opens the store itself, because the binding and the commit mode that
// follow depend on the row.
class CommitTableTest : public ::testing::TestWithParam<CommitCase>, public TreeFixture
{
};

// Edits "gain", stored as 7, through setData as a view would, then compares the pending edits, the
// signals, the cell and the store with the row's expectations.
TEST_P(CommitTableTest, AnEditIsKeptReportedAndShownByTheCommitsResult)
{
    const CommitCase& c = GetParam();
    open({{QStringLiteral("gain"), 7}});
    if (c.bound)
        bind();
    // Has to come after open(), which switches commit on edit off.
    model.setCommitOnEdit(c.commitOnEdit);
    int handlerCalls = 0;
    if (c.handler) {
        // The lambda holds the local counter and the row by reference. It writes nothing to the
        // store, so a Committed answer leaves 7 there.
        model.setCommitHandler([&](const SettingsTreeModel::EditTarget& target, const QMap<QString, QVariant>& values) {
            ++handlerCalls;
            EXPECT_TRUE(model.isCurrentTarget(target));
            EXPECT_EQ(values.size(), 1);
            return *c.handler;
        });
    }
    // Both spies start after the setup, so they count only what the edits below cause.
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy pendingState(&model, &SettingsTreeModel::pendingStateChanged);

    // With commit on edit one edit, to 8, settles the outcome. Without it a second edit, to 9,
    // shows that a staged value is replaced and gets a higher generation.
    const int edits = c.commitOnEdit ? 1 : 2;
    qint64 firstGeneration = 0;
    for (int i = 1; i <= edits; ++i) {
        ASSERT_TRUE(model.setData(valueCell(QStringLiteral("gain")), 7 + i, Qt::EditRole));
        // Read before the second edit replaces it. After a committed edit there is no pending key
        // and this is 0, but it is compared only when two edits were made.
        if (i == 1)
            firstGeneration = model.pendingKeysAmong({QStringLiteral("gain")}).value(QStringLiteral("gain"));
    }
    // && binds tighter than ?:, so one call is expected only when both hold. OffTwoEdits installs
    // a handler too and expects no call to it.
    EXPECT_EQ(handlerCalls, c.commitOnEdit && c.handler ? 1 : 0);

    EXPECT_EQ(model.hasPendingEdit(QStringLiteral("gain")), c.kept);
    if (c.kept) {
        // A single entry even after two edits: 8 after one, 9 after two.
        EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("gain"), 7 + edits}}));
        if (edits > 1) {
            EXPECT_GT(model.pendingKeysAmong({QStringLiteral("gain")}).value(QStringLiteral("gain")), firstGeneration);
        }
    }
    // Asserted, not expected, because at(0) below needs the entry to exist.
    ASSERT_EQ(written.size(), c.reported ? 1 : 0);
    if (c.reported) {
        // The arguments of writeResult in order: the group, the keys, the result.
        EXPECT_EQ(written.at(0).at(0).toString(), kRoot);
        EXPECT_EQ(written.at(0).at(1).toStringList(), QStringList{QStringLiteral("gain")});
        EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), *c.reported);
    }
    ASSERT_FALSE(pendingState.isEmpty());
    // Only the last emission counts: it has to agree with whether an edit is still pending at the
    // end.
    EXPECT_EQ(pendingState.last().at(0).toBool(), c.kept);

    const QModelIndex cell = valueCell(QStringLiteral("gain"));
    // A committed edit shows what the store holds; this handler wrote nothing.
    EXPECT_EQ(cell.data().toString(), QString::number(c.kept || c.written ? 7 + edits : 7));
    // A cell without a font gives an invalid variant, which converts to a default QFont that is
    // not bold, so one line serves both outcomes.
    EXPECT_EQ(cell.data(Qt::FontRole).value<QFont>().bold(), c.kept);
    EXPECT_EQ(cell.data(Qt::ForegroundRole).isValid(), c.kept);
    if (c.kept) {
        EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::yellow).darker(115));
    }
    // Read through a separate store object, so a value that only the model shows would not pass
    // here.
    EXPECT_EQ(stored(QStringLiteral("gain")).toInt(), c.written ? 7 + edits : 7);
}

// The first row stages without committing, the next three take each handler answer in turn, and
// the last two have no handler: unbound the value is written, bound the edit is refused and stays.
INSTANTIATE_TEST_SUITE_P(
    Commits, CommitTableTest,
    ::testing::Values(
        CommitCase{"OffTwoEdits", false, CommitResult::Committed, false, true, std::nullopt, false},
        CommitCase{"Committed", true, CommitResult::Committed, false, false, CommitResult::Committed, false},
        CommitCase{"Refused", true, CommitResult::Refused, false, true, CommitResult::Refused, false},
        CommitCase{"UnknownTarget", true, CommitResult::UnknownTarget, false, true, CommitResult::UnknownTarget, false},
        CommitCase{"NoHandlerNothingBound", true, std::nullopt, false, false, CommitResult::Committed, true},
        CommitCase{"NoHandlerBound", true, std::nullopt, true, true, CommitResult::Refused, false}),
    [](const ::testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

// Two stored values and commit on edit off, so an edit stays staged until a test applies, reverts
// or drops it.
class PendingEditsTest : public ::testing::Test, public TreeFixture
{
protected:
    void SetUp() override { open({{QStringLiteral("gain"), 7}, {QStringLiteral("limit"), 3}}); }
};

// A handler that stages the same key again makes the older call's edit obsolete: that call
// neither removes the newer edit nor reports anything.
TEST_F(PendingEditsTest, AnEditMadeInsideTheHandlerOutlivesTheCommitAroundIt)
{
    // Needed for the nesting: the stageEdit inside the handler must itself call the handler again.
    model.setCommitOnEdit(true);
    int calls = 0;
    model.setCommitHandler([&](const SettingsTreeModel::EditTarget& target, const QMap<QString, QVariant>&) {
        // Call 1 belongs to the edit to 8 and stages 9 before it answers. That starts call 2,
        // which refuses, so the inner stageEdit returns Refused while 9 stays pending.
        if (++calls == 1) {
            EXPECT_EQ(model.stageEdit(target, QStringLiteral("gain"), 9), CommitResult::Refused);
            return CommitResult::Committed;
        }
        return CommitResult::Refused;
    });
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    // The outer call still returns its own handler's Committed, although the key is pending again
    // with the newer value.
    EXPECT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Committed);
    EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("gain"), 9}}));
    ASSERT_EQ(written.size(), 1) << "only the inner call reports";
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::Refused);
}

// A commit request stands for the pending edits at the moment it was made. It is used here with
// nothing pending, after a later edit, with a refusing handler, and last comes applyNow with a
// committing one.
TEST_F(PendingEditsTest, ApplyCommitsOnlyWhatTheRequestSaw)
{
    QMap<QString, QVariant> committed;
    CommitResult answer = CommitResult::Refused;
    // Both locals are captured by reference: committed shows what the handler was given, and
    // changing answer later changes its reply without a new handler.
    model.setCommitHandler([&](const SettingsTreeModel::EditTarget&, const QMap<QString, QVariant>& values) {
        committed = values;
        return answer;
    });
    EXPECT_FALSE(model.applyPending(model.commitRequest())) << "nothing pending";
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    // Knows only the edit of "gain". Staging "limit" next makes it out of date, and applying it
    // then commits nothing, not even "gain".
    const SettingsTreeModel::CommitRequest older = model.commitRequest();
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("limit"), 4), CommitResult::Staged);
    EXPECT_FALSE(model.applyPending(older)) << "an edit was made since";
    // Still empty, so the outdated request never reached the handler.
    EXPECT_TRUE(committed.isEmpty());

    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy changed(&model, &SettingsTreeModel::valuesChanged);
    EXPECT_FALSE(model.applyPending(model.commitRequest()));
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::Refused);
    EXPECT_EQ(model.pendingValues().size(), 2) << "refused edits stay";

    answer = CommitResult::Committed;
    model.applyNow();
    const QMap<QString, QVariant> both{{QStringLiteral("gain"), 8}, {QStringLiteral("limit"), 4}};
    EXPECT_EQ(committed, both);
    EXPECT_FALSE(model.hasPendingEdits());
    ASSERT_EQ(written.size(), 2);
    // Sorted first, so the test does not depend on the order in which the keys are reported.
    QStringList keys = written.at(1).at(1).toStringList();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("gain"), QStringLiteral("limit")}));
    // One emission for two applies: the refused one announced no values.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(1).toMap(), QVariantMap(both));
    EXPECT_EQ(changed.at(0).at(2).value<ChangeKind>(), ChangeKind::Applied);
    EXPECT_FALSE(valueCell(QStringLiteral("gain")).data(Qt::FontRole).isValid());
}

// "gain" has a stored 7 to go back to, "A/new" exists only as a pending edit.
TEST_F(PendingEditsTest, RevertAnnouncesTheStoredValuesAndNothingForKeysNeverStored)
{
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("A/new"), 1), CommitResult::Staged);
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy changed(&model, &SettingsTreeModel::valuesChanged);
    model.revertPending();
    EXPECT_FALSE(model.hasPendingEdits());
    ASSERT_EQ(written.size(), 1);
    // Compared without sorting, so the order counts here: "A/new" comes before "gain" because
    // capitals sort first.
    EXPECT_EQ(written.at(0).at(1).toStringList(), (QStringList{QStringLiteral("A/new"), QStringLiteral("gain")}));
    EXPECT_EQ(written.at(0).at(2).value<CommitResult>(), CommitResult::Dropped);
    ASSERT_EQ(changed.size(), 1);
    const QVariantMap values = changed.at(0).at(1).toMap();
    EXPECT_EQ(values.value(QStringLiteral("gain")).toInt(), 7);
    // The key has to be in the map with an invalid value. value() alone would give an invalid
    // variant for an absent key as well.
    EXPECT_TRUE(values.contains(QStringLiteral("A/new")));
    EXPECT_FALSE(values.value(QStringLiteral("A/new")).isValid());
    EXPECT_EQ(changed.at(0).at(2).value<ChangeKind>(), ChangeKind::Reverted);
    // The row existed only through the pending edit and goes with it.
    EXPECT_FALSE(model.indexForKey(QStringLiteral("A/new")).isValid());
    EXPECT_EQ(valueCell(QStringLiteral("gain")).data().toString(), QStringLiteral("7"));

    model.revertPending();
    EXPECT_EQ(written.size(), 1) << "nothing left to revert";
}

TEST_F(PendingEditsTest, ADroppedKeyShowsItsStoredValueAgain)
{
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 8), CommitResult::Staged);
    // Maps the key to the generation of the edit to 8, which dropPendingKeys needs to match.
    const QHash<QString, qint64> taken = model.pendingKeysAmong({QStringLiteral("gain")});
    EXPECT_EQ(valueCell(QStringLiteral("gain")).data().toString(), QStringLiteral("8"));
    EXPECT_EQ(model.dropPendingKeys(taken), QStringList{QStringLiteral("gain")});
    EXPECT_EQ(valueCell(QStringLiteral("gain")).data().toString(), QStringLiteral("7"));
    EXPECT_FALSE(valueCell(QStringLiteral("gain")).data(Qt::FontRole).isValid());

    // A snapshot with none of the current generations only announces the pending state.
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 9), CommitResult::Staged);
    SettingsTreeModel::PendingSnapshot stale = model.pendingEditsSnapshot();
    // Generation 0 does not match the live edit to 9, so that edit is kept and the pending state
    // announced below is still true.
    stale.groups[kRoot][QStringLiteral("gain")].generation = 0;
    QSignalSpy written(&model, &SettingsTreeModel::writeResult);
    QSignalSpy pendingState(&model, &SettingsTreeModel::pendingStateChanged);
    model.dropSnapshotEdits(stale);
    EXPECT_EQ(written.size(), 0);
    ASSERT_EQ(pendingState.size(), 1);
    EXPECT_TRUE(pendingState.at(0).at(0).toBool());
}

} // namespace
