#include "platform/desktop/x11_hot_key_window.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace platform {
namespace {

// Keysyms of the keys this back end grabs and of the modifiers it must find.
constexpr xcb_keysym_t kKeysymF1 = 0xffbe;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;
constexpr xcb_keysym_t kKeysymAltL = 0xffe9;
constexpr xcb_keysym_t kKeysymAltR = 0xffea;
constexpr xcb_keysym_t kKeysymSuperL = 0xffeb;
constexpr xcb_keysym_t kKeysymSuperR = 0xffec;
constexpr xcb_keysym_t kKeysymSwitchVt1 = 0x1008fe01;
constexpr xcb_keysym_t kKeysymSwitchVt12 = 0x1008fe0c;
constexpr uint8_t kBadAccess = 10;
constexpr uint8_t kSentByAClient = 0x80; // of an event's response type: it came through SendEvent

// The modifier bits that carry Alt, NumLock and the Windows key on this server.
struct ModifierMasks
{
    uint16_t alt = XCB_MOD_MASK_1;
    uint16_t numLock = XCB_MOD_MASK_2;
    uint16_t super = XCB_MOD_MASK_4;
};

struct KeyboardMapping
{
    xcb_keycode_t minKeycode = 0;
    int keysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;

    // The keycodes whose first symbol is keysym; failing that, those with it anywhere.
    std::vector<xcb_keycode_t> keycodesOf(xcb_keysym_t keysym) const
    {
        std::vector<xcb_keycode_t> first;
        std::vector<xcb_keycode_t> anywhere;
        if (keysymsPerKeycode <= 0)
            return first;
        const std::size_t count = keysyms.size() / static_cast<std::size_t>(keysymsPerKeycode);
        for (std::size_t k = 0; k < count; ++k) {
            const auto code = static_cast<xcb_keycode_t>(minKeycode + k);
            const xcb_keysym_t* row = keysyms.data() + k * static_cast<std::size_t>(keysymsPerKeycode);
            if (row[0] == keysym)
                first.push_back(code);
            else if (std::find(row, row + keysymsPerKeycode, keysym) != row + keysymsPerKeycode)
                anywhere.push_back(code);
        }
        return first.empty() ? anywhere : first;
    }

    // True when the key also means "switch to console N": the X server then acts on Ctrl+Alt
    // with it itself, and no client ever sees that press.
    bool switchesConsole(xcb_keycode_t code) const
    {
        if (keysymsPerKeycode <= 0 || code < minKeycode)
            return false;
        const std::size_t row = static_cast<std::size_t>(code - minKeycode) * static_cast<std::size_t>(keysymsPerKeycode);
        if (row + static_cast<std::size_t>(keysymsPerKeycode) > keysyms.size())
            return false;
        return std::any_of(keysyms.begin() + static_cast<std::ptrdiff_t>(row),
                           keysyms.begin() + static_cast<std::ptrdiff_t>(row) + keysymsPerKeycode,
                           [](xcb_keysym_t keysym) { return keysym >= kKeysymSwitchVt1 && keysym <= kKeysymSwitchVt12; });
    }
};

template <typename Reply>
struct FreeReply
{
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

bool readKeyboardMapping(xcb_connection_t* connection, KeyboardMapping& mapping)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup == nullptr)
        return false;
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const ReplyPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr));
    if (!reply)
        return false;
    mapping.minKeycode = setup->min_keycode;
    mapping.keysymsPerKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    mapping.keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    return true;
}

