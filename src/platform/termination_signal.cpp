#include "platform/termination_signal.h"

#include <signal.h>

namespace platform {

bool onTerminationSignal(TerminationHandler handler)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace platform
