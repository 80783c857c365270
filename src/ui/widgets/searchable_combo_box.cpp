/*
 * Runs a type-to-filter combo box over two models: items live in a source model, while QComboBox
 * sees the filtering proxy. An edit reaches onTextEdited, which remembers the current item,
 * filters and opens the popup. Enter, a click or a cancel leads to commitSourceIndex, which drops
 * the filter and selects the item in the unfiltered list. Proxy rows move with each filter, so
 * items are carried across a change as source indexes. searchActive decides which item counts as
 * current and how keys are routed; keys are tried as commit keys first and as keys to forward
 * second.
 */
#include "ui/widgets/searchable_combo_box.h"

#include "ui/widgets/combo_filter_proxy_model.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <algorithm>

SearchableComboBox::SearchableComboBox(QWidget* parent)
    : QComboBox(parent)
    , sourceModel_(new QStandardItemModel(this))
    , proxy_(new ComboFilterProxyModel(this))
    , cancelAction_(new QAction(tr("Cancel search"), this))
{
    // Made editable by hand, in this order, to skip work thrown away at once: the model comes before
    // the popup exists, so the popup's view is given a model only once, and the line edit comes with
    // a bare completer, so the combo box does not build its default one over the model. The popup is
    // made only once the box is editable (setModelColumn makes it), so it takes the editable box's
    // item delegate; what setEditable(true) does besides is repeated here.
    proxy_->setSourceModel(sourceModel_);
    setModel(proxy_);
    // Taken while the box has no line edit yet, so that the style hint below is asked about the
    // uneditable state.
    QStyleOptionComboBox uneditable;
    initStyleOption(&uneditable);
    auto* edit = new QLineEdit(this);
    edit->setPalette(palette());
    edit->setCompleter(new QCompleter(edit));
    setLineEdit(edit);
    // The bare completer has served its purpose. Typed text is a filter here, and a completer
    // would put its own suggestions in the way.
    setCompleter(nullptr);
    setModelColumn(0);
    if (style()->styleHint(QStyle::SH_ComboBox_Popup, &uneditable, this))
        view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Enter on typed text must not add that text as a new item.
    setInsertPolicy(QComboBox::NoInsert);
    if (!testAttribute(Qt::WA_Resized))
        adjustSize();

    // Every row is one line of text in one font: measuring one row instead of each keeps a keystroke
    // over thousands of items from laying the whole list out again.
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setUniformItemSizes(true);

    // The popup window is watched for being shown and hidden, the view and the line edit for keys;
    // eventFilter tells them apart by pointer.
    popupWindow()->installEventFilter(this);
    view()->installEventFilter(this);
    lineEdit()->installEventFilter(this);

    cancelAction_->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, lineEdit()));
    lineEdit()->addAction(cancelAction_, QLineEdit::TrailingPosition);

    connect(cancelAction_, &QAction::triggered, this, &SearchableComboBox::cancelSearch);
    connect(lineEdit(), &QLineEdit::textEdited, this, &SearchableComboBox::onTextEdited);
    // handleCommitKey emits activated itself, so Enter in the line edit and a click in the list
    // run through the same slot.
    connect(this, &QComboBox::activated, this, &SearchableComboBox::onActivatedIndex);
    // Once the highlight moves, the user has chosen something and Enter commits again.
    // syncPopupCurrentIndex assigns the flag after moving the highlight, so its own move does not
    // undo it.
    connect(this, &QComboBox::highlighted, this, [this](int) { restoreOnEnter_ = false; });

    updateEditorState();
}

SearchableComboBox::~SearchableComboBox()
{
    // QComboBox's teardown hides the popup; no filter of a half-destroyed box may see that.
    if (QLineEdit* edit = lineEdit())
        edit->removeEventFilter(this);
    view()->removeEventFilter(this);
    popupWindow()->removeEventFilter(this);
}

// QComboBox does not expose its popup container, so it is reached as the top-level window around
// the view.
QWidget* SearchableComboBox::popupWindow() const
{
    return view()->window();
}

void SearchableComboBox::addItem(const QString& text, const QVariant& userData)
{
    insertItem(sourceModel_->rowCount(), text, userData);
}

