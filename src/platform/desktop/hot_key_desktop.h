#pragma once

// An in-process desktop with a system-wide hot-key table and a keyboard, for tests: once a test
// activates it, HotKeyWindow registers here instead of with the real display. One key
// combination has one owner at a time: a window of ours or "another program". Tests drive the
// keyboard and the other programs; it is safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace platform {

class HotKeyWindow;
struct HotKeyWindowFailure;

class HotKeyDesktop
{
public:
    static HotKeyDesktop& instance();

    // From now on this process's hot-key windows register here. For tests; never undone.
    void activate();
    bool isActive() const;

    // Another program takes or frees a combination. Taking fails when it is owned already.
    bool holdForOtherProgram(uint32_t modifiers, uint32_t virtualKey);
    void releaseForOtherProgram(uint32_t modifiers, uint32_t virtualKey);
    bool isOwned(uint32_t modifiers, uint32_t virtualKey) const;

    // The keyboard. A key down while the combination is still down is an auto-repeat.
    void keyDown(uint32_t modifiers, uint32_t virtualKey);
    void keyUp(uint32_t modifiers, uint32_t virtualKey);

    // A hot-key message with an arbitrary id, sent to every hot-key window.
    void postHotKeyId(int id);

    // The next window creation fails with this error code.
    void failNextWindowCreation(int errorCode);

private:
    friend class HotKeyWindow;
    friend class DesktopHotKeyWindow;

    using Combination = std::pair<uint32_t, uint32_t>; // modifiers without NoRepeat, virtual key

    struct Owner
    {
        HotKeyWindow* window = nullptr; // null: another program
        int id = 0;
        bool noRepeat = false;
    };

    HotKeyDesktop() = default;

    std::unique_ptr<HotKeyWindow> createWindow(std::function<void(int)> handler, HotKeyWindowFailure& failure);
    bool attach(HotKeyWindow* window, int& errorCode);
    void detach(HotKeyWindow* window);
    bool claim(HotKeyWindow* window, int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode);
    bool release(HotKeyWindow* window, int id);

    static Combination combination(uint32_t modifiers, uint32_t virtualKey);

    mutable std::mutex mutex_;
    std::map<Combination, Owner> owners_;
    std::set<Combination> down_;
    std::set<HotKeyWindow*> windows_;
    int pendingCreationFailure_ = 0;
    bool active_ = false;
};

} // namespace platform
