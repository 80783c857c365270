// How stored keys become rows of the settings tree, on stores opened fresh and reopened.

#include "settings_tree_fixture.h"

#include "settings/store/logged_warnings.h"

#include <QCheckBox>
#include <QFont>
#include <QSignalSpy>
#include <QSize>

#include <gtest/gtest.h>

namespace {

using namespace treetest;
using settingstest::drainLoggedWarnings;

// Each test on this fixture runs once per opening named at the instantiation below, so an
// expectation must hold both for values just written and for values read back, or branch on
// GetParam() as the value type test does.
class TreeRowsTest : public ::testing::TestWithParam<StoreOpening>, public TreeFixture
{
};

// Covers how a flat list of keys turns into rows: which segments get a row, which name a row shows
// and in what order siblings stand.
TEST_P(TreeRowsTest, GroupsAndKeysBecomeSortedRowsWithPropsUnderTheirControl)
{
    // A/user and the A/props keys differ in treatment: user adds no child to A, while x and y
    // become direct children of A with no row for props between them.
    open({{QStringLiteral("A/props/x"), 1},
          {QStringLiteral("A/props/y"), 2},
          {QStringLiteral("A/user"), 3},
          {QStringLiteral("alpha/k"), 4},
          {QStringLiteral("Beta/k"), 5},
          {QStringLiteral("L/__label"), QStringLiteral("Labelled")},
          {QStringLiteral("L/k"), 6},
          {QStringLiteral("__label/k"), 7},
          {QStringLiteral("Zed"), 8}},
         GetParam());
    // Siblings sort without regard to letter case: alpha stands between A and Beta, where a plain
    // character order would put it after Zed. The group L shows its stored __label, which itself
    // gets no row, and the top-level group __label is left out together with its k.
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{A{x,y},alpha{k},Beta{k},Labelled{k},Zed}"));
    const QModelIndex x = model.indexForKey(QStringLiteral("A/props/x"));
    EXPECT_EQ(x.data().toString(), QStringLiteral("x"));
    // The row's parent is A although the key has a props segment, so the parent of a row can't be
    // found by cutting the last segment off its key.
    EXPECT_EQ(x.parent(), model.indexForKey(QStringLiteral("A")));
    EXPECT_EQ(x.data(SettingsTreeModel::KeyRole).toString(), QStringLiteral("A/props/x"));
    // The empty key addresses the top row, the one that shows the caption.
    EXPECT_EQ(model.indexForKey(QString()).data(SettingsTreeModel::KeyRole).toString(), QString());
    EXPECT_FALSE(model.indexForKey(QStringLiteral("missing")).isValid());

    // A rank comes first; a label from the controller wins over the stored one.
    model.setKeyOrder({{QStringLiteral("Zed"), 0}, {QStringLiteral("Beta"), 1}});
    // The label is keyed by the group's stored path L, not by the Labelled it showed until now.
    model.setControlDisplay({{{QStringLiteral("L"), QStringLiteral("Lap")}}, {}, {}});
    model.setCaption(QStringLiteral("Race"));
    // Zed has rank 0 and Beta rank 1, so they lead in that order. The unranked A, alpha and Lap
    // follow, still sorted by name.
    EXPECT_EQ(dumpRows(model), QStringLiteral("Race{Zed,Beta{k},A{x,y},alpha{k},Lap{k}}"));
}

// One pattern is tried with the strict filter on, which is how the model starts, and then with it
// off.
TEST_P(TreeRowsTest, KeyPatternsFlattenOrKeepTheGroupsAboveThem)
{
    open({{QStringLiteral("FFB/gain/a"), 1}, {QStringLiteral("FFB/other/b"), 2}, {QStringLiteral("Other/x"), 3}},
         GetParam());
    // Under the strict filter the matched group moves up to the top level: FFB/gain/a shows as
    // gain{a}, with no row for FFB.
    model.setKeyPatterns({QStringLiteral("FFB/gain")});
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{gain{a}}"));
    // With the filter relaxed the ancestors of a match keep their rows, so FFB returns around
    // gain. FFB/other stays out because it is only a sibling of the match.
    model.setStrictKeyFilter(false);
    model.reload();
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{FFB{gain{a}}}"));
    // A pattern covers everything below it: FFB alone brings in both gain and other, while Other/x
    // remains outside.
    model.setKeyPatterns({QStringLiteral("FFB")});
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{FFB{gain{a},other{b}}}"));
    // Matching works on the key's text and does not need a stored value: neither FFB/x nor a row
    // for it exists here.
    EXPECT_TRUE(model.matchesKeyPatterns(QStringLiteral("FFB/x")));
    EXPECT_FALSE(model.matchesKeyPatterns(QStringLiteral("Other/x")));
}

// The name a row shows is decoded and may be shared by several rows, so lookups and writes have to
// go by the stored key.
TEST_P(TreeRowsTest, EscapedSegmentsShowUnescapedOnceAndKeepTheirStoredKeys)
{
    // The first two keys differ only in the case of one hex digit and both show as a/b, yet each
    // must keep its own row. a%252Fb decodes once to a%2Fb; a second pass would wrongly make it
    // a/b too. In x%2Fy/k the key must be split at the slash before decoding, or x/y would become
    // two levels.
    open({{QStringLiteral("a%2Fb"), 1},
          {QStringLiteral("a%2fb"), 2},
          {QStringLiteral("100%25"), 3},
          {QStringLiteral("a%252Fb"), 4},
          {QStringLiteral("x%2Fy/k"), 5}},
         GetParam());
    const struct
    {
        const char* key;
        const char* name;
    } rows[] = {{"a%2Fb", "a/b"}, {"a%2fb", "a/b"}, {"100%25", "100%"}, {"a%252Fb", "a%2Fb"}, {"x%2Fy", "x/y"}};
    for (const auto& row : rows) {
        const QModelIndex index = model.indexForKey(QLatin1String(row.key));
        ASSERT_TRUE(index.isValid()) << row.key;
        EXPECT_EQ(index.data().toString(), QLatin1String(row.name)) << row.key;
        EXPECT_EQ(index.data(SettingsTreeModel::KeyRole).toString(), QLatin1String(row.key));
    }
}

// Pins the exact edge of the depth limit, both when binding controls and on a plain reload.
TEST_P(TreeRowsTest, NestingDeeperThan32LevelsIsLeftOutWithOneWarning)
{
    for (const bool bound : {false, true}) {
        // A key of 33 segments, d1 to d33, still gets its row; the 34th segment is the first one
        // too deep.
        for (const int segments : {33, 34}) {
            SCOPED_TRACE(testing::Message() << (bound ? "bound " : "unbound ") << segments);
            QStringList parts;
            for (int i = 1; i <= segments; ++i)
                parts.append(QStringLiteral("d%1").arg(i));
            const QString key = parts.join(QLatin1Char('/'));
            // A new fixture for each combination keeps rows and bindings of the previous round out
            // of this one.
            TreeFixture tree;
            tree.open({{key, 1}}, GetParam());
            // Anything logged while the store was opened is thrown away here, so the list read
            // further down holds just what the bind or reload logged.
            drainLoggedWarnings();
            if (bound)
                tree.bind();
            else
                tree.model.reload();
            EXPECT_EQ(tree.model.indexForKey(key).isValid(), segments == 33);
            const QStringList warnings = drainLoggedWarnings();
            if (segments == 33) {
                EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
            } else {
                // The message names the path down to d33, where the descent stopped, and not the
                // full key ending in d34. Comparing the whole list also proves that the warning
                // comes once.
                EXPECT_EQ(warnings, QStringList{QStringLiteral("Settings tree depth exceeded 32 levels at %1")
                                                    .arg(parts.mid(0, 33).join(QLatin1Char('/')))});
            }
        }
    }
}

// Display groups replace the stored hierarchy at the top level: named rows take group rows out of
// their places, and ancestors left without children disappear.
TEST_P(TreeRowsTest, DisplayGroupsGatherGroupRowsAndPruneWhatTheyEmpty)
{
    open({{QStringLiteral("A/B/C/k"), 1}, {QStringLiteral("D/E/k"), 2}, {QStringLiteral("D/E/j"), 3}}, GetParam());
    SettingsTreeModel::ControlDisplay display;
    // Labels and ids are looked up by the full stored path, so they stay with the row wherever a
    // display group puts it.
    display.labels.insert(QStringLiteral("A/B/C"), QStringLiteral("Gain"));
    display.ids.insert(QStringLiteral("A/B/C"), QStringLiteral("ffb.gain"));
    // A leaf, a missing key and a group already gathered are passed over.
    display.groups = {{QStringLiteral("Main"),
                       {QStringLiteral("A/B/C"), QStringLiteral("D/E/k"), QStringLiteral("none")}},
                      {QStringLiteral("More"), {QStringLiteral("A/B/C"), QStringLiteral("D/E")}},
                      {QStringLiteral("Empty"), {QStringLiteral("none")}}};
    model.setControlDisplay(display);
    // Main takes A/B/C, shown as Gain, which leaves A and A/B empty and so removes them. More
    // comes second and gets only D/E, because A/B/C is already taken; D then vanishes as well.
    // Empty found no member and gets no row.
    EXPECT_EQ(dumpRows(model), QStringLiteral("Settings{Main{Gain{k}},More{E{j,k}}}"));

    const QModelIndex top = model.indexForKey(QString());
    const QModelIndex main = model.index(0, 0, top);
    // The role lists the groups really gathered, so D/E/k and none, though requested, are missing
    // from it.
    EXPECT_EQ(main.data(SettingsTreeModel::MemberKeysRole).toStringList(), QStringList{QStringLiteral("A/B/C")});
    // A display group has no place in the store, so its key is an invalid variant rather than an
    // empty text, which would be the key of the top row.
    EXPECT_FALSE(main.data(SettingsTreeModel::KeyRole).isValid());
    EXPECT_TRUE(main.data(SettingsTreeModel::IsGroupRole).toBool());
    // The stored key still finds the row after it moved under Main; the id is in column 2.
    EXPECT_EQ(model.indexForKey(QStringLiteral("A/B/C")).siblingAtColumn(2).data().toString(),
              QStringLiteral("ffb.gain"));
}

// After a restart the store gives text back: unbound rows show it as such, bound rows get the
// widgets' types for the keys the widgets own. Keys the widgets no longer back are no rows.
TEST_P(TreeRowsTest, ValueTypesFollowTheStoreUnboundAndTheWidgetsBound)
{
    // The check box is a child of the panel, which gives it the key prefix Panel. Being a local it
    // is destroyed before the fixture's panel and then takes itself off its parent's child list,
    // so the panel does not delete it again.
    QCheckBox flag(&panel.root);
    flag.setObjectName(QStringLiteral("flag"));
    open({{QStringLiteral("Panel/gain/value"), 5},
          {QStringLiteral("Panel/gain/props/value"), 3},
          {QStringLiteral("Panel/flag/checked"), true},
          {QStringLiteral("gains"), QVariantList{1.5, 2}}},
         GetParam());
    const bool reopened = GetParam() == StoreOpening::Reopened;
    const auto typeOf = [this](const char* key) {
        return valueCell(QLatin1String(key)).data(SettingsTreeModel::TypeNameRole).toString();
    };
    EXPECT_EQ(typeOf("Panel/gain/value"), reopened ? QStringLiteral("QString") : QStringLiteral("int"));
    EXPECT_EQ(typeOf("Panel/flag/checked"), reopened ? QStringLiteral("QString") : QStringLiteral("bool"));
    // The list 1.5, 2 comes back as a list of texts, so even the reopened store tells it from a
    // single text.
    EXPECT_EQ(typeOf("gains"), reopened ? QStringLiteral("QStringList") : QStringLiteral("QVariantList"));
    // The tick box depends on the value being a real bool; a text read back as true gets none
    // while no widget is bound.
    EXPECT_EQ(valueCell(QStringLiteral("Panel/flag/checked")).flags().testFlag(Qt::ItemIsUserCheckable), !reopened);
    EXPECT_TRUE(model.indexForKey(QStringLiteral("Panel/gain/props/value")).isValid()) << "unbound, every key";

    // From here on the widgets decide the types, so the expectations no longer depend on how the
    // store was opened.
    model.setBindingOptions({panel.gain, &flag}, SettingsOptions());
    EXPECT_EQ(typeOf("Panel/gain/value"), QStringLiteral("int"));
    EXPECT_EQ(typeOf("Panel/flag/checked"), QStringLiteral("bool"));
    EXPECT_FALSE(model.indexForKey(QStringLiteral("Panel/gain/props/value")).isValid()) << "orphaned";
    // Losing its row does not make the key unknown to the model: it is the one key reported here,
    // while the keys the two widgets back are not.
    EXPECT_EQ(model.storedBoundKeys(), QSet<QString>{QStringLiteral("Panel/gain/props/value")});

    const QModelIndex checked = valueCell(QStringLiteral("Panel/flag/checked"));
    // Only the value cell can be edited or ticked; the name beside it and the value cell of a
    // group can merely be selected.
    EXPECT_EQ(checked.flags(), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    EXPECT_EQ(checked.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(checked.siblingAtColumn(0).flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.indexForKey(QStringLiteral("Panel")).siblingAtColumn(1).flags(),
              Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Unticking stages the bool false.
    ASSERT_TRUE(model.setData(checked, Qt::Unchecked, Qt::CheckStateRole));
    // The whole map is compared, so the tick must stage this one key and nothing else.
    EXPECT_EQ(model.pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("Panel/flag/checked"), false}}));
}

// An edit staged for a key the store does not hold must still be visible, in the place the key
// would have once stored.
TEST_P(TreeRowsTest, EditsOfKeysNotStoredYetAreLeavesAtTheirPaths)
{
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        TreeFixture tree;
        tree.open({{QStringLiteral("A/old"), 1}}, GetParam());
        if (bound)
            tree.bind();
        SettingsTreeModel& m = tree.model;
        // The cases are a key at the top, one in an existing group, one whose two groups do not
        // exist yet, and one under props, which again belongs directly to A.
        const struct
        {
            const char* key;
            const char* parentKey;
        } edits[] = {{"new", ""}, {"A/new", "A"}, {"N/M/new", "N/M"}, {"A/props/new", "A"}};
        // All four are staged before any row is looked at, so a later edit that rebuilds the rows
        // must not lose the earlier ones.
        for (const auto& edit : edits)
            ASSERT_EQ(m.stageEdit(m.currentTarget(), QLatin1String(edit.key), 9), CommitResult::Staged);
        for (const auto& edit : edits) {
            const QModelIndex row = m.indexForKey(QLatin1String(edit.key));
            ASSERT_TRUE(row.isValid()) << edit.key;
            EXPECT_EQ(row.data().toString(), QStringLiteral("new"));
            EXPECT_EQ(row.parent(), m.indexForKey(QLatin1String(edit.parentKey))) << edit.key;
            const QModelIndex cell = row.siblingAtColumn(1);
            EXPECT_EQ(cell.data().toString(), QStringLiteral("9"));
            // Bold type on darkened yellow marks a value that is staged but not written.
            EXPECT_TRUE(cell.data(Qt::FontRole).value<QFont>().bold());
            EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::yellow).darker(115));
        }
        // The untouched stored value gives no font at all, which leaves the view's own in use and
        // shows that the mark is limited to staged cells.
        EXPECT_FALSE(tree.valueCell(QStringLiteral("A/old")).data(Qt::FontRole).isValid());
    }
}

