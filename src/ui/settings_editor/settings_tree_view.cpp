#include "ui/settings_editor/settings_tree_view.h"

#include "ui/settings_editor/settings_value_delegate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <functional>
#include <utility>

namespace {

// Runs an action once, after the next mouse button release anywhere in the application.
class ReleaseWatch : public QObject
{
public:
    ReleaseWatch(QObject* parent, std::function<void()> action)
        : QObject(parent)
        , action_(std::move(action))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && action_) {
            // After the release has reached its receiver, which may still hide a message.
            QMetaObject::invokeMethod(parent(), std::exchange(action_, {}), Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

} // namespace

SettingsTreeView::SettingsTreeView(QWidget* parent)
    : QTreeView(parent)
{
}

void SettingsTreeView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (editor != nullptr && hint != QAbstractItemDelegate::RevertModelCache && holdsRefusedList(editor)) {
        keepInFront(editor);
        return;
    }
    QTreeView::closeEditor(editor, hint);
}

void SettingsTreeView::keepInFront(QWidget* editor)
{
    kept_ = editor;
    if (!releaseWatch_.isNull())
        return;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        releaseWatch_ = new ReleaseWatch(this, [this] { bringBack(); });
        return;
    }
    QMetaObject::invokeMethod(this, &SettingsTreeView::bringBack, Qt::QueuedConnection);
}

void SettingsTreeView::bringBack()
{
    QWidget* editor = std::exchange(kept_, nullptr);
    // A closed editor is hidden before it goes; a hidden page shows nothing.
    if (editor == nullptr || !editor->isVisible() || !holdsRefusedList(editor))
        return;
    editor->setFocus(Qt::OtherFocusReason);
    if (editor->isActiveWindow())
        showListParseMessage(editor);
}
