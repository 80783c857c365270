// The profile pane of the profile editor page: the list, its search and selection, the row menu,
// and the Make current, Add and Delete requests with their questions. The page only asks; the
// tests stand in for the main window and answer through setProfileList and showProfile.

#include "settings_editor_page_fixture.h"

#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

namespace pagetest {
namespace {

// Drives the profile pane through its real widgets: each test opens the page on seeded profiles,
// clicks, types or emits list signals, then reads back the widgets and the page's request signals.
// The page changes neither the active nor the shown profile when it emits a request, so a test
// that needs the next state calls setProfileList, setActiveProfile or showProfile itself. The
// helpers keep three states apart: the active profile, the shown one that the selection follows,
// and the list's current row. Questions are modal, so a ModalHandler has to exist before the click
// that opens one.
class ProfilePaneTest : public PageTest
{
protected:
    // Every profile stored with one value; the first name is in use and shown.
    void openProfiles(const QStringList& names, const QString& active)
    {
        // Seeding comes first, so that each name handed to setProfileList below already has stored
        // values when a test shows it. Which profile is in use comes from the active argument, not
        // from its place in names: the row menu cases pass default, Race with Race active.
        for (const QString& name : names)
            seed({{QStringLiteral("gain"), 1}}, name);
        open({{QStringLiteral("gain"), 1}}, active);
        // The last argument says whether profiles are available. With false the page disables Make
        // current, Add and Delete and opens no row menu, so the tests here start from true.
        page.setProfileList(names, active, true);
    }

    QListWidget* list() const { return child<QListWidget>("profileListWidget"); }

    QListWidgetItem* item(const QString& name) const
    {
        // The match is on the whole text and in the same letter case, so "Default" does not find
        // "default". A missing or doubled name records a failure but does not stop the test, and
        // value(0) then gives null for an empty result instead of reading past the end.
        const QList<QListWidgetItem*> found = list()->findItems(name, Qt::MatchExactly);
        EXPECT_EQ(found.size(), 1) << name.toStdString();
        return found.value(0);
    }

    QStringList selectedNames() const
    {
        QStringList names;
        for (const QListWidgetItem* selected : list()->selectedItems())
            names.append(selected->text());
        return names;
    }

    QStringList visibleNames() const
    {
        QStringList names;
        for (int row = 0; row < list()->count(); ++row) {
            // Asks for the hidden flag that the search sets, not for what is scrolled into view,
            // so the result does not depend on the size of the window. Names come in row order,
            // which lets a comparison check the order too.
            if (!list()->item(row)->isHidden())
                names.append(list()->item(row)->text());
        }
        return names;
    }

