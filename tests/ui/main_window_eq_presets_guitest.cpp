// The EQ preset panel on a window over the preset fixture installation, a user preset library
// of its own and the window's real settings store: the problem box, the menu and its guards,
// picking presets with their edited marks, save as, delete, reset to factory values and the
// automatic save of EQ edits. Modal boxes and the name dialog are answered by a handler that may
// first change the world (a file, the profile, the library lock), as a person or another program
// would while the question is open.

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "preset_box_answerer.h"
#include "presets/preset_library_fixture.h"
#include "support/log_lines.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Access = VantorelMainWindowTestAccess;
using vantorel::presets::PresetEntry;

// Tests compare this with the whole status text, so a change of wording in the window must be made
// here too. Both the pick and the delete tests expect it after a file is rewritten under an open
// question.
const QString kChanged = QStringLiteral("The preset or its file changed while the question was open. Refresh the "
                                        "preset library, review the preset and repeat the action.");
// Expected when the active profile is another one by the time the question is answered, even if
// the preset file itself is untouched.
const QString kProfileChanged =
    QStringLiteral("The active profile changed while the question was open. Nothing was changed.");

// Each test gets its own folders, parts and window. Tests drive the window through pick(),
// trigger() and editLiveEq(), arm the reply to a coming question with answer() beforehand, and
// then read the row texts, the status bar, the graph and the files.
class EqPresetsTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so tests use combo and graph without
    // checking them again.
    void SetUp() override
    {
        open();
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(graph, nullptr);
        // Drops the lines logged by the start, so a test that counts log lines sees its own alone.
        testsupport::takeLogLines();
        // The fixture's default vehicle class does not hold the factory values: the start sets
        // the vehicle panels aside and says so, which is not these tests' concern.
        window->statusBar()->clearMessage();
    }

    // A window over the same installation, library and settings store: a start, or a restart.
    void open()
    {
        // The old window must be gone before the new one is built. Assigning the new one directly
        // would construct it while the old one still lived on the same parts and settings store.
        window.reset();
        window = std::make_unique<VantorelMainWindow>(parts.completeBundle(), nullptr, nullptr, nullptr,
                                                      VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
                                                      QStringList{folders.install()}, folders.user());
        // Both widgets belong to the window, so they are looked up again after each start; a copy
        // of either pointer kept from before a restart would dangle.
        combo = window->findChild<SearchableComboBox*>(QStringLiteral("eqProfileSelectionComboBox"));
        graph = window->findChild<EqGraphView*>(QStringLiteral("eqGraphicsView"));
    }

    // The handler goes first: its lambdas may capture locals of the test body by reference, and
    // those are gone by now, so nothing that happens while the window closes may reach it.
    void TearDown() override
    {
        answers.handler.reset();
        window.reset();
    }

    // The reference belongs to the current window; fetch it again after open() instead of keeping
    // it.
    SettingsController& settings() const { return *Access::settings(*window); }

    // Gives -1 for an identity that is not listed. textOf() then yields an empty text, so a
    // missing preset shows up as a failed comparison.
    int rowOf(const QString& identity) const { return combo->findData(identity); }
    QString textOf(const QString& identity) const { return combo->itemText(rowOf(identity)); }
    QString current() const { return combo->currentData().toString(); }
    QString status() const { return window->statusBar()->currentMessage(); }

    // What the user does: pick a row, use the menu.
    void pick(const QString& identity)
    {
        // The row moves before the signal, as it has when a person picks it. A refused pick must
        // therefore move the row back, which is what the later checks of current() prove.
        combo->setCurrentIndex(rowOf(identity));
        emit combo->activatedData(QVariant(identity));
    }
    // The ASSERT leaves this helper alone, not the calling test. Questions opened by the action
    // are answered inside trigger(), so the outcome can be checked on the next line.
    void trigger(const char* name)
    {
        auto* action = window->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    }

    // The label names the button to press, and an empty one cancels. The callback runs while the
    // question is open. The names go to the name dialog one after another; once they run out, the
    // dialog is cancelled.
    void answer(QString label, std::function<void()> before = {}, QStringList names = {})
    {
        answers.answer(std::move(label), std::move(before), std::move(names));
    }

    // The EQ moved away from what is loaded, as a drag does before its release.
    void editLiveEq()
    {
        // The first gain changes whatever it was: 1.5 becomes 7.5, and 7.5 becomes 0. Two calls in
        // a row can undo each other, as 0 goes to 6 and back to 0, so do not count on a second
        // call to keep the EQ edited.
        QList<double> gains = graph->gainsDb();
        gains[0] = gains[0] > 5.0 ? 0.0 : gains[0] + 6.0;
        graph->setGainsDb(gains);
        // No commitGains() here: the edit stays a drag in progress and no preset file is written.
        // The marks are updated by hand so that the row text can be read at once.
        Access::updateEqPresetEditedMarks(*window);
    }

    // A missing key reads as an empty string as well. Where the key itself must be gone, ask
    // contains(), as the reset test does.
    QString storedSelection() const
    {
        QSettings reopened(parts.userSettings.windowStorePath(), QSettings::IniFormat);
        return reopened.value("Runtime/LastEqProfileSelection").toString();
    }

    // Members are destroyed in reverse order, so folders and parts, which the window is built
    // from, outlive it even without TearDown().
    presettest::PresetFolders folders;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    SearchableComboBox* combo = nullptr;
    EqGraphView* graph = nullptr;
    PresetBoxAnswerer answers;
    // These four are short names for fields of answers, so answers has to be declared above them.
    // They are live views: setting asked to 0 resets the answerer's own counter.
    int& asked = answers.asked;
    QStringList& questions = answers.questions;
    QStringList& dialogLabels = answers.dialogLabels;
    QStringList& dialogStarts = answers.dialogStarts;
};

