#pragma once

// One attempt to change the game's FFB rate in Settings.JSON. The game writes its settings back
// when it exits, so nothing is written while it runs; the user may cancel from another thread,
// so the file is replaced whole or not at all, and at most once per request (the commit gate).
// Every outcome is an ApplyResult; nothing throws or logs.

#include "lmu/input_rate.h"
#include "lmu/steam_game_detector.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace lmu::settings {

// Admits the commit of one rate change at most once, and loses against an earlier cancel. Moves
// only from open to cancelled or admitted. Shared between the user-interface thread (cancel)
// and the worker (admit); the two compare-exchanges are all the synchronisation they need.
class CommitGate
{
public:
    static constexpr int32_t kOpen = 0;
    static constexpr int32_t kCancelled = 1;
    static constexpr int32_t kAdmitted = 2;

    bool cancel() { return moveFromOpen(kCancelled); }
    bool admit() { return moveFromOpen(kAdmitted); }
    int32_t state() const { return state_.load(std::memory_order_acquire); }

private:
    bool moveFromOpen(int32_t to)
    {
        int32_t expected = kOpen;
        return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    }

    std::atomic<int32_t> state_{kOpen};
};

struct ExitResult
{
    static constexpr int32_t kExited = 0;
    static constexpr int32_t kCancelled = 1;
    static constexpr int32_t kFailed = 2;

    int32_t kind = kFailed;
    QString error; // for kFailed
};

// The running game. waitForExit holds the process handle; the last copy closes it.
struct Publisher
{
    uint32_t processId = 0;
    std::function<ExitResult(std::stop_token)> waitForExit;
};

// No publisher and no error: the game is not running.
struct Discovery
{
    std::optional<Publisher> publisher;
    QString error;
};

using DiscoveryFunction = std::function<Discovery()>;

struct ApplyResult
{
    static constexpr int32_t kCommitted = 0;
    static constexpr int32_t kUnchanged = 1;
    static constexpr int32_t kCancelled = 2;
    static constexpr int32_t kRefused = 3;
    static constexpr int32_t kFailed = 4;
    static constexpr int32_t kLmuRunning = 5;

    int32_t kind = kRefused;
    std::optional<Publisher> publisher; // kLmuRunning only
    QString message;                    // kRefused and kFailed
    QString folder;                     // final game folder, for kCommitted and kUnchanged
    bool matchesSteamFolder = false;    // the folder is the one Steam launches
};

// The one running process under imageName, in any session, checked to be that image.
Discovery findRatePublisher(std::wstring_view imageName);

std::optional<ApplyResult> checkCommitGate(const CommitGate& gate);
std::optional<ApplyResult> checkRunningGame(const CommitGate& gate, const DiscoveryFunction& discovery);

// locator: a CaseSensitive library locator. beforeCommit and afterPrepare may be empty.
// gate: the request's, shared by all its attempts (the caller holds it in a shared pointer).
ApplyResult applyPluginMaskChange(const QString& gameFolder, InputRate rate, CommitGate& gate,
                                  const DiscoveryFunction& discovery,
                                  const vantorel::SteamGameDetector::LibraryLocator& locator,
                                  const std::function<void()>& beforeCommit = {},
                                  const std::function<void()>& afterPrepare = {});

} // namespace lmu::settings
