#include "app/net/worker_thread_stop.h"

#include "app/core/queued_call.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace vantorel::net {
namespace {

constexpr int kReapIntervalMs = 25;

void reapWhenFinished(QThread* thread)
{
    if (thread->wait(QDeadlineTimer(0))) {
        thread->deleteLater();
        return;
    }
    QTimer::singleShot(kReapIntervalMs, thread, [thread] { reapWhenFinished(thread); });
}

} // namespace

void stopWorkerThread(QThread* thread, QObject* context, std::function<void()> shutdown, WorkerStopWaits waits)
{
    if (thread == nullptr)
        return;
    const QDeadlineTimer deadline(waits.deadlineMs);

    if (context != nullptr) {
        // The call waits until its posting is complete, so that it never runs, and ends the
        // thread, while the post is still under way.
        auto posted = std::make_shared<std::atomic<bool>>(false);
        postToThreadOf(context, [thread, shutdown, posted] {
            posted->wait(false, std::memory_order_acquire);
            if (shutdown)
                shutdown();
            thread->quit();
        });
        posted->store(true, std::memory_order_release);
        posted->notify_all();
    } else {
        thread->quit();
    }

    if (thread == QThread::currentThread()) {
        detachWorkerThread(thread); // a thread cannot wait for itself
        return;
    }
    if (thread->wait(QDeadlineTimer(waits.firstWaitMs)))
        return;
    thread->requestInterruption();
    if (thread->wait(deadline))
        return;
    detachWorkerThread(thread);
    qWarning() << thread->objectName()
               << "thread did not exit in time; leaving it detached to avoid forced termination.";
}

void detachWorkerThread(QThread* thread)
{
    if (thread == nullptr)
        return;
    // The parent's children may be changed only on the thread they live on; called from the
    // worker itself, the owner's thread removes the parent together with the first reap.
    const bool onOwnersThread = QThread::currentThread() == thread->thread();
    if (onOwnersThread)
        thread->setParent(nullptr);
    postToThreadOf(thread, [thread, onOwnersThread] {
        if (!onOwnersThread)
            thread->setParent(nullptr);
        reapWhenFinished(thread);
    });
}

} // namespace vantorel::net