// Identities carry the file name in lower case: Comfort.json is listed as comfort.json. Looking
// one up with the capitals of the file on disk finds no row.
const QString kComfort = QStringLiteral("eq:factory/comfort.json");
const QString kDetail = QStringLiteral("eq:factory/detail.json");

TEST_F(EqPresetsTest, ListingProblemsGatherInOneBoxThatAClosedBoxForgets)
{
    // Three separate files, each broken in the same way, so that three problems come out of a
    // single refresh.
    for (const char* name : {"a.json", "b.json", "c.json"})
        presettest::writeBytes(folders.customEq() + '/' + name, "{ not json");
    trigger("eqPresetRefreshAction");
    QMessageBox* box = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning"));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    // Each problem is one paragraph of the details, parted by a blank line. The main text repeats
    // the first, and the last one names c.json.
    const QStringList details = box->detailedText().split(QStringLiteral("\n\n"));
    ASSERT_EQ(details.size(), 3);
    EXPECT_EQ(box->text(), details[0]);
    EXPECT_TRUE(details[2].contains(QStringLiteral("c.json")));
    // rfind() with position 0 matches only at the start of the message, so each warning with that
    // prefix adds 1 and other lines add 0.
    long lines = 0;
    for (const testsupport::LogLine& line : testsupport::takeLogLines())
        lines += line.level == kLogWarning && line.message.rfind("Preset library: ", 0) == 0;
    EXPECT_EQ(lines, 3);
    // The six rows include "Profile Tuning" at the top; the three broken files add none.
    EXPECT_EQ(combo->count(), 6) << "the valid presets still list";

    // A report while the box is still open replaces the main text but leaves the three paragraphs
    // of details as they are.
    Access::reportPresetProblem(*window, {vantorel::presets::PresetIssueCode::Busy, {}, "second"});
    EXPECT_EQ(box->text(), "second");
    EXPECT_EQ(box->detailedText().split(QStringLiteral("\n\n")).size(), 3) << "earlier details kept";

    // Hiding stands for the user closing the box. A save failure must not bring it back, while the
    // next ordinary problem opens it with its own text and without the three old details.
    box->hide();
    Access::reportPresetSaveFailure(*window, {vantorel::presets::PresetIssueCode::Busy, "x", "quiet"}, 1);
    EXPECT_FALSE(box->isVisible());
    Access::reportPresetProblem(*window, {vantorel::presets::PresetIssueCode::Busy, {}, "third"});
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "third");
    EXPECT_TRUE(box->detailedText().isEmpty());
}

