#pragma once

// The settings tree's view. An in-place editor holding text the delegate refused stays open, with
// that text and the delegate's message, however the edit was ended (Return, Tab, a click
// elsewhere), until the text is corrected and stored or Escape drops it. GUI thread only.

#include <QPointer>
#include <QTreeView>

class SettingsTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit SettingsTreeView(QWidget* parent = nullptr);

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Focus and message go back to the editor once the hand that ended the edit has let go:
    // the focus change and the mouse buttons of a click would hide the message at once.
    void keepInFront(QWidget* editor);
    void bringBack();

    QPointer<QWidget> kept_;
    QPointer<QObject> releaseWatch_;
};
