#pragma once

// Carries the device driver's lists to the main window from the driver's own thread. The window
// detaches it first thing in its destructor, under the same lock that every post holds, so a post
// either reaches a window that is still whole or finds none: a guard tested on the driver's thread
// could not promise that while the GUI thread deletes the window.

#include "runtime/device/ffb_device_list.h"

#include <memory>
#include <mutex>

class VantorelMainWindow;

class DeviceListRelay
{
public:
    explicit DeviceListRelay(VantorelMainWindow* window)
        : window_(window)
    {
    }

    // Any thread. Queues the list on the window; drops it once the window is detached.
    void post(fp::FfbDeviceList list);
    // GUI thread: no post reaches the window after this returns.
    void detach();
    // Any thread: whether posts are dropped now.
    bool detached();

private:
    std::mutex mutex_;
    VantorelMainWindow* window_;
};
