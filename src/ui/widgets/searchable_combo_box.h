#pragma once

// The type-to-filter selector: an editable combo box over its own item model, shown through a
// ComboFilterProxyModel. Typing starts a search: the popup opens with the items ranked by fuzzy
// score, and keys move between the line edit and the list. A search ends by committing an item
// (Enter, a click in the list) or by cancelling (Escape, the clear button, closing the popup, Enter
// on an erased filter), which restores the item current before it.
//
// Owners see the selection through currentSourceIndex, which stays on the committed item for the
// whole search, so a half-typed filter never reaches the settings. Rows in QComboBox's own signals
// and in currentIndex() are rows of the filtered list; identify items by source index or user data.
// A search and its commit emit currentIndexChanged at most once; inserting items and
// setCurrentSourceIndex leave QComboBox's own notifications as they are.
//
// addItem, insertItem, clear, count and setItemData hide QComboBox's members of those names and act
// on the source model; call them on this class, not through a QComboBox pointer.

#include <QComboBox>
#include <QPersistentModelIndex>
#include <QVariant>

class ComboFilterProxyModel;
class QAction;
class QKeyEvent;
class QStandardItemModel;

class SearchableComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit SearchableComboBox(QWidget* parent = nullptr);
    ~SearchableComboBox() override;

    void addItem(const QString& text, const QVariant& userData = QVariant());
    // Rows outside 0..count() are clamped: beyond the end appends, negative inserts at the front.
    void insertItem(int row, const QString& text, const QVariant& userData = QVariant());
    // Ends a search without commit, removes every item and leaves no current item; the loss of the
    // current item is reported as QComboBox reports it.
    void clear();
    // All items, not only those the filter shows.
    int count() const;
    QModelIndex sourceIndex(int row) const;
    void setItemData(int row, const QVariant& value, int role = Qt::UserRole);

    // The committed item; during a search, the item committed before it began.
    QModelIndex currentSourceIndex() const;
    // Ends a search, then selects the item (none for an invalid index). An index of another model
    // is ignored.
    void setCurrentSourceIndex(const QModelIndex& index);
    // Ends a search and restores the item committed before it, without signals. Outside a search
    // it commits the current item again.
    void cancelSearch();

    void showPopup() override;

    // Set by the owner: 0 index mode, 1 data mode with any value, 2 data mode with text values.
    int dataMode = 0;
    // A type-to-filter search runs: set by the user's first edit, cleared by every commit or restore
    // and by clear().
    bool searchActive = false;

signals:
    // The user activated an item (click or Enter); carries its Qt::UserRole data.
    void activatedData(const QVariant& data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onTextEdited(const QString& text);
    void onActivatedIndex(int index);

private:
    enum class CommitMode
    {
        Commit,  // the owner chose the item: currentIndexChanged when it differs from before
        Restore, // the search was cancelled: no signal
    };

    void commitSourceIndex(const QModelIndex& sourceIndex, CommitMode mode);
    void syncPopupCurrentIndex();
    void updateEditorState();
    bool handleCommitKey(QObject* watched, QEvent* event);
    bool forwardKeyEvent(QObject* watched, QKeyEvent* event);
    QWidget* popupWindow() const;

    QStandardItemModel* sourceModel_;
    ComboFilterProxyModel* proxy_;
    QAction* cancelAction_;
    QPersistentModelIndex preSearchIndex_;
    // The key event being sent on to its target right now; not owned.
    QKeyEvent* forwardingEvent_ = nullptr;
    bool popupOpenedWhileSearching_ = false;
    // Searching with an empty filter and the highlight untouched since: Enter cancels.
    bool restoreOnEnter_ = false;
};