    // The actions of the row menu of a profile; empty when no menu opens.
    QStringList rowMenu(const QString& name)
    {
        // The position sent with the signal comes from the row's rectangle, which needs a list
        // that is shown and laid out. Hence the fixed size, the show and the pass through the
        // event loop before the rectangle is read.
        page.resize(900, 600);
        page.show();
        QCoreApplication::processEvents();
        emit list()->customContextMenuRequested(list()->visualItemRect(item(name)).center());
        // The menu is looked up after the emit has returned, so this works only while the page
        // opens it without blocking. A menu run with exec would hold the emit until it was closed.
        auto* menu = list()->findChild<QMenu*>(QStringLiteral("profileRowMenu"));
        if (menu == nullptr)
            return {};
        QStringList actions;
        for (const QAction* action : menu->actions())
            actions.append(action->objectName());
        // Callers use this helper several times on one page, and findChild goes by object name. A
        // menu left open could be taken for that of the next row.
        menu->close();
        QCoreApplication::processEvents();
        return actions;
    }
};

TEST_F(ProfilePaneTest, TheRowMenuOffersOnlyWhatTheRowAllows)
{
    // Two independent rules meet here: Make current is offered unless the row is the active
    // profile, and Delete unless it is the default one. With Race active, the row default gets
    // only Make current and Race gets only Delete; an active Default gets neither, so its list is
    // empty.
    const struct
    {
        QStringList names;
        QString active;
        QString row;
        QStringList actions;
    } cases[] = {
        // The default profile in any letter case is never deleted from here.
        {{QStringLiteral("default"), QStringLiteral("Race")},
         QStringLiteral("Race"),
         QStringLiteral("default"),
         {QStringLiteral("makeCurrentProfileAction")}},
        {{QStringLiteral("default"), QStringLiteral("Race")},
         QStringLiteral("Race"),
         QStringLiteral("Race"),
         {QStringLiteral("deleteProfileAction")}},
        {{QStringLiteral("Default"), QStringLiteral("Race")},
         QStringLiteral("Default"),
         QStringLiteral("Race"),
         {QStringLiteral("makeCurrentProfileAction"), QStringLiteral("deleteProfileAction")}},
        // Neither: no menu at all.
        {{QStringLiteral("Default"), QStringLiteral("Race")}, QStringLiteral("Default"), QStringLiteral("Default"), {}},
    };
    for (const auto& menuCase : cases) {
        openProfiles(menuCase.names, menuCase.active);
        EXPECT_EQ(rowMenu(menuCase.row), menuCase.actions) << menuCase.row.toStdString();
        // Opening the menu on another row must not move the selection. In the first case the menu
        // belongs to default while Race is shown and stays selected.
        EXPECT_EQ(selectedNames(), QStringList{page.shownProfile()}) << "the selection stays on the shown profile";
    }
}

TEST_F(ProfilePaneTest, WithoutProfilesAvailableNothingIsOfferedThatTheWindowCannotCarryOut)
{
    const QStringList names = {QStringLiteral("Default"), QStringLiteral("Race")};
    openProfiles(names, QStringLiteral("Default"));
    // Shows a profile that is neither active nor the default, the one state in which Make current
    // and Delete are both possible. With Default shown the baseline below would lack those two
    // buttons.
    page.showProfile(QStringLiteral("Race"));
    const auto offered = [this] {
        QStringList buttons;
        for (const char* name : {"makeCurrentProfileButton", "addProfileButton", "deleteProfileButton"}) {
            if (child<QPushButton>(name)->isEnabled())
                buttons.append(QString::fromLatin1(name));
        }
        return buttons + rowMenu(QStringLiteral("Race"));
    };
    const QStringList everything = {"makeCurrentProfileButton", "addProfileButton", "deleteProfileButton",
                                    "makeCurrentProfileAction", "deleteProfileAction"};
    // Stops the test if the baseline is incomplete; otherwise the empty list expected after the
    // switch to false could have a different cause.
    ASSERT_EQ(offered(), everything);

    page.setProfileList(names, QStringLiteral("Default"), false);
    EXPECT_EQ(offered(), QStringList());
    EXPECT_TRUE(child<QPushButton>("exportProfileButton")->isEnabled()) << "the shown values can still be saved";
    page.setProfileList(names, QStringLiteral("Default"), true);
    EXPECT_EQ(offered(), everything);
}

TEST_F(ProfilePaneTest, TheDeleteQuestionNamesWhatGoesWithTheProfile)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"));
    const struct
    {
        const char* name;
        QString profile;
        QStringList uses;
        bool pending;
        QString question;
        QString notes;
    } cases[] = {
        {"active", QStringLiteral("Race"), {}, false, QStringLiteral("Delete Race and switch to Default?"), {}},
        {"other", QStringLiteral("Street"), {}, false, QStringLiteral("Delete Street?"), {}},
        {"one link",
         QStringLiteral("Street"),
         {QStringLiteral("Monza")},
         false,
         QStringLiteral("Delete Street?"),
         QStringLiteral("Also removes 1 car model or circuit link.")},
        {"three links",
         QStringLiteral("Street"),
         {QStringLiteral("GT3"), QStringLiteral("Spa"), QStringLiteral("Monza")},
         false,
         QStringLiteral("Delete Street?"),
         QStringLiteral("Also removes 3 car model or circuit links.")},
        {"pending edits",
         QStringLiteral("Street"),
         {QStringLiteral("Monza")},
         true,
         QStringLiteral("Delete Street?"),
         QStringLiteral("Also removes 1 car model or circuit link.\nUnsaved edits to Street are discarded too.")},
    };
    for (const auto& deleteCase : cases) {
        // Gives the uses only for the profile of this case. If the page asked with another name,
        // it would get an empty list and the expected notes and details would not match.
        page.setUsedByProvider([&deleteCase](const QString& name) {
            return name == deleteCase.profile ? deleteCase.uses : QStringList();
        });
        page.showProfile(deleteCase.profile);
        // With apply-now off, a staged value stays pending instead of being stored, which the case
        // with pending edits needs for its second line of notes.
        setApplyNow(false);
        if (deleteCase.pending)
            stage(QStringLiteral("gain"), 5);
        QSignalSpy requested(&page, &SettingsEditorWidget::deleteProfileRequested);
        QString question;
        QString notes;
        QString details;
        // The click below returns only after the box is answered, so the texts are copied out
        // while it is open and compared afterwards. The ASSERT leaves only this lambda, not the
        // test.
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = boxText(*box);
            notes = box->informativeText();
            details = box->detailedText();
            press(box, QMessageBox::No);
        });
        child<QPushButton>("deleteProfileButton")->click();
        EXPECT_EQ(question, QStringLiteral("Delete profile|") + deleteCase.question) << deleteCase.name;
        EXPECT_EQ(notes, deleteCase.notes) << deleteCase.name;
        // The notes give just the number of links; their names go into the details, one per line.
        // A profile without uses must leave the details empty.
        EXPECT_EQ(details, deleteCase.uses.join(QLatin1Char('\n'))) << deleteCase.name;
        EXPECT_EQ(requested.count(), 0) << deleteCase.name;
        // Drops the staged gain, so that a case added after a pending one does not start with
        // edits it did not make.
        page.model()->revertPending();
    }
}