TEST_F(EqPresetsTest, TheMenuOffersDeleteOnlyOnACustomPresetAndGuardsPendingEqEdits)
{
    auto enabled = [this](const char* name) { return window->findChild<QAction*>(QString::fromLatin1(name))->isEnabled(); };
    ASSERT_EQ(combo->itemText(0), "Profile Tuning");
    for (const char* name : {"eqPresetSaveAsAction", "eqPresetFactoryAction", "eqPresetRefreshAction"})
        EXPECT_TRUE(enabled(name)) << name;
    // Row 0 is no preset at all, so there is nothing to delete; a factory preset is refused below
    // for another reason, being no custom one.
    EXPECT_FALSE(enabled("eqPresetDeleteAction"));
    pick(kComfort);
    ASSERT_EQ(current(), kComfort);
    EXPECT_FALSE(enabled("eqPresetDeleteAction")) << "a factory preset";
    // A file written behind the window's back gets its row only with a refresh. Without it, the
    // pick would look up row -1.
    presettest::writeJson(folders.customEq() + "/Mine.json", presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick("eq:custom/mine.json");
    ASSERT_EQ(current(), "eq:custom/mine.json");
    EXPECT_TRUE(enabled("eqPresetDeleteAction"));

    // An edit staged in the Profile Editor: that text alone, no question, no file.
    SettingsTreeModel* editor = Access::form(*window).settingsEditorWidget->model();
    // With commit on edit off, the staged gain stays pending instead of being applied at once. The
    // ASSERT makes sure of that, since otherwise the guard below would have nothing to refuse.
    editor->setCommitOnEdit(false);
    ASSERT_EQ(editor->stageEdit(editor->currentTarget(), QStringLiteral("Gain"), 1.5),
              SettingsTreeModel::CommitResult::Staged);
    // The reply is armed although no question may come. Should the guard let Save As through,
    // Blocked.json would appear and the checks after the loop would fail.
    answer("Save", {}, {QStringLiteral("Blocked")});
    for (const char* name : {"eqPresetSaveAsAction", "eqPresetDeleteAction", "eqPresetFactoryAction"}) {
        trigger(name);
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning"));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->text(), "Apply or Revert pending editor changes first.") << name;
        // Hidden after each round so that every action makes its report to a closed box.
        box->hide();
    }
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QFile::exists(folders.customEq() + "/Blocked.json"));
    EXPECT_TRUE(QFile::exists(folders.customEq() + "/Mine.json"));
    EXPECT_EQ(current(), "eq:custom/mine.json");
    // Clears the first guard, so that the refusal below can come from the pending EQ edit alone.
    editor->revertPending();

    // A user EQ edit the full EQ ring cannot take yet refuses every change.
    while (parts.buffers->eqUpdates.tryPush(fp::EqUpdate{})) {
    }
    // The loop above pushed updates until the ring took no more. The edit noted now cannot be
    // handed on and remains pending, which is the state the next action has to refuse.
    Access::noteEqEdited(*window, 0, nullptr);
    answer({});
    trigger("eqPresetSaveAsAction");
    EXPECT_EQ(status(), "Wait for pending EQ changes to finish, then repeat the action.");
    // The counter has not been reset since the start of the test, so this covers both guards:
    // neither of them opened a question.
    EXPECT_EQ(asked, 0);
}

TEST_F(EqPresetsTest, APickAppliesThePresetAndAskedPicksStopWhenTheWorldChanged)
{
    // From "Profile Tuning" without a question, even with the EQ edited.
    editLiveEq();
    // Armed only as a trap: the count of 0 below shows that the pick went through without needing
    // this reply.
    answer("Replace my edits");
    pick(kComfort);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(current(), kComfort);
    EXPECT_EQ(storedSelection(), kComfort);
    EXPECT_EQ(textOf(kComfort), "Comfort");
    const QList<double> comfortGains = graph->gainsDb();
    // An applied preset is the weight's new reference.
    EXPECT_EQ(window->findChild<QSpinBox*>(QStringLiteral("eqWeightSpinBox"))->value(), 50);
    EXPECT_EQ(Access::eqWeightReferenceGains(*window), comfortGains);

    // The same edit that needed no question on "Profile Tuning" now differs from a selected
    // preset, so the row is marked and the next pick has to ask.
    editLiveEq();
    ASSERT_EQ(textOf(kComfort), "Comfort [Edited]");
    const QList<double> edited = graph->gainsDb();
    // One way for an asked pick to come to nothing: the button to press, what happens while the
    // question is open, and the status text expected afterwards. The first field only labels
    // failures.
    struct Case
    {
        const char* what;
        QString label;
        std::function<void()> meanwhile;
        QString text;
    };
    const QString detailFile = folders.factoryEq() + "/Detail.json";
    const QByteArray detailBytes = presettest::readBytes(detailFile);
    // The rewrite adds a single space, which leaves the JSON values as they were. The refusal
    // shows that a changed file counts as changed even when its preset would load the same EQ.
    const Case cases[] = {
        {"cancelled", QString(), {}, QString()},
        {"file rewritten", "Replace my edits",
         [&] { presettest::writeBytes(detailFile, detailBytes + " "); }, kChanged},
        {"profile switched", "Replace my edits", [&] { settings().setActiveProfileForTesting("Other"); },
         kProfileChanged},
    };
    // Status and counter are cleared in each round so that no result carries over. The edited
    // gains are compared too: a refused pick must not have loaded any part of Detail.
    for (const Case& c : cases) {
        window->statusBar()->clearMessage();
        asked = 0;
        answer(c.label, c.meanwhile);
        pick(kDetail);
        EXPECT_EQ(asked, 1) << c.what;
        EXPECT_EQ(current(), kComfort) << c.what;
        EXPECT_EQ(graph->gainsDb(), edited) << c.what;
        EXPECT_EQ(status(), c.text) << c.what;
        // Profile and file are put back for the next round; otherwise one case's change could be
        // what stops the following one.
        settings().setActiveProfileForTesting("Default");
        presettest::writeBytes(detailFile, detailBytes);
    }
    ASSERT_EQ(questions.front(), "Your EQ has unsaved edits. Applying Detail replaces them.");

    // The marked preset again: its own values back.
    answer("Replace my edits");
    // The row does not move here, since Comfort is already current. The reload comes from the
    // emitted signal alone, so picking the current row must not be treated as nothing to do.
    pick(kComfort);
    EXPECT_EQ(graph->gainsDb(), comfortGains);
    EXPECT_EQ(textOf(kComfort), "Comfort");

    // Nothing is picked while a restore is under way.
    Access::beginRestoreScope(*window, true);
    // The pick moves the row and sends the signal as usual, so the check below also shows that the
    // row is returned to Comfort.
    pick(kDetail);
    EXPECT_EQ(current(), kComfort);
    Access::endRestoreScope(*window);
}

