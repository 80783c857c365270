// Stopping network worker threads in bounded time, with real threads and the waits shortened
// where a case must outlast them.

#include "app/net/worker_thread_stop.h"

#include "app/core/queued_call.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using vantorel::net::WorkerStopWaits;
using vantorel::net::stopWorkerThread;

constexpr int kStopPatienceMs = 30000;
constexpr qint64 kForeverMs = 600000; // a wait that would hang the test if it were made

// A worker thread with an object living on it, owned by owner.
struct Worker
{
    explicit Worker(QObject* owner)
        : thread(new QThread(owner))
    {
        thread->setObjectName(QStringLiteral("test worker"));
        context->moveToThread(thread);
        thread->start();
    }

    QThread* thread;
    QObject* context = new QObject; // deleted by the test once the thread has ended
};

QStringList warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
}

TEST(WorkerThreadStopTest, AWorkerThatEndsInTimeIsNeitherInterruptedNorDetached)
{
    const WorkerStopWaits waits{kStopPatienceMs, 2 * kStopPatienceMs}; // "in time" however late the thread runs
    QObject owner;
    Worker worker(&owner);
    QThread* ranOn = nullptr;
    bool interrupted = true;
    stopWorkerThread(worker.thread, worker.context, [&] {
        ranOn = QThread::currentThread();
        interrupted = ranOn->isInterruptionRequested();
    }, waits);
    EXPECT_EQ(ranOn, worker.thread);
    EXPECT_FALSE(interrupted);
    EXPECT_TRUE(worker.thread->isFinished());
    EXPECT_EQ(worker.thread->parent(), &owner);
    delete worker.context;
}

TEST(WorkerThreadStopTest, AWorkerThatEndsAfterTheFirstWaitIsInterruptedNotDetached)
{
    const WorkerStopWaits waits{50, kForeverMs};
    QObject owner;
    Worker worker(&owner);
    bool interrupted = false; // a finished thread no longer reports the request itself
    stopWorkerThread(worker.thread, worker.context, [&interrupted] {
        while (!QThread::currentThread()->isInterruptionRequested())
            QThread::msleep(1);
        interrupted = true;
    }, waits);
    EXPECT_TRUE(worker.thread->isFinished());
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(worker.thread->parent(), &owner);
    delete worker.context;
}

TEST(WorkerThreadStopTest, AThreadStoppingItselfIsDetachedWithoutWaiting)
{
    const WorkerStopWaits waits{kForeverMs, kForeverMs};
    QObject owner;
    Worker worker(&owner);
    const QPointer<QThread> thread(worker.thread);
    std::atomic<bool> returned{false};
    std::atomic<bool> shutdownRan{false};
    vantorel::postToThreadOf(worker.context, [&] {
        stopWorkerThread(QThread::currentThread(), worker.context, [&shutdownRan] { shutdownRan = true; }, waits);
        returned = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, kStopPatienceMs)); // reaped once it ended
    EXPECT_TRUE(returned);
    EXPECT_TRUE(shutdownRan);
    EXPECT_TRUE(owner.children().isEmpty());
    delete worker.context;
}

TEST(WorkerThreadStopTest, AThreadPastTheDeadlineIsDetachedWithAWarningAndDeletedOnceItEnds)
{
    const WorkerStopWaits waits{20, 40};
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    QObject owner;
    Worker worker(&owner);
    const QPointer<QThread> thread(worker.thread);
    std::atomic<bool> release{false};
    stopWorkerThread(worker.thread, worker.context, [&release] {
        while (!release) // deaf to quit and interruption alike
            QThread::msleep(1);
    }, waits);
    qInstallMessageHandler(previous);

    ASSERT_FALSE(thread.isNull());
    EXPECT_FALSE(thread->isFinished());
    EXPECT_EQ(thread->parent(), nullptr);
    EXPECT_TRUE(thread->isInterruptionRequested());
    EXPECT_EQ(warnings, QStringList{QStringLiteral("\"test worker\" thread did not exit in time; leaving it detached "
                                                   "to avoid forced termination.")});

    QTest::qWait(100);
    EXPECT_FALSE(thread.isNull()); // still running: not deleted
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isNull(); }, kStopPatienceMs));
    delete worker.context;
}

} // namespace