TEST_F(ProfilePaneTest, DeleteIsRequestedOnlyWhenThePendingEditsAreStillTheOnesAnnounced)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"));
    page.showProfile(QStringLiteral("Street"));
    setApplyNow(false);
    // The refused pass runs first because it leaves Street in place. Its edit may still be pending
    // then, so each pass stages 5 again before it clicks Delete.
    for (const bool editWhileOpen : {true, false}) {
        stage(QStringLiteral("gain"), 5);
        QSignalSpy requested(&page, &SettingsEditorWidget::deleteProfileRequested);
        QStringList boxes;
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            boxes.append(boxText(*box));
            // The question has been appended already, so size 1 means it is the box now open.
            // Changing gain from 5 to 6 keeps the number of pending edits the same, so a page that
            // compared only keys or counts would miss it.
            if (boxes.size() == 1 && editWhileOpen)
                stage(QStringLiteral("gain"), 6); // the same key, a new generation
            // The first box is the question and gets Yes. A second one appears only when the edits
            // changed meanwhile, and it is a notice with Ok as its answer.
            press(box, boxes.size() == 1 ? QMessageBox::Yes : QMessageBox::Ok);
        });
        child<QPushButton>("deleteProfileButton")->click();
        EXPECT_EQ(requested.count(), editWhileOpen ? 0 : 1) << editWhileOpen;
        EXPECT_EQ(boxes.size(), editWhileOpen ? 2 : 1) << editWhileOpen;
        if (editWhileOpen) {
            EXPECT_EQ(boxes.value(1),
                      QStringLiteral("Profile Editor|The profile changed while this dialog was open. Nothing was "
                                     "changed."));
        } else {
            EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("Street"));
        }
    }
}

