// A list the profile editor refuses, on the page in a real window with input through the window
// as a hand gives it: the text stays offered with its message however the edit ends, and never
// holds the page (folding, the filter, other rows, where the focus goes); Escape drops it,
// corrected it is stored, and when something else makes it go the page says it was not stored.

#include "settings_editor_page_fixture.h"

#include "support/log_lines.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include <functional>

namespace pagetest {
namespace {

const QString kGains = QStringLiteral("Eq/gains");
const QString kBrake = QStringLiteral("Pedals/brake");
const QString kListMessage = QStringLiteral("Invalid list; use comma or space separated values (optional []).");
const QColor kErrorBase(255, 234, 234);

class RefusedTextTest : public PageTest
{
protected:
    // Eq holds the list, the row above it; the pedals lie below.
    void SetUp() override
    {
        open({{kGains, QVariantList{0.0, 0.0, 0.0}}, {kBrake, 7}, {QStringLiteral("Pedals/throttle"), 8}});
        // Wide enough for every column: the rows' arrows and names stay in view.
        page.resize(1200, 500);
        setApplyNow(true);
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        tree()->expandAll();
        storedBefore = storedProfile();
    }

    QModelIndex row(const QString& key, int column = 0) const
    {
        const auto* proxy = static_cast<const QAbstractProxyModel*>(view());
        return proxy->mapFromSource(page.model()->indexForKey(key)).siblingAtColumn(column);
    }

    QWindow* window() const { return page.windowHandle(); }

    QPoint onPage(const QPoint& inViewport) const { return tree()->viewport()->mapTo(&page, inViewport); }

