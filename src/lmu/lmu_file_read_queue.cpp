/*
 * Runs queued jobs one after another: enqueue adds a job and calls startNext, which builds the
 * job's body on the calling thread, runs it on a new thread, and from that thread's finished
 * signal calls the completion and then itself again. The busy flag, set before the thread starts
 * and cleared in that signal's handler, keeps two bodies from overlapping. inspectRate and
 * applyRate are built on enqueue; both allocate a shared result record that the body fills and the
 * completion copies from.
 */
#include "lmu/lmu_file_read_queue.h"

#include "app/core/file_operation_lifetime.h"
#include "diagnostics/crash/crash_handlers.h"
#include "lmu/steam_game_detector.h"

#include <QThread>

#include <algorithm>
#include <utility>

using lmu::settings::ApplyResult;
using lmu::settings::FileInspection;
using lmu::settings::FolderSnapshot;

LMUFileReadQueue::LMUFileReadQueue(QObject* parent, platform::SteamRegistryReader registry)
    : QObject(parent)
    , steamRegistry(registry ? std::move(registry) : platform::SteamRegistryReader([] {
                                                         return platform::readSteamRegistryValues();
                                                     }))
{
}

LMUFileReadQueue::~LMUFileReadQueue() = default;

void LMUFileReadQueue::dropWaiting(int32_t kind, const QObject* owner)
{
    // Other kinds of the same owner stay: with kinds 0 and 2 waiting for one owner, dropping kind
    // 2 leaves kind 0 in place.
    std::erase_if(jobs, [&](const Job& job) { return job.owner.isNull() || (job.kind == kind && job.owner == owner); });
}

void LMUFileReadQueue::enqueue(int32_t kind, QObject* owner, Prepare prepare, Completion completion)
{
    dropWaiting(kind, owner);
    // The replacement goes to the back, so a repeated request loses its earlier place in the
    // queue.
    jobs.push_back(Job{kind, owner, std::move(prepare), std::move(completion)});
    startNext();
}

void LMUFileReadQueue::cancelPending(int32_t kind, QObject* owner)
{
    dropWaiting(kind, owner);
}

void LMUFileReadQueue::startNext()
{
    if (busy)
        return;
    while (!jobs.empty() && jobs.front().owner.isNull())
        jobs.pop_front();
    if (jobs.empty())
        return;
    Job job = std::move(jobs.front());
    jobs.pop_front();
    // Set before prepare runs, so an enqueue made from inside prepare only queues its job instead
    // of starting a second thread.
    busy = true;

    auto lifetime = std::make_shared<vantorel::fileio::FileOperationLifetime>();
    Body body = job.prepare();
    // The QThread keeps its function until it is deleted on this thread later; the body and the
    // token must end with the run, on the worker.
    QThread* thread = QThread::create([body = std::move(body), lifetime = std::move(lifetime)]() mutable {
        crash::installThreadHandlers();
        if (body)
            body();
        // Clearing the body first destroys its captures while the lifetime token still exists.
        body = nullptr;
        lifetime.reset();
    });
    thread->setObjectName(QStringLiteral("LMU file operation"));
    // The receiver here is the thread object itself, so this works after the queue is gone; the
    // next connection has the queue as its context and is cut when the queue is destroyed.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this,
            [this, owner = job.owner, completion = std::move(job.completion)] {
                // Cleared before the completion, so a completion that enqueues a job starts it at
                // once; the startNext below then finds busy set and returns.
                busy = false;
                // The completion may destroy this queue, so the guard is tested before startNext
                // touches a member.
                const QPointer<LMUFileReadQueue> self(this);
                if (!owner.isNull() && completion)
                    completion();
                if (!self.isNull())
                    startNext();
            });
    thread->start();
}

void LMUFileReadQueue::inspectRate(QObject* owner, const FolderSnapshot& snapshot,
                                   std::function<void(const FileInspection&)> completion)
{
    auto record = std::make_shared<FileInspection>();
    enqueue(
        kSettingsInspection, owner,
        [record, folder = snapshot.folder] {
            return Body([record, folder] { *record = lmu::settings::inspectSettingsFile(folder); });
        },
        [record, completion = std::move(completion)] {
            if (completion)
                completion(FileInspection(*record));
        });
}

void LMUFileReadQueue::applyRate(QObject* owner, const FolderSnapshot& snapshot, lmu::InputRate rate,
                                 std::shared_ptr<lmu::settings::CommitGate> gate,
                                 lmu::settings::DiscoveryFunction discovery, std::function<void()> beforeCommit,
                                 std::function<void(const ApplyResult&)> completion,
                                 std::function<void()> afterPrepare)
{
    auto record = std::make_shared<ApplyResult>();
    Prepare prepare = [this, record, folder = snapshot.folder, rate, gate = std::move(gate),
                       discovery = std::move(discovery), beforeCommit = std::move(beforeCommit),
                       afterPrepare = std::move(afterPrepare)] {
        // Only prepare captures this, and it runs inside startNext. The body gets the finished
        // locator instead, because the queue may be destroyed while the worker runs.
        auto locator = vantorel::SteamGameDetector::libraryLocator(
            vantorel::SteamGameDetector::LibraryPathMatch::CaseSensitive, steamRegistry);
        return Body([record, folder, rate, gate, discovery, beforeCommit, afterPrepare, locator = std::move(locator)] {
            // Tested here because checkRunningGame takes an empty discovery as no game running,
            // and because the gate is dereferenced below.
            if (!gate || !discovery) {
                record->kind = ApplyResult::kRefused;
                record->message = QStringLiteral("The LMU rate change could not check commit admission.");
                return;
            }
            *record = lmu::settings::applyPluginMaskChange(folder, rate, *gate, discovery, locator, beforeCommit,
                                                           afterPrepare);
        });
    };
    enqueue(kRateChange, owner, std::move(prepare), [record, completion = std::move(completion)] {
        if (completion)
            completion(ApplyResult(*record));
    });
}