TEST_F(ProfilePaneTest, SearchHidesOtherNamesInAnyLetterCase)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Sport"), QStringLiteral("SPORTY"), QStringLiteral("Street")},
                 QStringLiteral("Race"));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Race")});
    child<QLineEdit>("profileSearchLineEdit")->setText(QStringLiteral("sport"));
    EXPECT_EQ(visibleNames(), (QStringList{QStringLiteral("Sport"), QStringLiteral("SPORTY")}));
    // The selection follows the shown profile only while its row is visible. Hiding Race leaves
    // nothing selected rather than moving the selection to Sport, and clearing the search selects
    // Race again without another showProfile.
    EXPECT_TRUE(selectedNames().isEmpty()) << "the shown profile is hidden";
    child<QLineEdit>("profileSearchLineEdit")->clear();
    EXPECT_EQ(visibleNames().size(), 4);
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Race")});
}

TEST_F(ProfilePaneTest, ReturnShowsTheCurrentRowLikeAClickAndArrowsOnlyMove)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street"), QStringLiteral("Wet")}, QStringLiteral("Race"));
    QSignalSpy requested(&page, &SettingsEditorWidget::profileSelectionRequested);
    emit list()->itemClicked(item(QStringLiteral("Race")));
    EXPECT_EQ(requested.count(), 0) << "the shown profile is not asked for again";

    // Gives the arrow key a known starting row. NoUpdate moves the current row without touching
    // the selection, which the test checks separately.
    list()->setCurrentItem(item(QStringLiteral("Race")), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->currentItem(), item(QStringLiteral("Street")));
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Race")}) << "the selection snaps back";

    // Return acts on the current row, now Street, although Race is still the selected one. This is
    // the first request of the test, since neither the click on Race nor the arrow key made one.
    QTest::keyClick(list(), Qt::Key_Return);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("Street"));
    emit list()->itemClicked(item(QStringLiteral("Wet")));
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested.at(1).at(0).toString(), QStringLiteral("Wet"));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Race")}) << "until the receiver shows it";
}

TEST_F(ProfilePaneTest, TheListIsRebuiltOnlyWhenTheNamesOrTheirOrderChange)
{
    const QStringList names{QStringLiteral("Race"), QStringLiteral("Street"), QStringLiteral("Wet")};
    openProfiles(names, QStringLiteral("Race"));
    // A mark that only the items made now carry (a new item may reuse a freed one's address).
    const auto markItems = [this] {
        for (int row = 0; row < list()->count(); ++row)
            list()->item(row)->setData(Qt::UserRole, true);
    };
    // Counts the items that survived. A rebuilt item has no data under this role, and an empty
    // QVariant reads as false.
    const auto marked = [this] {
        int count = 0;
        for (int row = 0; row < list()->count(); ++row)
            count += list()->item(row)->data(Qt::UserRole).toBool() ? 1 : 0;
        return count;
    };
    markItems();
    page.setProfileList(names, QStringLiteral("Race"), true);
    EXPECT_EQ(marked(), 3) << "the same names in the same order keep their items";

    // The same three names in another order, with Street active instead of Race. Race remains the
    // shown profile, so the selection has to find it again at row 1 while the bold font moves to
    // row 2.
    page.setProfileList({QStringLiteral("Wet"), QStringLiteral("Race"), QStringLiteral("Street")},
                        QStringLiteral("Street"), true);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Wet"));
    EXPECT_EQ(marked(), 0) << "another order rebuilds the list";
    EXPECT_TRUE(list()->item(2)->font().bold()) << "the new active profile is marked";
    EXPECT_EQ(list()->item(2)->toolTip(), QStringLiteral("Active profile"));
    EXPECT_FALSE(list()->item(1)->font().bold());
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Race")});

    // A shown profile that is gone gives way to the active one.
    page.setProfileList({QStringLiteral("Wet"), QStringLiteral("Street")}, QStringLiteral("Street"), true);
    EXPECT_EQ(page.shownProfile(), QStringLiteral("Street"));
}

