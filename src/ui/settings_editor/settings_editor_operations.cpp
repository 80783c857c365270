// The profile editor page's questions and file operations: the pending-edits prompt, the
// changed-profile warning, export and import of the shown profile, reset to Factory and "Clear
// All Settings". Each question runs inside a profile operation; after each dialog the page checks
// that what it asked about is unchanged before it acts.

#include "ui/settings_editor/settings_editor_widget.h"

#include "app/core/application_paths.h"
#include "settings/store/settings_json.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTreeView>

namespace {

const QString kJsonFilter = QStringLiteral("JSON (*.json)");

// Blocks until the user closes the box, so events can run and state can change before it returns.
void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text);
}

// Writes all bytes, then checks the final flush before the commit: QSaveFile::commit() does not
// notice a failed flush of its buffer, so a full disk would otherwise pass as a saved file.
bool writeWhole(QSaveFile& file, const QByteArray& bytes, SettingsEditorWidget::ExportFault fault)
{
    // A write may take only part of the data, so the loop continues from the bytes already
    // accepted. Empty data skips the loop and goes straight to the flush.
    qint64 written = 0;
    while (written < bytes.size()) {
        // The injected fault looks like a failed write, so it takes the same way out as a real
        // one.
        const qint64 step = fault == SettingsEditorWidget::ExportFault::Write
            ? -1
            : file.write(bytes.constData() + written, bytes.size() - written);
        // Zero counts as failure too; otherwise a device that accepts nothing would keep the loop
        // running forever.
        if (step < 1)
            return false;
        written += step;
    }
    // The order matters: commit() is what puts the new file in place of the target, so a failed
    // flush or the injected fault must stop before it.
    return file.flush() && fault != SettingsEditorWidget::ExportFault::Commit && file.commit();
}

} // namespace

