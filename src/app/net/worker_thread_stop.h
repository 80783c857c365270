#pragma once

// Ends a network worker's QThread in bounded time and never by force: terminating a thread that
// may hold a lock of the TLS library or the allocator could take the whole process with it.
// stopWorkerThread runs a shutdown function on the worker's own thread, asks its event loop to
// quit and waits: first kFirstWait, then, after asking the thread to interrupt itself, until the
// deadline. A thread still running then is detached: it runs on untouched and its object is
// deleted once it finally ends. Called on the thread that owns the worker (the GUI thread).

#include <QtGlobal>

#include <functional>

class QObject;
class QThread;

namespace vantorel::net {

struct WorkerStopWaits
{
    qint64 firstWaitMs = 5000; // then interruption is requested
    qint64 deadlineMs = 10000; // from the start of the stop; then the thread is detached
};

// context lives on the worker thread (may be null); shutdown runs there before the event loop is
// asked to quit, and may be empty only without a context.
void stopWorkerThread(QThread* thread, QObject* context, std::function<void()> shutdown, WorkerStopWaits waits = {});

// Leaves a running thread to itself: the object loses its parent, so nothing deletes it while
// the thread runs, and is deleted by its own event loop's thread once the thread has finished.
void detachWorkerThread(QThread* thread);

} // namespace vantorel::net