TEST_F(ProfilePaneTest, AddProposesACopyNameAndSendsTheEntryAsTyped)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"));
    const struct
    {
        bool provider;
        QString proposal;
    } cases[] = {
        {false, QStringLiteral("Race copy")},
        {true, QStringLiteral("Race (2)")},
    };
    for (const auto& addCase : cases) {
        if (addCase.provider)
            page.setCopyNameProvider([](const QString& name) { return name + QStringLiteral(" (2)"); });
        QSignalSpy requested(&page, &SettingsEditorWidget::addProfileRequested);
        QString proposal;
        ModalHandler handler([&](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Add profile"));
            EXPECT_EQ(input->labelText(), QStringLiteral("Profile name"));
            proposal = input->textValue();
            // Three spaces would be lost if the page trimmed or checked the entry. They must
            // arrive unchanged, which leaves judging the name to the receiver of the signal.
            input->setTextValue(QStringLiteral("   "));
            input->accept();
        });
        child<QPushButton>("addProfileButton")->click();
        EXPECT_EQ(proposal, addCase.proposal);
        ASSERT_EQ(requested.count(), 1);
        EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("   "));
        EXPECT_EQ(requested.at(0).at(1).toString(), QStringLiteral("Race"));
    }
}

TEST_F(ProfilePaneTest, MakeCurrentAsksAboutPendingEditsFirst)
{
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"));
    QPushButton* makeCurrent = child<QPushButton>("makeCurrentProfileButton");
    EXPECT_EQ(makeCurrent->text(), QStringLiteral("Active profile"));
    EXPECT_FALSE(makeCurrent->isEnabled());

    page.showProfile(QStringLiteral("Street"));
    EXPECT_EQ(makeCurrent->text(), QStringLiteral("Make current"));
    ASSERT_TRUE(makeCurrent->isEnabled());
    setApplyNow(false);
    stage(QStringLiteral("gain"), 5);
    QSignalSpy requested(&page, &SettingsEditorWidget::makeCurrentRequested);
    // One spy covers both answers. Cancel must leave the edits pending, so that the second click
    // asks again; Discard then drops them and sends the only request.
    for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Discard}) {
        ModalHandler handler([answer](QWidget* modal) { press(modal, answer); });
        makeCurrent->click();
    }
    ASSERT_EQ(requested.count(), 1) << "Cancel asks for nothing, Discard goes on";
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("Street"));
    EXPECT_FALSE(page.model()->hasPendingEdits());

    // The receiver puts it in use: the tree reloads for the new target.
    QSignalSpy resets(page.model(), &QAbstractItemModel::modelReset);
    // Street was already shown, so only its role changes here. The model still resets once,
    // because its target goes from an inactive profile to the active one.
    page.setActiveProfile(QStringLiteral("Street"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(page.model()->currentTarget().inactive);
    EXPECT_EQ(makeCurrent->text(), QStringLiteral("Active profile"));
    EXPECT_FALSE(makeCurrent->isEnabled());
}

TEST_F(ProfilePaneTest, UsedByShowsTheShownProfilesAssignments)
{
    auto* usedBy = child<QPlainTextEdit>("profileUsedByLabel");
    EXPECT_EQ(usedBy->toPlainText(), QStringLiteral("No model or circuit uses this profile."));
    openProfiles({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"));
    page.setUsedByProvider([](const QString& name) {
        return name == QStringLiteral("Race") ? QStringList{QStringLiteral("GT3"), QStringLiteral("Spa")}
                                              : QStringList();
    });
    // The provider was set after the profiles were opened, and nothing was shown again since.
    // Setting it must therefore refresh the text at once.
    EXPECT_EQ(usedBy->toPlainText(), QStringLiteral("Used by: GT3\nSpa"));
    page.showProfile(QStringLiteral("Street"));
    EXPECT_EQ(usedBy->toPlainText(), QStringLiteral("No model or circuit uses this profile."));
}

} // namespace
} // namespace pagetest
