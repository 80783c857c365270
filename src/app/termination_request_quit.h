#pragma once

// The system's request to end the program (logout, shutdown, `kill`, Ctrl+C, the terminal going
// away) runs the same orderly quit as closing the main window: the window settles what it owes
// without asking (in the tray too), the event loop ends, the workers stop, and the wheel gets its
// zero force before the process goes.

#include <memory>

class QObject;
class DescriptorWatch;

// Watches for the request while the returned object lives; null (with a Warning) when the
// system's requests cannot be watched, and they then end the process at once as before.
std::unique_ptr<DescriptorWatch> quitOnTerminationRequest(QObject* context);
