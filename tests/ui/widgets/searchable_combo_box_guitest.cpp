#include "ui/widgets/searchable_combo_box.h"

#include "qt_print.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QLayout>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <typeinfo>

namespace {

const QStringList kItems = {"Alpha GT3", "Beta LMP2", "Gamma Hypercar", "Delta GTE", "Epsilon GT3"};

// A box with five items, "Alpha GT3" committed, in an active window. Keys reach it in two ways:
// through the window, routed as a real keyboard's are (into the popup list while it is open), or
// handed to the box itself, as when it has focus and no popup has taken the keyboard.
class SearchFixture
{
public:
    SearchFixture()
    {
        auto* layout = new QVBoxLayout(&host);
        box = new SearchableComboBox(&host);
        elsewhere = new QWidget(&host);
        elsewhere->setMinimumHeight(200);
        layout->addWidget(box);
        layout->addWidget(elsewhere);
        for (const QString& text : kItems)
            box->addItem(text, text.section(QLatin1Char(' '), 0, 0).toLower());
        box->setCurrentSourceIndex(box->sourceIndex(0));
        host.resize(300, 260);
        host.show();
        QApplication::setActiveWindow(&host);
        windowReady = QTest::qWaitForWindowActive(&host);
        box->setFocus();

        QObject::connect(box, &QComboBox::currentIndexChanged, box, [this](int row) {
            seen << QStringLiteral("changed:%1%2").arg(row).arg(box->searchActive ? " searching" : "");
        });
        QObject::connect(box, &QComboBox::activated, box,
                         [this](int row) { seen << QStringLiteral("activated:%1").arg(row); });
        QObject::connect(box, &SearchableComboBox::activatedData, box,
                         [this](const QVariant& data) { seen << QStringLiteral("data:") + data.toString(); });
        QObject::connect(box, &QComboBox::textActivated, box,
                         [this](const QString& text) { seen << QStringLiteral("text:") + text; });
    }

    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(host.windowHandle(), c.toLatin1());
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(host.windowHandle(), key, modifiers);
    }
    void pressOnBox(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(box, key, modifiers);
    }
    // Starts a search the way a user does: select the shown text and type over it.
    void search(const QString& filter)
    {
        box->lineEdit()->selectAll();
        type(filter);
    }

    bool popupShown() const { return box->view()->isVisible(); }
    QString highlighted() const { return box->view()->currentIndex().data().toString(); }
    QAction* cancelAction() const { return box->lineEdit()->actions().value(0); }
    QStringList shownItems() const
    {
        QStringList rows;
        for (int row = 0; row < box->model()->rowCount(); ++row)
            rows << box->model()->index(row, 0).data().toString();
        return rows;
    }
    void disable(int row)
    {
        auto* model = qobject_cast<QStandardItemModel*>(const_cast<QAbstractItemModel*>(box->sourceIndex(row).model()));
        model->item(row)->setEnabled(false);
    }

    // The committed state every ended search leaves: filter gone, text of the item shown, no popup.
    void expectIdleOn(int sourceRow) const
    {
        EXPECT_FALSE(box->searchActive);
        EXPECT_FALSE(popupShown());
        EXPECT_EQ(box->currentSourceIndex(), box->sourceIndex(sourceRow));
        EXPECT_EQ(box->lineEdit()->text(), kItems.value(sourceRow));
        EXPECT_EQ(shownItems(), kItems);
        EXPECT_FALSE(cancelAction()->isVisible());
    }

    QWidget host;
    SearchableComboBox* box = nullptr;
    QWidget* elsewhere = nullptr;
    QStringList seen;
    bool windowReady = false;
};

TEST(SearchableComboBox, TypingOpensThePopupAndLeavesTheSelectionAlone)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lm"));
    f.type(QStringLiteral("p")); // lands in the open popup list and goes on into the filter

    EXPECT_TRUE(f.popupShown());
    EXPECT_TRUE(f.box->searchActive);
    EXPECT_EQ(f.box->lineEdit()->text(), QStringLiteral("lmp"));
    EXPECT_EQ(f.box->lineEdit()->cursorPosition(), 3);
    EXPECT_EQ(f.box->currentSourceIndex(), f.box->sourceIndex(0));
    EXPECT_EQ(f.highlighted(), QStringLiteral("Beta LMP2"));
    EXPECT_EQ(f.shownItems().value(0), QStringLiteral("Beta LMP2"));
    EXPECT_TRUE(f.cancelAction()->isVisible());
    EXPECT_EQ(f.seen, QStringList());

    // Case folds on both sides.
    f.box->cancelSearch();
    f.search(QStringLiteral("BETA LMP2"));
    EXPECT_EQ(f.shownItems().value(0), QStringLiteral("Beta LMP2"));
}

