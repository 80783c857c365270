/*
 * Keeps window classes, windows and device-interface registrations in one process-wide registry
 * behind a mutex, and delivers device-change messages to window procedures. A class is registered
 * first, a window is created from it, and a registration then ties that window to an interface
 * GUID. Notify and broadcast calls pick their windows under the lock, but procedures run only
 * after it is released, so they may call back into these functions.
 */
#include "platform/device_notifications.h"

#include <QObject>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

const Guid kGuidDevInterfaceHid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct MessageWindowRecord
{
    WindowProcedure procedure = nullptr;
    void* userData = nullptr;
    std::thread::id owner;
    // Lives on the owner thread; messages from other threads are queued to it, and deleting it
    // with the window drops the ones not yet delivered.
    std::unique_ptr<QObject> context;
};

struct DeviceNotificationRecord
{
    MessageWindow window = nullptr;
    Guid classGuid;
};

namespace {

struct Registry
{
    std::mutex mutex;
    std::map<std::u16string, WindowProcedure, std::less<>> classes;
    std::set<MessageWindow> windows;
    std::set<DeviceNotification> notifications;
    // One pending error per NotificationCall, indexed by its value 0 to 2; a new enumerator needs
    // a larger array.
    std::array<std::optional<uint32_t>, 3> faults;

    // The caller holds the mutex. Copies the slot and empties it, so an injected error hits one
    // call and the next one runs normally.
    std::optional<uint32_t> takeFault(NotificationCall call)
    {
        auto& fault = faults[static_cast<std::size_t>(call)];
        std::optional<uint32_t> taken = fault;
        fault.reset();
        return taken;
    }
};

Registry& registry()
{
    static Registry* instance = new Registry; // windows may outlive static destruction
    return *instance;
}

bool windowExists(MessageWindow window)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0;
}

// A device-interface broadcast that owns its name, for delivery on another thread.
struct OwnedBroadcast
{
    // broadcast.name points into this string's buffer, so the struct must stay where it is once
    // filled; moving a short string would leave the pointer behind.
    std::u16string name;
    DeviceBroadcastInterface broadcast;
};

} // namespace

uint32_t registerWindowClass(std::u16string_view className, WindowProcedure procedure)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto fault = r.takeFault(NotificationCall::RegisterClass))
        return *fault;
    if (r.classes.find(className) != r.classes.end())
        return kErrorClassAlreadyExists;
    r.classes.emplace(std::u16string(className), procedure);
    return kErrorSuccess;
}

MessageWindow createMessageWindow(std::u16string_view className, uint32_t* error)
{
    auto record = std::make_unique<MessageWindowRecord>();
    record->owner = std::this_thread::get_id();
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        uint32_t code = kErrorSuccess;
        if (auto fault = r.takeFault(NotificationCall::CreateWindow)) {
            code = *fault;
        } else if (auto it = r.classes.find(className); it == r.classes.end()) {
            code = kErrorCannotFindWindowClass;
        } else {
            record->procedure = it->second;
        }
        if (code != kErrorSuccess) {
            if (error != nullptr)
                *error = code;
            return nullptr;
        }
    }
    // A QObject belongs to the thread that creates it, which is what sends queued calls to the
    // owner's event loop. The window enters the registry only afterwards, so no other thread can
    // find it without a context.
    record->context = std::make_unique<QObject>(); // on this thread
    MessageWindow window = record.release();
    std::lock_guard lock(r.mutex);
    r.windows.insert(window);
    if (error != nullptr)
        *error = kErrorSuccess;
    return window;
}

bool destroyWindow(MessageWindow window)
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        // The lookup comes first because a stale pointer must not be dereferenced for its owner.
        // Limiting destruction to the owner keeps other threads from deleting a window between the
        // existence check and the procedure call of a delivery.
        if (r.windows.count(window) == 0 || window->owner != std::this_thread::get_id())
            return false;
        r.windows.erase(window);
        for (auto it = r.notifications.begin(); it != r.notifications.end();) {
            if ((*it)->window == window) {
                delete *it;
                it = r.notifications.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Out of the registry, the record can no longer be found by other threads, so it is deleted
    // without the lock.
    delete window;
    return true;
}

void setWindowUserData(MessageWindow window, void* data)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.windows.count(window) != 0)
        window->userData = data;
}

void* windowUserData(MessageWindow window)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0 ? window->userData : nullptr;
}

