// The EQ preset panel: the preset list with its edited marks, picking a preset, save as, delete,
// reset to factory values, the automatic save of EQ edits into the preset the panel is on, and
// the one box that shows the preset library's problems. Every question runs a nested event loop,
// so what it concerns is captured before it and compared after it.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "presets/preset_validation.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/preset_lists.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractButton>
#include <QAction>
#include <QInputDialog>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

using vantorel::presets::EqPresetState;
using vantorel::presets::LoadedPreset;
using vantorel::presets::PresetEntry;
using vantorel::presets::PresetIssueCode;
using vantorel::presets::PresetKind;
using vantorel::presets::PresetOrigin;
using vantorel::presets::samePresetIdentity;

// Writing and removing take the group and the name separately, while reading takes the joined key.
// The three constants describe one setting and have to change together.
const QString kSelectionGroup = QStringLiteral("Runtime");
const QString kSelectionName = QStringLiteral("LastEqProfileSelection");
const QString kSelectionKey = QStringLiteral("Runtime/LastEqProfileSelection");
// Item role for a label without its edited mark. Qt::UserRole itself holds the preset identity,
// and the first row has no base label, which is how updateEqPresetEditedMarks passes over it.
constexpr int kBaseLabelRole = Qt::UserRole + 2;
constexpr int kOrdinaryNameCharacters = 32;

// Qt sizes a text dialog to its field's default width, which cuts the title: the name dialog opens
// wide enough for its title beside the frame's icon and three buttons (about five title-bar
// heights together) and for a name of ordinary length.
QSize nameDialogSize(const QInputDialog& dialog)
{
    // Takes the largest of three widths and the hint's own height. With a title of 150 pixels, a
    // title bar of 30, characters of 8, margins of 11 on both sides and a hint of 200, these are
    // 200, 300 and 278, so the dialog is 300 wide.
    const QFontMetrics metrics = dialog.fontMetrics();
    const int titleBar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    const int forTitle = metrics.horizontalAdvance(dialog.windowTitle()) + 5 * titleBar;
    const QMargins margins = dialog.layout() != nullptr ? dialog.layout()->contentsMargins() : QMargins();
    const int forName = metrics.averageCharWidth() * kOrdinaryNameCharacters + margins.left() + margins.right();
    const QSize hint = dialog.sizeHint();
    return {std::max({hint.width(), forTitle, forName}), hint.height()};
}

// Reads an EQ document into the clamped form used for comparisons. The live EQ and the preset
// files both go through here, so a value that clamping changes cannot make one side look edited.
// Nothing is returned when the document does not parse.
std::optional<EqPresetState> parsedEqState(const QJsonObject& document)
{
    std::optional<EqPresetState> state = vantorel::presets::parseEqPresetJson(document);
    return state ? vantorel::presets::clampEqPresetState(*state) : std::nullopt;
}

// A failure of the window's own: no subject, the text alone.
vantorel::presets::PresetIssue ownFailure(PresetIssueCode code, const QString& text)
{
    return {code, QString(), text};
}

} // namespace

// ---- The problem box ----------------------------------------------------------------------

void VantorelMainWindow::reportPresetProblem(const PresetFailure& failure)
{
    logWarning("Preset library: {}", failure.message);
    if (presetLibraryWarningBox.isNull()) {
        presetLibraryWarningBox =
            new QMessageBox(QMessageBox::Warning, tr("Preset library"), QString(), QMessageBox::Close, this);
        presetLibraryWarningBox->setObjectName(QStringLiteral("presetLibraryWarning"));
        presetLibraryWarningBox->setWindowModality(Qt::NonModal);
    }
    QMessageBox* box = presetLibraryWarningBox;
    QString details;
    // A box still open has a problem the user may not have read, so its earlier content moves to
    // the details before the new text replaces it. A closed box starts without details.
    if (box->isVisible())
        details = box->detailedText().isEmpty() ? box->text() : box->detailedText();
    box->setText(failure.message);
    box->setDetailedText(details);
    box->show();
}

// Shows several problems at once: the first as the main text, the whole list in the details after
// whatever was there before. An empty list returns first, because front() needs an element and the
// box may not exist yet.
void VantorelMainWindow::reportPresetProblems(const QList<PresetFailure>& failures)
{
    if (failures.isEmpty())
        return;
    reportPresetProblem(failures.front());
    QStringList texts;
    if (!presetLibraryWarningBox->detailedText().isEmpty())
        texts.append(presetLibraryWarningBox->detailedText());
    for (qsizetype i = 0; i < failures.size(); ++i) {
        texts.append(failures[i].message);
        // The first problem was already logged by reportPresetProblem, so the loop logs from the
        // second on.
        if (i > 0)
            logWarning("Preset library: {}", failures[i].message);
    }
    presetLibraryWarningBox->setDetailedText(texts.join(QStringLiteral("\n\n")));
}

// Lets the caller choose between the box and the log for a failed save, so that an automatic save
// need not interrupt the user.
void VantorelMainWindow::reportPresetSaveFailure(const PresetFailure& failure, PresetFailureReport report)
{
    if (report == PresetFailureReport::Show)
        reportPresetProblem(failure);
    else
        logWarning("Automatic preset save failed for '{}': {}", failure.subject, failure.message);
}

void VantorelMainWindow::hidePresetLibraryWarning()
{
    if (!presetLibraryWarningBox.isNull())
        presetLibraryWarningBox->hide();
}

// ---- Presets set aside ---------------------------------------------------------------------

void VantorelMainWindow::beginSetAsideNotice()
{
    if (setAsideNoticeDepth++ == 0)
        setAsideNotice = SetAsideNotice{};
}

// Closes a scope. The message is built when the outermost scope ends and at least one name was
// collected; an end without its begin leaves the depth at zero.
void VantorelMainWindow::endSetAsideNotice()
{
    if (setAsideNoticeDepth <= 0 || --setAsideNoticeDepth > 0 || setAsideNotice.names.isEmpty())
        return;
    const SetAsideNotice& notice = setAsideNotice;
    // Joins names for a sentence: one stays as it is, A and B become "A and B", and three become
    // "A, B and C". The two-argument arg() fills both places in one pass, so a percent sign inside
    // a preset name is not taken for a placeholder.
    const auto joined = [this](const QStringList& items) {
        return items.size() < 2 ? items.value(0)
                                : tr("%1 and %2").arg(items.mid(0, items.size() - 1).join(QStringLiteral(", ")),
                                                      items.back());
    };
    const bool one = notice.names.size() == 1;
    QString text;
    if (notice.cause == SetAsideCause::FileChanged)
        text = one ? tr("%1 was changed by another program. Your values stay under %2; pick %1 to load its values.")
                   : tr("%1 were changed by another program. Your values stay under %2; pick a preset to load its "
                        "values.");
    else
        text = one ? tr("%1 does not hold this profile's values. Your values stay under %2; pick %1 to load its "
                        "values.")
                   : tr("%1 do not hold this profile's values. Your values stay under %2; pick a preset to load its "
                        "values.");
    text = text.arg(joined(notice.names), joined(notice.places));
    // The text is kept with the identities it speaks of, so withdrawSetAsideNotice can tell
    // whether the status bar still shows this very message.
    shownSetAsideNotice = {text, notice.identities};
    statusBar()->showMessage(text, kTransientStatusMs);
}