TEST(SearchableComboBox, EnterOnTheBoxCommitsTheHighlightedRow)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lmp"));
    f.pressOnBox(Qt::Key_Return);
    // The box's own handler of activated runs first and commits; a later listener sees activated
    // after the commit's currentIndexChanged and activatedData.
    EXPECT_EQ(f.seen, (QStringList{"changed:1", "data:beta", "activated:0", "text:Beta LMP2"}));
    f.expectIdleOn(1);

    // The same item again: no change to report.
    f.seen.clear();
    f.search(QStringLiteral("lmp"));
    f.pressOnBox(Qt::Key_Enter);
    EXPECT_EQ(f.seen, (QStringList{"data:beta", "activated:0", "text:Beta LMP2"}));
    f.expectIdleOn(1);
}

TEST(SearchableComboBox, EnterOrAClickInThePopupCommitsOnceForTheOwner)
{
    for (const bool click : {false, true}) {
        SearchFixture f;
        ASSERT_TRUE(f.windowReady);
        f.search(QStringLiteral("gt"));
        ASSERT_EQ(f.shownItems().value(1), QStringLiteral("Delta GTE"));
        if (click) {
            QAbstractItemView* list = f.box->view();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        } else {
            f.press(Qt::Key_Down);
            f.press(Qt::Key_Return);
        }
        // QComboBox reports its own row change while the search still runs (owners skip those);
        // the commit reports the item once the search has ended.
        EXPECT_EQ(f.seen, (QStringList{"changed:1 searching", "changed:3", "data:delta", "activated:1",
                                          "text:Delta GTE"}))
            << "click " << click;
        f.expectIdleOn(3);
    }
}

TEST(SearchableComboBox, CancellingRestoresThePreviousItemSilently)
{
    enum class Cancel
    {
        EscapeInPopup,
        EscapeOnBox,
        ClearButton,
        ClickElsewhere,
        EnterOnErasedFilter,
    };
    for (const Cancel how : {Cancel::EscapeInPopup, Cancel::EscapeOnBox, Cancel::ClearButton, Cancel::ClickElsewhere,
                             Cancel::EnterOnErasedFilter}) {
        SearchFixture f;
        ASSERT_TRUE(f.windowReady);
        f.search(QStringLiteral("lmp"));
        ASSERT_TRUE(f.popupShown());
        switch (how) {
        case Cancel::EscapeInPopup:
            f.press(Qt::Key_Escape);
            break;
        case Cancel::EscapeOnBox:
            f.pressOnBox(Qt::Key_Escape);
            break;
        case Cancel::ClearButton:
            f.cancelAction()->trigger();
            break;
        case Cancel::ClickElsewhere:
            QTest::mouseClick(f.host.windowHandle(), Qt::LeftButton, {}, f.elsewhere->geometry().center());
            break;
        case Cancel::EnterOnErasedFilter:
            for (int i = 0; i < 3; ++i)
                f.press(Qt::Key_Backspace);
            // Every item, in insertion order, with the item from before the search highlighted.
            EXPECT_EQ(f.shownItems(), kItems);
            EXPECT_EQ(f.highlighted(), kItems[0]);
            EXPECT_TRUE(f.box->searchActive);
            f.press(Qt::Key_Return);
            break;
        }
        QTest::qWait(10); // the popup's closing is handled after its event
        EXPECT_EQ(f.seen, QStringList()) << static_cast<int>(how);
        f.expectIdleOn(0);
    }
}

TEST(SearchableComboBox, AfterTheHighlightMovesEnterOnAnErasedFilterCommits)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lmp"));
    for (int i = 0; i < 3; ++i)
        f.press(Qt::Key_Backspace);
    f.press(Qt::Key_Down);
    EXPECT_EQ(f.highlighted(), kItems[1]);
    f.press(Qt::Key_Return);
    EXPECT_TRUE(f.seen.contains(QStringLiteral("changed:1")));
    EXPECT_TRUE(f.seen.contains(QStringLiteral("data:beta")));
    f.expectIdleOn(1);
}