    // A click with a hand's time between press and release.
    void click(const QPoint& at) const
    {
        QTest::mousePress(window(), Qt::LeftButton, {}, at);
        QTest::qWait(120);
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    void clickBranchArrow(const QModelIndex& index) const
    {
        const QRect rect = tree()->visualRect(index);
        click(onPage(QPoint(rect.left() - tree()->indentation() / 2, rect.center().y())));
    }

    void typeIntoFocus(const QString& text) const
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

    // The list cell's editor opened as F2 opens it, its text replaced by typing.
    QLineEdit* startEdit(const QString& text)
    {
        // A question answered before leaves the page to be activated again, as a click would.
        page.activateWindow();
        if (!QTest::qWaitForWindowActive(&page))
            return nullptr;
        tree()->setFocus();
        tree()->setCurrentIndex(row(kGains, 1));
        QTest::keyClick(window(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(tree()->indexWidget(row(kGains, 1)));
        if (editor == nullptr)
            return nullptr;
        editor->selectAll();
        typeIntoFocus(text);
        return editor;
    }

    // "1.5 x 0" typed into the list and Return pressed: refused, the editor stays with it.
    QPointer<QLineEdit> refuse()
    {
        QPointer<QLineEdit> editor = startEdit(QStringLiteral("1.5 x 0"));
        if (editor.isNull())
            return editor;
        QTest::keyClick(window(), Qt::Key_Return);
        QCoreApplication::processEvents();
        return editor;
    }

    QLabel* message() const { return child<QLabel>("refusedValueMessage"); }

    // The page says the list is not stored, with the parser's message.
    void expectOffered() const
    {
        ASSERT_NE(message(), nullptr);
        EXPECT_TRUE(message()->isVisible());
        EXPECT_TRUE(message()->text().contains(QStringLiteral("\"1.5 x 0\" is not stored")))
            << message()->text().toStdString();
        EXPECT_TRUE(message()->text().contains(kListMessage)) << message()->text().toStdString();
        EXPECT_EQ(storedProfile(), storedBefore);
        EXPECT_FALSE(page.model()->hasPendingEdits());
        // The row in view and no editor on it: the cell shows the text on the error colour.
        const QModelIndex cell = row(kGains, 1);
        if (cell.isValid() && tree()->isExpanded(cell.parent()) && tree()->indexWidget(cell) == nullptr
            && !tree()->selectionModel()->isSelected(cell)) {
            const QImage image = tree()->viewport()->grab(tree()->visualRect(cell)).toImage();
            EXPECT_EQ(image.pixelColor(image.width() - 2, image.height() / 2), kErrorBase);
        }
    }

    // Opened again, the cell's editor holds the refused text, light red, which Escape drops.
    void expectReopenedAndDropped()
    {
        QPointer<QLineEdit> editor = startEdit(QString());
        ASSERT_FALSE(editor.isNull());
        EXPECT_EQ(editor->text(), QStringLiteral("1.5 x 0"));
        EXPECT_EQ(editor->palette().color(QPalette::Base), kErrorBase);
        QTest::keyClick(window(), Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return tree()->indexWidget(row(kGains, 1)) == nullptr; }));
        EXPECT_FALSE(message()->isVisible());
        EXPECT_TRUE(page.refusedTexts().isEmpty());
        EXPECT_EQ(storedProfile(), storedBefore);
    }

    QVariantMap storedBefore;
};

// However the edit ends (Return, Tab, a click on another row) the text stays offered with its
// message; the focus stays in the editor only for Return, which the user gave in it.
TEST_F(RefusedTextTest, ARefusedListStaysOfferedUntilCorrectedOrDropped)
{
    const struct
    {
        const char* name;
        std::function<void()> end;
        bool editorStays;
    } endings[] = {
        {"Return", [&] { QTest::keyClick(window(), Qt::Key_Return); }, true},
        {"Tab", [&] { QTest::keyClick(window(), Qt::Key_Tab); }, false},
        {"a click on another row", [&] { click(onPage(tree()->visualRect(row(kBrake)).center())); }, false},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        QPointer<QLineEdit> editor = startEdit(QStringLiteral("1.5 x 0"));
        ASSERT_FALSE(editor.isNull());
        ending.end();
        QTest::qWait(200);
        if (ending.editorStays) {
            ASSERT_FALSE(editor.isNull());
            EXPECT_EQ(tree()->indexWidget(row(kGains, 1)), editor.data());
            EXPECT_TRUE(editor->hasFocus());
            EXPECT_EQ(editor->text(), QStringLiteral("1.5 x 0"));
            EXPECT_EQ(editor->palette().color(QPalette::Base), kErrorBase);
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_EQ(QToolTip::text(), kListMessage);
            QTest::keyClick(window(), Qt::Key_Escape);
            EXPECT_TRUE(waitFor([&] { return editor.isNull(); }));
            EXPECT_FALSE(message()->isVisible());
            EXPECT_EQ(storedProfile(), storedBefore);
            continue;
        }
        EXPECT_TRUE(waitFor([&] { return editor.isNull(); })) << "the editor gives way";
        EXPECT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(tree()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == tree());
        expectOffered();
        expectReopenedAndDropped();
    }

    // Refused, then corrected: stored, and the page says nothing more.
    QPointer<QLineEdit> editor = refuse();
    ASSERT_FALSE(editor.isNull());
    expectOffered();
    editor->selectAll();
    typeIntoFocus(QStringLiteral("1.5 2 0"));
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return tree()->indexWidget(row(kGains, 1)) == nullptr; }));
    EXPECT_EQ(storedProfile().value(kGains).toList(), (QVariantList{1.5, 2.0, 0.0}));
    EXPECT_FALSE(message()->isVisible());
    EXPECT_TRUE(page.refusedTexts().isEmpty());
}

// With the list refused, the user folds the row above it by its arrow, edits another row and
// stores it, and unfolds: the text and its message are still offered.
TEST_F(RefusedTextTest, ARefusedListLetsTheUserFoldAndEditOtherRows)
{
    ASSERT_FALSE(refuse().isNull());
    const QModelIndex eq = row(kGains).parent();
    clickBranchArrow(eq);
    EXPECT_FALSE(tree()->isExpanded(eq));
    expectOffered();

    const QPoint brake = onPage(tree()->visualRect(row(kBrake, 1)).center());
    QTest::mouseDClick(window(), Qt::LeftButton, {}, brake);
    auto* spin = qobject_cast<QSpinBox*>(tree()->indexWidget(row(kBrake, 1)));
    ASSERT_NE(spin, nullptr) << "another row's editor opens";
    spin->selectAll();
    typeIntoFocus(QStringLiteral("9"));
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(storedProfile().value(kBrake).toInt(), 9);
    storedBefore = storedProfile();

    clickBranchArrow(eq);
    EXPECT_TRUE(tree()->isExpanded(eq));
    expectOffered();
    expectReopenedAndDropped();
}

// A click in the filter takes the focus there and the keys go to it; the list's row, filtered
// out meanwhile, comes back with the text when the filter is emptied.
TEST_F(RefusedTextTest, ARefusedListLetsTheFocusGoToTheFilter)
{
    ASSERT_FALSE(refuse().isNull());
    click(filter()->mapTo(&page, filter()->rect().center()));
    EXPECT_TRUE(filter()->hasFocus());
    typeIntoFocus(QStringLiteral("brake"));
    EXPECT_EQ(filter()->text(), QStringLiteral("brake"));
    EXPECT_FALSE(row(kGains).isValid()) << "filtered out";
    expectOffered();

    filter()->clear();
    expectOffered();
    expectReopenedAndDropped();
}