void SearchableComboBox::insertItem(int row, const QString& text, const QVariant& userData)
{
    auto* item = new QStandardItem(text);
    item->setData(text, Qt::EditRole);
    item->setData(userData, Qt::UserRole);
    // The item is filled before it joins the model, which then owns it, so views see it complete.
    // The sync afterwards also makes the line edit writable when the first item arrives.
    sourceModel_->insertRow(std::clamp(row, 0, sourceModel_->rowCount()), item);
    syncPopupCurrentIndex();
}

void SearchableComboBox::clear()
{
    // Has to drop before the popup hides: the Hide branch of eventFilter queues a cancel while a
    // search is open.
    searchActive = false;
    preSearchIndex_ = QPersistentModelIndex();
    if (view()->isVisible())
        hidePopup();
    sourceModel_->clear();
    proxy_->setFilterText(QString());
    if (QLineEdit* edit = lineEdit()) {
        const QSignalBlocker blockEdit(edit);
        edit->clear();
    }
    // The box is blocked from here on and not earlier, so whatever QComboBox emits while the model
    // empties still gets out.
    const QSignalBlocker blockBox(this);
    QComboBox::setCurrentIndex(-1);
    syncPopupCurrentIndex();
}

int SearchableComboBox::count() const
{
    return sourceModel_->rowCount();
}

QModelIndex SearchableComboBox::sourceIndex(int row) const
{
    return sourceModel_->index(row, modelColumn());
}

void SearchableComboBox::setItemData(int row, const QVariant& value, int role)
{
    // A row outside the model gives an invalid index, and the call then does nothing.
    const QModelIndex index = sourceIndex(row);
    if (index.isValid())
        sourceModel_->setData(index, value, role);
}

QModelIndex SearchableComboBox::currentSourceIndex() const
{
    // QComboBox's own current row follows the filtered list during a search, so the remembered
    // index answers instead.
    if (searchActive)
        return preSearchIndex_;
    return proxy_->mapToSource(proxy_->index(currentIndex(), modelColumn()));
}

void SearchableComboBox::setCurrentSourceIndex(const QModelIndex& index)
{
    if (index.isValid() && index.model() != sourceModel_)
        return;
    const QPersistentModelIndex target(index);
    // The filter has to go before the item is mapped: under it the item may have no row at all. An
    // invalid target maps to row -1, which selects nothing.
    cancelSearch();
    QComboBox::setCurrentIndex(proxy_->mapFromSource(target).row());
}

void SearchableComboBox::cancelSearch()
{
    // Read first, because commitSourceIndex resets preSearchIndex_, which is the answer during a
    // search. Hiding the popup queues a cancel from eventFilter; when it runs, the commit below
    // has cleared searchActive and it does nothing.
    const QPersistentModelIndex target(currentSourceIndex());
    if (view()->isVisible())
        QComboBox::hidePopup();
    commitSourceIndex(target, CommitMode::Restore);
}

void SearchableComboBox::showPopup()
{
    // Records why the popup opens, so that eventFilter can close it if the search is over by the
    // time it appears.
    popupOpenedWhileSearching_ = searchActive;
    QComboBox::showPopup();
}

void SearchableComboBox::onTextEdited(const QString& text)
{
    QLineEdit* edit = lineEdit();
    const int cursor = edit ? edit->cursorPosition() : static_cast<int>(text.size());
    // Typing "ab" stores the item at "a" and leaves it alone at "b", when the box's current row
    // already belongs to the filtered list.
    if (!searchActive) {
        preSearchIndex_ = currentSourceIndex();
        searchActive = true;
    }

    // Filtering moves or removes the current row, which QComboBox would report as a change of
    // selection.
    const QSignalBlocker blockBox(this);
    proxy_->setFilterText(text);
    if (!popupWindow()->isVisible())
        showPopup();
    syncPopupCurrentIndex();
    // Resetting the proxy makes QComboBox rewrite the line edit; the user's text and cursor win.
    if (edit) {
        const QSignalBlocker blockEdit(edit);
        edit->setText(text);
        edit->setCursorPosition(cursor);
    }
}