// A model reset makes a view drop its selection and expanded rows, so a mere change of value must
// be announced by dataChanged instead.
TEST_P(TreeRowsTest, ARefreshUpdatesTheRowInPlaceUnlessTheRowsChange)
{
    open({{QStringLiteral("A/k"), 1}}, GetParam());
    // The spies are attached after the store is opened, so the resets of that first load are not
    // counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Written by another store object: the model learns of it only when asked.
    const std::unique_ptr<QSettings> other = SettingsStoreSandbox::openStore();
    other->setValue(kRoot + QStringLiteral("/A/k"), 2);
    other->setValue(kRoot + QStringLiteral("/A/j"), 3);
    // The sync pushes both writes out before the model is asked to look.
    other->sync();

    // A/j is new in the store by now as well, but asking for A/k alone must not bring it in: no
    // reset, and one change signal for the one value cell.
    model.refreshKey(QStringLiteral("A/k"));
    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), valueCell(QStringLiteral("A/k")));
    EXPECT_EQ(valueCell(QStringLiteral("A/k")).data().toString(), QStringLiteral("2"));

    // A key without a row can't be announced as changed data, so the rows are rebuilt.
    model.refreshKey(QStringLiteral("A/j"));
    EXPECT_EQ(resets.size(), 1) << "a new row";
    EXPECT_TRUE(model.indexForKey(QStringLiteral("A/j")).isValid());

    other->remove(kRoot + QStringLiteral("/A/k"));
    other->sync();
    // This call is given no key; the model has to find out by itself that A/k is gone, which costs
    // the second reset.
    model.refreshChangedKeys();
    EXPECT_EQ(resets.size(), 2);
    EXPECT_FALSE(model.indexForKey(QStringLiteral("A/k")).isValid());
}