// What makes the text go says so: the profile shown changes, Revert, Clear All Settings. A reload
// of the profile shown, an import that keeps the row, and an operation answered with Cancel keep
// it offered.
TEST_F(RefusedTextTest, WhatDropsARefusedListSaysItWasNotStored)
{
    const auto clearAll = [this](QMessageBox::StandardButton answer) {
        ModalHandler handler([answer](QWidget* modal) { press(modal, answer); });
        child<QPushButton>("clearAllSettingsButton")->click();
    };
    const struct
    {
        const char* name;
        std::function<void()> act;
        bool dropped;
    } cases[] = {
        {"the profile shown again", [&] { page.showProfile(QStringLiteral("Race")); }, false},
        {"an import that keeps the row",
         [&] {
             const QString file = folder.filePath(QStringLiteral("race.json"));
             EXPECT_TRUE(
                 testsupport::importThroughButton(page, file, page.model()->exportJson(QString()), QMessageBox::Yes)
                     .isEmpty());
         },
         false},
        {"Clear All Settings cancelled", [&] { clearAll(QMessageBox::Cancel); }, false},
        {"another profile shown", [&] { page.showProfile(QStringLiteral("Wet")); }, true},
        {"Revert",
         [&] {
             setApplyNow(false);
             stage(kBrake, 3);
             child<QPushButton>("revertSettingsButton")->click();
             setApplyNow(true);
         },
         true},
        {"Clear All Settings", [&] { clearAll(QMessageBox::Ok); }, true},
    };
    for (const auto& dropCase : cases) {
        SCOPED_TRACE(dropCase.name);
        page.showProfile(QStringLiteral("Race"));
        tree()->expandAll();
        ASSERT_FALSE(refuse().isNull());
        dropCase.act();
        if (!dropCase.dropped) {
            expectOffered();
            EXPECT_EQ(page.refusedTexts().size(), 1);
            page.showProfile(QStringLiteral("Race"));
            tree()->expandAll();
            expectReopenedAndDropped();
            continue;
        }
        EXPECT_TRUE(page.refusedTexts().isEmpty());
        ASSERT_NE(message(), nullptr);
        EXPECT_TRUE(message()->isVisible());
        EXPECT_EQ(message()->text(), QStringLiteral("Eq \u203A gains: \"1.5 x 0\" was not stored."));
        EXPECT_EQ(storedProfile(), storedBefore);
    }
}

// The quit gate's question: which row offers a refused text. A page that goes while one is
// offered (the program quitting without asking) logs what was not stored.
TEST_F(RefusedTextTest, TheRefusedTextIsKnownToThePageAndLoggedWhenItGoes)
{
    EXPECT_TRUE(page.refusedTexts().isEmpty());
    ASSERT_FALSE(refuse().isNull());
    const QList<SettingsTreeView::RefusedText> offered = page.refusedTexts();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered.first().key, kGains);
    EXPECT_EQ(offered.first().row, QStringLiteral("Eq \u203A gains"));
    EXPECT_EQ(offered.first().text, QStringLiteral("1.5 x 0"));

    testsupport::takeLogLines();
    {
        SettingsEditorWidget other(nullptr, {folder.path(), QString()});
        other.setSettingsBroker(broker.get());
        other.setActiveProfile(QStringLiteral("Race"));
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        auto* otherTree = other.findChild<QTreeView*>();
        otherTree->expandAll();
        const auto* proxy = static_cast<const QAbstractProxyModel*>(otherTree->model());
        const QModelIndex cell = proxy->mapFromSource(other.model()->indexForKey(kGains)).siblingAtColumn(1);
        otherTree->setCurrentIndex(cell);
        otherTree->edit(cell);
        auto* editor = qobject_cast<QLineEdit*>(otherTree->indexWidget(cell));
        ASSERT_NE(editor, nullptr);
        editor->setText(QStringLiteral("a b"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_EQ(other.refusedTexts().size(), 1);
    }
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, 1, "Closing the Profile Editor without storing \"a b\" typed for Eq \u203A "
                                                "gains: it was not a valid value"),
              1);
}

} // namespace
} // namespace pagetest
