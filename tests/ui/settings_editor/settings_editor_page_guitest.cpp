// The profile editor page on a real store: the tree filter, the selection panel and its widths,
// the pending-edits prompt, export and import of the shown profile with their failures, reset to
// Factory and Clear All Settings. Every question is answered as a person would, and every profile
// operation that starts also finishes (checked by the fixture).

#include "settings_editor_page_fixture.h"
#include "settings_tree_fixture.h"

#include "settings/store/settings_json.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QListWidget>

namespace pagetest {
namespace {

// Rows without children are skipped, since a leaf cannot be expanded. For each row with children,
// the row itself is checked before its subtree, so one collapsed group at any depth gives false. A
// model with no rows gives true, which is why the filter test also compares the dumped rows.
bool allExpanded(const QTreeView& tree, const QModelIndex& parent = QModelIndex())
{
    const QAbstractItemModel* model = tree.model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (model->rowCount(index) > 0 && (!tree.isExpanded(index) || !allExpanded(tree, index)))
            return false;
    }
    return true;
}

// A file that cannot be opened reads as empty bytes rather than failing here. The callers compare
// the result with text that is not empty, so a missing file still shows up as a mismatch.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the local QFile goes out of scope, so the bytes are on disk before the
// page is asked to read them. A failed ASSERT leaves this helper but not the calling test, which
// would carry on and fail later.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Truncate matters when a longer file already stands at the path: without it the old tail
    // would stay behind the new bytes.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Values as text, so that a number read back from JSON compares with the one stored.
QMap<QString, QString> texts(const QVariantMap& values)
{
    QMap<QString, QString> result;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

// Leaves lie at two depths: "spring" sits directly in Wheel, beside the nested Damping group. The
// expected dumps list rows by name, so Pedals comes before Wheel and "mode" before "strength",
// whatever the order here.
const QMap<QString, QVariant> kTreeValues{
    {QStringLiteral("Wheel/Damping/strength"), 5}, {QStringLiteral("Wheel/Damping/mode"), QStringLiteral("soft")},
    {QStringLiteral("Wheel/spring"), 3},           {QStringLiteral("Pedals/brake"), 7},
    {QStringLiteral("Pedals/throttle"), 8},
};

// Rows are read through the tree's own model, the filtering proxy, so the dump holds what the view
// shows and not what the source model contains. For "strength", the siblings "mode" and "spring"
// and the whole Pedals group must be gone, while Wheel and Damping stay as ancestors.
TEST_F(PageTest, TheFilterShowsMatchesWithTheirAncestorsExpanded)
{
    open(kTreeValues);
    const struct
    {
        const char* text;
        // The expected dump, with the children of a row in braces. An empty string means that no
        // row is left, not even the profile's top row.
        const char* rows;
    } cases[] = {
        {"strength", "Race{Wheel{Damping{strength}}}"}, // one deep leaf
        {"pedals", "Race{Pedals{brake,throttle}}"},     // a group row: all its rows
        {"Race", ""},                                   // only the caption
        {"", "Race{Pedals{brake,throttle},Wheel{Damping{mode,strength},spring}}"}, // emptied
    };
    // The cases run in order on one page. The last one therefore starts from an empty tree, left
    // by "Race", and shows that clearing the filter brings back every row and expands the groups
    // again.
    for (const auto& filterCase : cases) {
        filter()->setText(QLatin1String(filterCase.text));
        EXPECT_EQ(treetest::dumpRows(*view()), QLatin1String(filterCase.rows)) << filterCase.text;
        EXPECT_TRUE(allExpanded(*tree())) << filterCase.text;
    }
}

// The panel is read before and after a profile is shown, then at a group, a nested group and a
// value. The path leaves out the profile name, so the top row has the path "/", the same as when
// nothing is current; the box title is what tells these two states apart.
TEST_F(PageTest, TheSidePanelDescribesTheCurrentRow)
{
    // Nothing shown yet: nothing is current.
    EXPECT_EQ(caption(QStringLiteral("Setting")), QStringLiteral("-"));
    EXPECT_EQ(caption(QStringLiteral("Type")), QStringLiteral("-"));
    EXPECT_EQ(caption(QStringLiteral("Path")), QStringLiteral("/"));
    EXPECT_EQ(child<QGroupBox>("selectionActionsGroupBox")->title(), QStringLiteral("Select an item in the tree"));
    // The pointer is fetched once and kept for the whole test: selecting another row changes the
    // text and enabled state of this same button.
    QPushButton* reset = child<QPushButton>("resetFactoryButton");
    EXPECT_EQ(reset->text(), QStringLiteral("Reset to Factory"));
    EXPECT_FALSE(reset->isEnabled());

    open(kTreeValues);
    // Showing a profile makes its top row current.
    EXPECT_EQ(caption(QStringLiteral("Setting")), QStringLiteral("Race"));
    EXPECT_EQ(caption(QStringLiteral("Path")), QStringLiteral("/"));
    EXPECT_EQ(child<QGroupBox>("selectionActionsGroupBox")->title(), QStringLiteral("Selected: whole profile"));
    EXPECT_EQ(reset->text(), QStringLiteral("Reset whole profile to Factory"));
    EXPECT_TRUE(reset->isEnabled());

    // A group directly below the profile has a path of one part and the type "<group>" instead of
    // a value type.
    select(QStringLiteral("Wheel"));
    EXPECT_EQ(caption(QStringLiteral("Path")), QStringLiteral("Wheel"));
    EXPECT_EQ(caption(QStringLiteral("Type")), QStringLiteral("<group>"));
    select(QStringLiteral("Wheel/Damping"));
    EXPECT_EQ(caption(QStringLiteral("Path")), QStringLiteral("Wheel \u203A Damping"));
    // The button names just the last part of the path, "Damping", while the group box title
    // further down spells out the full path.
    EXPECT_EQ(reset->text(), QStringLiteral("Reset \"Damping\" to Factory"));
    select(QStringLiteral("Wheel/Damping/strength"));
    EXPECT_EQ(caption(QStringLiteral("Type")), QStringLiteral("int"));
    EXPECT_EQ(child<QGroupBox>("selectionActionsGroupBox")->title(),
              QStringLiteral("Selected: Wheel \u203A Damping \u203A strength"));
}

TEST_F(PageTest, AnAmpersandInTheProfileNameFormsNoMnemonic)
{
    // Qt reads a single '&' in a group box title as the mark of a shortcut key and does not draw
    // it. The title therefore has to carry "R&&D" to be seen as "R&D", while the tool tip, which
    // has no mnemonics, keeps the plain name.
    open({{QStringLiteral("gain"), 1}}, QStringLiteral("R&D"));
    auto* box = child<QGroupBox>("profileActionsGroupBox");
    EXPECT_EQ(box->title(), QStringLiteral("Profile \"R&&D\""));
    EXPECT_EQ(box->toolTip(), QStringLiteral("Profile \"R&D\""));
    EXPECT_EQ(child<QPushButton>("resetFactoryButton")->text(), QStringLiteral("Reset whole profile to Factory"));
    select(QStringLiteral("gain"));
    EXPECT_EQ(child<QGroupBox>("selectionActionsGroupBox")->title(), QStringLiteral("Selected: gain"));
}

// Widths are measured with short names, then names of 300 characters pass through the selection,
// the profile and its top row, and the widths are measured again. If one of these texts widened
// the panel for good, the second measurement would differ.
TEST_F(PageTest, LongNamesAreElidedAndTheSidePanelKeepsItsWidth)
{
    const QString longName(300, QLatin1Char('w'));
    const QMap<QString, QVariant> values{{QStringLiteral("gain"), 1}, {QStringLiteral("Group/") + longName, 2}};
    // This profile gets the same keys as "Race", so "gain" can still be selected after the page
    // has switched to it. It has to outlast the second seeding, which open() does for "Race".
    seed(values, QStringLiteral("Race ") + longName);
    open(values);
    // A fixed page size keeps the two measurements comparable and sets the final bound: the
    // selection box must be narrower than half of the page, 700 of 1400 pixels.
    page.resize(1400, 800);
    page.show();
    // Layouts are applied through posted events, so these must run before a width is read;
    // otherwise the widths of an unfinished layout would be recorded.
    QCoreApplication::processEvents();
    QPushButton* reset = child<QPushButton>("resetFactoryButton");
    auto* selection = child<QGroupBox>("selectionActionsGroupBox");
    // Taken while the top row is current and the button reads "Reset whole profile to Factory". At
    // the end "gain" is current and the text is another one, yet the hint must be equal, so it may
    // not follow the text.
    const int buttonHint = reset->sizeHint().width();
    const int panelWidth = selection->width();

    select(QStringLiteral("Group/") + longName);
    page.showProfile(QStringLiteral("Race ") + longName);
    select(QString());
    // Lets the layout react to the long texts before "gain" is selected. Without this step they
    // could be replaced before any layout had seen them.
    QCoreApplication::processEvents();
    select(QStringLiteral("gain"));
    QCoreApplication::processEvents();
    EXPECT_EQ(reset->sizeHint().width(), buttonHint);
    EXPECT_EQ(selection->width(), panelWidth);
    EXPECT_LT(selection->width(), page.width() / 2);
}

// One answer to the pending-edits question, with what it must leave behind: whether the edit is
// still staged, whether the profile switch was requested, and which warning followed.
struct PromptCase
{
    // Becomes the last part of the test's name, so it must be unique in the list and consist of
    // letters, digits or underscores.
    const char* name;
    QMessageBox::StandardButton answer;
    // What the commit handler returns if the page calls it. It decides the outcome of an Apply;
    // for Cancel and Discard it is just a filler.
    CommitResult handler;
    // Stages another value for the same key while the question is still open, so that the answer
    // refers to edits that are no longer the current ones.
    bool editWhileOpen;
    bool pendingAfter;
    bool requested;
    // Title and text joined by '|', as boxText() builds them. Empty means that no second box may
    // appear.
    const char* warning;
};

class PendingPromptTest : public PageTest, public ::testing::WithParamInterface<PromptCase>
{
};

// A click on another profile while an edit is staged raises the question. The switch may be
// requested only when the edit has been dealt with: discarded, or applied with success. In the
// other cases the edit stays pending and the request count stays 0.
TEST_P(PendingPromptTest, AnswersDecideWhetherTheOperationGoesOn)
{
    const PromptCase& prompt = GetParam();
    open({{QStringLiteral("gain"), 1}});
    page.setProfileList({QStringLiteral("Race"), QStringLiteral("Street")}, QStringLiteral("Race"), true);
    // The handler stores nothing and just returns the result of the case, so what is pending
    // afterwards depends on how the page treats that result.
    page.setCommitHandler([&prompt](const SettingsTreeModel::EditTarget&, const QMap<QString, QVariant>&) {
        return prompt.handler;
    });
    // With immediate apply off, the new value stays staged, and a staged value is what the
    // question is about.
    setApplyNow(false);
    stage(QStringLiteral("gain"), 2);
    QSignalSpy requested(&page, &SettingsEditorWidget::profileSelectionRequested);

    QString question;
    QString warning;
    // The first box is taken as the question and any later one as the warning; the empty string
    // tells them apart. Each box must be answered here, because the click below returns only when
    // its dialogs are closed.
    ModalHandler handler([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        if (question.isEmpty()) {
            question = boxText(*box);
            // The edit comes before the button press, so the model has changed by the time the
            // page acts on the answer. In the EditWhileOpen case Apply then commits nothing,
            // although the handler would return Committed, and the value stays pending.
            if (prompt.editWhileOpen)
                stage(QStringLiteral("gain"), 3);
            press(box, prompt.answer);
        } else {
            warning = boxText(*box);
            press(box, QMessageBox::Ok);
        }
    });
    auto* list = child<QListWidget>("profileListWidget");
    // Emitting the signal takes the same path as a click without needing mouse coordinates. Item 1
    // is the second entry, "Street", which is not the shown profile.
    emit list->itemClicked(list->item(1));

    EXPECT_EQ(question, QStringLiteral("Profile Editor|Apply changes to Race?"));
    EXPECT_EQ(page.model()->hasPendingEdits(), prompt.pendingAfter);
    EXPECT_EQ(requested.count(), prompt.requested ? 1 : 0);
    EXPECT_EQ(warning, QLatin1String(prompt.warning));
    // Question, commit and warning all belong to one operation; the fixture then checks that it
    // was also finished.
    EXPECT_EQ(started.count(), 1);
}

// ApplyCommitted and ApplyRefused differ just in the handler's result, and that alone turns "edit
// gone, switch requested" into "edit kept, no request".
INSTANTIATE_TEST_SUITE_P(
    Answers, PendingPromptTest,
    ::testing::Values(PromptCase{"Cancel", QMessageBox::Cancel, CommitResult::Committed, false, true, false, ""},
                      PromptCase{"Discard", QMessageBox::Discard, CommitResult::Committed, false, false, true, ""},
                      PromptCase{"ApplyCommitted", QMessageBox::Apply, CommitResult::Committed, false, false, true, ""},
                      PromptCase{"ApplyRefused", QMessageBox::Apply, CommitResult::Refused, false, true, false, ""},
                      PromptCase{"EditWhileOpen", QMessageBox::Apply, CommitResult::Committed, true, true, false,
                                 "Profile Editor|The profile changed while this dialog was open. Nothing was "
                                 "changed."}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

// ---- Import ---------------------------------------------------------------------------------

enum class ImportFile
{
    Padded,      // a valid export padded with spaces to exactly the limit
    OneOver,     // the same, one byte longer
    Sparse,      // a sparse file of 4 GiB
    Device,      // a device that reports size 0 and never ends
    NotEnvelope, // JSON, but no settings document
};

// One file to import, the answer to the mode question, and the values expected in the shown
// profile afterwards.
struct ImportCase
{
    const char* name;
    ImportFile file;
    // Has an effect just for files that get as far as the question; files refused for their size
    // are turned away before it.
    QMessageBox::StandardButton answer;
    // Shows the other profile while the question about "Race" is open, so the answer arrives when
    // its target is no longer the shown one.
    bool showOtherDuringQuestion;
    const char* warning;
    QMap<QString, QString> race; // empty: unchanged
};

const QString kTooLarge = QStringLiteral("Import|The file is too large to be a profile export.");

class ImportTest : public PageTest, public ::testing::WithParamInterface<ImportCase>
{
};

// The file holds the values of "Other" and is imported into "Race". The keys are chosen so that
// the modes give different results: "gain" is in both, "fresh" just in the file and "extra" just
// in "Race". Replace gives fresh=4 and gain=9 and drops "extra"; adding the missing ones gives
// extra=5, fresh=4 and keeps gain=1.
TEST_P(ImportTest, ReadsAtMostTheLimitAndImportsByTheChosenMode)
{
    const ImportCase& import = GetParam();
    seed({{QStringLiteral("gain"), 9}, {QStringLiteral("fresh"), 4}}, QStringLiteral("Other"));
    open({{QStringLiteral("gain"), 1}, {QStringLiteral("extra"), 5}});
    // Read before the import, as the expected result of each case whose list of values is empty.
    const QVariantMap before = storedProfile();

    QByteArray document = broker->exportGroupJson(profileGroup(QStringLiteral("Other")));
    ASSERT_FALSE(document.isEmpty());
    // JSON permits trailing white space, so the padded text stays a valid export while its size
    // becomes exactly kSettingsJsonMaxBytes. The export itself has to be smaller than the limit,
    // or the number of spaces would be negative.
    document.append(QByteArray(kSettingsJsonMaxBytes - document.size(), ' '));
    QString path = folder.filePath(QStringLiteral("profile.json"));
    switch (import.file) {
    case ImportFile::Padded:
        writeFile(path, document);
        break;
    case ImportFile::OneOver:
        // One space more is still valid JSON, so nothing but the size can be the reason for a
        // refusal.
        writeFile(path, document + ' ');
        break;
    case ImportFile::Sparse: {
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing 4 GiB of data. The cast makes the shift a
        // 64-bit one; the result, 4294967296, is 2 to the power of 32, so a size cut down to 32
        // bits would come out as 0 and seem small.
        ASSERT_TRUE(sparse.resize(qint64(4) << 30));
        break;
    }
    case ImportFile::Device:
        // A check of the reported size would let this file pass, and reading to its end would
        // never return. The refusal must come from the number of bytes actually read.
        path = QStringLiteral("/dev/zero");
        break;
    case ImportFile::NotEnvelope:
        writeFile(path, "{\"gain\": 3}");
        break;
    }

    QString question;
    QString warning;
    ModalHandler handler([&](QWidget* modal) {
        // The file dialog comes first. It must open in the "profiles" folder below the page's data
        // folder, although the chosen file lies elsewhere.
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            EXPECT_EQ(dialog->directory().absolutePath(), folder.filePath(QStringLiteral("profiles")));
            chooseFile(*dialog, path);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // The title separates the question, "Import profile", from the result messages, whose
        // titles are "Import" or "Profile Editor".
        if (box->windowTitle() == QStringLiteral("Import profile")) {
            question = box->text();
            EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Replace profile"));
            EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("Add missing only"));
            // Switching before the press means that Yes is given for a profile no longer shown.
            // The import must then change neither "Race" nor "Other".
            if (import.showOtherDuringQuestion)
                page.showProfile(QStringLiteral("Other"));
            press(box, import.answer);
        } else {
            warning = boxText(*box);
            press(box, QMessageBox::Ok);
        }
    });
    child<QPushButton>("importProfileButton")->click();

    EXPECT_EQ(warning, QLatin1String(import.warning));
    // The size is judged before the question and the content after it: a small file without the
    // envelope is still asked about and fails only once Yes is pressed.
    const bool asked = import.file == ImportFile::Padded || import.file == ImportFile::NotEnvelope;
    EXPECT_EQ(question.startsWith(QStringLiteral("Import into profile \"Race\"?\n\nReplace profile:")), asked);
    EXPECT_EQ(texts(storedProfile()), import.race.isEmpty() ? texts(before) : import.race);
    // The source profile must be untouched in every case, also in the one where it was the shown
    // profile when the answer came.
    EXPECT_EQ(texts(storedProfile(QStringLiteral("Other"))),
              (QMap<QString, QString>{{QStringLiteral("fresh"), QStringLiteral("4")},
                                      {QStringLiteral("gain"), QStringLiteral("9")}}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportTest,
    ::testing::Values(
        ImportCase{"ReplaceAtTheLimit", ImportFile::Padded, QMessageBox::Yes, false, "",
                   {{QStringLiteral("fresh"), QStringLiteral("4")}, {QStringLiteral("gain"), QStringLiteral("9")}}},
        ImportCase{"AddMissingAtTheLimit",
                   ImportFile::Padded,
                   QMessageBox::No,
                   false,
                   "",
                   {{QStringLiteral("extra"), QStringLiteral("5")},
                    {QStringLiteral("fresh"), QStringLiteral("4")},
                    {QStringLiteral("gain"), QStringLiteral("1")}}},
        ImportCase{"OneByteOver", ImportFile::OneOver, QMessageBox::Yes, false,
                   "Import|The file is too large to be a profile export.", {}},
        ImportCase{"Sparse4GiB", ImportFile::Sparse, QMessageBox::Yes, false,
                   "Import|The file is too large to be a profile export.", {}},
        ImportCase{"EndlessDevice", ImportFile::Device, QMessageBox::Yes, false,
                   "Import|The file is too large to be a profile export.", {}},
        ImportCase{"NotAnEnvelope", ImportFile::NotEnvelope, QMessageBox::Yes, false,
                   "Import|Import failed: the file is not a valid profile export, a Replace value has no usable "
                   "default, or the profile could not be saved.",
                   {}},
        ImportCase{"ProfileSwitchedDuringTheQuestion", ImportFile::Padded, QMessageBox::Yes, true,
                   "Profile Editor|The profile changed while this dialog was open. Nothing was changed.", {}}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// Two questions follow each other here: the import mode first, then what to do with the staged
// edit. The second opens an operation of its own while the import's is still running.
TEST_F(PageTest, ImportAsksAboutPendingEditsInsideItsOwnOperation)
{
    open({{QStringLiteral("gain"), 1}});
    const QString path = folder.filePath(QStringLiteral("profile.json"));
    // The export is made before the edit is staged, so the file is a valid one for this profile
    // and the import gets as far as the second question.
    writeFile(path, page.model()->exportJson(QString()));
    setApplyNow(false);
    stage(QStringLiteral("gain"), 2);

    QStringList boxes;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            chooseFile(*dialog, path);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Added before the comparison, so the length of the list is the expected number of open
        // operations: 1 at the mode question, 2 at the prompt about pending edits.
        boxes.append(box->windowTitle());
        // Both questions are open inside the import's operation.
        EXPECT_EQ(started.count() - finished.count(), boxes.size());
        // Yes accepts the import mode, then Cancel at the prompt has to stop the import as a
        // whole.
        press(box, boxes.size() == 1 ? QMessageBox::Yes : QMessageBox::Cancel);
    });
    child<QPushButton>("importProfileButton")->click();

    EXPECT_EQ(boxes, (QStringList{QStringLiteral("Import profile"), QStringLiteral("Profile Editor")}));
    EXPECT_TRUE(page.model()->hasPendingEdits()) << "Cancel keeps the edit and imports nothing";
    EXPECT_EQ(started.count(), 2);
}

// ---- Export ---------------------------------------------------------------------------------

TEST_F(PageTest, ExportWithNoProfileShownOpensNoFileDialog)
{
    // No profile has been opened, so the page has nothing to export. A modal that is not a message
    // box is recorded by its class name, so an unwanted file dialog would appear in the list and
    // fail the comparison.
    QStringList seen;
    ModalHandler handler([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        seen.append(box != nullptr ? boxText(*box) : QString::fromLatin1(modal->metaObject()->className()));
        if (box != nullptr)
            press(box, QMessageBox::Ok);
        else
            modal->close();
    });
    child<QPushButton>("exportProfileButton")->click();
    EXPECT_EQ(seen, QStringList{QStringLiteral("Export|This profile could not be exported.")});
    // An export that is refused at once still counts as an operation and has to be finished.
    EXPECT_EQ(started.count(), 1);
}

// Exports to target, confirming an overwrite; returns the warnings shown.
QStringList exportTo(SettingsEditorWidget& page, const QString& target)
{
    QStringList warnings;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            chooseFile(*dialog, target);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // The overwrite question is recognised by its wording and left out of the returned list,
        // so that list holds real warnings and is empty after a successful export.
        if (box->text().contains(QStringLiteral("already exists"))) {
            press(box, QMessageBox::Yes);
            return;
        }
        warnings.append(boxText(*box));
        press(box, QMessageBox::Ok);
    });
    page.findChild<QPushButton*>(QStringLiteral("exportProfileButton"))->click();
    return warnings;
}

// Each failing case must leave the old file byte for byte and no leftovers beside it; the
// successful one must replace it with the model's own export. This covers failures while opening,
// while writing and at the final commit.
TEST_F(PageTest, ExportWritesTheShownProfileOrKeepsTheOldFile)
{
    open({{QStringLiteral("gain"), 1}});
    // A plain file in the place of a folder makes the path "blocker/race.json" impossible to open,
    // whatever rights the user running the test has.
    writeFile(folder.filePath(QStringLiteral("blocker")), "a file, not a folder");
    const QString target = folder.filePath(QStringLiteral("race.json"));
    const struct
    {
        const char* name;
        SettingsEditorWidget::ExportFault fault;
        QString path;
        const char* warning;
        bool written;
    } cases[] = {
        {"write fails", SettingsEditorWidget::ExportFault::Write, target, "Export|Failed to write export file.", false},
        {"commit fails", SettingsEditorWidget::ExportFault::Commit, target, "Export|Failed to write export file.",
         false},
        {"below a file", SettingsEditorWidget::ExportFault::None, folder.filePath(QStringLiteral("blocker/race.json")),
         "Export|Cannot open file for writing.", false},
        {"written", SettingsEditorWidget::ExportFault::None, target, nullptr, true},
    };
    for (const auto& exportCase : cases) {
        // The old content is restored for each case, so a file changed by one case cannot affect
        // the check of the next.
        writeFile(target, "the old export");
        // Set in each pass, also to None, because a fault left from the case before would spoil
        // the ones meant to run without it.
        page.setExportFaultForTesting(exportCase.fault);
        const QStringList warnings = exportTo(page, exportCase.path);
        EXPECT_EQ(warnings, exportCase.warning ? QStringList{QLatin1String(exportCase.warning)} : QStringList())
            << exportCase.name;
        EXPECT_EQ(readFile(target), exportCase.written ? page.model()->exportJson(QString()) : "the old export")
            << exportCase.name;
        // Hidden files are listed as well, since a temporary file might be one. Folders are not,
        // so a "profiles" folder would not disturb the comparison.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("blocker"), QStringLiteral("race.json")}))
            << exportCase.name << ": no temporary file is left";
    }
    // The last case has written the target, so this parses a real export and shows that the broker
    // accepts it as a settings document.
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(readFile(target)).has_value());
}

TEST_F(PageTest, AnUnusableProfileFolderIsExplainedAndTheDialogStartsElsewhere)
{
    const QString blocked = folder.filePath(QStringLiteral("data"));
    writeFile(blocked, "a file where the data folder should be");
    // A second page, because the data folder is given at construction. It borrows the fixture's
    // broker and, being local, is destroyed before it. The fixture's signal spies watch just the
    // first page, so operations of this one are not counted.
    SettingsEditorWidget blockedPage(nullptr, {blocked, QString()});
    open({{QStringLiteral("gain"), 1}});
    blockedPage.setSettingsBroker(broker.get());
    blockedPage.setActiveProfile(QStringLiteral("Race"));

    QString warning;
    QString start;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            start = dialog->directory().absolutePath();
            // Rejecting the dialog ends the export without a file; the test needs just the folder
            // in which the dialog started.
            dialog->reject();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        warning = boxText(*box);
        press(box, QMessageBox::Ok);
    });
    blockedPage.findChild<QPushButton*>(QStringLiteral("exportProfileButton"))->click();
    EXPECT_TRUE(warning.startsWith(QStringLiteral("Profile files|The profile folder is unavailable.\n"))) << qPrintable(warning);
    EXPECT_TRUE(warning.contains(blocked)) << qPrintable(warning);
    EXPECT_TRUE(warning.endsWith(QStringLiteral("\n\nThe file dialog will start in Documents or its nearest existing "
                                                "parent so you can choose another folder.")));
    EXPECT_FALSE(start.isEmpty());
    // The start folder may be Documents or one of its parents, depending on the machine, so the
    // test requires just that it is set and does not lie at the blocked path.
    EXPECT_FALSE(start.startsWith(blocked));
}

