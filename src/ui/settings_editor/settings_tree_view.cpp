/*
 * Keeps the texts the value delegate refused, one per row key, and ties them to the life of the
 * open editor. Opening an editor records it with its key and path and puts a kept text back into
 * it. Closing it or resetting the view reads the editor's error mark, and noteOpenEditor() then
 * stores or forgets the entry, repaints and signals. Key and path are copied on opening because
 * the row may be gone when they are needed.
 */
#include "ui/settings_editor/settings_tree_view.h"

#include "ui/settings_editor/settings_tree_model.h"
#include "ui/settings_editor/settings_value_delegate.h"

#include <QLineEdit>

#include <algorithm>

QString settingsRowPath(const QModelIndex& index)
{
    QStringList names;
    // Stops at the row without a valid parent, which is how the top row is left out: for A with
    // child B and grandchild C, the index of C gives "B › C".
    for (QModelIndex at = index.siblingAtColumn(0); at.isValid() && at.parent().isValid(); at = at.parent())
        names.prepend(at.data().toString());
    return names.join(QStringLiteral(" \u203A "));
}

SettingsTreeView::SettingsTreeView(QWidget* parent)
    : QTreeView(parent)
{
}

const SettingsTreeView::RefusedText* SettingsTreeView::refusedTextAt(const QModelIndex& index) const
{
    if (refused_.isEmpty() || !index.isValid())
        return nullptr;
    const QString key = index.data(SettingsTreeModel::KeyRole).toString();
    const auto found = std::find_if(refused_.cbegin(), refused_.cend(),
                                    [&key](const RefusedText& refused) { return refused.key == key; });
    // Points into refused_, so it holds only until that list next changes.
    return found != refused_.cend() ? &*found : nullptr;
}

QList<SettingsTreeView::RefusedText>
SettingsTreeView::dropRefusedTexts(const std::function<bool(const RefusedText&)>& picks)
{
    QList<RefusedText> dropped;
    // Walks backwards so that takeAt does not shift entries still to be visited; prepend then
    // restores the original order.
    for (qsizetype i = refused_.size() - 1; i >= 0; --i) {
        if (picks(refused_.at(i)))
            dropped.prepend(refused_.takeAt(i));
    }
    if (dropped.isEmpty())
        return dropped;
    // Closed now: a reset after the drop would otherwise note the open text again.
    const bool open = std::any_of(dropped.cbegin(), dropped.cend(),
                                  [this](const RefusedText& refused) { return refused.key == openKey_; });
    // openKey_ outlives its editor, hence the null check. The entry is already out of refused_, so
    // the note made by closeEditor finds nothing and the change is signalled once, below.
    if (open && !openEditor_.isNull())
        closeEditor(openEditor_, QAbstractItemDelegate::RevertModelCache);
    viewport()->update();
    emit refusedTextsChanged();
    return dropped;
}

void SettingsTreeView::reset()
{
    if (!openEditor_.isNull()) {
        if (holdsRefusedList(openEditor_))
            noteOpenEditor(true);
        // Qt releases the editor with only the default delegate's filter taken off: the column's
        // delegate would take its hiding for the end of an edit of a row that is gone.
        if (QAbstractItemDelegate* delegate = itemDelegateForColumn(1))
            openEditor_->removeEventFilter(delegate);
    }
    openEditor_ = nullptr;
    QTreeView::reset();
}

bool SettingsTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (!QTreeView::edit(index, trigger, event))
        return false;
    QWidget* editor = indexWidget(index);
    // Qt can also report success when the delegate handled the event without opening an editor. An
    // editor already recorded is not announced twice.
    if (editor == nullptr || editor == openEditor_)
        return true;
    openEditor_ = editor;
    openKey_ = index.data(SettingsTreeModel::KeyRole).toString();
    openRow_ = settingsRowPath(index);
    // The base class has already loaded the stored value into the editor; the refused text
    // replaces it.
    if (const RefusedText* refused = refusedTextAt(index))
        showRefusedList(editor, refused->text);
    emit editorOpened();
    return true;
}

void SettingsTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor != nullptr && editor == openEditor_) {
        const bool refused = hint != QAbstractItemDelegate::RevertModelCache && holdsRefusedList(editor);
        noteOpenEditor(refused);
        // Return, given in the editor: it stays there for the text to be corrected. Any other end
        // of the edit goes where the user went.
        if (refused && hint == QAbstractItemDelegate::SubmitModelCache && editor->hasFocus()) {
            // Returning here keeps openEditor_ set and skips the base class, which would release
            // the editor.
            showListParseMessage(editor);
            return;
        }
        openEditor_ = nullptr;
    }
    QTreeView::closeEditor(editor, hint);
}

void SettingsTreeView::noteOpenEditor(bool refused)
{
    auto found = std::find_if(refused_.begin(), refused_.end(),
                              [this](const RefusedText& text) { return text.key == openKey_; });
    if (refused) {
        // The tooltip doubles as the reason for the refusal, since markListRefused puts it there.
        // Both callers make sure openEditor_ is alive before passing true.
        const auto* edit = qobject_cast<const QLineEdit*>(openEditor_.data());
        const RefusedText text{openKey_, openRow_, edit != nullptr ? edit->text() : QString(), openEditor_->toolTip()};
        if (found == refused_.end())
            refused_.append(text);
        else if (found->text != text.text || found->message != text.message)
            *found = text;
        else
            return;
    } else if (found != refused_.end()) {
        refused_.erase(found);
    } else {
        return;
    }
    viewport()->update();
    emit refusedTextsChanged();
}
