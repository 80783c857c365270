#pragma once

// A hidden window that receives system-wide hot keys, standing in for a message-only window
// with RegisterHotKey. Hot keys reach the window's handler as queued calls on the thread that
// created the window, so they arrive through that thread's event loop like window messages.
// The desktop side (who holds which key, the keyboard) is HotKeyDesktop.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

inline constexpr uint32_t kHotKeyModAlt = 0x0001;
inline constexpr uint32_t kHotKeyModControl = 0x0002;
inline constexpr uint32_t kHotKeyModNoRepeat = 0x4000;
inline constexpr uint32_t kVirtualKeyF1 = 112;

inline constexpr int kErrorInvalidWindowHandle = 1400;
inline constexpr int kErrorHotKeyAlreadyRegistered = 1409;

class HotKeyWindow
{
public:
    using Handler = std::function<void(int id)>;

    // Null with errorCode set when the desktop refuses the window.
    static std::unique_ptr<HotKeyWindow> create(Handler handler, int& errorCode);

    ~HotKeyWindow(); // releases every hot key still registered on this window

    HotKeyWindow(const HotKeyWindow&) = delete;
    HotKeyWindow& operator=(const HotKeyWindow&) = delete;

    // modifiers: kHotKeyMod* bits; kHotKeyModNoRepeat drops auto-repeated presses.
    bool registerHotKey(int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode);
    bool unregisterHotKey(int id);

private:
    friend class HotKeyDesktop;

    explicit HotKeyWindow(Handler handler);
    void post(int id);

    Handler handler_;
    QObject receiver_; // lives on the creating thread; queued calls die with it
};

} // namespace platform
