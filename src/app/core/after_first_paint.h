#pragma once

// Work that the program's start leaves until its window has been painted once, so that the
// window is seen first: the TLS back-ends of the telemetry worker, the network reachability
// back-end, the installation report. Merely queued, such work would run ahead of the window's
// first expose, which the event loop handles after what was posted before it; the start holds it
// back until then. Without a hold (tests, tools, after the start) work is queued at once. GUI
// thread only.

#include <QObject>

#include <functional>

namespace vantorel {

// Queues job on context's thread (Qt::QueuedConnection), or keeps it while the start holds work
// back. A job whose context is gone by then never runs.
void postAfterFirstPaint(QObject* context, std::function<void()> job);

// From now on, postAfterFirstPaint keeps its jobs.
void holdWorkUntilFirstPaint();

// Queues the kept jobs in the order they came and ends the hold. Calls without a hold change
// nothing.
void releaseWorkAfterFirstPaint();

// Ends the hold and forgets the kept jobs: the program ends before its window was painted.
void dropWorkHeldForFirstPaint();

} // namespace vantorel
