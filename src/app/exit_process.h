#pragma once

// The one way the program ends its process.

namespace vantorel::fileio {

// Ends the process with status. With no background file thread alive this is exit(), which runs
// the atexit handlers and static destructors. While a FileOperationLifetime lives, a detached
// file thread may still use static objects, so the C streams are flushed and the process ends
// with _Exit() without running any destructor.
[[noreturn]] void exitProcess(int status);

} // namespace vantorel::fileio
