/*
 * Turns window messages about HID interfaces into one delayed signal. createWindow registers a
 * window for the notifications, and the static window procedure finds its watcher through the
 * pointer stored with that window and restarts the timer. The two handles are stored only when
 * every step succeeded, so they are both set or both null.
 */
#include "runtime/device/device_change_watcher.h"

#include "app/core/logger.h"

namespace {

constexpr char16_t kWindowClassName[] = u"VantorelDeviceChangeWatcher";

} // namespace

DeviceChangeWatcher::DeviceChangeWatcher(QObject* parent) : QObject(parent)
{
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &DeviceChangeWatcher::devicesChanged);
    createWindow();
}

DeviceChangeWatcher::~DeviceChangeWatcher()
{
    // The registration goes first, while the window it delivers to still exists.
    if (notification_ != nullptr)
        platform::unregisterDeviceNotification(notification_);
    if (window_ != nullptr)
        platform::destroyWindow(window_);
}

void DeviceChangeWatcher::createWindow()
{
    // The class is never unregistered, so a later watcher finds it already there.
    const uint32_t classError = platform::registerWindowClass(kWindowClassName, &DeviceChangeWatcher::windowProcedure);
    if (classError != platform::kErrorSuccess && classError != platform::kErrorClassAlreadyExists) {
        logWarning("Device change notifications are unavailable: window class registration failed ({}).", classError);
        return;
    }
    uint32_t error = platform::kErrorSuccess;
    platform::MessageWindow window = platform::createMessageWindow(kWindowClassName, &error);
    if (window == nullptr) {
        logWarning("Device change notifications are unavailable: window creation failed ({}).", error);
        return;
    }
    // Stored before the registration, so that the first notification already finds its watcher.
    platform::setWindowUserData(window, this);

    platform::DeviceBroadcastInterface filter;
    filter.classGuid = platform::kGuidDevInterfaceHid;
    platform::DeviceNotification notification =
        platform::registerDeviceNotification(window, filter, platform::kDeviceNotifyWindowHandle, &error);
    if (notification == nullptr) {
        logWarning("Device change notifications are unavailable: registration failed ({}).", error);
        // window_ is not set yet, so the destructor would not destroy this window.
        platform::destroyWindow(window);
        return;
    }
    window_ = window;
    notification_ = notification;
}

intptr_t DeviceChangeWatcher::windowProcedure(platform::MessageWindow window, uint32_t message, uintptr_t wParam,
                                              intptr_t lParam)
{
    if (message != platform::kWmDeviceChange)
        return platform::defaultWindowProcedure(window, message, wParam, lParam);
    // lParam is read as a pointer below, so it must not be zero.
    if ((wParam == platform::kDbtDeviceArrival || wParam == platform::kDbtDeviceRemoveComplete) && lParam != 0) {
        const auto* header = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lParam);
        if (header->deviceType == platform::kDbtDevTypeDeviceInterface) {
            // Starting a running timer restarts it: arrivals at 0, 300 and 700 ms give one signal
            // at 1700 ms. The pointer is tested because the window exists briefly before
            // createWindow stores it.
            if (auto* watcher = static_cast<DeviceChangeWatcher*>(platform::windowUserData(window)))
                watcher->debounce_.start();
        }
    }
    // TRUE is the answer that grants a device-change request; the ignored events get it too.
    return 1;
}