void SearchableComboBox::onActivatedIndex(int index)
{
    const QModelIndex activated = proxy_->index(index, modelColumn());
    const bool valid = activated.isValid();
    // Read before the commit, since dropping the filter rearranges the proxy and makes this index
    // stale.
    const QVariant data = valid ? activated.data(Qt::UserRole) : QVariant();
    // Committing before hiding ends the search, so the Hide event queues no cancel. activatedData
    // goes out last, when the selection is already in place.
    commitSourceIndex(proxy_->mapToSource(activated), CommitMode::Commit);
    hidePopup();
    if (valid)
        emit activatedData(data);
}

void SearchableComboBox::commitSourceIndex(const QModelIndex& sourceIndex, CommitMode mode)
{
    const QPersistentModelIndex target(sourceIndex);
    // Must be read while searchActive is still set, as it then gives the item from before the
    // search and not the filtered row.
    const QPersistentModelIndex before(currentSourceIndex());
    searchActive = false;
    preSearchIndex_ = QPersistentModelIndex();
    updateEditorState();

    int row = -1;
    {
        // Dropping the filter and selecting the row can each move the current index. Both stay
        // silent, and at most one signal is sent by hand below.
        const QSignalBlocker blockBox(this);
        proxy_->setFilterText(QString());
        // Mapped after the filter is gone: an item at row 0 of the matches may sit at row 7 of the
        // full list, and 7 is the row to select and report.
        const QModelIndex shown = proxy_->mapFromSource(target);
        row = shown.isValid() ? shown.row() : -1;
        QComboBox::setCurrentIndex(row);
        if (QLineEdit* edit = lineEdit()) {
            const QSignalBlocker blockEdit(edit);
            edit->setText(shown.isValid() ? shown.data(Qt::DisplayRole).toString() : QString());
            edit->deselect();
            edit->end(false);
        }
    }

    // Items are compared and not rows, so choosing the item that was current before the search
    // sends no signal from here, even if filtering had moved it.
    if (mode == CommitMode::Restore)
        syncPopupCurrentIndex();
    else if (before != target)
        emit currentIndexChanged(row);
}

void SearchableComboBox::syncPopupCurrentIndex()
{
    updateEditorState();
    if (proxy_->filterText().isEmpty())
        view()->setCurrentIndex(proxy_->mapFromSource(currentSourceIndex()));
    else
        view()->setCurrentIndex(proxy_->index(0, modelColumn())); // the best match
    // Assigned after the highlight has moved, since that move can emit highlighted, which clears
    // the flag. Erasing the whole filter during a search arms it.
    restoreOnEnter_ = searchActive && proxy_->filterText().isEmpty();
}

void SearchableComboBox::updateEditorState()
{
    QLineEdit* edit = lineEdit();
    if (!edit)
        return;
    // With no items there is nothing to filter, so the line edit is emptied and locked further
    // down. The cancel button shows while there is filter text to drop.
    if (sourceModel_->rowCount() > 0) {
        edit->setReadOnly(false);
        cancelAction_->setVisible(searchActive && !proxy_->filterText().isEmpty());
        return;
    }
    {
        const QSignalBlocker blockEdit(edit);
        edit->clear();
    }
    edit->setReadOnly(true);
    cancelAction_->setVisible(false);
}

