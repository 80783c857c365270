#pragma once

// The settings tree's view. A text the value delegate refused stays offered at its row until it
// is corrected and stored or Escape drops it, and never holds the view: Return leaves the editor
// open in front of the user, while any other end of the edit (Tab, focus going elsewhere, a click
// on another row) closes it as usual. The row then shows the text on the error colour, and
// opening its editor again brings the text back. The page says what is offered and drops what can
// no longer be. GUI thread only.

#include <QList>
#include <QPointer>
#include <QString>
#include <QTreeView>

#include <functional>

class SettingsTreeView : public QTreeView
{
    Q_OBJECT

public:
    struct RefusedText
    {
        QString key;     // the row's key
        QString row;     // the row's path, as settingsRowPath gives it
        QString text;    // what the user typed
        QString message; // why it was refused

        bool operator==(const RefusedText& other) const = default;
    };

    explicit SettingsTreeView(QWidget* parent = nullptr);

    const QList<RefusedText>& refusedTexts() const { return refused_; }
    // The refused text offered at an index's row, or null.
    const RefusedText* refusedTextAt(const QModelIndex& index) const;
    // Forgets the refused texts the predicate picks (closing an editor that shows one) and
    // returns them.
    QList<RefusedText> dropRefusedTexts(const std::function<bool(const RefusedText&)>& picks);

    // A reset closes the editors without a word: an open one's refused text is kept as it stands.
    void reset() override;

signals:
    void refusedTextsChanged();
    void editorOpened();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Notes the open editor's text as refused, or forgets its row's refused text.
    void noteOpenEditor(bool refused);

    QList<RefusedText> refused_;
    // The editor the view has open (one at a time) and its row, which a reset takes along.
    QPointer<QWidget> openEditor_;
    QString openKey_;
    QString openRow_;
};

// The names of a row and the rows above it, the top row left out, joined by " › ": the top row
// gives an empty text. Any column of the row will do.
QString settingsRowPath(const QModelIndex& index);