// ---- Reset to Factory and Clear All ----------------------------------------------------------

TEST_F(PageTest, ASectionResetMentionsControlsTheFilterHides)
{
    open({{QStringLiteral("C1/value"), 1},
          {QStringLiteral("C2/value"), 2},
          {QStringLiteral("C3/value"), 3},
          {QStringLiteral("C4/value"), 4}});
    // The labels are what the filter "Gain" is matched against: it fits three of the four controls
    // and hides "Damper". The group puts all four into one section row.
    SettingsTreeModel::ControlDisplay display;
    display.labels = {{QStringLiteral("C1"), QStringLiteral("Gain one")},
                      {QStringLiteral("C2"), QStringLiteral("Gain two")},
                      {QStringLiteral("C3"), QStringLiteral("Gain three")},
                      {QStringLiteral("C4"), QStringLiteral("Damper")}};
    display.groups = {{QStringLiteral("Section"),
                       {QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3"), QStringLiteral("C4")}}};
    page.setControlDisplay(display);

    // The part of the text common to both cases. The added sentence must appear just when a
    // control is hidden, and must count all 4 members, not the 3 that are visible.
    const QString asked = QStringLiteral("Reset to Factory|Reset the settings in \"Section\" to Factory?");
    const struct
    {
        const char* filter;
        QString question;
    } cases[] = {
        {"Gain", asked + QStringLiteral("\nThis resets all 4 controls in the section, including controls hidden by "
                                        "the filter.")},
        {"", asked},
    };
    for (const auto& resetCase : cases) {
        filter()->setText(QLatin1String(resetCase.filter));
        // Looked up again in each pass, because changing the filter can remove or move rows and
        // make earlier indexes invalid.
        const QModelIndex top = view()->index(0, 0);
        QModelIndex section;
        for (int row = 0; row < view()->rowCount(top); ++row) {
            // The section row is found by its member keys, which a plain row does not have, and
            // not by position or caption.
            if (view()->index(row, 0, top).data(SettingsTreeModel::MemberKeysRole).isValid())
                section = view()->index(row, 0, top);
        }
        ASSERT_TRUE(section.isValid()) << resetCase.filter;
        tree()->setCurrentIndex(section);
        QString question;
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            question = boxText(*box);
            // No leaves the values alone, so the second pass asks about the same section in the
            // same state.
            press(box, QMessageBox::No);
        });
        child<QPushButton>("resetFactoryButton")->click();
        EXPECT_EQ(question, resetCase.question) << resetCase.filter;
    }
}

// Resetting one value behaves like an edit made by hand: it is staged, shown in bold and can be
// applied or reverted, with no dialog and no operation started.
TEST_F(PageTest, OneValueResetWithApplyNowOffIsStagedWithoutAQuestion)
{
    // The second key starts with the base group, so the fixture stores it as it stands, outside
    // "Race". It supplies the 10 that the reset must stage in place of 1.
    open({{QStringLiteral("gain"), 1}, {kBase + QStringLiteral("/Factory/gain"), 10}});
    setApplyNow(false);
    select(QStringLiteral("gain"));
    QStringList modals;
    // No modal is expected. One that does appear is noted and closed, so the test fails with its
    // title instead of waiting for an answer.
    ModalHandler handler([&](QWidget* modal) {
        modals.append(modal->windowTitle());
        modal->close();
    });
    child<QPushButton>("resetFactoryButton")->click();
    // Gives a dialog or a reload posted to the event loop the chance to happen before the checks.
    QCoreApplication::processEvents();

    EXPECT_TRUE(modals.isEmpty()) << qPrintable(modals.join(QStringLiteral(", ")));
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(page.model()->pendingValues(), (QMap<QString, QVariant>{{QStringLiteral("gain"), 10}}));
    const QModelIndex value = page.model()->indexForKey(QStringLiteral("gain")).siblingAtColumn(1);
    EXPECT_TRUE(value.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(child<QPushButton>("applySettingsButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("revertSettingsButton")->isEnabled());
    // Read through a new reader of the store, so a value that is merely staged in the model cannot
    // be mistaken for a stored one.
    EXPECT_EQ(storedProfile().value(QStringLiteral("gain")).toInt(), 1) << "nothing written before Apply";
    EXPECT_EQ(caption(QStringLiteral("Setting")), QStringLiteral("gain")) << "the selection survives the reload";
}

// The page does not delete anything itself here: it sends a request that carries the choice about
// calibrations. No profile is opened, so the button has to work without one.
TEST_F(PageTest, ClearAllSettingsAsksWhetherCalibrationsGoToo)
{
    using vantorel::calibration::CalibrationReset;
    const struct
    {
        bool tick;
        QMessageBox::StandardButton answer;
        int requests;
        // Compared just when a request is expected; in the cancelled case the value is a filler.
        CalibrationReset calibration;
    } cases[] = {
        {true, QMessageBox::Ok, 1, CalibrationReset::Delete},
        {false, QMessageBox::Ok, 1, CalibrationReset::Keep},
        {true, QMessageBox::Cancel, 0, CalibrationReset::Keep},
    };
    for (const auto& clearCase : cases) {
        // A new spy in each pass counts the requests of that case alone, while the fixture's spies
        // keep counting across all three.
        QSignalSpy requested(&page, &SettingsEditorWidget::destroyAllSettingsRequested);
        ModalHandler handler([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), QStringLiteral("clearAllSettingsConfirmation"));
            EXPECT_EQ(boxText(*box), QStringLiteral("Clear All Settings|Reset all settings? Unsaved edits are discarded."));
            auto* check = box->findChild<QCheckBox*>(QStringLiteral("clearAllDeletesCalibrationsCheckBox"));
            ASSERT_NE(check, nullptr);
            // Checked in each pass: the tick set in the first must not carry over, so deleting
            // calibrations has to be chosen anew every time.
            EXPECT_FALSE(check->isChecked());
            check->setChecked(clearCase.tick);
            press(box, clearCase.answer);
        });
        child<QPushButton>("clearAllSettingsButton")->click();
        // An ASSERT, because the argument is read from the first recorded signal below, and that
        // access is invalid when the list is empty.
        ASSERT_EQ(requested.count(), clearCase.requests);
        if (clearCase.requests == 1) {
            EXPECT_EQ(requested.at(0).at(0).value<CalibrationReset>(), clearCase.calibration);
        }
    }
    // One operation for each pass, the cancelled one included.
    EXPECT_EQ(started.count(), 3);
}

} // namespace
} // namespace pagetest