// Adds a preset to the notice. Its own begin and end pair makes it work alone as well as inside a
// larger scope, where the inner end shows nothing. Identity, name and place are added once, even
// if both panels report the same preset.
void VantorelMainWindow::noteSetAsidePreset(const PresetEntry& entry, PresetPanel panel, SetAsideCause cause)
{
    // A preset set aside on its own is told at once.
    beginSetAsideNotice();
    SetAsideNotice& notice = setAsideNotice;
    notice.cause = cause;
    if (!notice.identities.contains(entry.identity))
        notice.identities.append(entry.identity);
    if (!notice.names.contains(entry.displayName))
        notice.names.append(entry.displayName);
    const QString place = panel == PresetPanel::Eq ? tr("Profile Tuning") : tr("Custom");
    if (!notice.places.contains(place))
        notice.places.append(place);
    endSetAsideNotice();
}

// Takes the notice back once one of its presets has been picked. A different message shown in the
// meantime is left alone.
void VantorelMainWindow::withdrawSetAsideNotice(const QString& identity)
{
    if (shownSetAsideNotice.second.contains(identity) && statusBar()->currentMessage() == shownSetAsideNotice.first)
        statusBar()->clearMessage();
}

// ---- Menus, guards and questions ----------------------------------------------------------

void VantorelMainWindow::buildPresetMenu(PresetPanel panel, QToolButton* button, const QString& prefix)
{
    if (button == nullptr)
        return;
    const bool eq = panel == PresetPanel::Eq;
    struct Row
    {
        const char* name;
        QString text;
        QString toolTip;
    };
    const Row rows[4] = {
        {"SaveAsAction", tr("Save as custom preset..."),
         eq ? tr("Save the current EQ as a new independent file. An existing name is never overwritten.")
            : tr("Save both panels' current values as a new independent vehicle file. An existing name is never "
                 "overwritten.")},
        {"FactoryAction", tr("Reset to factory values"), QString()},
        {"DeleteAction", tr("Delete custom preset..."),
         tr("Delete this custom preset file. Your current tuning stays as it is.")},
        {"RefreshAction", tr("Refresh preset library"),
         tr("Update factory presets and find new preset files without applying them.")},
    };
    auto* menu = new QMenu(button);
    const int panelIndex = static_cast<int>(panel);
    for (int index = 0; index < 4; ++index) {
        QAction* action = menu->addAction(rows[index].text);
        action->setObjectName(prefix + QLatin1String(rows[index].name));
        action->setToolTip(rows[index].toolTip);
        presetActions[panelIndex][index] = action;
        // Panel and index are captured by value, since both are gone by the time the action is
        // triggered.
        connect(action, &QAction::triggered, this, [this, panel, index] {
            if (panel == PresetPanel::Eq)
                runEqPresetAction(index);
            else
                runVehiclePresetAction(panel, index);
        });
    }
    button->setMenu(menu);
    // In this mode a plain click emits clicked instead of opening the menu, so the connection
    // below opens it under the button.
    button->setPopupMode(QToolButton::DelayedPopup);
    connect(button, &QToolButton::clicked, menu,
            [button, menu] { menu->popup(button->mapToGlobal(button->rect().bottomLeft())); });
    // The enabled states are worked out again each time the menu opens, so they fit the selection
    // of that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, panel] { updatePresetPanelActions(panel); });
    updatePresetPanelActions(panel);
}

// Deleting is open to custom presets alone, so index 2 depends on the selected entry's origin;
// without a selection it is disabled too. The other three stay enabled.
void VantorelMainWindow::updatePresetPanelActions(PresetPanel panel)
{
    QAction* const* actions = presetActions[static_cast<int>(panel)];
    const std::optional<PresetEntry>& selected =
        panel == PresetPanel::Eq ? currentEqPreset : vehiclePanel(panel).selectedEntry;
    const bool custom = selected && selected->origin == PresetOrigin::Custom;
    for (int index = 0; index < 4; ++index) {
        if (actions[index] != nullptr)
            actions[index]->setEnabled(index != 2 || custom);
    }
    if (actions[1] != nullptr) {
        actions[1]->setText(tr("Reset to factory values"));
        actions[1]->setToolTip(tr("Put this tab back to how Vantorel was first installed. Your presets stay."));
    }
}

// Dispatches an EQ menu action. Refreshing comes before the guard because it applies nothing and
// need not wait for edits. Resetting leaves early as well, since confirmFactoryReset prepares the
// library and asks its own question.
void VantorelMainWindow::runEqPresetAction(int index)
{
    if (index == 3) {
        refreshPresetLibrary();
        return;
    }
    if (!presetActionAllowed())
        return;
    if (index == 1) {
        resetPresetPanel(PresetPanel::Eq);
        return;
    }
    ensurePresetLibrary();
    hidePresetLibraryWarning();
    if (index == 0)
        saveEqPresetAs();
    else if (index == 2)
        deleteEqPreset();
}

// Tells whether a submission from the user's own edits is waiting. Kinds 0 to 2 are the ones the
// EQ panel's controls hand to noteEqEdited; other kinds do not block a preset action.
bool VantorelMainWindow::userEqEditPending() const
{
    return pendingEqSubmit.has_value() && *pendingEqSubmit >= 0 && *pendingEqSubmit <= 2;
}

// Guard in front of actions that change presets. Staged editor changes refuse the action, and
// pending EQ edits are flushed first so that the action sees settled values. It can therefore
// change state, which is why some callers check their question context again after it.
bool VantorelMainWindow::presetActionAllowed()
{
    const SettingsEditorWidget* editor = settingsController ? settingsController->editor() : nullptr;
    if ((settingsController && settingsController->hasPendingEqEdits())
        || (editor != nullptr && editor->model() != nullptr && editor->model()->hasAnyPendingEdits())) {
        reportPresetProblem(ownFailure(PresetIssueCode::Conflict, tr("Apply or Revert pending editor changes first.")));
        return false;
    }
    if (userEqEditPending() && !flushEqTopology(true))
        return false;
    // A successful flush does not have to leave nothing pending, so the state is read again and
    // the user is asked to repeat the action.
    if (userEqEditPending()) {
        statusBar()->showMessage(tr("Wait for pending EQ changes to finish, then repeat the action."));
        return false;
    }
    return true;
}

VantorelMainWindow::PresetQuestionContext
VantorelMainWindow::capturePresetQuestionContext(PresetGuard guard, QComboBox* combo, const QList<PresetEntry>& entries)
{
    // Records what a question is about before its dialog opens: the active profile, the combo's
    // current item and the digests of the presets concerned. presetQuestionContextChange compares
    // the same things afterwards, as the nested event loop lets all of them change.
    ensurePresetLibrary();
    PresetQuestionContext context;
    context.guard = guard;
    context.profile = settingsController ? settingsController->activeProfileName() : QString();
    context.combo = combo;
    context.comboData = combo != nullptr ? combo->currentData(Qt::UserRole) : QVariant();
    for (const PresetEntry& entry : entries) {
        const LoadedPreset resolved = presetLibrary->resolve(entry);
        if (resolved.issue.isOk()) {
            context.entries.append(vantorel::presets::entryOf(resolved));
        } else {
            // A preset that cannot be read is stored with an empty digest. If it is still
            // unreadable after the question, empty meets empty and counts as unchanged; if it
            // became readable, the digests differ.
            PresetEntry unresolved = entry;
            unresolved.sha256.clear();
            context.entries.append(unresolved);
        }
    }
    return context;
}