// Hands the flag back so that a caller can warn and leave in one condition. True means stop.
bool SettingsEditorWidget::warnIfTargetChanged(bool changed)
{
    if (changed) {
        QMessageBox box(QMessageBox::Warning, tr("Profile Editor"),
                        tr("The profile changed while this dialog was open. Nothing was changed."), QMessageBox::Ok,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return changed;
}

// True means the caller may go on: nothing was pending, or the edits were applied or discarded.
// False covers a cancelled prompt, a target or edits that changed meanwhile, and a failed apply.
bool SettingsEditorWidget::resolvePendingEdits()
{
    // Taken before the prompt, so that the answer applies to exactly the edits the user was asked
    // about.
    const SettingsTreeModel::CommitRequest request = model_->commitRequest();
    if (request.generations.isEmpty())
        return true;

    int answer = QMessageBox::Cancel;
    {
        // The scope ends the profile operation with the prompt, before any edit is applied or
        // reverted.
        const ProfileOperationGuard bracket(*this);
        QMessageBox box(QMessageBox::Question, tr("Profile Editor"), tr("Apply changes to %1?").arg(shownProfile_),
                        QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Cancel);
        box.setTextFormat(Qt::PlainText);
        answer = box.exec();
    }
    if (answer != QMessageBox::Apply && answer != QMessageBox::Discard)
        return false;

    // The generations show whether pending edits were added, removed or redone behind the open
    // prompt; comparing the target alone would miss that.
    const bool changed = !(model_->isCurrentTarget(request.target)
                           && model_->commitRequest().generations == request.generations);
    if (warnIfTargetChanged(changed))
        return false;
    if (answer == QMessageBox::Discard)
        model_->revertPending();
    else if (!model_->applyPending(request))
        return false;
    // A successful apply is not enough: the same target must still be shown with nothing left
    // pending, since callers go on to overwrite or leave it.
    return model_->isCurrentTarget(request.target) && !model_->hasPendingEdits();
}

// Falls back to a general start folder, after a warning, when the profile folder cannot be used.
// Callers treat an empty path as a reason to stop.
QString SettingsEditorWidget::profileDialogFolder()
{
    const ApplicationPaths::PathResult profiles =
        ApplicationPaths::dialogFolder(ApplicationPaths::FolderKind::Profiles, folders_.dataRoot);
    if (profiles.error.isEmpty())
        return profiles.path;
    warn(this, tr("Profile files"),
         tr("The profile folder is unavailable.\n%1\n\nThe file dialog will start in Documents or its nearest existing "
            "parent so you can choose another folder.")
             .arg(profiles.error));
    const ApplicationPaths::PathResult fallback = ApplicationPaths::browseStartFolder(folders_.browseFallback);
    if (!fallback.error.isEmpty())
        warn(this, tr("Profile files"), fallback.error);
    return fallback.path;
}

void SettingsEditorWidget::onBtnExport()
{
    const ProfileOperationGuard bracket(*this);
    // Built before any dialog opens, so the file holds the profile as it was at the click, even if
    // it changes while a file name is chosen.
    const QByteArray bytes = model_->exportJson(QString());
    if (bytes.isEmpty()) {
        warn(this, QStringLiteral("Export"), QStringLiteral("This profile could not be exported."));
        return;
    }
    const QString folder = profileDialogFolder();
    if (folder.isEmpty())
        return;
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Export profile"), folder, kJsonFilter);
    if (fileName.isEmpty())
        return;
    // QSaveFile writes to a temporary file, so an existing export stays intact until the commit
    // succeeds.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        warn(this, QStringLiteral("Export"), QStringLiteral("Cannot open file for writing."));
        return;
    }
    if (!writeWhole(file, bytes, exportFault_)) {
        // Discards what was written so far and leaves the chosen file as it was.
        file.cancelWriting();
        warn(this, QStringLiteral("Export"), QStringLiteral("Failed to write export file."));
    }
}

// Reads and checks the file before asking anything, so the question appears only for a file of
// acceptable size. The profile is touched only after the answer, the check of the target and the
// pending edits.
void SettingsEditorWidget::onBtnImport()
{
    // Target and name are noted before the first dialog; the question and the import both refer to
    // this profile, not to one shown later.
    const SettingsTreeModel::EditTarget target = model_->currentTarget();
    const QString name = shownProfile_;
    const ProfileOperationGuard bracket(*this);
    const QString folder = profileDialogFolder();
    if (folder.isEmpty())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Import profile"), folder, kJsonFilter);
    if (fileName.isEmpty())
        return;

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(this, QStringLiteral("Import"), QStringLiteral("Cannot open file."));
        return;
    }
    const QString tooLarge = QStringLiteral("The file is too large to be a profile export.");
    // Refuses an ordinary large file early, without reading it.
    if (file.size() > kSettingsJsonMaxBytes) {
        warn(this, QStringLiteral("Import"), tooLarge);
        return;
    }
    // A pipe or a device reports size 0: one byte past the limit is enough to refuse it.
    QByteArray bytes;
    while (bytes.size() <= kSettingsJsonMaxBytes) {
        // Asks for at most one byte beyond the limit in total. With a limit of 100 and 60 bytes
        // read it asks for up to 41; reaching 101 ends the loop, and the check below refuses the
        // data.
        const QByteArray chunk = file.read(kSettingsJsonMaxBytes + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    // An empty chunk means either the end of the file or a read error; only this check tells them
    // apart.
    if (file.error() != QFileDevice::NoError) {
        warn(this, QStringLiteral("Import"), QStringLiteral("Cannot read file."));
        return;
    }
    if (bytes.size() > kSettingsJsonMaxBytes) {
        warn(this, QStringLiteral("Import"), tooLarge);
        return;
    }
    file.close();

    QMessageBox question(QMessageBox::Question, tr("Import profile"),
                         tr("Import into profile \"%1\"?\n\nReplace profile: clears the profile, then loads the file. "
                            "Wheel calibration is not part of profiles and stays.\nAdd missing only: keeps current "
                            "values and adds what the profile lacks. A conflicting combo selection is rejected.")
                             .arg(name),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    question.setTextFormat(Qt::PlainText);
    question.button(QMessageBox::Yes)->setText(tr("Replace profile"));
    question.button(QMessageBox::No)->setText(tr("Add missing only"));
    // Enter therefore changes nothing: replacing or merging takes a deliberate choice.
    question.setDefaultButton(QMessageBox::Cancel);
    const int answer = question.exec();
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    // The target is checked first, as otherwise the pending-edits prompt could ask about a
    // different profile. Only when both pass may the import overwrite values.
    if (warnIfTargetChanged(!model_->isCurrentTarget(target)) || !resolvePendingEdits())
        return;
    const int mode = static_cast<int>(answer == QMessageBox::Yes ? RestoreMode::Replace : RestoreMode::Merge);
    if (!model_->importJson(target, QString(), bytes, mode))
        warn(this, QStringLiteral("Import"),
             tr("Import failed: the file is not a valid profile export, a Replace value has no usable default, or the "
                "profile could not be saved."));
}

// Handles a single setting at once, and a section, a group or the whole profile only after a
// question. The key path and member keys are read before any question opens, because the selection
// can change while it is up.
void SettingsEditorWidget::onBtnResetFactory()
{
    if (broker_.isNull())
        return;
    const SettingsTreeModel::EditTarget target = model_->currentTarget();
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid()) {
        QMessageBox::information(this, QStringLiteral("Reset"), tr("Select an item in the tree to reset."));
        return;
    }
    bool isGroup = false;
    const QString keyPath = currentKeyPath(&isGroup);
    const QString factoryGroup = broker_->factoryGroup();
    const QStringList memberKeys = current.data(SettingsTreeModel::MemberKeysRole).toStringList();
    const QString path = settingsRowPath(current);

    if (!isGroup) {
        // Staged like an edit: with Apply now off it waits for Apply, so there is nothing to ask.
        if (model_->resetKeyFromGroup(target, keyPath, factoryGroup, true) == SettingsTreeModel::CommitResult::Refused)
            warn(this, QStringLiteral("Reset"),
                 QStringLiteral("Factory value not found or write failed. Retry after storage is available."));
        return;
    }

    QString question;
    // Member keys mark a section, which is reset key by key. Without them an empty key path means
    // the whole profile, and any other path one group.
    if (!memberKeys.isEmpty()) {
        question = tr("Reset the settings in \"%1\" to Factory?").arg(path);
        // Fewer visible rows than keys means the filter hides some. With 3 of 8 rows visible the
        // question adds that all 8 are reset. Children hang below column 0, hence the sibling.
        if (proxy_->rowCount(current.siblingAtColumn(0)) < memberKeys.size())
            question += tr("\nThis resets all %1 controls in the section, including controls hidden by the filter.")
                            .arg(memberKeys.size());
    } else if (keyPath.isEmpty()) {
        question = tr("Reset every control in profile \"%1\" to Factory?\nOther saved records stay, and wheel "
                      "calibration is not part of profiles.")
                       .arg(model_->caption());
    } else {
        question = tr("Replace \"%1\" from Factory?").arg(path);
    }

    const ProfileOperationGuard bracket(*this);
    QMessageBox box(QMessageBox::Question, tr("Reset to Factory"), question, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    // Paths and profile names are inserted into the question and must not be read as markup.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes)
        return;
    // The same order as for import: first the target, then its pending edits, and only then the
    // write.
    if (warnIfTargetChanged(!model_->isCurrentTarget(target)) || !resolvePendingEdits())
        return;
    // The first form also serves the whole profile, with an empty key path.
    const bool ok = memberKeys.isEmpty() ? model_->resetGroupToFactory(target, keyPath, factoryGroup)
                                         : model_->resetKeysToFactory(target, memberKeys, factoryGroup);
    if (!ok)
        warn(this, QStringLiteral("Reset"), QStringLiteral("Factory data not found or write failed."));
}

// Asks once and then hands the work to the receiver of the signal. There is no pending-edits
// prompt, because the question itself says that unsaved edits are lost.
void SettingsEditorWidget::confirmClearAllSettings()
{
    const ProfileOperationGuard bracket(*this);
    QMessageBox box(QMessageBox::Question, tr("Clear All Settings"), tr("Reset all settings? Unsaved edits are discarded."),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("clearAllSettingsConfirmation"));
    box.setDefaultButton(QMessageBox::Cancel);
    // The box owns the check box and lives until the function returns, so its state can still be
    // read after exec().
    auto* deleteCalibrations = new QCheckBox(tr("Also delete wheel calibrations and LUTs"), &box);
    deleteCalibrations->setObjectName(QStringLiteral("clearAllDeletesCalibrationsCheckBox"));
    box.setCheckBox(deleteCalibrations);
    if (box.exec() != QMessageBox::Ok)
        return;
    // The predicate accepts everything, so no refused text is left when the request goes out.
    dropRefusedTexts([](const auto&) { return true; });
    emit destroyAllSettingsRequested(deleteCalibrations->isChecked() ? vantorel::calibration::CalibrationReset::Delete
                                                                     : vantorel::calibration::CalibrationReset::Keep);
}
