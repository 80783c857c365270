#pragma once

// The in-place editors of the settings tree's Value column. The editor follows the stored value's
// type and the row's key, with the limits, choices and input mask of the form control bound to
// that key (asked through a ConstraintsProvider), and every edit goes back through the model's
// setData: what becomes of it (a pending edit, a commit) is the model's business. GUI thread only.

#include "settings/store/constraints_provider.h"

#include <QModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariantList>

class SettingsValueDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SettingsValueDelegate(QObject* parent = nullptr);

    // Not owned; null until the editor page sets it.
    ConstraintsProvider* constraints = nullptr;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    // A row that offers a refused text shows it, on the refused editor's colour.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Saturates to the int range; not a number gives 0.
int clampToInt(double value);
// The row's key ends in "/props/currentData" (case-sensitive): a combo box's item data.
bool isCurrentDataKey(const QModelIndex& index);
QString rowKey(const QModelIndex& index);
// Numbers separated by commas or blanks, optionally inside [ ]; each element keeps the type of
// the previous list's element at its position where it converts to it. On failure ok is false and
// the previous list comes back.
QVariantList parseVariantList(const QString& text, const QVariantList& previous, bool* ok);
// Ends the list editor's error state: its own Base colour back, no error tooltip.
void clearListParseError(QWidget* editor);
// Whether the editor shows a list it refused to write.
bool holdsRefusedList(const QWidget* editor);
// Shows a refused list's message below the editor.
void showListParseMessage(QWidget* editor);
// Puts a refused text back into a list editor, marked as refused.
void showRefusedList(QWidget* editor, const QString& text);