// Returns 0 when nothing changed, 1 for another profile and 2 for another selection, a destroyed
// combo or a changed preset file. The profile is compared first, so its message wins when several
// things changed.
int VantorelMainWindow::presetQuestionContextChange(const PresetQuestionContext& context) const
{
    const QString profile = settingsController ? settingsController->activeProfileName() : QString();
    if (profile != context.profile)
        return 1;
    if (context.combo.isNull() || context.combo->currentData(Qt::UserRole) != context.comboData)
        return 2;
    for (const PresetEntry& entry : context.entries) {
        const LoadedPreset resolved = presetLibrary->resolve(entry);
        // The digest is compared with the one captured, in the same form: empty for a file that
        // cannot be read. The origin counts just for a readable file.
        const QByteArray digest = resolved.issue.isOk() ? resolved.sha256 : QByteArray();
        if (digest != entry.sha256 || (resolved.issue.isOk() && resolved.origin != entry.origin))
            return 2;
    }
    return 0;
}

// Turns the result of the comparison into a status message and a yes or no. Callers can simply
// stop on false, because the user has been told why.
bool VantorelMainWindow::confirmPresetQuestionContext(const PresetQuestionContext& context)
{
    const int change = presetQuestionContextChange(context);
    if (change == 1)
        statusBar()->showMessage(tr("The active profile changed while the question was open. Nothing was changed."));
    else if (change == 2)
        statusBar()->showMessage(tr("The preset or its file changed while the question was open. Refresh the preset "
                                    "library, review the preset and repeat the action."));
    return change == 0;
}

// Decides after a question whether its answer still holds. The context is compared first, so the
// guard, which may flush edits, does not run for an action that is going to be dropped anyway.
bool VantorelMainWindow::presetQuestionStillAllowed(const PresetQuestionContext& context)
{
    if (!confirmPresetQuestionContext(context))
        return false;
    switch (context.guard) {
    case PresetGuard::Mutation:
        return presetActionAllowed();
    case PresetGuard::Reset:
        // The guard may have flushed EQ changes.
        return presetActionAllowed() && confirmPresetQuestionContext(context);
    // Applying a preset replaces the live EQ, so just staged editor edits stand in the way here.
    case PresetGuard::Apply:
        return !settingsController || !settingsController->hasPendingEqEdits();
    }
    return false;
}

// Shows a question and returns the chosen number, where 1 is the accept button and other choices
// become Cancel. It blocks in a nested event loop, so the caller has to check its captured context
// afterwards.
int VantorelMainWindow::askPresetQuestion(const PresetQuestion& question)
{
    QMessageBox box(QMessageBox::Warning, tr("Preset"), question.message, QMessageBox::NoButton, this);
    box.setWindowModality(Qt::WindowModal);
    QHash<QAbstractButton*, int> choices;
    for (int choice : question.choices) {
        QAbstractButton* button = choice == 1 ? box.addButton(question.acceptLabel, QMessageBox::AcceptRole)
                                              : box.addButton(QMessageBox::Cancel);
        choices.insert(button, choice);
        if (choice == question.defaultChoice) {
            box.setDefaultButton(qobject_cast<QPushButton*>(button));
            // Escape has the same effect as the default choice. A button that is not in the table
            // gives 0, which callers treat as not accepted.
            box.setEscapeButton(button);
        }
    }
    box.exec();
    return choices.value(box.clickedButton(), 0);
}

// Creates the library on first need, so callers can call it freely. The vehicle class catalogue
// comes first because the library is built from its list. The factory mirror is synced once here,
// and its failures are reported after the pointer is set.
void VantorelMainWindow::ensurePresetLibrary()
{
    if (presetLibrary)
        return;
    ensureVehicleClassCatalog();
    presetLibrary =
        std::make_unique<vantorel::presets::PresetLibrary>(installationBaseDirs, presetUserRoot, vehicleClassList);
    reportPresetProblems(presetLibrary->syncFactoryMirror().failures);
}

// Brings the factory mirror and both kinds of preset lists up to date. The lists are told to adopt
// new digests, so a file rewritten on disk is noticed, and the notice scope joins what the EQ and
// vehicle panels set aside into one message.
void VantorelMainWindow::refreshPresetLibrary()
{
    ensurePresetLibrary();
    hidePresetLibraryWarning();
    reportPresetProblems(presetLibrary->syncFactoryMirror().failures);
    beginSetAsideNotice();
    refreshEqPresetList(true, {});
    refreshVehiclePresetPanels(true, {});
    endSetAsideNotice();
}

// ---- The EQ preset list and selection -----------------------------------------------------

void VantorelMainWindow::initEqPresetPanel()
{
    // The list is filled first, since the menu's actions are enabled according to the current
    // preset. Without a combo the panel gets no menu either.
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    if (combo == nullptr)
        return;
    connect(combo, &SearchableComboBox::activatedData, this, &VantorelMainWindow::applyEqPresetSelection);
    refreshEqPresetList(false, {});
    // The stored selection is taken with the vehicle panels', once all three exist.
    buildPresetMenu(PresetPanel::Eq, ui.eqPresetActionsToolButton, QStringLiteral("eqPreset"));
}

