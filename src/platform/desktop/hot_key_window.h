#pragma once

// A hidden window that receives system-wide hot keys, standing in for a message-only window
// with RegisterHotKey. Hot keys reach the window's handler as queued calls on the thread that
// created the window, so they arrive through that thread's event loop like window messages.
//
// Where the keys come from depends on the desktop: on an X11 display they are key grabs on the
// root windows (x11_hot_key_window.h); a test may switch on the in-process desktop instead
// (HotKeyDesktop::activate). Anywhere else (no display, offscreen, Wayland) no window can be
// made, and the failure says why.

#include "platform/device_notifications.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr uint32_t kHotKeyModAlt = 0x0001;
inline constexpr uint32_t kHotKeyModControl = 0x0002;
inline constexpr uint32_t kHotKeyModShift = 0x0004;
inline constexpr uint32_t kHotKeyModWin = 0x0008;
inline constexpr uint32_t kHotKeyModNoRepeat = 0x4000;
inline constexpr uint32_t kVirtualKeyF1 = 112;
inline constexpr uint32_t kVirtualKeyF24 = 135;

inline constexpr int kErrorNotSupported = 50;
inline constexpr int kErrorInvalidParameter = 87;
inline constexpr int kErrorHotKeyAlreadyRegistered = 1409;

// Why no hot-key window could be made.
struct HotKeyWindowFailure
{
    int errorCode = 0;
    std::string reason; // a sentence for the log when the desktop offers no hot keys; else empty
};

class HotKeyWindow
{
public:
    using Handler = std::function<void(int id)>;

    // Null, with failure filled, when the desktop refuses the window or has no hot keys.
    static std::unique_ptr<HotKeyWindow> create(Handler handler, HotKeyWindowFailure& failure);

    virtual ~HotKeyWindow(); // releases every hot key still registered on this window

    HotKeyWindow(const HotKeyWindow&) = delete;
    HotKeyWindow& operator=(const HotKeyWindow&) = delete;

    // modifiers: kHotKeyMod* bits; kHotKeyModNoRepeat drops auto-repeated presses. Fails with
    // kErrorHotKeyAlreadyRegistered when another program (or this window, under that id) holds
    // the key.
    virtual bool registerHotKey(int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode) = 0;
    virtual bool unregisterHotKey(int id) = 0;

protected:
    explicit HotKeyWindow(Handler handler);
    // Delivers a hot key to the handler through the creating thread's event loop.
    void post(int id);

private:
    friend class HotKeyDesktop;

    Handler handler_;
    QObject receiver_; // lives on the creating thread; queued calls die with it
};

} // namespace platform