bool SearchableComboBox::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((watched == view() || watched == lineEdit()) && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)) {
        if (handleCommitKey(watched, event))
            return true;
        // Keys typed in the line edit need no forwarding from here; those it ignores, such as Up
        // and Down, travel to the box and keyPressEvent.
        if (watched == view() && type == QEvent::KeyPress && forwardKeyEvent(watched, static_cast<QKeyEvent*>(event)))
            return true;
    }

    if (watched == popupWindow()) {
        if (type == QEvent::Show && popupOpenedWhileSearching_ && !searchActive) {
            // The search ended before the popup it asked for appeared: close it again.
            QTimer::singleShot(0, this, [this] {
                // Tested again because a new search may have begun since the Show event. The box
                // is the timer's context, so the call is dropped if the box is destroyed first.
                if (popupOpenedWhileSearching_ && !searchActive)
                    hidePopup();
            });
        } else if (type == QEvent::Hide && searchActive) {
            // Closed by a click elsewhere (or by QComboBox itself) with the search still open: cancel it,
            // unless a commit got there first.
            QTimer::singleShot(0, this, [this] {
                // If the popup has opened again by now, the search goes on and is left alone.
                if (searchActive && !popupWindow()->isVisible())
                    commitSourceIndex(preSearchIndex_, CommitMode::Restore);
            });
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void SearchableComboBox::keyPressEvent(QKeyEvent* event)
{
    // Order matters: commit keys, then Escape, then forwarding. QComboBox comes last, because it
    // would answer an arrow key by changing the current item.
    if (handleCommitKey(this, event))
        return;
    if (searchActive && event->key() == Qt::Key_Escape) {
        cancelSearch();
        event->accept();
        return;
    }
    if (forwardKeyEvent(this, event))
        return;
    QComboBox::keyPressEvent(event);
}

bool SearchableComboBox::handleCommitKey(QObject* watched, QEvent* event)
{
    if (!searchActive)
        return false;
    const bool fromList = watched == view();
    // A plain Enter in the list is left to QComboBox, which activates the highlighted row; it is
    // taken over here while it means cancel.
    if (fromList && !restoreOnEnter_)
        return false;

    // The callers pass key presses and shortcut overrides, and both are QKeyEvents.
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const int key = keyEvent->key();
    bool commitKey = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (fromList)
        commitKey = commitKey || key == Qt::Key_F4 || (key == Qt::Key_Down && (keyEvent->modifiers() & Qt::AltModifier));
    if (!commitKey)
        return false;

    event->accept();
    // Claiming the shortcut keeps the key from any shortcut; it comes back as a key press.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    if (restoreOnEnter_) {
        cancelSearch();
        return true;
    }

    const QModelIndex highlighted = view()->currentIndex();
    if (!highlighted.isValid())
        return true;
    // Enter on a disabled item is swallowed and the search stays open. For an enabled one,
    // activated runs onActivatedIndex, which commits.
    if (proxy_->flags(highlighted) & Qt::ItemIsEnabled) {
        const int row = highlighted.row();
        const QString text = itemText(row); // read before the commit reorders the rows
        emit activated(row);
        emit textActivated(text);
    }
    return true;
}

bool SearchableComboBox::forwardKeyEvent(QObject* watched, QKeyEvent* event)
{
    // A key the line edit ignores travels up to this box as the same event object, and without
    // this check it would be forwarded again without end. The view gets false so that it handles
    // the key itself.
    if (event == forwardingEvent_) {
        if (watched == view())
            return false;
        // Our own forwarded key bounced back up to the box: it has been delivered already.
        event->accept();
        return true;
    }
    if (!searchActive)
        return false;

    QWidget* target = nullptr;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return false;
    case Qt::Key_Down:
        if (event->modifiers() & Qt::AltModifier)
            return false;
        [[fallthrough]];
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Arrow and page keys in the list already are where they belong; those from the box go to
        // the view, so the highlight moves while the user types.
        if (watched != this)
            return false;
        target = view();
        break;
    default:
        if (!view()->isVisible())
            return false;
        target = lineEdit();
        break;
    }
    if (!target)
        return false;

    // A key without text goes on if it edits or carries Ctrl or Meta: Left reaches the line edit,
    // F5 does not.
    if (target == lineEdit() && event->text().isEmpty()) {
        static constexpr int kEditingKeys[] = {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Home,
                                               Qt::Key_End,       Qt::Key_Left,   Qt::Key_Right};
        const bool editingKey = std::find(std::begin(kEditingKeys), std::end(kEditingKeys), event->key()) !=
                                std::end(kEditingKeys);
        if (!editingKey && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
            return false;
    }

    // Saved and put back, so a forward nested inside another leaves the outer one's marker intact.
    QKeyEvent* const previous = forwardingEvent_;
    forwardingEvent_ = event;
    QCoreApplication::sendEvent(target, event);
    forwardingEvent_ = previous;
    return true;
}