ModifierMasks readModifierMasks(xcb_connection_t* connection, const KeyboardMapping& keyboard)
{
    ModifierMasks masks;
    const ReplyPtr<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply)
        return masks;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The first modifier (of the eight) that one of the keysyms' keys sets.
    const auto maskOf = [&](std::initializer_list<xcb_keysym_t> keysyms, uint16_t fallback) -> uint16_t {
        std::vector<xcb_keycode_t> codes;
        for (const xcb_keysym_t keysym : keysyms) {
            const std::vector<xcb_keycode_t> found = keyboard.keycodesOf(keysym);
            codes.insert(codes.end(), found.begin(), found.end());
        }
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = keycodes[modifier * perModifier + k];
                if (code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end())
                    return static_cast<uint16_t>(1u << modifier);
            }
        }
        return fallback;
    };
    masks.alt = maskOf({kKeysymAltL, kKeysymAltR}, XCB_MOD_MASK_1);
    masks.numLock = maskOf({kKeysymNumLock}, XCB_MOD_MASK_2);
    masks.super = maskOf({kKeysymSuperL, kKeysymSuperR}, XCB_MOD_MASK_4);
    return masks;
}

class X11HotKeyWindow final : public HotKeyWindow, public QAbstractNativeEventFilter
{
public:
    X11HotKeyWindow(Handler handler, xcb_connection_t* connection, KeyboardMapping keyboard)
        : HotKeyWindow(std::move(handler))
        , connection_(connection)
        , keyboard_(std::move(keyboard))
        , masks_(readModifierMasks(connection, keyboard_))
    {
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
             xcb_screen_next(&it))
            roots_.push_back(it.data->root);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11HotKeyWindow() override
    {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeNativeEventFilter(this);
        for (const Grab& grab : grabs_)
            ungrab(grab);
        xcb_flush(connection_);
    }

