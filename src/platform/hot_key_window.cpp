/*
 * Ties a handler to the shared HotKeyDesktop: creation attaches the window, destruction detaches
 * it, and claims and releases are passed on under the window's own address.
 */
#include "platform/hot_key_window.h"

#include "platform/hot_key_desktop.h"

namespace platform {

HotKeyWindow::HotKeyWindow(Handler handler)
    : handler_(std::move(handler))
{
}

std::unique_ptr<HotKeyWindow> HotKeyWindow::create(Handler handler, int& errorCode)
{
    std::unique_ptr<HotKeyWindow> window(new HotKeyWindow(std::move(handler)));
    // A refused window is destroyed on return, so detach also runs for one that was never
    // attached.
    if (!HotKeyDesktop::instance().attach(window.get(), errorCode))
        return nullptr;
    errorCode = 0;
    return window;
}

HotKeyWindow::~HotKeyWindow()
{
    HotKeyDesktop::instance().detach(this);
}

bool HotKeyWindow::registerHotKey(int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode)
{
    return HotKeyDesktop::instance().claim(this, id, modifiers, virtualKey, errorCode);
}

bool HotKeyWindow::unregisterHotKey(int id)
{
    return HotKeyDesktop::instance().release(this, id);
}

void HotKeyWindow::post(int id)
{
    // With receiver_ as context, a call still queued when the window is destroyed is dropped and
    // never uses a dangling this.
    QMetaObject::invokeMethod(
        &receiver_,
        [this, id] {
            if (handler_)
                handler_(id);
        },
        Qt::QueuedConnection);
}

} // namespace platform
