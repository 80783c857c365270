#pragma once

// Runs the jobs that read and write the game's files strictly one at a time, each on a fresh
// "LMU file operation" thread, and hands each result back on the user-interface thread to the
// object that asked, while that object still exists. Reading the game's files may block (network
// drives, scanners), so none of it happens on the user-interface thread.
//
// A newer job of the same kind and owner replaces one that has not started yet. A running body is
// never interrupted: when its owner goes meanwhile, the body ends and its completion is skipped.
// Destroying the queue drops the waiting jobs; a running thread then finishes and deletes itself.
// Everything here is called on the user-interface thread, where the queue lives; a body shares
// only its result record with its completion, which reads it after the thread has finished.

#include "lmu/input_rate.h"
#include "lmu/lmu_rate_change.h"
#include "lmu/lmu_settings_file.h"
#include "platform/steam_registry.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace lmu::settings {

// The folder state a job works on: the game folder text and the requester's folder generation.
struct FolderSnapshot
{
    QString folder;
    int64_t generation = 0;

    bool operator==(const FolderSnapshot&) const = default;
};

} // namespace lmu::settings

class LMUFileReadQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int32_t kControlsRead = 0;      // the game's controller file
    static constexpr int32_t kSettingsInspection = 1;
    static constexpr int32_t kRateChange = 2;

    using Body = std::function<void()>;
    using Prepare = std::function<Body()>; // on the user-interface thread when the job starts
    using Completion = std::function<void()>;

    // steamRegistry: where the rate change finds Steam's folder (empty: this user's).
    explicit LMUFileReadQueue(QObject* parent = nullptr, platform::SteamRegistryReader steamRegistry = {});
    ~LMUFileReadQueue() override;

    // Replaces a waiting job of the same kind and owner; waiting jobs of destroyed owners go too.
    void enqueue(int32_t kind, QObject* owner, Prepare prepare, Completion completion);
    // A job that already runs is not affected.
    void cancelPending(int32_t kind, QObject* owner);
    // Starts the oldest job whose owner still exists, unless one runs.
    void startNext();

    void inspectRate(QObject* owner, const lmu::settings::FolderSnapshot& snapshot,
                     std::function<void(const lmu::settings::FileInspection&)> completion);
    // The snapshot's generation is for the owner's checks; the body uses its folder.
    void applyRate(QObject* owner, const lmu::settings::FolderSnapshot& snapshot, lmu::InputRate rate,
                   std::shared_ptr<lmu::settings::CommitGate> gate, lmu::settings::DiscoveryFunction discovery,
                   std::function<void()> beforeCommit,
                   std::function<void(const lmu::settings::ApplyResult&)> completion,
                   std::function<void()> afterPrepare = {});

    bool isBusy() const { return busy; }
    qsizetype waitingCount() const { return static_cast<qsizetype>(jobs.size()); }

private:
    struct Job
    {
        int32_t kind = 0;
        QPointer<QObject> owner;
        Prepare prepare;
        Completion completion;
    };

    void dropWaiting(int32_t kind, const QObject* owner);

    std::deque<Job> jobs;
    bool busy = false;
    platform::SteamRegistryReader steamRegistry;
};