    bool registerHotKey(int id, uint32_t modifiers, uint32_t virtualKey, int& errorCode) override
    {
        if (std::any_of(grabs_.begin(), grabs_.end(), [id](const Grab& grab) { return grab.id == id; })) {
            errorCode = kErrorHotKeyAlreadyRegistered;
            return false;
        }
        Grab grab;
        grab.id = id;
        grab.modifiers = xModifiers(modifiers);
        grab.noRepeat = (modifiers & kHotKeyModNoRepeat) != 0;
        if (virtualKey >= kVirtualKeyF1 && virtualKey <= kVirtualKeyF24)
            grab.keycodes = keyboard_.keycodesOf(kKeysymF1 + (virtualKey - kVirtualKeyF1));
        if (grab.keycodes.empty() || (modifiers & ~(kHotKeyModAlt | kHotKeyModControl | kHotKeyModShift
                                                    | kHotKeyModWin | kHotKeyModNoRepeat)) != 0) {
            errorCode = kErrorInvalidParameter; // not a key this keyboard has, or modifiers we do not know
            return false;
        }
        if (grab.modifiers == (XCB_MOD_MASK_CONTROL | masks_.alt)
            && std::any_of(grab.keycodes.begin(), grab.keycodes.end(),
                           [this](xcb_keycode_t code) { return keyboard_.switchesConsole(code); })) {
            errorCode = kErrorHotKeyAlreadyRegistered; // the X server's own console switch holds it
            return false;
        }

        std::vector<xcb_void_cookie_t> cookies;
        for (const xcb_window_t root : roots_) {
            for (const xcb_keycode_t code : grab.keycodes) {
                for (const uint16_t locks : lockVariants()) {
                    cookies.push_back(xcb_grab_key_checked(connection_, 1, root, grab.modifiers | locks, code,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                }
            }
        }
        errorCode = 0;
        for (const xcb_void_cookie_t cookie : cookies) {
            const ReplyPtr<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
            if (error && errorCode == 0)
                errorCode = error->error_code == kBadAccess ? kErrorHotKeyAlreadyRegistered : kErrorInvalidParameter;
        }
        if (errorCode != 0) {
            ungrab(grab); // what did go through; another program's grabs are not ours to release
            xcb_flush(connection_);
            return false;
        }
        grabs_.push_back(std::move(grab));
        return true;
    }

    bool unregisterHotKey(int id) override
    {
        const auto it = std::find_if(grabs_.begin(), grabs_.end(), [id](const Grab& grab) { return grab.id == id; });
        if (it == grabs_.end())
            return false;
        ungrab(*it);
        xcb_flush(connection_);
        grabs_.erase(it);
        return true;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Any client may send any window of ours an event that claims to come from the root
        // window; the server marks those, and a grab never delivers one.
        if ((event->response_type & kSentByAClient) != 0)
            return false;
        const uint8_t type = event->response_type & ~kSentByAClient;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const bool onRoot = std::find(roots_.begin(), roots_.end(), key->event) != roots_.end();
        const auto hasKey = [key](const Grab& grab) {
            return std::find(grab.keycodes.begin(), grab.keycodes.end(), key->detail) != grab.keycodes.end();
        };

        if (type == XCB_KEY_RELEASE) {
            // The release ends the hold wherever it arrives: when the program hides a window it
            // gives up its keyboard grab, which also ends the grab a hot-key press started, and
            // the release then goes to one of its own windows. Missing it would drop the next
            // press as a repeat.
            bool ours = false;
            for (Grab& grab : grabs_) {
                if (hasKey(grab)) {
                    grab.down = false;
                    grab.lastRelease = key->time;
                    ours = true;
                }
            }
            return ours && onRoot;
        }
        if (!onRoot)
            return false; // a key of one of the program's own windows
        const uint16_t held = key->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | masks_.alt | masks_.super);
        const auto grab = std::find_if(grabs_.begin(), grabs_.end(),
                                       [&](const Grab& g) { return hasKey(g) && g.modifiers == held; });
        if (grab == grabs_.end())
            return false;
        // Auto-repeat comes as presses without a release in between, or as a release and a press
        // at one and the same time.
        const bool repeat = grab->down || (grab->lastRelease != 0 && key->time == grab->lastRelease);
        grab->down = true;
        if (!repeat || !grab->noRepeat)
            post(grab->id);
        return true;
    }

private:
    struct Grab
    {
        int id = 0;
        uint16_t modifiers = 0;
        std::vector<xcb_keycode_t> keycodes;
        bool noRepeat = false;
        bool down = false;
        xcb_timestamp_t lastRelease = 0;
    };

    uint16_t xModifiers(uint32_t modifiers) const
    {
        uint16_t mask = 0;
        if ((modifiers & kHotKeyModAlt) != 0)
            mask |= masks_.alt;
        if ((modifiers & kHotKeyModControl) != 0)
            mask |= XCB_MOD_MASK_CONTROL;
        if ((modifiers & kHotKeyModShift) != 0)
            mask |= XCB_MOD_MASK_SHIFT;
        if ((modifiers & kHotKeyModWin) != 0)
            mask |= masks_.super;
        return mask;
    }

    // A grab matches the modifier state exactly, so CapsLock and NumLock need grabs of their own.
    std::array<uint16_t, 4> lockVariants() const
    {
        return {0, XCB_MOD_MASK_LOCK, masks_.numLock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | masks_.numLock)};
    }

    void ungrab(const Grab& grab)
    {
        for (const xcb_window_t root : roots_) {
            for (const xcb_keycode_t code : grab.keycodes) {
                for (const uint16_t locks : lockVariants())
                    xcb_ungrab_key(connection_, code, root, grab.modifiers | locks);
            }
        }
    }

    xcb_connection_t* connection_;
    KeyboardMapping keyboard_;
    ModifierMasks masks_;
    std::vector<xcb_window_t> roots_;
    std::vector<Grab> grabs_;
};

} // namespace

std::unique_ptr<HotKeyWindow> createX11HotKeyWindow(HotKeyWindow::Handler handler, xcb_connection_t* connection,
                                                    HotKeyWindowFailure& failure)
{
    KeyboardMapping keyboard;
    if (connection == nullptr || xcb_connection_has_error(connection) != 0
        || !readKeyboardMapping(connection, keyboard)) {
        failure = {kErrorInvalidWindowHandle, "the X11 display's keyboard mapping could not be read"};
        return nullptr;
    }
    failure = {};
    return std::make_unique<X11HotKeyWindow>(std::move(handler), connection, std::move(keyboard));
}

} // namespace platform
