#pragma once

// Lets a command-line tool end cleanly on Ctrl+C or a termination request: the handler runs in
// signal context, so it may only do async-signal-safe work (set an atomic flag, set an event).

namespace platform {

using TerminationHandler = void (*)(int signal);

// Installs the handler for SIGINT and SIGTERM. False when the system refused.
bool onTerminationSignal(TerminationHandler handler);

} // namespace platform