TEST_F(EqPresetsTest, MarksFollowTheLiveEqAndARefreshSetsAsideAChangedFile)
{
    const QString file = folders.customEq() + "/Mine.json";
    const QString mine = QStringLiteral("eq:custom/mine.json");
    presettest::writeJson(file, presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick(mine);
    ASSERT_EQ(current(), mine);
    // Kept to bring the exact values back later and to show that the refresh at the end leaves the
    // live EQ alone.
    const QList<double> loaded = graph->gainsDb();
    editLiveEq();
    EXPECT_EQ(textOf(mine), "Mine [Custom] [Edited]");
    EXPECT_EQ(combo->itemData(rowOf(mine), Qt::ToolTipRole).toString(),
              "Mine [Custom]\nEdited: the live EQ differs from this preset.");
    // The mark comes from comparing values, not from remembering that an edit took place, so
    // restoring the loaded gains removes it.
    graph->setGainsDb(loaded);
    Access::updateEqPresetEditedMarks(*window);
    EXPECT_EQ(textOf(mine), "Mine [Custom]") << "edited back";

    // Another program rewrites the file: no mark, but the next pick asks.
    QJsonObject document = presettest::validEqDocument();
    // Only the gains change, to 5 dB in three bands. The document stays valid, so the refresh
    // below meets a readable preset with other values, not a broken file.
    QJsonObject eq = document.value("eq").toObject();
    eq.insert("gains_db", QJsonArray{5.0, 5.0, 5.0});
    document.insert("eq", eq);
    presettest::writeJson(file, document);
    Access::updateEqPresetEditedMarks(*window);
    EXPECT_EQ(textOf(mine), "Mine [Custom]");
    // Cancel keeps the panel on the preset, which the refresh below needs: it has to find the
    // changed file still selected.
    answer({});
    pick(kDetail);
    EXPECT_EQ(asked, 1) << "the next pick asks";
    EXPECT_EQ(current(), mine);

    // Refresh shows the panel the new file: unlike the live EQ, it is set aside as a pick of
    // "Profile Tuning" would, the live EQ kept.
    trigger("eqPresetRefreshAction");
    EXPECT_EQ(combo->currentText(), "Profile Tuning");
    EXPECT_EQ(textOf(mine), "Mine [Custom]");
    EXPECT_TRUE(storedSelection().isEmpty());
    EXPECT_EQ(graph->gainsDb(), loaded);
    EXPECT_EQ(status(),
              "Mine was changed by another program. Your values stay under Profile Tuning; pick Mine to load its values.");
}

// Another program deletes the preset the panel is on. The refresh that drops it forgets it as
// picking "Profile Tuning" does, so when the file comes back with other gains a restart opens on
// "Profile Tuning" and the next EQ edit leaves the returned file alone.
TEST_F(EqPresetsTest, ARefreshThatDropsTheSelectedPresetForgetsIt)
{
    const QString file = folders.customEq() + "/Mine.json";
    const QString mine = QStringLiteral("eq:custom/mine.json");
    presettest::writeJson(file, presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick(mine);
    ASSERT_EQ(storedSelection(), mine);
    // Taken before the file vanishes, as the proof that dropping the preset does not touch what is
    // being heard.
    const QList<double> live = graph->gainsDb();

    QFile::remove(file);
    trigger("eqPresetRefreshAction");
    EXPECT_EQ(combo->currentText(), "Profile Tuning");
    // The row, the preset held by the window and the stored selection are separate pieces of
    // state, and all three have to be cleared. The stored one would otherwise select the preset
    // again at the next start.
    EXPECT_FALSE(Access::currentEqPreset(*window).has_value());
    EXPECT_TRUE(storedSelection().isEmpty());
    EXPECT_EQ(graph->gainsDb(), live) << "the live EQ stays";

    QJsonObject document = presettest::validEqDocument();
    QJsonObject eq = document.value("eq").toObject();
    eq.insert("gains_db", QJsonArray{-6.0, -6.0, -6.0});
    document.insert("eq", eq);
    presettest::writeJson(file, document);
    // Read after the write, so that the last check compares exact bytes and would notice a save of
    // equal values in another layout.
    const QByteArray returned = presettest::readBytes(file);
    // The restart also renews combo and graph; the lines below use the new window's widgets.
    open();
    EXPECT_EQ(combo->currentText(), "Profile Tuning");
    EXPECT_EQ(textOf(mine), "Mine [Custom]");
    QList<double> gains = graph->gainsDb();
    gains[0] = 2.0;
    graph->setGainsDb(gains);
    // The commit is what sets off an automatic save. Had the restart selected Mine again, this
    // would write the 2.0 into its file.
    graph->commitGains();
    EXPECT_EQ(presettest::readBytes(file), returned);
}

TEST_F(EqPresetsTest, SaveAsAsksAgainForAFreeNameAndSelectsTheSavedPreset)
{
    presettest::writeJson(folders.customEq() + "/Taken.json", presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    // Taken is refused because the file exists, a/b because it holds a path. The list is then
    // empty, so the third dialog is cancelled: two names give three dialogs.
    answer({}, {}, {"Taken", "a/b"});
    trigger("eqPresetSaveAsAction");
    ASSERT_EQ(dialogLabels.size(), 3) << "two refusals, then cancelled";
    EXPECT_EQ(dialogLabels[0], "Preset name:");
    EXPECT_TRUE(dialogLabels[1].startsWith("A custom preset already has this name. Choose another name.\n"));
    EXPECT_TRUE(dialogLabels[1].endsWith("\nChoose another preset name:"));
    EXPECT_TRUE(dialogLabels[2].startsWith("Choose a single valid preset filename without a path."));
    // A refused name is offered again as the starting text, so the user can correct it instead of
    // typing it anew.
    EXPECT_EQ(dialogStarts[1], "Taken");
    EXPECT_EQ(dialogStarts[2], "a/b");
    EXPECT_TRUE(status().isEmpty()) << "cancelled silently";

    // Another program holds the library.
    {
        // The lock is held until the end of this block. The save that follows it needs the lock
        // free, so it must stay outside.
        presettest::LockHolder holder(folders.user());
        ASSERT_TRUE(holder.holds());
        answer({}, {}, {"Mine"});
        trigger("eqPresetSaveAsAction");
        QMessageBox* box = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(QFile::exists(folders.customEq() + "/Mine.json"));
    }

    // The saved preset gets values that differ from the start. The row must then come without the
    // edited mark, because the file now holds the live EQ.
    editLiveEq();
    answer({}, {}, {"Mine"});
    trigger("eqPresetSaveAsAction");
    EXPECT_TRUE(QFile::exists(folders.customEq() + "/Mine.json"));
    EXPECT_EQ(current(), "eq:custom/mine.json");
    EXPECT_EQ(textOf("eq:custom/mine.json"), "Mine [Custom]");
    EXPECT_EQ(status(), "Preset saved: profiles/eq/custom/Mine.json");
    EXPECT_EQ(storedSelection(), "eq:custom/mine.json");
}

TEST_F(EqPresetsTest, TheNameDialogOpensWideEnoughForItsTitleAndAnOrdinaryName)
{
    QString title;
    int width = 0;
    int titleRoom = 0;
    int fieldRoom = 0;
    // A handler of its own in place of answer(), because the sizes have to be measured while the
    // dialog is open. It captures locals by reference, and an ASSERT inside leaves only the
    // lambda.
    answers.handler = std::make_unique<testsupport::ModalHandler>([&](QWidget* widget) {
        auto* dialog = qobject_cast<QInputDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        width = dialog->width();
        // The title beside at least three frame buttons, each as wide as the title bar is high.
        titleRoom = dialog->fontMetrics().horizontalAdvance(title)
                    + 3 * dialog->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dialog);
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        // Room left in the field once the sample name is drawn: 300 pixels of field and 220 of
        // text would give 80. Zero or less means that the name is cut off or just fills it.
        fieldRoom = field->contentsRect().width() - field->fontMetrics().horizontalAdvance(QStringLiteral("Porsche 963 Le Mans, night v2"));
        // Ends the dialog without a name. Without it the modal loop would go on and trigger()
        // would not return.
        dialog->reject();
    });
    trigger("eqPresetSaveAsAction");
    EXPECT_EQ(title, "Save as custom preset");
    EXPECT_GE(width, titleRoom);
    EXPECT_GT(fieldRoom, 0) << "a name of ordinary length shows whole";
}

TEST_F(EqPresetsTest, DeleteRemovesTheFileUnlessItChangedWhileAsked)
{
    const QString file = folders.customEq() + "/Mine.json";
    presettest::writeJson(file, presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick("eq:custom/mine.json");
    // Deleting the preset must not change the live EQ; this is compared once the file is gone.
    const QList<double> curve = graph->gainsDb();

    // The file is rewritten after Delete has been asked for but before the button is pressed, so
    // the check has to be made after the answer, not only before the question.
    answer("Delete", [&] { presettest::writeBytes(file, presettest::readBytes(file) + " "); });
    trigger("eqPresetDeleteAction");
    EXPECT_EQ(status(), kChanged);
    EXPECT_TRUE(QFile::exists(file));

    // The refresh takes in the rewritten file and the pick selects it again, so the second attempt
    // starts from the bytes now on disk. Its reply has no callback, and the file stays the same
    // this time.
    trigger("eqPresetRefreshAction");
    pick("eq:custom/mine.json");
    answer("Delete");
    trigger("eqPresetDeleteAction");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(status(), "Preset deleted: Mine");
    EXPECT_EQ(combo->currentText(), "Profile Tuning");
    EXPECT_EQ(rowOf("eq:custom/mine.json"), -1);
    EXPECT_EQ(graph->gainsDb(), curve);
    EXPECT_TRUE(storedSelection().isEmpty());
}

// A reset loads the factory EQ: without a question when the live EQ is the selected preset's,
// forgetting the selection; while profile saving is paused only for this session, keeping it.
TEST_F(EqPresetsTest, AResetLoadsTheFactoryEqAndForgetsTheSelectionUnlessSavingIsPaused)
{
    auto* bands = window->findChild<QSpinBox*>(QStringLiteral("eqBandSpinBox"));
    ASSERT_NE(bands, nullptr);
    // The EQ of a fresh start serves as the factory EQ, so these values must be read before the
    // first pick.
    const int factoryBands = bands->value();
    const QList<double> factoryCentres = graph->centersHz();
    const QList<double> factoryGains = graph->gainsDb();
    const int operations = settings().profileOperationCount();
    // Every reset must end in the same state, whether or not it was saved. The counter is compared
    // with its value at the start, so a reset that left a profile operation behind would show.
    auto expectFactoryEq = [&](const char* what) {
        EXPECT_EQ(bands->value(), factoryBands) << what;
        EXPECT_EQ(graph->centersHz(), factoryCentres) << what;
        EXPECT_EQ(graph->gainsDb(), factoryGains) << what;
        EXPECT_EQ(combo->currentIndex(), 0) << what;
        EXPECT_FALSE(Access::currentEqPreset(*window).has_value()) << what;
        EXPECT_EQ(settings().profileOperationCount(), operations) << what;
    };

    pick(kComfort);
    ASSERT_NE(graph->gainsDb(), factoryGains) << "Comfort is no factory EQ";
    auto* weight = window->findChild<QSpinBox*>(QStringLiteral("eqWeightSpinBox"));
    {
        // Blocked signals let the box show 60 without the window hearing of it. The live EQ stays
        // equal to Comfort, so no question is due, and the return to 50 must come from the reset
        // itself.
        const QSignalBlocker blocker(weight);
        weight->setValue(60);
    }
    answer("Reset to factory values");
    trigger("eqPresetFactoryAction");
    EXPECT_EQ(weight->value(), 50) << "an EQ reset starts the weight again";
    EXPECT_EQ(Access::eqWeightReferenceGains(*window), factoryGains);
    EXPECT_EQ(asked, 0) << "the live EQ is the preset";
    EXPECT_EQ(status(), "Factory values restored.");
    expectFactoryEq("saved");
    EXPECT_FALSE(QSettings(parts.userSettings.windowStorePath(), QSettings::IniFormat)
                     .contains("Runtime/LastEqProfileSelection"));

    // The reset left the panel on "Profile Tuning", so this pick needs no question and leaves the
    // counter at 0 for the check below.
    pick(kDetail);
    settings().setProfileSavingPaused(true);
    // The edit is what makes the second reset ask. The reply armed for the first one is still in
    // place and answers it.
    editLiveEq();
    trigger("eqPresetFactoryAction");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(status(), "Factory values applied for this session.");
    expectFactoryEq("paused");
    // The panel shows "Profile Tuning", yet the stored selection still names Detail: a reset meant
    // for this session alone must not change what is kept.
    EXPECT_EQ(storedSelection(), kDetail);
    settings().setProfileSavingPaused(false);
}

// Each refused or failed reset leaves tuning, selection and the profile-operation counter as found.
TEST_F(EqPresetsTest, AResetThatIsRefusedOrFailsChangesNothing)
{
    const int operations = settings().profileOperationCount();

    // On "Profile Tuning" it always asks; Cancel does nothing and says nothing.
    editLiveEq();
    const QList<double> edited = graph->gainsDb();
    // Cancels the question. The empty status afterwards matters too, since a cancelled action is
    // not reported as a failure.
    answer({});
    trigger("eqPresetFactoryAction");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(questions.front(),
              "Reset this tab to its factory values? Your current tuning on this tab is not saved in a preset.");
    EXPECT_EQ(graph->gainsDb(), edited);
    EXPECT_TRUE(status().isEmpty());
    EXPECT_EQ(settings().profileOperationCount(), operations);

    // A failed step puts controls, selection and preset back.
    pick(kComfort);
    editLiveEq();
    const QList<double> before = graph->gainsDb();
    // The injector reports failure for whatever it is asked, so the reset fails after it has been
    // confirmed. It is removed right after the action so that later steps work normally.
    Access::broker(*window)->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    answer("Reset to factory values");
    trigger("eqPresetFactoryAction");
    Access::broker(*window)->setSyncFailureInjectorForTesting({});
    EXPECT_EQ(graph->gainsDb(), before);
    EXPECT_EQ(current(), kComfort);
    // Row, held preset and stored selection are checked separately, since an undo that forgot one
    // of them would leave the panel and the next start in disagreement.
    EXPECT_EQ(Access::currentEqPreset(*window)->identity, kComfort);
    EXPECT_EQ(storedSelection(), kComfort);
    EXPECT_EQ(settings().profileOperationCount(), operations);

    // The file replaced since it was chosen.
    window->statusBar()->clearMessage();
    asked = 0;
    // A valid preset takes the place of the chosen one under the same name. The reset must notice
    // this before it asks: the live EQ is edited, yet the counter stays at 0.
    presettest::writeJson(folders.factoryEq() + "/Comfort.json", presettest::validEqDocument());
    trigger("eqPresetFactoryAction");
    EXPECT_EQ(status(), "The preset changed while Reset was being prepared. Repeat the action.");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(graph->gainsDb(), before);
    EXPECT_EQ(current(), kComfort);
    EXPECT_EQ(settings().profileOperationCount(), operations);
}

TEST_F(EqPresetsTest, CommittedEditsAreSavedIntoTheCustomPresetOrOneEditedCopy)
{
    const QString mine = folders.customEq() + "/Mine.json";
    presettest::writeJson(mine, presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick("eq:custom/mine.json");
    const QByteArray original = presettest::readBytes(mine);
    // Setting gains is the drag and commitGains() the release. Only the release may write the
    // file, hence the comparison of bytes between the two.
    graph->setGainsDb({3.0, 2.0, 1.0});
    EXPECT_EQ(presettest::readBytes(mine), original) << "nothing during the drag";
    graph->commitGains();
    // The file is parsed back instead of compared as text, so the check depends on the stored
    // values and not on the layout. An unreadable preset gives an empty optional, which the ASSERT
    // stops before it is used.
    const std::optional<vantorel::presets::EqPresetState> saved =
        vantorel::presets::parseEqPresetJson(QJsonDocument::fromJson(presettest::readBytes(mine)).object());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->gainsDb, (QList<double>{3.0, 2.0, 1.0}));
    EXPECT_EQ(textOf("eq:custom/mine.json"), "Mine [Custom]");

    // Two edits on a factory preset: one Edited copy, holding the second.
    pick(kComfort);
    QList<double> gains = graph->gainsDb();
    gains[0] = 4.0;
    graph->setGainsDb(gains);
    graph->commitGains();
    // The first release created the copy and selected it, so this one edits a custom preset and
    // writes into the same file: 4.0 is replaced by 5.0 and no second copy appears.
    gains[0] = 5.0;
    graph->setGainsDb(gains);
    graph->commitGains();
    const QString copy = folders.customEq() + "/Comfort Edited.json";
    ASSERT_TRUE(QFile::exists(copy));
    EXPECT_FALSE(QFile::exists(folders.customEq() + "/Comfort Edited2.json"));
    EXPECT_EQ(current(), "eq:custom/comfort edited.json");
    EXPECT_EQ(textOf(current()), "Comfort Edited [Custom]");
    const std::optional<vantorel::presets::EqPresetState> copied =
        vantorel::presets::parseEqPresetJson(QJsonDocument::fromJson(presettest::readBytes(copy)).object());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->gainsDb[0], 5.0);

    // Saving paused first: no file changes.
    const QByteArray before = presettest::readBytes(copy);
    // The release happens while saving is paused, so 6.0 reaches the graph but not the file, which
    // still holds 5.0.
    settings().setProfileSavingPaused(true);
    gains[0] = 6.0;
    graph->setGainsDb(gains);
    graph->commitGains();
    settings().setProfileSavingPaused(false);
    EXPECT_EQ(presettest::readBytes(copy), before);

    // A held library lock: the preset keeps its old content and the row shows the edit. The save
    // stays owed: a flush (as at a quit) fails while the lock is held; once it is not, the retry
    // writes it by itself and says so.
    {
        presettest::LockHolder holder(folders.user());
        ASSERT_TRUE(holder.holds());
        gains[0] = 7.0;
        graph->setGainsDb(gains);
        graph->commitGains();
        EXPECT_EQ(presettest::readBytes(copy), before);
        EXPECT_EQ(textOf(current()), "Comfort Edited [Custom] [Edited]");
        // Called inside the block on purpose: the failed flush must report false and keep the save
        // owed, not give it up.
        EXPECT_FALSE(Access::flushPendingPresetSaves(*window));
        EXPECT_EQ(presettest::readBytes(copy), before);
        EXPECT_TRUE(Access::owesPresetSave(*window, 0));
    }
    // The short interval keeps the test quick. The wait runs the event loop, so the retry timer
    // can fire; the lock was released at the end of the block above, and no further edit or
    // release is made.
    Access::owedPresetRetryTimer(*window).setInterval(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Access::owesPresetSave(*window, 0); }));
    EXPECT_EQ(status(), "Your changes to Comfort Edited are saved now.");
    const std::optional<vantorel::presets::EqPresetState> owed =
        vantorel::presets::parseEqPresetJson(QJsonDocument::fromJson(presettest::readBytes(copy)).object());
    ASSERT_TRUE(owed);
    EXPECT_EQ(owed->gainsDb[0], 7.0);
    EXPECT_EQ(textOf(current()), "Comfort Edited [Custom]");
    EXPECT_TRUE(Access::flushPendingPresetSaves(*window)) << "nothing is owed any more";
}