intptr_t defaultWindowProcedure(MessageWindow, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

DeviceNotification registerDeviceNotification(MessageWindow window, const DeviceBroadcastInterface& filter,
                                              uint32_t flags, uint32_t* error)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    uint32_t code = kErrorSuccess;
    // The first failure wins: a window that is gone combined with a wrong device type reports
    // 1400, not 13.
    if (auto fault = r.takeFault(NotificationCall::RegisterNotification))
        code = *fault;
    else if (r.windows.count(window) == 0 || flags != kDeviceNotifyWindowHandle)
        code = kErrorInvalidWindowHandle;
    else if (filter.header.deviceType != kDbtDevTypeDeviceInterface)
        code = kErrorInvalidData;
    if (code != kErrorSuccess) {
        if (error != nullptr)
            *error = code;
        return nullptr;
    }
    auto* notification = new DeviceNotificationRecord{window, filter.classGuid};
    r.notifications.insert(notification);
    if (error != nullptr)
        *error = kErrorSuccess;
    return notification;
}

bool unregisterDeviceNotification(DeviceNotification notification)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.notifications.erase(notification) == 0)
        return false;
    delete notification;
    return true;
}

intptr_t sendWindowMessage(MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    WindowProcedure procedure = nullptr;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.windows.count(window) == 0 || window->owner != std::this_thread::get_id())
            return 0;
        // Copied under the lock and called after it, since the procedure may re-enter the registry
        // and std::mutex is not recursive. The window cannot be destroyed in between, as only this
        // thread may do that.
        procedure = window->procedure;
    }
    return procedure(window, message, wParam, lParam);
}

namespace {

// Delivers WM_DEVICECHANGE with the payload's header to each window that wants it: at once on this
// thread, queued to the owner's event loop elsewhere.
template <typename Wants>
void deliverDeviceChange(uintptr_t event, std::shared_ptr<OwnedBroadcast> payload, Wants&& wants)
{
    // The payload is captured by value, so the shared_ptr keeps the broadcast and its name alive
    // until the last queued delivery has run or been dropped.
    auto deliverTo = [event, payload](MessageWindow window, WindowProcedure procedure) {
        return [event, payload, window, procedure] {
            // A procedure called earlier in the same pass may have destroyed this window.
            if (windowExists(window)) {
                procedure(window, kWmDeviceChange, event,
                          payload ? reinterpret_cast<intptr_t>(&payload->broadcast.header) : 0);
            }
        };
    };
    std::vector<std::pair<MessageWindow, WindowProcedure>> local;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (MessageWindow window : r.windows) {
            // The predicate runs with the mutex held and is handed the registry; calling
            // windowExists or another locking function from it would deadlock.
            if (!wants(r, window))
                continue;
            if (window->owner == std::this_thread::get_id()) {
                local.emplace_back(window, window->procedure);
            } else {
                // Posted under the lock: the window, and so its context, cannot go meanwhile.
                QMetaObject::invokeMethod(window->context.get(), deliverTo(window, window->procedure),
                                          Qt::QueuedConnection);
            }
        }
    }
    for (const auto& [window, procedure] : local)
        deliverTo(window, procedure)();
}

} // namespace

void notifyDeviceInterfaceChange(uintptr_t event, const Guid& classGuid, std::u16string_view deviceName)
{
    auto payload = std::make_shared<OwnedBroadcast>();
    payload->name = std::u16string(deviceName);
    payload->broadcast.classGuid = classGuid;
    payload->broadcast.name = payload->name.c_str();
    // Stops at the first match, so a window with two registrations for the same class gets one
    // message per change, not two. classGuid can be captured by reference because the predicate
    // runs only before this call returns.
    deliverDeviceChange(event, payload, [&classGuid](const Registry& r, MessageWindow window) {
        for (DeviceNotification notification : r.notifications) {
            if (notification->window == window && notification->classGuid == classGuid)
                return true;
        }
        return false;
    });
}

void broadcastDeviceChange(uintptr_t event, std::optional<uint32_t> deviceType)
{
    std::shared_ptr<OwnedBroadcast> payload;
    if (deviceType) {
        payload = std::make_shared<OwnedBroadcast>();
        // Replaces the default device-interface header: for a volume it becomes size 12, type 2,
        // reserved 0. The class GUID and name lie beyond that size.
        payload->broadcast.header = DeviceBroadcastHeader{sizeof(DeviceBroadcastHeader), *deviceType, 0};
    }
    deliverDeviceChange(event, payload, [](const Registry&, MessageWindow) { return true; });
}

void failNextNotificationCall(NotificationCall call, uint32_t error)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Overwrites an error still waiting for the same kind of call, so two injections in a row fail
    // only one call.
    r.faults[static_cast<std::size_t>(call)] = error;
}

std::vector<MessageWindow> messageWindows()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // A copy in pointer order, not creation order; its windows may be destroyed once the lock is
    // released.
    return std::vector<MessageWindow>(r.windows.begin(), r.windows.end());
}

int deviceNotificationCount()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(r.notifications.size());
}

} // namespace platform
