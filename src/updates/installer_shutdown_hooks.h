#pragma once

// How the update side asks the running application whether it may close for setup. The main
// window supplies the four hooks.

#include <cstdint>
#include <functional>

namespace vantorel::updates {

enum class ShutdownApproval : int32_t
{
    Refused = 0,           // the application refuses or postpones closing
    Approved = 1,          // ready to close now
    NeedsConfirmation = 2, // the user must confirm first
    Cancelled = 3,         // the request was withdrawn
};

struct InstallerShutdownHooks
{
    std::function<ShutdownApproval()> approve;
    std::function<void()> quit;
    std::function<void()> restoreUi;
    // Asks the user and later calls the callback once with the answer.
    std::function<void(std::function<void(ShutdownApproval)>)> askUser;
};

} // namespace vantorel::updates