TEST_F(EqPresetsTest, AFailedEditedCopyOnlyLogsAndLeavesTheFactoryPreset)
{
    // With p0.json to p511.json in the custom folder, the attempt to add an Edited copy fails,
    // although each of these files is valid.
    for (int i = 0; i < 512; ++i)
        presettest::writeJson(folders.customEq() + QStringLiteral("/p%1.json").arg(i), presettest::validEqDocument());
    trigger("eqPresetRefreshAction");
    pick(kComfort);
    // Forgets what the refresh and the pick logged, so the warning found below can only come from
    // the failed save.
    testsupport::takeLogLines();
    QList<double> gains = graph->gainsDb();
    gains[0] = 4.0;
    graph->setGainsDb(gains);
    graph->commitGains();
    bool logged = false;
    for (const testsupport::LogLine& line : testsupport::takeLogLines())
        logged = logged || (line.level == kLogWarning && line.message.rfind("Automatic preset save failed for '", 0) == 0);
    EXPECT_TRUE(logged);
    EXPECT_EQ(combo->currentText(), "Profile Tuning");
    QMessageBox* box = window->findChild<QMessageBox*>(QStringLiteral("presetLibraryWarning"));
    // The box may never have been created in this window, so a null pointer is as good a result as
    // a hidden box.
    EXPECT_TRUE(box == nullptr || !box->isVisible()) << "automatic saves only log";
}

} // namespace