// The naming function gives each run a readable suffix in the test's name in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(Store, TreeRowsTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// Without a root group even the empty key finds nothing, unlike in an opened tree, where it is the
// top row. The headers must work regardless, since a view asks for them before any data is there.
TEST(SettingsTreeModelRows, NoRootGroupNoRowsButTheHeaders)
{
    SettingsTreeModel model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Setting"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("ID"));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.indexForKey(QString()).isValid());
}

// The table fixes the text for each kind of value. The sum 0.1 + 0.2 is slightly more than 0.3 as
// a double and must not show its trailing digits. Lists nest, texts inside a list stand without
// quotes, and a map reads as compact JSON. A type without a text form, such as QSize, gives an
// empty text.
TEST(SettingsTreeModelRows, ValueTextsByType)
{
    const struct
    {
        QVariant value;
        QString text;
    } cases[] = {
        {QVariant(), QString()},
        {0.1 + 0.2, QStringLiteral("0.3")},
        {QByteArray("12345"), QStringLiteral("Binary (5 bytes)")},
        {QVariantList{1, QStringLiteral("a")}, QStringLiteral("[1, a]")},
        {QVariantList{QVariantList{0.5}, 2.25}, QStringLiteral("[[0.5], 2.25]")},
        {QStringList{QStringLiteral("1.5"), QStringLiteral("-2")}, QStringLiteral("[1.5, -2]")},
        {QVariantMap{{QStringLiteral("a"), 1}}, QStringLiteral("{\"a\":1}")},
        {true, QStringLiteral("true")},
        {QVariant::fromValue(QSize(1, 2)), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsTreeModel::valueText(c.value), c.text) << c.value.typeName();
}

} // namespace
