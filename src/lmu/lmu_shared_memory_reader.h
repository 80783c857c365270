#pragma once

// The lowest layer of live input: opens the game's published objects, takes the game's lock for
// the instant of one copy of the header and the player's record, and waits for the game's
// update events. It never writes the data mapping; the only word it writes is the lock's busy
// word, through the registry. Every operation answers a ReaderStatus and none throws.
//
// The game's objects are trusted only when the game's own process made them: each must belong
// to the publisher's user, be writable by nobody else and have been made by the publisher
// process (platform/named_object.h). A refused object fails open with that object's status and
// its error, and a Warning naming it. While open, the reader looks every kReplacementCheckNs
// whether the names still stand for the objects it holds; when they were replaced, the game it
// reads has gone, and wait and readSnapshot say so as they do for an exited publisher.
//
// Threads: one worker calls open, close, readSnapshot and wait; requestStop, wake and clearStop
// may come from any thread and touch only the atomic stop flag and the stop and wake events.
// The capture session takes any reader through this interface, so tests can stand in for it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "lmu/capture_snapshot.h"
#include "lmu/game_data_layout.h"
#include "lmu/native_capture_registry.h"
#include "lmu/reader_status.h"
#include "lmu/vehicle_telemetry.h"
#include "platform/event.h"
#include "platform/process_handle.h"
#include "platform/shared_memory.h"

namespace lmu {

// Wait kinds: 0 stop and wake only; 1 adds the publisher and the Hold event; any other value adds
// the publisher and the Data event. Kinds 1 and 2 fall back to 0 while the reader is not open.
inline constexpr int32_t kWaitStopWake = 0;
inline constexpr int32_t kWaitHold = 1;
inline constexpr int32_t kWaitData = 2;

enum ReaderWaitOutcome : int32_t {
    kWaitOutcomeHold = 0,
    kWaitOutcomeData = 1,
    kWaitOutcomeWoken = 2,
    kWaitOutcomeStop = 3,
    kWaitOutcomeTimedOut = 4,
    kWaitOutcomePublisherExited = 5,
    kWaitOutcomeFailed = 6,
};

struct ReaderWaitResult
{
    int32_t outcome = kWaitOutcomeTimedOut;
    uint32_t systemError = 0;
};

// The longest single wait; a wait is never infinite.
inline constexpr int64_t kMaxReaderWaitMs = 4'294'967'294;
// How often an open reader checks that the game's names still stand for its objects.
inline constexpr int64_t kReplacementCheckNs = 200'000'000;

class LmuSharedMemoryReader
{
public:
    // The five names of the game's objects; the registry is the process's unless a test gives one.
    LmuSharedMemoryReader(std::wstring dataMapName, std::wstring holdEventName, std::wstring dataEventName,
                          std::wstring lockMapName, std::wstring lockEventName,
                          NativeCaptureRegistry& registry = NativeCaptureRegistry::process());
    virtual ~LmuSharedMemoryReader();
    LmuSharedMemoryReader(const LmuSharedMemoryReader&) = delete;
    LmuSharedMemoryReader& operator=(const LmuSharedMemoryReader&) = delete;

    virtual ReaderStatus open(uint32_t publisherProcessId, std::wstring_view imageName);
    virtual void close();
    virtual bool isOpen() const;
    virtual ReaderStatus readSnapshot(CaptureSnapshot& out, int64_t lockDeadlineNs, int64_t budgetDeadlineNs);
    virtual ReaderWaitResult wait(int32_t kind, int64_t timeoutMs);
    virtual void requestStop();
    virtual void wake();
    virtual void clearStop();

private:
    // What the locked copy leaves behind; filled into the snapshot after the lock is released.
    struct LockedCopyBuffer
    {
        uint8_t header[kHeaderBytes];
        uint8_t vehicleCount;
        uint8_t playerIndex;
        uint8_t playerHasVehicle;
        bool recordPresent;
        int64_t copyDoneNs;
        VehicleTelemetry record;
    };

    static int32_t copyLocked(void* context);
    ReaderStatus fail(ReaderStatus status);
    // A failed open of one of the game's objects: its status, and a Warning when trust refused it.
    ReaderStatus refuse(int32_t code, int error, const std::string& name, const platform::ObjectCheck& check,
                        const platform::ObjectTrust& trust);
    bool captureStopped() const;
    // True when the game's names still stand for the objects held (looked at most once per
    // kReplacementCheckNs).
    bool namesStillHeld();

    std::wstring dataMapName_;
    std::wstring holdEventName_;
    std::wstring dataEventName_;
    std::wstring lockMapName_;
    std::wstring lockEventName_;
    // The same names as the platform layer takes them.
    std::string dataMapObject_;
    std::string holdEventObject_;
    std::string dataEventObject_;
    std::string lockMapObject_;
    std::string lockEventObject_;
    NativeCaptureRegistry& registry_;

    std::atomic<bool> stopRequested_{false};
    platform::Event stopEvent_; // manual reset
    platform::Event wakeEvent_; // auto reset

    platform::ProcessHandle publisher_;
    platform::SharedMemory dataMapping_;
    platform::MappedView dataView_;
    platform::Event holdEvent_;
    platform::Event dataEvent_;
    GameLockHandles lock_;
    uint64_t ticket_ = 0;
    int64_t nextReplacementCheckNs_ = 0;
    std::string lastRefusal_; // the last refusal logged, so that a retry once a second logs it once

    LockedCopyBuffer buffer_{};
};

} // namespace lmu