TEST(SearchableComboBox, EnterOnADisabledItemIsConsumed)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lmp"));
    ASSERT_EQ(f.highlighted(), QStringLiteral("Beta LMP2"));
    f.disable(1); // while highlighted: a disabled item cannot become the highlight later
    f.pressOnBox(Qt::Key_Return);
    f.press(Qt::Key_Return);
    EXPECT_EQ(f.seen, QStringList());
    EXPECT_TRUE(f.box->searchActive);
    EXPECT_TRUE(f.popupShown());
    EXPECT_EQ(f.box->currentSourceIndex(), f.box->sourceIndex(0));
}

TEST(SearchableComboBox, ArrowAndPageKeysOnTheBoxMoveTheHighlight)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("gt"));
    const QStringList ranked = f.shownItems();
    ASSERT_GE(ranked.size(), 3);
    ASSERT_EQ(f.highlighted(), ranked[0]);

    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    } steps[] = {
        // Not forwarded: in the list it would close the popup; on the box it opens it, which is open.
        {Qt::Key_Down, Qt::AltModifier, 0},
        {Qt::Key_Down, Qt::NoModifier, 1},
        {Qt::Key_PageDown, Qt::NoModifier, static_cast<int>(ranked.size()) - 1},
        {Qt::Key_Up, Qt::NoModifier, static_cast<int>(ranked.size()) - 2},
        {Qt::Key_PageUp, Qt::NoModifier, 0},
    };
    for (const auto& step : steps) {
        f.pressOnBox(step.key, step.modifiers);
        EXPECT_EQ(f.highlighted(), ranked.value(step.row)) << step.key << " " << step.modifiers;
        EXPECT_TRUE(f.popupShown());
        EXPECT_TRUE(f.box->searchActive);
    }
    EXPECT_EQ(f.box->lineEdit()->text(), QStringLiteral("gt"));
    EXPECT_EQ(f.box->currentSourceIndex(), f.box->sourceIndex(0));
    EXPECT_EQ(f.seen, QStringList());
}

TEST(SearchableComboBox, APopupThatAppearsAfterItsSearchEndedClosesAgain)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lmp"));
    f.box->cancelSearch();
    ASSERT_FALSE(f.popupShown());
    // The popup the search asked for shows up late.
    f.box->view()->window()->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.popupShown(); }));

    // A popup the user opens outside a search stays.
    f.box->showPopup();
    QTest::qWait(10);
    EXPECT_TRUE(f.popupShown());
    f.box->hidePopup();
    f.expectIdleOn(0);
}

