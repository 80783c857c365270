#pragma once

// Loads Qt's TLS backends on the calling thread (the GUI thread) before a network worker thread
// starts, so that the worker never loads a plug-in itself while other threads run.

namespace vantorel::net {

void preloadTlsBackends();

} // namespace vantorel::net
