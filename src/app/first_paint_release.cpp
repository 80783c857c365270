/*
 * Watches a window and its native handle until the first of three things happens: an expose, a
 * hide or a timeout. The free function releases the work at once when there is nothing to wait
 * for; otherwise it creates a watcher that deletes itself after its one release.
 */
#include "app/first_paint_release.h"

#include "app/core/after_first_paint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace {

// Owned by the window; gone once it has released the work.
class FirstPaintRelease : public QObject
{
public:
    FirstPaintRelease(QWidget& window, QWindow& handle)
        : QObject(&window)
        , window_(window)
        , handle_(&handle)
    {
        handle.installEventFilter(this);
        window.installEventFilter(this);
        patience_.setSingleShot(true);
        connect(&patience_, &QTimer::timeout, this, [this] { release(); });
        patience_.start(kFirstPaintPatienceMs);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt also sends Expose when a window stops being exposed, so isExposed() has to confirm
        // it.
        const bool exposed = watched == handle_ && event->type() == QEvent::Expose && handle_->isExposed();
        if (exposed || (watched == &window_ && event->type() == QEvent::Hide))
            release();
        // False lets the event go on to the window, which still has to paint.
        return false;
    }

private:
    void release()
    {
        // The timer and both filters go first, so that nothing can trigger a second release before
        // deleteLater() takes effect.
        patience_.stop();
        if (handle_ != nullptr)
            handle_->removeEventFilter(this);
        window_.removeEventFilter(this);
        vantorel::releaseWorkAfterFirstPaint();
        deleteLater();
    }

    QWidget& window_;
    // A QPointer, because the native window can be destroyed before the widget that owns this
    // object.
    QPointer<QWindow> handle_;
    QTimer patience_;
};

} // namespace

void releaseWorkAfterFirstPaintOf(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (handle == nullptr || handle->isExposed() || !window.isVisible()) {
        vantorel::releaseWorkAfterFirstPaint();
        return;
    }
    new FirstPaintRelease(window, *handle);
}