// The box makes itself editable by hand to skip the combo box's default completer: it must end up
// as a combo box made editable the usual way, only without a completer.
TEST(SearchableComboBox, IsSetUpAsAnEditableComboBoxWithoutCompleter)
{
    QComboBox plain;
    plain.setEditable(true);
    plain.setInsertPolicy(QComboBox::NoInsert);
    plain.setCompleter(nullptr);
    SearchableComboBox box;

    EXPECT_EQ(box.completer(), nullptr);
    EXPECT_TRUE(box.lineEdit()->findChildren<QCompleter*>().isEmpty());
    EXPECT_TRUE(box.isEditable());
    EXPECT_EQ(box.insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(box.lineEdit()->parent(), &box);
    EXPECT_EQ(box.lineEdit()->focusProxy(), &box);
    EXPECT_EQ(box.lineEdit()->hasFrame(), plain.lineEdit()->hasFrame());
    EXPECT_EQ(box.lineEdit()->contextMenuPolicy(), plain.lineEdit()->contextMenuPolicy());
    EXPECT_EQ(box.lineEdit()->palette(), plain.lineEdit()->palette());
    EXPECT_EQ(box.focusPolicy(), plain.focusPolicy());
    EXPECT_EQ(box.testAttribute(Qt::WA_InputMethodEnabled), plain.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_EQ(box.size(), plain.size());
    EXPECT_EQ(box.sizeHint(), plain.sizeHint());
    EXPECT_EQ(box.lineEdit()->geometry(), plain.lineEdit()->geometry());
    // The popup: its view, the delegate that paints the rows, and the frame around them.
    EXPECT_EQ(box.view()->verticalScrollBarPolicy(), plain.view()->verticalScrollBarPolicy());
    EXPECT_EQ(typeid(*box.itemDelegate()), typeid(*plain.itemDelegate()));
    EXPECT_EQ(box.view()->window()->layout()->contentsMargins(), plain.view()->window()->layout()->contentsMargins());
    EXPECT_EQ(box.view()->model(), box.model());
}

TEST(SearchableComboBox, WithoutItemsTheLineEditIsReadOnly)
{
    SearchableComboBox box;
    QAction* cancel = box.lineEdit()->actions().value(0);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel search"));
    EXPECT_TRUE(box.lineEdit()->isReadOnly());
    EXPECT_TRUE(box.lineEdit()->text().isEmpty());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(box.dataMode, 0);
    EXPECT_FALSE(box.searchActive);

    box.addItem(QStringLiteral("Fanatec DD1"), QStringLiteral("{guid-1}"));
    EXPECT_FALSE(box.lineEdit()->isReadOnly());
    EXPECT_EQ(box.currentSourceIndex(), box.sourceIndex(0));

    box.clear();
    EXPECT_EQ(box.count(), 0);
    EXPECT_TRUE(box.lineEdit()->isReadOnly());
    EXPECT_TRUE(box.lineEdit()->text().isEmpty());
    EXPECT_FALSE(box.currentSourceIndex().isValid());
}

TEST(SearchableComboBox, ClearEndsASearchAndLeavesNoCurrentItem)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    f.search(QStringLiteral("lmp"));
    f.box->clear();
    EXPECT_FALSE(f.box->searchActive);
    EXPECT_FALSE(f.popupShown());
    EXPECT_EQ(f.box->count(), 0);
    EXPECT_FALSE(f.box->currentSourceIndex().isValid());
    EXPECT_EQ(f.box->currentIndex(), -1);

    f.box->addItem(QStringLiteral("Gamma Hypercar"));
    EXPECT_EQ(f.shownItems(), QStringList{"Gamma Hypercar"}); // the filter went with the items
}

TEST(SearchableComboBox, InsertItemClampsItsRow)
{
    SearchableComboBox box;
    box.addItem(QStringLiteral("middle"), 2);
    box.insertItem(99, QStringLiteral("last"), 3);
    box.insertItem(-5, QStringLiteral("first"), 1);
    ASSERT_EQ(box.count(), 3);
    const QStringList expected = {"first", "middle", "last"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(box.sourceIndex(row).data(Qt::DisplayRole).toString(), expected[row]);
        EXPECT_EQ(box.sourceIndex(row).data(Qt::EditRole).toString(), expected[row]);
        EXPECT_EQ(box.sourceIndex(row).data(Qt::UserRole).toInt(), row + 1);
    }
    EXPECT_FALSE(box.sourceIndex(3).isValid());

    box.setItemData(1, QStringLiteral("changed"));
    EXPECT_EQ(box.sourceIndex(1).data(Qt::UserRole).toString(), QStringLiteral("changed"));
    box.setItemData(7, QStringLiteral("nowhere")); // no such row: nothing
    EXPECT_EQ(box.count(), 3);
}

TEST(SearchableComboBox, SetCurrentSourceIndexTakesOnlyItsOwnModelsIndexes)
{
    SearchFixture f;
    ASSERT_TRUE(f.windowReady);
    QStandardItemModel other;
    other.appendRow(new QStandardItem(QStringLiteral("stranger")));
    other.appendRow(new QStandardItem(QStringLiteral("stranger 2")));

    f.box->setCurrentSourceIndex(other.index(1, 0));
    EXPECT_EQ(f.box->currentSourceIndex(), f.box->sourceIndex(0));
    EXPECT_EQ(f.seen, QStringList());

    // QComboBox's own notification passes.
    f.box->setCurrentSourceIndex(f.box->sourceIndex(2));
    EXPECT_EQ(f.seen, QStringList{"changed:2"});
    EXPECT_EQ(f.box->lineEdit()->text(), kItems[2]);

    // Mid-search it ends the search first.
    f.search(QStringLiteral("lmp"));
    f.box->setCurrentSourceIndex(f.box->sourceIndex(4));
    f.expectIdleOn(4);

    f.box->setCurrentSourceIndex(QModelIndex());
    EXPECT_FALSE(f.box->currentSourceIndex().isValid());
    EXPECT_EQ(f.box->currentIndex(), -1);
}

} // namespace