// Rebuilds the combo from the library and finds the current preset in it again. Entries in keep
// are merged into the listing. With adoptDigests the panel accepts a rewritten file if the live EQ
// still equals it, and otherwise sets the preset aside; without it the old digest stays.
void VantorelMainWindow::refreshEqPresetList(bool adoptDigests, const QList<PresetEntry>& keep)
{
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    ensurePresetLibrary();
    if (combo == nullptr)
        return;
    const QString remembered = combo->currentData(Qt::UserRole).toString();
    const bool wasOnPreset = currentEqPreset.has_value();
    const vantorel::presets::PresetListing listing = presetLibrary->listPresets(PresetKind::Eq);
    reportPresetProblems(listing.issues);
    eqPresetEntries = mergeListedPresets(listing, keep);

    // Clearing and refilling move the current index; the blocker keeps those moves from reaching
    // listeners as selections.
    const QSignalBlocker blocker(combo);
    combo->clear();
    const QString profileTuning = tr("Profile Tuning");
    // Row 0 stands for no preset and carries an empty identity. Other functions rely on both,
    // treating row 0 and empty data as "Profile Tuning".
    combo->addItem(profileTuning, QString());
    QList<PresetListItem> items;
    for (const PresetEntry& entry : std::as_const(eqPresetEntries)) {
        QString label = entry.displayName;
        if (entry.origin == PresetOrigin::Custom)
            label += tr(" [Custom]");
        items.append({label, entry.identity});
    }
    // "Profile Tuning" is passed as taken, so a preset of that name gets a label that differs from
    // the first row.
    makeUniquePresetLabels(items, {profileTuning});
    for (const PresetListItem& item : std::as_const(items)) {
        combo->addItem(item.label, item.data);
        combo->setItemData(combo->count() - 1, item.label, kBaseLabelRole);
    }
    // The earlier selection is found by identity and not by label, as labels can change when names
    // collide. If it is gone, findData gives -1 and the panel falls back to row 0.
    const int row = std::max(combo->findData(remembered, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
    combo->setCurrentIndex(row);
    combo->setEnabled(true);

    std::optional<PresetEntry> entry;
    const QString identity = combo->itemData(row, Qt::UserRole).toString();
    for (const PresetEntry& listed : std::as_const(eqPresetEntries)) {
        if (row > 0 && listed.identity == identity) {
            entry = listed;
            break;
        }
    }
    // A plain relisting keeps the digest the preset was chosen with.
    if (!adoptDigests && entry && currentEqPreset && entry->identity == currentEqPreset->identity)
        entry->sha256 = currentEqPreset->sha256;
    // A file rewritten since the panel read it: named as it is, the panel would pass the live EQ
    // off as the file's, and its next automatic save would write it over what the file holds.
    std::optional<PresetEntry> setAside;
    if (adoptDigests && entry && currentEqPreset && entry->identity == currentEqPreset->identity
        && entry->sha256 != currentEqPreset->sha256) {
        // If the live EQ equals the rewritten file, the panel stays on it with the new digest.
        // Otherwise the entry becomes empty, the combo goes to row 0, and the stored selection is
        // forgotten below.
        const std::optional<PresetEntry> same = eqPresetMatchingLiveEq(*entry);
        if (!same) {
            setAside = entry;
            combo->setCurrentIndex(0);
        }
        entry = same;
    }
    setCurrentEqPreset(entry);
    // A preset the listing dropped is forgotten as picking "Profile Tuning" forgets it: a stored
    // selection would bring it back at the next start once a file of that name returns, and the
    // first edit would then be saved over that file.
    if (wasOnPreset && !entry)
        forgetEqPresetSelection();
    if (setAside)
        noteSetAsidePreset(*setAside, PresetPanel::Eq, SetAsideCause::FileChanged);
}

// Moves the panel to a row without applying its values. Row 0, or an identity that is not listed,
// leaves the panel without a preset.
void VantorelMainWindow::selectEqPresetRow(int row)
{
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    if (combo == nullptr)
        return;
    {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(row);
    }
    std::optional<PresetEntry> entry;
    const QString identity = row > 0 ? combo->itemData(row, Qt::UserRole).toString() : QString();
    for (const PresetEntry& listed : std::as_const(eqPresetEntries)) {
        if (!identity.isEmpty() && listed.identity == identity) {
            entry = listed;
            break;
        }
    }
    // The same preset keeps the digest it was chosen with. Taking the listed one would hide that
    // the file was replaced since.
    if (entry && currentEqPreset && entry->identity == currentEqPreset->identity)
        entry->sha256 = currentEqPreset->sha256;
    setCurrentEqPreset(entry);
}

// Central place where the panel's preset changes; it brings the pending save, the cache, the menu
// and the marks in line with it. A save that waits for another preset is dropped, because the live
// EQ no longer belongs to that preset.
void VantorelMainWindow::setCurrentEqPreset(const std::optional<PresetEntry>& entry)
{
    if (pendingEqPresetAutoSave && (!entry || !samePresetIdentity(pendingEqPresetAutoSave->entry, *entry)))
        pendingEqPresetAutoSave.reset();
    // An unreadable file is read again once the panel is on a preset anew.
    if (eqPresetStateCache && !eqPresetStateCache->state && currentEqPreset
        && eqPresetStateCache->identity == currentEqPreset->identity
        && eqPresetStateCache->digest == currentEqPreset->sha256)
        eqPresetStateCache.reset();
    currentEqPreset = entry;
    updatePresetPanelActions(PresetPanel::Eq);
    updateEqPresetEditedMarks();
}

// Compares the live EQ with the preset's file. Without a preset the answer is Unedited; if either
// side cannot be read it is Indeterminate, which sets no mark but still makes
// confirmReplaceEqEdits ask.
VantorelMainWindow::EqPresetEditState VantorelMainWindow::eqPresetEditState()
{
    if (!currentEqPreset)
        return EqPresetEditState::Unedited;
    // The parsed file is cached under identity and digest, since this runs on each refresh of the
    // marks. A failed read is cached too, so an unreadable file is not read again for every edit.
    if (!eqPresetStateCache || eqPresetStateCache->identity != currentEqPreset->identity
        || eqPresetStateCache->digest != currentEqPreset->sha256) {
        ensurePresetLibrary();
        EqPresetStateCache cache{currentEqPreset->identity, currentEqPreset->sha256, std::nullopt};
        const LoadedPreset resolved = presetLibrary->resolve(*currentEqPreset);
        // The content counts just while the file still has the digest the panel knows. A file
        // replaced meanwhile leaves the state empty and so leads to Indeterminate, not to a
        // comparison with foreign values.
        if (resolved.issue.isOk() && resolved.sha256 == currentEqPreset->sha256)
            cache.state = parsedEqState(resolved.json);
        eqPresetStateCache = std::move(cache);
    }
    if (!eqPresetStateCache->state)
        return EqPresetEditState::Indeterminate;
    const std::optional<EqPresetState> live = captureEqStateSnapshot();
    if (!live)
        return EqPresetEditState::Indeterminate;
    return *live == *eqPresetStateCache->state ? EqPresetEditState::Unedited : EqPresetEditState::Edited;
}

// Adds or removes the edited mark in the combo. At most the current preset's row is marked, and an
// earlier mark goes when its label is rebuilt from the base label. With just "Profile Tuning" in
// the list there is nothing to mark.
void VantorelMainWindow::updateEqPresetEditedMarks()
{
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    if (combo == nullptr || combo->count() <= 1)
        return;
    const EqPresetEditState state = eqPresetEditState();
    // Source rows: a search running meanwhile does not move the marks.
    for (int row = 0; row < combo->count(); ++row) {
        const QModelIndex item = combo->sourceIndex(row);
        const QString base = item.data(kBaseLabelRole).toString();
        if (base.isEmpty())
            continue;
        const bool marked = state == EqPresetEditState::Edited && currentEqPreset
                            && item.data(Qt::UserRole).toString() == currentEqPreset->identity;
        const QString wanted = marked ? base + tr(" [Edited]") : base;
        // The display text shows whether the mark is already right, so unchanged rows cause no
        // model update. The tool tip and the accessible text are written together with it and stay
        // in step.
        if (item.data(Qt::DisplayRole).toString() == wanted)
            continue;
        combo->setItemData(row, wanted, Qt::DisplayRole);
        combo->setItemData(row, marked ? tr("%1\nEdited: the live EQ differs from this preset.").arg(base) : QVariant(),
                           Qt::ToolTipRole);
        combo->setItemData(row, marked ? tr("%1, edited").arg(base) : QVariant(), Qt::AccessibleTextRole);
    }
}

// Puts the combo back on the preset the panel is really on, for use after a refused pick. The
// combo has already moved by then, while currentEqPreset has not. Without a preset this gives row
// 0.
void VantorelMainWindow::restorePresetComboSelection()
{
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    if (combo == nullptr)
        return;
    const QString identity = currentEqPreset ? currentEqPreset->identity : QString();
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(std::max(combo->findData(identity, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive), 0));
}

// Applies a preset the user picked. It settles pending edits, reads the file, asks if edits would
// be lost, checks that nothing changed meanwhile, reads the file again, applies it and then
// selects it. Each refusal on the way puts the combo back.
void VantorelMainWindow::applyEqPresetSelection(const QVariant& data)
{
    const QString chosen = data.toString();
    // The profile is remembered at the start, because both the flush and the question can run
    // while another one becomes active.
    const QString profile = settingsController ? settingsController->activeProfileName() : QString();
    auto refuse = [this] { restorePresetComboSelection(); };
    auto profileChanged = [&] {
        return (settingsController ? settingsController->activeProfileName() : QString()) != profile;
    };
    // The order of the terms matters: the flush runs just when an edit is pending and no operation
    // is in progress, and the last term catches an edit that is still pending after a successful
    // flush.
    if (presetApplyInProgress || restoreDepth > 0 || updateShutdownApproved
        || (userEqEditPending() && !flushEqTopology(true)) || userEqEditPending()) {
        refuse();
        return;
    }
    if (profileChanged()) {
        refuse();
        return;
    }
    // Picking "Profile Tuning" gives up the preset and leaves the live EQ as it is.
    if (chosen.isEmpty()) {
        forgetEqPresetSelection();
        return;
    }
    const auto listed = std::find_if(eqPresetEntries.cbegin(), eqPresetEntries.cend(),
                                     [&](const PresetEntry& entry) { return entry.identity == chosen; });
    if (listed == eqPresetEntries.cend()) {
        refuse();
        return;
    }
    // Copied out of the list, since the list can be rebuilt while the question is open and the
    // iterator would then be invalid.
    const PresetEntry chosenEntry = *listed;
    ensurePresetLibrary();
    hidePresetLibraryWarning();
    const std::optional<PresetEntry> previous = currentEqPreset;
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    {
        const QSignalBlocker blocker(combo);
        // The combo is put on the chosen row before the context is captured. The context therefore
        // remembers this row, and a change of the combo during the question is measured against
        // the choice and not against the earlier preset.
        combo->setCurrentIndex(combo->findData(chosen, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    const LoadedPreset resolved = presetLibrary->resolve(chosenEntry);
    if (!resolved.issue.isOk()) {
        refuse();
        reportPresetProblem(resolved.issue);
        return;
    }
    // The chosen preset is appended last, and the check after the question relies on that by
    // reading the last entry. The earlier preset is added just when it is another one, so the same
    // file is not captured twice.
    QList<PresetEntry> concerned;
    if (previous && previous->identity != chosen)
        concerned.append(*previous);
    concerned.append(vantorel::presets::entryOf(resolved));
    const PresetQuestionContext context = capturePresetQuestionContext(PresetGuard::Apply, combo, concerned);
    if (previous && !confirmReplaceEqEdits(chosenEntry.displayName, context)) {
        refuse();
        return;
    }
    if (!presetQuestionStillAllowed(context) || profileChanged()) {
        refuse();
        return;
    }
    // The file is read again after the question, and the values applied come from this reading. It
    // must still be the preset captured in the context, or the user would have agreed to different
    // content.
    const LoadedPreset again = presetLibrary->resolve(chosenEntry);
    if (!again.issue.isOk()) {
        refuse();
        reportPresetProblem(again.issue);
        return;
    }
    const PresetEntry applied = vantorel::presets::entryOf(again);
    if (!samePresetIdentity(applied, context.entries.back())) {
        refuse();
        statusBar()->showMessage(tr("The preset or its file changed while the question was open. Refresh the preset "
                                    "library, review the preset and repeat the action."));
        return;
    }
    const std::optional<EqPresetState> state = vantorel::presets::parseEqPresetJson(again.json);
    if (!state || !applyEqState(*state)) {
        refuse();
        return;
    }
    // The panel moves to the preset just after its values were applied. In the other order an
    // automatic save could find the panel on the preset while the old EQ is still live.
    selectSavedEqPreset(applied, {applied});
    withdrawSetAsideNotice(applied.identity);
}

// Asks before unsaved EQ edits are replaced and returns true at once when there are none. Pending
// edits are flushed first, so that the comparison sees the EQ the user actually has.
bool VantorelMainWindow::confirmReplaceEqEdits(const QString& name, const PresetQuestionContext& context)
{
    if (userEqEditPending() && !flushEqTopology(true))
        return false;
    // A file changed on disk since it was chosen no longer tells whether the EQ was edited.
    const bool fileChanged =
        currentEqPreset && std::any_of(context.entries.cbegin(), context.entries.cend(), [this](const PresetEntry& entry) {
            return entry.identity == currentEqPreset->identity && entry.sha256 != currentEqPreset->sha256;
        });
    if (!fileChanged && eqPresetEditState() == EqPresetEditState::Unedited)
        return true;
    PresetQuestion question;
    question.message = tr("Your EQ has unsaved edits. Applying %1 replaces them.").arg(name);
    question.acceptLabel = tr("Replace my edits");
    return askPresetQuestion(question) == 1 && presetQuestionStillAllowed(context);
}

// Moves the panel to a preset that was just saved or applied. The order is needed: the relisting
// and the row selection may both keep the old digest, so the saved entry is set after them, and
// storing works just for an identity that is already listed.
void VantorelMainWindow::selectSavedEqPreset(const PresetEntry& entry, const QList<PresetEntry>& keep)
{
    refreshEqPresetList(false, keep);
    if (ui.eqProfileSelectionComboBox != nullptr)
        selectEqPresetRow(std::max(ui.eqProfileSelectionComboBox->findData(entry.identity, Qt::UserRole,
                                                                           Qt::MatchExactly | Qt::MatchCaseSensitive),
                                   0));
    setCurrentEqPreset(entry);
    storeEqPresetSelection(entry.identity);
}

// Remembers the selection for the next start. An identity that is not listed is not stored, and an
// unchanged value is not written again but still counts as saved.
bool VantorelMainWindow::storeEqPresetSelection(const QString& identity)
{
    const bool listed = std::any_of(eqPresetEntries.cbegin(), eqPresetEntries.cend(),
                                    [&](const PresetEntry& entry) { return entry.identity == identity; });
    if (settingsBroker == nullptr || !listed)
        return false;
    bool saved = true;
    if (settingsBroker->value(kSelectionKey).toString() != identity)
        saved = saveSingleValue(kSelectionGroup, kSelectionName, identity);
    // Success is passed on as well as failure. The second argument is the failed flag, hence the
    // negation.
    noteSettingsWriteResult({kSelectionKey}, !saved);
    return saved;
}

// Takes the panel off its preset and removes the stored selection. The row changes even if the
// removal fails; the result speaks of the setting alone, and resetPresetPanel uses it to decide on
// its success message.
bool VantorelMainWindow::forgetEqPresetSelection()
{
    selectEqPresetRow(0);
    if (settingsBroker == nullptr)
        return false;
    const bool removed = settingsBroker->removeValue(kSelectionGroup, kSelectionName);
    noteSettingsWriteResult({kSelectionKey}, !removed);
    return removed;
}

// Takes up the stored selection at start-up. An empty or unlisted identity leads to row 0 without
// touching the stored value.
void VantorelMainWindow::restoreStoredEqPresetSelection()
{
    SearchableComboBox* combo = ui.eqProfileSelectionComboBox;
    if (combo == nullptr || settingsBroker == nullptr)
        return;
    const QString stored =
        settingsBroker->store() != nullptr ? settingsBroker->value(kSelectionKey).toString().trimmed() : QString();
    const auto listed = std::find_if(eqPresetEntries.cbegin(), eqPresetEntries.cend(),
                                     [&](const PresetEntry& entry) { return entry.identity == stored; });
    const int row = stored.isEmpty() || listed == eqPresetEntries.cend()
                        ? 0
                        : std::max(combo->findData(stored, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
    if (row == 0) {
        selectEqPresetRow(0);
        return;
    }
    // The selection is one for the program, the EQ the profile's: the panel names the preset only
    // while the profile's EQ is the file's, or the next edit would save this profile's EQ into it
    // (or into an Edited copy of a factory preset). The stored selection stays, for a profile whose
    // EQ is the preset's.
    const PresetEntry entry = *listed;
    const std::optional<PresetEntry> same = eqPresetMatchingLiveEq(entry);
    if (!same) {
        selectEqPresetRow(0);
        noteSetAsidePreset(entry, PresetPanel::Eq, SetAsideCause::Restore);
        return;
    }
    {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(row);
    }
    // The entry returned by the comparison carries the digest of the file just read, so later
    // checks measure against that content.
    setCurrentEqPreset(same);
}

// Returns the entry as it is on disk now, provided that its values equal the live EQ, and nothing
// otherwise. Callers may then name the preset without passing foreign values off as its own.
std::optional<VantorelMainWindow::PresetEntry> VantorelMainWindow::eqPresetMatchingLiveEq(const PresetEntry& entry)
{
    ensurePresetLibrary();
    const LoadedPreset resolved = presetLibrary->resolve(entry);
    if (!resolved.issue.isOk())
        return std::nullopt;
    const std::optional<EqPresetState> file = parsedEqState(resolved.json);
    const std::optional<EqPresetState> live = captureEqStateSnapshot();
    if (!file || !live || !(*file == *live))
        return std::nullopt;
    const PresetEntry fresh = vantorel::presets::entryOf(resolved);
    // The parsed file goes into the cache under its new digest, so the refresh of the marks that
    // follows a selection need not read it again.
    eqPresetStateCache = EqPresetStateCache{fresh.identity, fresh.sha256, file};
    return fresh;
}

// ---- Save as, delete ----------------------------------------------------------------------

std::optional<QString> VantorelMainWindow::askCustomPresetName(QComboBox* combo, const QString& start,
                                                               const QString& label, const QList<PresetEntry>& entries)
{
    // The context is captured before the dialog and compared after it, as exec() runs a nested
    // event loop.
    const PresetQuestionContext context = capturePresetQuestionContext(PresetGuard::Mutation, combo, entries);
    // The dialog belongs to the window and can be destroyed along with it while exec() runs. The
    // QPointer then turns null, which is checked before the text is read.
    const QPointer<QInputDialog> dialog = new QInputDialog(this);
    dialog->setWindowTitle(tr("Save as custom preset"));
    dialog->setLabelText(label);
    dialog->setTextEchoMode(QLineEdit::Normal);
    dialog->setTextValue(start);
    // The size is taken after the title is set, since the title's width goes into it.
    dialog->resize(nameDialogSize(*dialog));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (dialog.isNull())
        return std::nullopt;
    const QString typed = dialog->textValue();
    // The text has been copied by now, so the dialog can go before the checks below, which may
    // flush edits or show another box.
    delete dialog.data();
    if (!accepted || !presetQuestionStillAllowed(context))
        return std::nullopt;
    return typed;
}

// Asks for a name until the save succeeds, the user gives up or an error occurs that another name
// would not cure. A rejected name is offered again together with the reason.
void VantorelMainWindow::saveEqPresetAs()
{
    QString label = tr("Preset name:");
    QString start;
    for (;;) {
        const std::optional<QString> typed = askCustomPresetName(ui.eqProfileSelectionComboBox, start, label, {});
        if (!typed)
            return;
        start = *typed;
        // The EQ is read after the dialog closes and anew for each attempt, so the file holds the
        // values of the moment the name was accepted.
        const std::optional<QJsonObject> document = eqPresetDocument();
        if (!document) {
            reportPresetProblem(ownFailure(PresetIssueCode::InvalidContent,
                                           tr("The current EQ cannot be stored as a preset. Wait for pending EQ "
                                              "changes to settle, then repeat the action.")));
            return;
        }
        const vantorel::presets::MutationResult result = presetLibrary->saveAsCustom(PresetKind::Eq, *typed, *document);
        if (result.entry) {
            selectSavedEqPreset(*result.entry, {*result.entry});
            statusBar()->showMessage(tr("Preset saved: %1").arg(result.entry->relativePath));
            return;
        }
        // An invalid or already used name leads back to the question. Other failures end the
        // action in the problem box.
        if (result.issue.code != PresetIssueCode::InvalidName && result.issue.code != PresetIssueCode::Conflict) {
            reportPresetProblem(result.issue);
            return;
        }
        label = result.issue.message + tr("\nChoose another preset name:");
    }
}

// Returns true for an accepted deletion whose context is still unchanged. The second check keeps a
// file that was replaced during the question from being deleted on the strength of the old answer.
bool VantorelMainWindow::confirmPresetDelete(const PresetEntry& entry, const PresetQuestionContext& context)
{
    PresetQuestion question;
    question.message =
        tr("Delete %1? The file is removed from your preset library. Your current tuning stays.").arg(entry.displayName);
    question.acceptLabel = tr("Delete");
    return askPresetQuestion(question) == 1 && presetQuestionStillAllowed(context);
}

// Deletes the current custom preset and leaves the live EQ alone. The origin is tested here too,
// so the function does not depend on the menu having disabled the action.
void VantorelMainWindow::deleteEqPreset()
{
    if (!currentEqPreset || currentEqPreset->origin != PresetOrigin::Custom)
        return;
    // A copy, because currentEqPreset changes during the question and the relisting, while the
    // entry is needed until the end.
    const PresetEntry entry = *currentEqPreset;
    const PresetQuestionContext context =
        capturePresetQuestionContext(PresetGuard::Mutation, ui.eqProfileSelectionComboBox, {entry});
    if (!confirmPresetDelete(entry, context))
        return;
    const vantorel::presets::MutationResult result = presetLibrary->deleteCustomPreset(entry);
    if (!result.entry) {
        reportPresetProblem(result.issue);
        return;
    }
    // Saves still owed to this preset are dropped right after the file is gone, so they do not
    // outlive it. The list is rebuilt next, and the stored selection is removed last.
    dropOwedPresetSaves(entry);
    refreshEqPresetList(false, {});
    forgetEqPresetSelection();
    statusBar()->showMessage(tr("Preset deleted: %1").arg(result.entry->displayName));
}

// ---- Reset to factory values --------------------------------------------------------------

std::optional<vantorel::presets::EqPresetState> VantorelMainWindow::captureEqStateSnapshot() const
{
    // Goes through the same document and the same clamping as a preset file, which makes the
    // result directly comparable with parsedEqState of a file. It is empty while the EQ cannot be
    // written as a document.
    const std::optional<QJsonObject> document = eqPresetDocument();
    return document ? parsedEqState(*document) : std::nullopt;
}

std::optional<VantorelMainWindow::PresetQuestionContext> VantorelMainWindow::confirmFactoryReset(PresetPanel panel)
{
    // Prepares a reset and returns the captured context if it may go ahead, or nothing otherwise.
    // The question is left out when the tab equals its selected preset, because its values can
    // then be had back by picking the preset.
    ensurePresetLibrary();
    const bool eq = panel == PresetPanel::Eq;
    const std::optional<PresetEntry> selected = eq ? currentEqPreset : vehiclePanel(panel).selectedEntry;
    QComboBox* combo = presetPanelCombo(panel);
    QList<PresetEntry> entries;
    if (selected)
        entries.append(*selected);
    const PresetQuestionContext context = capturePresetQuestionContext(PresetGuard::Reset, combo, entries);
    const QString changedText = tr("The preset changed while Reset was being prepared. Repeat the action.");

    bool sameAsPreset = false;
    std::optional<EqPresetState> presetState;
    if (selected) {
        const LoadedPreset resolved = presetLibrary->resolve(*selected);
        if (resolved.issue.isOk()) {
            // Also against the file as it was chosen: a file replaced since then is not the preset.
            const PresetEntry now = vantorel::presets::entryOf(resolved);
            if (!samePresetIdentity(now, context.entries.front()) || !samePresetIdentity(now, *selected)) {
                statusBar()->showMessage(changedText);
                return std::nullopt;
            }
            if (eq) {
                presetState = parsedEqState(resolved.json);
                const std::optional<EqPresetState> live = captureEqStateSnapshot();
                sameAsPreset = presetState && live && *presetState == *live;
            } else {
                sameAsPreset = vehiclePanelMatchesSelectedPreset(panel, resolved.json);
            }
        } else if (!context.entries.front().sha256.isEmpty()) {
            statusBar()->showMessage(changedText);
            return std::nullopt;
        }
    }
    if (!sameAsPreset) {
        PresetQuestion question;
        question.message =
            tr("Reset this tab to its factory values? Your current tuning on this tab is not saved in a preset.");
        question.acceptLabel = tr("Reset to factory values");
        if (askPresetQuestion(question) != 1)
            return std::nullopt;
    }
    // The context is compared on both sides of the guard: before it, so no edits are flushed for
    // an outdated question, and after it, because the flush itself may have changed the selection
    // or the file.
    if (!confirmPresetQuestionContext(context) || !presetActionAllowed() || !confirmPresetQuestionContext(context))
        return std::nullopt;
    // The question was skipped because the EQ equalled the preset. The flush may have changed the
    // EQ since, so the equality has to hold again, or unsaved edits would be lost without a
    // question.
    if (eq && sameAsPreset) {
        const std::optional<EqPresetState> now = captureEqStateSnapshot();
        if (!presetState || !now || !(*presetState == *now)) {
            statusBar()->showMessage(
                tr("The EQ changed while Reset was being prepared. Nothing was changed. Repeat the action."));
            return std::nullopt;
        }
    }
    return context;
}

// Puts one tab back to its factory values as one step: capture, restore, validate, save. A failure
// after the capture goes through rollback, which returns the controls and the panel state to what
// they were.
void VantorelMainWindow::resetPresetPanel(PresetPanel panel)
{
    if (!settingsController)
        return;
    if (!confirmFactoryReset(panel))
        return;
    SettingsController* controller = settingsController.get();
    const bool eq = panel == PresetPanel::Eq;
    QComboBox* combo = presetPanelCombo(panel);
    // A vehicle panel's set holds its combo, so the factory restore moves it too.
    const QSet<QWidget*> widgets = eq ? controller->eqStateWidgets() : vehicleEditWidgets(panel);
    // Without a complete capture there is nothing to roll back to, so the reset stops here, before
    // the first change.
    const std::optional<QMap<QString, QVariant>> captured = controller->captureCurrentValues(widgets);
    if (!captured) {
        statusBar()->showMessage(tr("The current tuning could not be captured. Nothing was changed. Finish any "
                                    "incomplete control edit and repeat the action."));
        return;
    }
    // What a failed step puts back.
    const std::optional<PresetEntry> previousPreset = currentEqPreset;
    const std::optional<EqPresetStateCache> previousCache = eqPresetStateCache;
    // Both vehicle panels are kept, and both are put back, whichever tab is being reset.
    const VehiclePanelState previousVehicle[2] = {vehiclePanels[0], vehiclePanels[1]};
    const QVariant previousComboData = combo != nullptr ? combo->currentData(Qt::UserRole) : QVariant();
    const QList<double> previousReference = eqWeightReferenceGains;
    const int previousWeight = ui.eqWeightSpinBox != nullptr ? ui.eqWeightSpinBox->value() : 0;
    const int previousWeightSlider = ui.eqWeightHorizontalSlider != nullptr ? ui.eqWeightHorizontalSlider->value() : 0;
    // Puts the controls back first, then the selections, and has the settings applied again after
    // that. The weight comes last, since resetEqWeight may have replaced its reference with the
    // factory gains.
    auto rollback = [&] {
        {
            const bool previousProgrammatic = std::exchange(slewProgrammaticChange, true);
            controller->restoreControlValues(*captured);
            slewProgrammaticChange = previousProgrammatic;
        }
        for (int index = 0; index < 2; ++index) {
            vehiclePanels[index].selectedIdentity = previousVehicle[index].selectedIdentity;
            vehiclePanels[index].selectedEntry = previousVehicle[index].selectedEntry;
            vehiclePanels[index].customValues = previousVehicle[index].customValues;
        }
        if (eq && combo != nullptr) {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(std::max(combo->findData(previousComboData), 0));
        }
        // Set directly and not through setCurrentEqPreset, because the cache is restored with it
        // as a pair and the menu is updated at the end of the rollback.
        currentEqPreset = previousPreset;
        eqPresetStateCache = previousCache;
        reapplyRestoredSettings(true);
        putBackEqWeight(previousReference, previousWeight, previousWeightSlider);
        updatePresetPanelActions(panel);
    };

    controller->enterProfileOperation();
    // While this flag is set, autoSaveEqPreset writes nothing and the cut-max handler records no
    // edit, so factory values do not end up in the preset the panel is still on.
    const bool previousApply = std::exchange(presetApplyInProgress, true);
    const bool previousSlewApply = std::exchange(slewApplyInProgress, true);
    const bool previousUnderOverApply = std::exchange(underOverApplyInProgress, true);
    // A vehicle save still waiting belongs to the tuning before the reset and must not run with
    // factory values.
    if (!eq)
        vehiclePanel(panel).pendingSave.reset();
    // The steps run in a lambda so that an early return still reaches the lines after it, which
    // restore the flags and leave the profile operation.
    [&] {
        bool restored = false;
        controller->runInRestoreScope(SettingsController::RestoreKind::ActiveProfileChange, [&] {
            restored = controller->restoreFactoryValues(widgets);
            if (restored && !eq)
                resetVehiclePanelToDefaultClass(panel);
        });
        if (!restored) {
            rollback();
            statusBar()->showMessage(
                tr("Factory values could not be loaded. Your tuning was kept. Repair the settings and repeat the "
                   "action."));
            return;
        }
        reapplyRestoredSettings(true);
        // The factory gains become the reference of the weight control. With the old reference,
        // the next move of the weight would bring the earlier curve back.
        if (eq)
            resetEqWeight();
        // The restored controls have to be readable again, and for the EQ they also have to form a
        // valid document, before the result is saved.
        if (!controller->captureCurrentValues(widgets) || (eq && !eqPresetDocument())) {
            rollback();
            statusBar()->showMessage(tr("Factory values could not be validated. Your tuning was kept. Repair the "
                                        "settings and repeat the action."));
            return;
        }
        QSet<QObject*> controls;
        for (QWidget* widget : widgets)
            controls.insert(widget);
        QObject* origin = eq ? static_cast<QObject*>(ui.eqBandSpinBox) : combo;
        // The edit itself is empty because the controls already hold the factory values; the call
        // is there for the saving.
        const SettingsController::SaveResult saved = controller->applyProgrammaticEdit(controls, origin, [] {});
        // Paused counts as success: the values hold for this session and are not rolled back.
        // Other results than Paused and Saved undo the reset.
        if (saved != SettingsController::SaveResult::Paused && saved != SettingsController::SaveResult::Saved) {
            rollback();
        } else if (!eq) {
            updatePresetPanelActions(panel);
            statusBar()->showMessage(saved == SettingsController::SaveResult::Paused
                                         ? tr("Factory values applied for this session.")
                                         : tr("Factory values restored."));
        } else if (saved == SettingsController::SaveResult::Paused) {
            // With saving paused, the panel leaves its preset but the stored selection is kept, as
            // selectEqPresetRow does not write settings.
            selectEqPresetRow(0);
            updatePresetPanelActions(PresetPanel::Eq);
            statusBar()->showMessage(tr("Factory values applied for this session."));
        } else if (forgetEqPresetSelection()) {
            updatePresetPanelActions(PresetPanel::Eq);
            statusBar()->showMessage(tr("Factory values restored."));
        }
    }();
    // The flags go back to their earlier values and not simply to false, so an enclosing operation
    // that had set them keeps them.
    underOverApplyInProgress = previousUnderOverApply;
    slewApplyInProgress = previousSlewApply;
    presetApplyInProgress = previousApply;
    controller->leaveProfileOperation();
}

// ---- Automatic save ----------------------------------------------------------------------

bool VantorelMainWindow::EqPresetSaveRequest::operator==(const EqPresetSaveRequest& other) const
{
    // Two requests are the same when revision, profile and preset agree.
    return revision == other.revision && profile == other.profile && samePresetIdentity(entry, other.entry);
}

bool VantorelMainWindow::isPresetSaveRequestCurrent(const EqPresetSaveRequest& request) const
{
    // A request holds while its profile is active and saving, the panel is on its preset, and its
    // revision is both the live and the saved one. If it was made for revision 12 and the user
    // edits again, the revision becomes 13 and the request is out of date.
    return settingsController && !settingsController->isProfileSavingPaused()
           && settingsController->activeProfileName() == request.profile && currentEqPreset
           && samePresetIdentity(*currentEqPreset, request.entry) && request.revision == eqRevision
           && request.revision == eqSavedRevision;
}

// Writes the live EQ into the preset the panel is on: a custom preset is saved in place, a factory
// preset gets an edited copy. It returns false just when a custom save failed in a way that may
// pass later, and true in the other cases, skipped requests included.
bool VantorelMainWindow::autoSaveEqPreset(const EqPresetSaveRequest& request)
{
    if (!isPresetSaveRequestCurrent(request) || presetApplyInProgress || restoreDepth > 0 || presetAutoSaveInProgress
        || userEqEditPending() || (!stagedEditsLetGo && settingsController->hasPendingEqEdits()))
        return true;
    const std::optional<QJsonObject> document = eqPresetDocument();
    if (!document)
        return true;
    ensurePresetLibrary();
    const bool custom = request.entry.origin == PresetOrigin::Custom;
    vantorel::presets::MutationResult result;
    {
        // Marks the save as running, so that a second request reaching this function meanwhile
        // returns at its first check. The earlier value is put back directly afterwards.
        const bool previous = std::exchange(presetAutoSaveInProgress, true);
        result = custom ? presetLibrary->saveVehiclePreset(request.entry, *document)
                        : presetLibrary->saveEditedCopy(request.entry, *document);
        presetAutoSaveInProgress = previous;
    }
    // A factory preset's edits stay in the profile alone; a custom preset owes them while its
    // save may pass later, whatever the panel shows meanwhile.
    const bool owed = !result.entry && custom && result.issue.mayPassLater();
    // Our own write is noted before the request is checked again, because the file has changed
    // even if the panel has moved on by now.
    if (result.entry)
        noteOwnPresetWrite(PresetPanel::Eq, request.entry, *result.entry);
    else if (owed)
        owePresetSave({PresetPanel::Eq, request.profile, request.entry, *document, result.issue});
    // The panel may be on another preset or a newer edit after the save. Its selection and marks
    // are then left alone, and just the owed state is reported.
    if (!isPresetSaveRequestCurrent(request))
        return !owed;
    if (!result.entry) {
        logWarning("Automatic preset save failed for '{}': {}", result.issue.subject, result.issue.message);
        // No edited copy could be made, so the panel goes back to "Profile Tuning" instead of
        // naming a factory preset whose values the EQ no longer has.
        if (!custom)
            forgetEqPresetSelection();
        updateEqPresetEditedMarks();
        return !owed;
    }
    adoptSavedEqPreset(request.entry, *result.entry, *document);
    return true;
}

// Moves the panel on to what an automatic save wrote. A custom preset saved in place has its list
// entry replaced without reading the library again; an edited copy is a new file and needs the
// full relisting.
void VantorelMainWindow::adoptSavedEqPreset(const PresetEntry& source, const PresetEntry& saved,
                                            const QJsonObject& document)
{
    // Found by identity, path, kind and origin but without the digest, which the save has just
    // changed.
    const auto listed = std::find_if(eqPresetEntries.begin(), eqPresetEntries.end(), [&](const PresetEntry& entry) {
        return entry.identity == source.identity && entry.relativePath == source.relativePath
               && entry.kind == source.kind && entry.origin == source.origin;
    });
    const std::optional<EqPresetState> state = parsedEqState(document);
    if (source.origin == PresetOrigin::Custom && listed != eqPresetEntries.end() && state) {
        *listed = saved;
        // The saved state goes into the cache under the new digest before the preset is set. The
        // refresh of the marks that follows then compares with it and does not read the file.
        eqPresetStateCache = EqPresetStateCache{saved.identity, saved.sha256, state};
        setCurrentEqPreset(saved);
        storeEqPresetSelection(saved.identity);
    } else {
        selectSavedEqPreset(saved, {saved});
    }
}
