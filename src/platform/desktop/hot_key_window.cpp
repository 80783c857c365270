/*
 * Chooses where hot keys come from and carries them to the handler. create() uses the in-process
 * desktop if it is active, then tries an X11 connection, and otherwise returns null with a reason
 * based on the Qt platform. Both kinds of window report presses through post().
 */
#include "platform/desktop/hot_key_window.h"

#include "platform/desktop/hot_key_desktop.h"
#include "platform/desktop/x11_hot_key_window.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace platform {
namespace {

// Why this process has no desktop to take keys from.
std::string noHotKeysReason()
{
    // The cast gives null both when there is no application object and when it is not a GUI one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return "the program has no display";
    const QString platformName = QGuiApplication::platformName();
    if (platformName.startsWith(QLatin1String("wayland")))
        return "Wayland lets no program take keys for the whole desktop";
    return "the Qt platform \"" + platformName.toStdString() + "\" has no X11 display to take the keys from";
}

} // namespace

HotKeyWindow::HotKeyWindow(Handler handler)
    : handler_(std::move(handler))
{
}

HotKeyWindow::~HotKeyWindow() = default;

std::unique_ptr<HotKeyWindow> HotKeyWindow::create(Handler handler, HotKeyWindowFailure& failure)
{
    failure = {};
    if (HotKeyDesktop::instance().isActive())
        return HotKeyDesktop::instance().createWindow(std::move(handler), failure);
    // Only the xcb platform talks to the display; others (offscreen) may still offer the
    // interface, without a connection behind it.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app != nullptr && QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>())
            return createX11HotKeyWindow(std::move(handler), x11->connection(), failure);
    }
    failure = {kErrorNotSupported, noHotKeysReason()};
    return nullptr;
}

void HotKeyWindow::post(int id)
{
    // receiver_ is the context object: Qt runs the call on its thread and drops calls still queued
    // when it is destroyed, so the captured this is not used after the window is gone.
    QMetaObject::invokeMethod(
        &receiver_,
        [this, id] {
            if (handler_)
                handler_(id);
        },
        Qt::QueuedConnection);
}

} // namespace platform
