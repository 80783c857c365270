#pragma once

// The system asking a program to end: logout, shutdown, `kill`, Ctrl+C, or its terminal going
// away arrive as SIGTERM, SIGINT and SIGHUP (on Windows a program gets its close and
// end-of-session messages instead). A handler runs in signal context, so it may only do
// async-signal-safe work: set an atomic flag, set an event, write to a pipe.

namespace platform {

using TerminationHandler = void (*)(int signal);

// For a command-line tool: installs the handler for SIGINT, SIGTERM and SIGHUP, except for a
// signal ignored at start (nohup, a background job), which stays ignored. False when the
// system refused.
bool onTerminationSignal(TerminationHandler handler);

// For a program with an event loop: installs handlers for the same signals (once) that only
// write the signal's number to a pipe, and returns the pipe's read end, which becomes readable
// when a request came; -1 when the pipe or a handler could not be had (errno tells why).
int terminationRequestDescriptor();

// Once the descriptor is readable: the signal of the last request, 0 when none is waiting.
int takeTerminationRequest();

} // namespace platform
