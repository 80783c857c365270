#pragma once

// The game's side of the shared-memory telemetry interface, as the reader expects it: the data
// mapping with its header and vehicle array, the Hold and Data events, and the game's own
// inter-process lock (busy word, waiter count, release event). One update announces itself with
// Hold, writes under the lock and then signals Data.
//
// Used by the stand-in game program and, in-process, by tests. Single-threaded: the owner calls
// everything from one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lmu/capture_configuration.h"
#include "lmu/lmu_capture_session.h"
#include "lmu/native_capture_registry.h"
#include "lmu/vehicle_telemetry.h"
#include "platform/event.h"
#include "platform/shared_memory.h"

namespace standin {

struct StandinNames
{
    std::string dataMap = "LMU_Data";
    std::string holdEvent = "LMU_Data_HoldEvent";
    std::string dataEvent = "LMU_Data_DataEvent";
    std::string lockMap = "LMU_SharedMemoryLockData";
    std::string lockEvent = "LMU_SharedMemoryLockEvent";
};

// Names of a game of one's own: stem followed by "_Data", "_Hold", "_DataEvent", "_Lock" and
// "_LockEvent".
StandinNames namesWithStem(const std::string& stem);

// The reader's configuration for a game published under names, by a process of imageName.
lmu::CaptureConfiguration captureConfigurationFor(const StandinNames& names, const std::wstring& imageName);

// The image name under which this process is known, for a game played inside it.
std::wstring ownProcessImageName();

// A capture session that always finds this process as the game published under names.
std::unique_ptr<lmu::LmuCaptureSession> inProcessCaptureSession(const StandinNames& names,
                                                                lmu::NativeCaptureRegistry& registry);

inline constexpr int32_t kFirstCarId = 7;
inline constexpr uint8_t kVehicleCount = 3;
inline constexpr uint8_t kPlayerIndex = 1;

class StandinGame
{
public:
    StandinGame() = default;
    ~StandinGame();
    StandinGame(const StandinGame&) = delete;
    StandinGame& operator=(const StandinGame&) = delete;

    struct CreateFailure
    {
        std::string object;          // the name that could not be had
        platform::ObjectCheck check; // why, when something else stood at it
    };

    // Creates every object under its name; errno on failure, with failure (when given) saying
    // which object and why. A name held by another running game is never taken (EBUSY), nor one
    // of another user (EEXIST); what a crashed game left behind is replaced.
    int create(const StandinNames& names, CreateFailure* failure = nullptr);
    // Removes the names that still stand for its objects and closes everything; readers keep
    // what they have open.
    void destroy();

    // One update of a game running with this period: Hold; lock; write; unlock; Data. With a
    // lock hold set, Data is signalled while the lock is still held, and the lock is kept that
    // long.
    void publishUpdate(int64_t periodNs);

    enum class Signal { Hold, Data };
    // Sets one of the update events without an update.
    void setEventOnly(Signal signal) { (signal == Signal::Hold ? holdEvent_ : dataEvent_).set(); }

    void setHoldLockMs(int holdLockMs) { holdLockMs_ = holdLockMs; }
    // An event slot holding 17, which no game layout has.
    void setBadEventSlot(bool bad) { badEventSlot_ = bad; }
    // The player switches to the next car (a new vehicle id and name).
    void changeCar() { ++carId_; }
    // Replaces the computed force, e.g. by NaN; nullopt computes it again.
    void setForceOverride(std::optional<float> force) { forceOverride_ = force; }
    void setPlayerSlot(uint8_t vehicleCount, uint8_t playerIndex, uint8_t playerHasVehicle);
    // Shrinks the data mapping under the readers' views.
    int shrinkDataMapping(std::size_t sizeBytes);

    // The game's lock, as a game thread takes it: spin, then wait on the release event as a
    // counted waiter. False when not obtained within timeoutMs.
    bool takeLock(int timeoutMs);
    void releaseLock();
    int32_t lockBusy() const;
    int32_t lockWaiters() const;
    // Pretends game threads wait for the lock (they are counted but never run).
    void setLockWaiters(int32_t waiters);
    bool lockEventSet() const { return lockEvent_.isSet(); }

    uint64_t publishedUpdates() const { return published_; }
    // Steady-clock time just before the last update's Data event was set.
    int64_t lastDataSignalNs() const { return lastDataSignalNs_; }
    int32_t carId() const { return carId_; }
    float lastForce() const { return lastForce_; }

private:
    void writeUpdate(int64_t periodNs);
    void stampDataSignal();
    uint8_t* data() const { return static_cast<uint8_t*>(dataView_.data()); }
    int32_t* lockWords() const { return static_cast<int32_t*>(lockView_.data()); }

    StandinNames names_;
    bool created_ = false;
    platform::SharedMemory dataMapping_;
    platform::MappedView dataView_;
    platform::SharedMemory lockMapping_;
    platform::MappedView lockView_;
    platform::Event holdEvent_;
    platform::Event dataEvent_;
    platform::Event lockEvent_;

    int holdLockMs_ = 0;
    bool badEventSlot_ = false;
    int32_t carId_ = kFirstCarId;
    std::optional<float> forceOverride_;
    uint8_t vehicleCount_ = kVehicleCount;
    uint8_t playerIndex_ = kPlayerIndex;
    uint8_t playerHasVehicle_ = 1;
    uint64_t published_ = 0;
    int64_t lastDataSignalNs_ = 0;
    float lastForce_ = 0.0f;
};

} // namespace standin
