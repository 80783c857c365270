#pragma once

// Our stand-in for message-only windows and device-interface notifications
// (RegisterClassW, CreateWindowExW with HWND_MESSAGE, RegisterDeviceNotificationW and
// WM_DEVICECHANGE). A window belongs to the thread that created it and its procedure runs only
// there: a device change reported on that thread is handled at once, one reported on another
// thread is queued to the owner's Qt event loop and dropped if the window is gone by then.
//
// Nothing here watches hardware: device changes come from notifyDeviceInterfaceChange (tests,
// the engine demo), which the virtual wheel system leaves to its callers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace platform {

struct MessageWindowRecord;
struct DeviceNotificationRecord;
using MessageWindow = MessageWindowRecord*;
using DeviceNotification = DeviceNotificationRecord*;

using WindowProcedure = intptr_t (*)(MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uintptr_t kDbtDevNodesChanged = 0x0007;
inline constexpr uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevTypeVolume = 2;
inline constexpr uint32_t kDbtDevTypeDeviceInterface = 5;
inline constexpr uint32_t kDeviceNotifyWindowHandle = 0;

// System error codes of the calls below.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr uint32_t kErrorCannotFindWindowClass = 1407;

extern const Guid kGuidDevInterfaceHid;

// The leading fields of a native window message as the toolkit hands it to a widget's
// nativeEvent under the event type kNativeMessageEventType.
struct NativeWindowMessage
{
    void* window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};
inline constexpr char kNativeMessageEventType[] = "windows_generic_MSG";

// The header every device-change broadcast starts with; lParam of WM_DEVICECHANGE points at it.
struct DeviceBroadcastHeader
{
    uint32_t size = 0;
    uint32_t deviceType = 0;
    uint32_t reserved = 0;
};

// A device-interface broadcast, also the filter of a registration (no name there).
struct DeviceBroadcastInterface
{
    DeviceBroadcastHeader header{sizeof(DeviceBroadcastInterface), kDbtDevTypeDeviceInterface, 0};
    Guid classGuid;
    const char16_t* name = nullptr;
};

// 0 on success, kErrorClassAlreadyExists when the name is taken, or an injected error.
uint32_t registerWindowClass(std::u16string_view className, WindowProcedure procedure);
// A message-only window of a registered class, or null with *error set.
MessageWindow createMessageWindow(std::u16string_view className, uint32_t* error);
bool destroyWindow(MessageWindow window);
void setWindowUserData(MessageWindow window, void* data);
void* windowUserData(MessageWindow window);
intptr_t defaultWindowProcedure(MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registers the window for broadcasts of the filter's interface class; null with *error set.
DeviceNotification registerDeviceNotification(MessageWindow window, const DeviceBroadcastInterface& filter,
                                              uint32_t flags, uint32_t* error);
bool unregisterDeviceNotification(DeviceNotification notification);

// Calls the window's procedure; only on the window's own thread (0 elsewhere, and for a window
// that does not exist).
intptr_t sendWindowMessage(MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// A device interface of classGuid arrived (kDbtDeviceArrival) or went (kDbtDeviceRemoveComplete):
// every window registered for that class gets WM_DEVICECHANGE with a DeviceBroadcastInterface.
void notifyDeviceInterfaceChange(uintptr_t event, const Guid& classGuid, std::u16string_view deviceName);

// A system-wide device-change broadcast (such as kDbtDevNodesChanged, or a volume's arrival):
// every window gets WM_DEVICECHANGE, with a header of deviceType, or with no lParam when empty.
void broadcastDeviceChange(uintptr_t event, std::optional<uint32_t> deviceType);

// Fault injection: the next call of that kind fails with error.
enum class NotificationCall : uint8_t { RegisterClass, CreateWindow, RegisterNotification };
void failNextNotificationCall(NotificationCall call, uint32_t error);

// Live windows and registrations, for tests.
std::vector<MessageWindow> messageWindows();
int deviceNotificationCount();

} // namespace platform
