#pragma once

// Hot keys on an X11 display: each registered key is a passive key grab on every root window,
// made through the connection that Qt already holds, for the key's keycodes from the keyboard
// mapping and for each state of CapsLock and NumLock. A grab that the server refuses with
// BadAccess belongs to another program, and so does Ctrl+Alt with a key that the keyboard mapping
// makes a console switch: the server acts on that press itself and never delivers it. The presses
// arrive through a native event filter on the GUI thread; with kHotKeyModNoRepeat, the server's
// auto-repeat is dropped.

#include "platform/desktop/hot_key_window.h"

#include <memory>

struct xcb_connection_t;

namespace platform {

// Null, with failure filled, when the keyboard's mapping cannot be read.
std::unique_ptr<HotKeyWindow> createX11HotKeyWindow(HotKeyWindow::Handler handler, xcb_connection_t* connection,
                                                    HotKeyWindowFailure& failure);

} // namespace platform
