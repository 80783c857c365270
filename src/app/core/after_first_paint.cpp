/*
 * Keeps start jobs in one process-wide list while a hold is on and passes them to the event loop
 * when it is released. Posting, holding, releasing and dropping share that state without a lock,
 * so they belong on one thread.
 */
#include "app/core/after_first_paint.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>
#include <vector>

namespace vantorel {
namespace {

struct HeldStartJob
{
    // Becomes null when the context is destroyed, which lets the release skip the job.
    QPointer<QObject> context;
    std::function<void()> job;
};

struct StartWorkHold
{
    bool holding = false;
    std::vector<HeldStartJob> jobs;
};

StartWorkHold& startWorkHold()
{
    static StartWorkHold hold;
    return hold;
}

void queueStartJob(QObject* context, std::function<void()> job)
{
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

} // namespace

void postAfterFirstPaint(QObject* context, std::function<void()> job)
{
    StartWorkHold& hold = startWorkHold();
    if (hold.holding)
        hold.jobs.push_back({context, std::move(job)});
    else
        queueStartJob(context, std::move(job));
}

void holdWorkUntilFirstPaint()
{
    startWorkHold().holding = true;
}

void releaseWorkAfterFirstPaint()
{
    StartWorkHold& hold = startWorkHold();
    hold.holding = false;
    // The list is emptied and the flag cleared before queueing, so a later post goes straight to
    // the event loop.
    std::vector<HeldStartJob> jobs = std::exchange(hold.jobs, {});
    for (HeldStartJob& held : jobs) {
        if (held.context != nullptr)
            queueStartJob(held.context, std::move(held.job));
    }
}

void dropWorkHeldForFirstPaint()
{
    StartWorkHold& hold = startWorkHold();
    hold.holding = false;
    hold.jobs.clear();
}

} // namespace vantorel
