// The profile editor page set up before anyone has looked at it, as at the window's start: its tree
// is read on the first show, and then shows what a page shown all along shows; edits and refreshes
// made meanwhile are neither lost nor stale.

#include "settings_editor_page_fixture.h"
#include "settings_tree_fixture.h"

#include <QFont>

namespace pagetest {
namespace {

const QMap<QString, QVariant> kFirstShowValues{
    {QStringLiteral("Wheel/Damping/strength"), 5}, {QStringLiteral("Wheel/Damping/mode"), QStringLiteral("soft")},
    {QStringLiteral("Wheel/spring"), 3},           {QStringLiteral("Pedals/brake"), 7},
    {QStringLiteral("gain"), 1},
};

// Every row the tree can show, one line each: depth, name, value, open or not; then the current row.
QStringList firstShowTreeLines(const QTreeView& tree, const QModelIndex& parent = QModelIndex(), int depth = 0)
{
    const QAbstractItemModel* model = tree.model();
    QStringList lines;
    if (depth == 0)
        lines.append(QStringLiteral("current=") + tree.currentIndex().data().toString());
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        lines.append(QStringLiteral("%1%2=%3%4")
                         .arg(QString(depth, QLatin1Char(' ')), index.data().toString(),
                              index.siblingAtColumn(1).data().toString(),
                              tree.isExpanded(index) ? QStringLiteral(" [open]") : QString()));
        lines += firstShowTreeLines(tree, index, depth + 1);
    }
    return lines;
}

void setFirstShowFilter(const SettingsEditorWidget& onPage, const QString& text)
{
    for (QLineEdit* edit : onPage.findChildren<QLineEdit*>()) {
        if (edit->placeholderText() == QStringLiteral("Filter by setting, value or ID"))
            edit->setText(text);
    }
}

class FirstShowTest : public PageTest, public ::testing::WithParamInterface<bool>
{
protected:
    // The tree of a page that was shown before it was set up, so it read its rows at every step.
    QStringList shownAllAlong(const QString& filterText)
    {
        SettingsEditorWidget shown{nullptr, {folder.path(), QString()}};
        shown.show();
        shown.setSettingsBroker(broker.get());
        shown.setActiveProfile(QStringLiteral("Race"));
        shown.model()->reload();
        setFirstShowFilter(shown, filterText);
        return firstShowTreeLines(*shown.findChild<QTreeView*>());
    }
};

TEST_P(FirstShowTest, TheFirstShowShowsTheTreeAPageShownAllAlongShows)
{
    const QString filterText = GetParam() ? QStringLiteral("damping") : QString();
    openHidden(kFirstShowValues);
    // A reset before the first show (as a profile list update makes) keeps the fresh profile's state.
    page.model()->reload();
    setFirstShowFilter(page, filterText);
    page.show();
    const QStringList lines = firstShowTreeLines(*tree());
    EXPECT_EQ(lines, shownAllAlong(filterText));
    EXPECT_GT(lines.size(), 3);
}

TEST_P(FirstShowTest, ARefreshWhileHiddenIsShownOnTheNextShow)
{
    const bool shownBefore = GetParam(); // else never shown, as at start
    openHidden(kFirstShowValues);
    if (shownBefore) {
        page.show();
        select(QStringLiteral("Pedals/brake"));
        page.hide();
    }
    const std::unique_ptr<QSettings> other = SettingsStoreSandbox::openStore();
    other->setValue(profileGroup(QStringLiteral("Race")) + QStringLiteral("/gain"), 6);
    other->setValue(profileGroup(QStringLiteral("Race")) + QStringLiteral("/Pedals/clutch"), 2);
    other->sync();
    page.refreshKey(QStringLiteral("gain"));
    page.refreshKey(QStringLiteral("Pedals/clutch"));

    page.show();
    const SettingsTreeModel& model = *page.model();
    EXPECT_EQ(model.indexForKey(QStringLiteral("gain")).siblingAtColumn(1).data().toString(), QStringLiteral("6"));
    EXPECT_TRUE(model.indexForKey(QStringLiteral("Pedals/clutch")).isValid()) << "a new row";
    EXPECT_EQ(caption(QStringLiteral("Setting")), shownBefore ? QStringLiteral("brake") : QStringLiteral("Race"))
        << "the selection as it was left";
}

INSTANTIATE_TEST_SUITE_P(Page, FirstShowTest, ::testing::Bool());

TEST_F(PageTest, EditsBeforeTheFirstShowReachTheStoreAndTheTree)
{
    openHidden(kFirstShowValues);
    SettingsTreeModel& model = *page.model();
    ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 4), CommitResult::Committed);
    EXPECT_EQ(storedProfile().value(QStringLiteral("gain")).toInt(), 4);

    setApplyNow(false);
    stage(QStringLiteral("Pedals/brake"), 9);
    EXPECT_TRUE(child<QPushButton>("applySettingsButton")->isEnabled());
    EXPECT_EQ(storedProfile().value(QStringLiteral("Pedals/brake")).toInt(), 7) << "staged, not written";

    page.show();
    EXPECT_EQ(model.indexForKey(QStringLiteral("gain")).siblingAtColumn(1).data().toString(), QStringLiteral("4"));
    const QModelIndex brake = model.indexForKey(QStringLiteral("Pedals/brake")).siblingAtColumn(1);
    EXPECT_EQ(brake.data().toString(), QStringLiteral("9"));
    EXPECT_TRUE(brake.data(Qt::FontRole).value<QFont>().bold()) << "shown as pending";
    child<QPushButton>("applySettingsButton")->click();
    EXPECT_EQ(storedProfile().value(QStringLiteral("Pedals/brake")).toInt(), 9);
}

} // namespace
} // namespace pagetest
