/*
 * Keeps a table of key combinations and their owners in one process-wide object, and plays the
 * keyboard against it. Windows made by createWindow() pass their registrations to claim() and
 * release(), and their destructor gives up what is left through detach(). keyDown() looks up the
 * owner and posts its id, which reaches the handler later through the event loop. One mutex guards
 * the table, the pressed keys and the set of windows.
 */
#include "platform/desktop/hot_key_desktop.h"

#include "platform/desktop/hot_key_window.h"

#include <iterator>

namespace platform {

// A hot-key window of the in-process desktop.
class DesktopHotKeyWindow final : public HotKeyWindow
{
public:
    explicit DesktopHotKeyWindow(Handler handler)
        : HotKeyWindow(std::move(handler))
    {
    }
    // Runs before the base class destroys its handler and receiver. Posting happens under the
    // desktop's mutex, so once detach() returns the desktop no longer reaches this window.
    ~DesktopHotKeyWindow() override { HotKeyDesktop::instance().detach(this); }

    bool registerHotKey(int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode) override
    {
        return HotKeyDesktop::instance().claim(this, id, modifiers, virtualKey, errorCode);
    }
    bool unregisterHotKey(int id) override { return HotKeyDesktop::instance().release(this, id); }
};

HotKeyDesktop& HotKeyDesktop::instance()
{
    static HotKeyDesktop desktop;
    return desktop;
}

void HotKeyDesktop::activate()
{
    const std::lock_guard lock(mutex_);
    active_ = true;
}

bool HotKeyDesktop::isActive() const
{
    const std::lock_guard lock(mutex_);
    return active_;
}

std::unique_ptr<HotKeyWindow> HotKeyDesktop::createWindow(std::function<void(int)> handler,
                                                          HotKeyWindowFailure& failure)
{
    // If attaching fails, this window's destructor calls detach(), which locks the mutex again;
    // attach() has released it by then.
    auto window = std::make_unique<DesktopHotKeyWindow>(std::move(handler));
    if (!attach(window.get(), failure.errorCode))
        return nullptr; // detaching what never attached changes nothing
    failure = {};
    return window;
}

HotKeyDesktop::Combination HotKeyDesktop::combination(uint32_t modifiers, uint32_t virtualKey)
{
    // The same keys with and without NoRepeat are one combination, so they compete for one owner.
    return {modifiers & ~kHotKeyModNoRepeat, virtualKey};
}

bool HotKeyDesktop::holdForOtherProgram(uint32_t modifiers, uint32_t virtualKey)
{
    const std::lock_guard lock(mutex_);
    return owners_.emplace(combination(modifiers, virtualKey), Owner{}).second;
}

void HotKeyDesktop::releaseForOtherProgram(uint32_t modifiers, uint32_t virtualKey)
{
    const std::lock_guard lock(mutex_);
    const auto it = owners_.find(combination(modifiers, virtualKey));
    // A combination held by one of our windows is left alone.
    if (it != owners_.end() && it->second.window == nullptr)
        owners_.erase(it);
}

bool HotKeyDesktop::isOwned(uint32_t modifiers, uint32_t virtualKey) const
{
    const std::lock_guard lock(mutex_);
    return owners_.count(combination(modifiers, virtualKey)) != 0;
}

void HotKeyDesktop::keyDown(uint32_t modifiers, uint32_t virtualKey)
{
    const std::lock_guard lock(mutex_);
    const Combination key = combination(modifiers, virtualKey);
    // The press is recorded even when nobody owns the combination, so if it is claimed while held,
    // the next key down already counts as a repeat.
    const bool repeat = !down_.insert(key).second;
    const auto it = owners_.find(key);
    if (it == owners_.end() || it->second.window == nullptr || (repeat && it->second.noRepeat))
        return;
    // This only queues the handler, which therefore runs without this mutex and may register or
    // release keys itself.
    it->second.window->post(it->second.id);
}

void HotKeyDesktop::keyUp(uint32_t modifiers, uint32_t virtualKey)
{
    const std::lock_guard lock(mutex_);
    down_.erase(combination(modifiers, virtualKey));
}

void HotKeyDesktop::postHotKeyId(int id)
{
    const std::lock_guard lock(mutex_);
    for (HotKeyWindow* window : windows_)
        window->post(id);
}

void HotKeyDesktop::failNextWindowCreation(int errorCode)
{
    const std::lock_guard lock(mutex_);
    pendingCreationFailure_ = errorCode;
}

bool HotKeyDesktop::attach(HotKeyWindow* window, int& errorCode)
{
    const std::lock_guard lock(mutex_);
    if (pendingCreationFailure_ != 0) {
        // Taking the code resets it to 0, so one request fails one creation. A code of 0 means no
        // failure is pending.
        errorCode = std::exchange(pendingCreationFailure_, 0);
        return false;
    }
    windows_.insert(window);
    return true;
}

void HotKeyDesktop::detach(HotKeyWindow* window)
{
    const std::lock_guard lock(mutex_);
    windows_.erase(window);
    for (auto it = owners_.begin(); it != owners_.end();)
        it = it->second.window == window ? owners_.erase(it) : std::next(it);
}

bool HotKeyDesktop::claim(HotKeyWindow* window, int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode)
{
    const std::lock_guard lock(mutex_);
    // The table is keyed by combination, so a reused id has to be searched for. Another window may
    // use the same id.
    for (const auto& [key, owner] : owners_) {
        if (owner.window == window && owner.id == id) {
            errorCode = kErrorHotKeyAlreadyRegistered;
            return false;
        }
    }
    const Owner owner{window, id, (modifiers & kHotKeyModNoRepeat) != 0};
    // emplace() leaves an existing owner untouched, whether that is a window or another program.
    if (!owners_.emplace(combination(modifiers, virtualKey), owner).second) {
        errorCode = kErrorHotKeyAlreadyRegistered;
        return false;
    }
    errorCode = 0;
    return true;
}

bool HotKeyDesktop::release(HotKeyWindow* window, int id)
{
    const std::lock_guard lock(mutex_);
    for (auto it = owners_.begin(); it != owners_.end(); ++it) {
        if (it->second.window == window && it->second.id == id) {
            owners_.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace platform
