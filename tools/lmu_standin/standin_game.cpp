/*
 * Plays the publishing side of the shared-memory telemetry: it owns two mappings and three named
 * events, and fills the data mapping with a synthetic race. Every simulated value follows from one
 * time, the number of published updates multiplied by the period, so a given sequence of calls
 * yields the same frames. create() must succeed before the lock methods are used, because they
 * reach directly into the mapped lock words. publishUpdate() then ties the parts together: it sets
 * Hold, takes the lock, has writeUpdate() fill the mapping and signals Data. The free functions at
 * the top build matching names and reader sessions.
 */
#include "standin_game.h"

#include "lmu/game_data_layout.h"
#include "lmu/wide_text.h"
#include "platform/multi_wait.h"
#include "platform/process_identity.h"
#include "platform/process_snapshot.h"
#include "platform/steady_time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace standin {

StandinNames namesWithStem(const std::string& stem)
{
    // The values are positional and all five fields are strings, so a change in the field order of
    // StandinNames would swap names here without a compile error.
    return {stem + "_Data", stem + "_Hold", stem + "_DataEvent", stem + "_Lock", stem + "_LockEvent"};
}

lmu::CaptureConfiguration captureConfigurationFor(const StandinNames& names, const std::wstring& imageName)
{
    lmu::CaptureConfiguration configuration;
    configuration.dataMapName = lmu::wideFromUtf8(names.dataMap);
    configuration.holdEventName = lmu::wideFromUtf8(names.holdEvent);
    configuration.dataEventName = lmu::wideFromUtf8(names.dataEvent);
    configuration.lockMapName = lmu::wideFromUtf8(names.lockMap);
    configuration.lockEventName = lmu::wideFromUtf8(names.lockEvent);
    configuration.publisherImageName = imageName;
    return configuration;
}

std::wstring ownProcessImageName()
{
    std::string path;
    platform::readProcessImagePath(platform::kProcRoot, platform::currentProcessId(), path);
    // The wide path is a temporary that ends with this statement, so the file name goes into a
    // string of its own here.
    return std::wstring(lmu::imageFileName(lmu::wideFromUtf8(path)));
}

std::unique_ptr<lmu::LmuCaptureSession> inProcessCaptureSession(const StandinNames& names,
                                                                lmu::NativeCaptureRegistry& registry)
{
    const lmu::CaptureConfiguration configuration = captureConfigurationFor(names, ownProcessImageName());
    auto reader = std::make_unique<lmu::LmuSharedMemoryReader>(
        configuration.dataMapName, configuration.holdEventName, configuration.dataEventName,
        configuration.lockMapName, configuration.lockEventName, registry);
    // Discovery searches nothing: each call reports the reader as ready with this process's own
    // id.
    return std::make_unique<lmu::LmuCaptureSession>(configuration, std::move(reader), [] {
        return lmu::PublisherDiscovery{lmu::kReaderReady, 0, platform::currentProcessId(), 1};
    });
}
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kGameVersion = 1;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSpinsBeforeWaiting = 2000;

// Fills a fixed-size text field, clearing what an earlier text left behind. A text as long as the
// field gets no terminating zero: "ROAD" in a four-byte field would fill it completely.
void copyText(char* field, std::size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

} // namespace

StandinGame::~StandinGame()
{
    destroy();
}

int StandinGame::create(const StandinNames& names, CreateFailure* failure)
{
    // Must run before names_ is overwritten, since it removes the names of the previous objects.
    destroy();
    names_ = names;
    // Set before anything exists, so that a failure halfway lets destroy() remove the names
    // created so far.
    created_ = true;
    platform::ObjectCheck check;
    // The caller's report is filled before destroy() runs. Only the creation calls write check;
    // after a failed map() it holds what the last creation left there.
    auto failed = [&](int error, const std::string& object) {
        if (failure != nullptr)
            *failure = {object, check};
        destroy();
        return error;
    };
    if (int error = dataMapping_.create(names.dataMap, lmu::kDataViewBytes, &check); error != 0)
        return failed(error, names.dataMap);
    if (int error = dataMapping_.map(lmu::kDataViewBytes, true, dataView_); error != 0)
        return failed(error, names.dataMap);
    if (int error = lockMapping_.create(names.lockMap, lmu::kLockViewBytes, &check); error != 0)
        return failed(error, names.lockMap);
    if (int error = lockMapping_.map(lmu::kLockViewBytes, true, lockView_); error != 0)
        return failed(error, names.lockMap);
    if (int error = holdEvent_.createNamed(names.holdEvent, false, false, &check); error != 0)
        return failed(error, names.holdEvent);
    if (int error = dataEvent_.createNamed(names.dataEvent, false, false, &check); error != 0)
        return failed(error, names.dataEvent);
    if (int error = lockEvent_.createNamed(names.lockEvent, false, false, &check); error != 0)
        return failed(error, names.lockEvent);
    // A period of 0 gives time 0, so the mapping holds a full frame before the first update. No
    // event is set for it.
    writeUpdate(0);
    return 0;
}

void StandinGame::destroy()
{
    // Only the names that still stand for our own objects go: another game may hold them by now.
    if (created_) {
        // Makes a second call skip the names, as when the destructor follows an explicit
        // destroy(). The names are dealt with while the objects are still open; closing comes
        // last.
        created_ = false;
        if (dataMapping_.isStillNamed())
            platform::SharedMemory::unlink(names_.dataMap);
        if (lockMapping_.isStillNamed())
            platform::SharedMemory::unlink(names_.lockMap);
        if (holdEvent_.isStillNamed())
            platform::Event::unlinkNamed(names_.holdEvent);
        if (dataEvent_.isStillNamed())
            platform::Event::unlinkNamed(names_.dataEvent);
        if (lockEvent_.isStillNamed())
            platform::Event::unlinkNamed(names_.lockEvent);
    }
    dataView_.unmap();
    lockView_.unmap();
    dataMapping_.close();
    lockMapping_.close();
    holdEvent_.close();
    dataEvent_.close();
    lockEvent_.close();
}

void StandinGame::setPlayerSlot(uint8_t vehicleCount, uint8_t playerIndex, uint8_t playerHasVehicle)
{
    // Only the three header bytes change, from the next write on. The same kVehicleCount records
    // are still written, so the header can be made to disagree with them.
    vehicleCount_ = vehicleCount;
    playerIndex_ = playerIndex;
    playerHasVehicle_ = playerHasVehicle;
}

int StandinGame::shrinkDataMapping(std::size_t sizeBytes)
{
    // Our own view would fault past the new end as well: drop it first.
    dataView_.unmap();
    // With the view gone writeUpdate() returns at once, while publishUpdate() still takes the
    // lock, sets the events and counts.
    return dataMapping_.resize(sizeBytes);
}

int32_t StandinGame::lockBusy() const
{
    // The offset is in bytes and the words are four bytes wide, hence the division. Access is
    // atomic because other processes change the same word.
    return std::atomic_ref<int32_t>(lockWords()[lmu::kLockBusyOffset / 4]).load();
}

int32_t StandinGame::lockWaiters() const
{
    return std::atomic_ref<int32_t>(lockWords()[lmu::kLockWaitersOffset / 4]).load();
}

void StandinGame::setLockWaiters(int32_t waiters)
{
    // Overwrites the real count. With 2 stored, each releaseLock() sets the release event;
    // takeLock() adds and removes its own 1 on top.
    std::atomic_ref<int32_t>(lockWords()[lmu::kLockWaitersOffset / 4]).store(waiters);
}

bool StandinGame::takeLock(int timeoutMs)
{
    std::atomic_ref<int32_t> busy(lockWords()[lmu::kLockBusyOffset / 4]);
    std::atomic_ref<int32_t> waiters(lockWords()[lmu::kLockWaitersOffset / 4]);
    auto tryTake = [&] {
        // Needs a fresh 0 for each try: a failed exchange stores the value it saw here, and a
        // reused 1 would then match a held lock and appear to take it.
        int32_t expected = 0;
        return busy.compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
    };
    for (int spin = 0; spin < kSpinsBeforeWaiting; ++spin) {
        // The plain load keeps the spin from writing to the shared word while another side holds
        // the lock.
        if (busy.load(std::memory_order_relaxed) == 0 && tryTake())
            return true;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Counted before the next try. releaseLock() clears the busy word first and reads the count
    // second, so either it sees this waiter and sets the event, or the try below finds the lock
    // free.
    waiters.fetch_add(1, std::memory_order_seq_cst);
    bool taken = false;
    // The try comes before the clock, so even a timeout of 0 gets one attempt after the spins. How
    // the wait ends does not matter, as the loop tries again either way.
    while (!(taken = tryTake()) && Clock::now() < deadline) {
        const platform::WaitObject releaseEvent = platform::WaitObject::event(lockEvent_.handle());
        platform::waitForAny({&releaseEvent, 1}, 1);
    }
    waiters.fetch_sub(1, std::memory_order_seq_cst);
    return taken;
}

void StandinGame::releaseLock()
{
    std::atomic_ref<int32_t>(lockWords()[lmu::kLockBusyOffset / 4]).exchange(0, std::memory_order_seq_cst);
    if (lockWaiters() > 0)
        lockEvent_.set();
}

void StandinGame::writeUpdate(int64_t periodNs)
{
    if (!dataView_.isMapped())
        return;
    const double periodS = static_cast<double>(periodNs) * 1e-9;
    // Assumes one period for the whole run: 150 updates at 10 ms give 1.5 s, and a new period
    // rescales all the time before it.
    const double elapsedS = static_cast<double>(published_) * periodS;

    uint32_t eventSlots[lmu::kEventSlotCount];
    std::fill(std::begin(eventSlots), std::end(eventSlots), lmu::kEventEmptySlot);
    eventSlots[0] = lmu::kEventForceUpdated;
    eventSlots[1] = lmu::kEventTelemetryUpdated;
    if (badEventSlot_)
        eventSlots[2] = lmu::kEventEmptySlot + 1;
    // Swings between -0.6 and 0.6 once every two seconds, reaching 0.6 at 0.5 s. An override also
    // reaches the shaft torque below, which is 20 times this value.
    lastForce_ = forceOverride_.value_or(static_cast<float>(0.6 * std::sin(2.0 * kPi * 0.5 * elapsedS)));
    uint8_t* base = data();
    std::memcpy(base, eventSlots, sizeof eventSlots);
    std::memcpy(base + lmu::kGameVersionOffset, &kGameVersion, sizeof kGameVersion);
    std::memcpy(base + lmu::kGameForceOffset, &lastForce_, sizeof lastForce_);
    base[lmu::kVehicleCountOffset] = vehicleCount_;
    base[lmu::kPlayerIndexOffset] = playerIndex_;
    base[lmu::kPlayerHasVehicleOffset] = playerHasVehicle_;

    for (uint8_t i = 0; i < kVehicleCount; ++i) {
        lmu::VehicleTelemetry car{};
        const bool player = i == kPlayerIndex;
        // The player's record stays at kPlayerIndex whatever setPlayerSlot() announced. The first
        // ids are 100, 7 and 102.
        car.mID = player ? carId_ : 100 + i;
        car.mDeltaTime = periodS;
        car.mElapsedTime = elapsedS;
        // A lap takes 90 s: 89.9 s is still lap 1, and 90 s starts lap 2.
        car.mLapNumber = 1 + static_cast<int32_t>(elapsedS / 90.0);
        char name[64];
        std::snprintf(name, sizeof name, "Standin Hypercar #%d", car.mID);
        copyText(car.mVehicleName, sizeof car.mVehicleName, name);
        copyText(car.mTrackName, sizeof car.mTrackName, "Standin Circuit");
        // The model names the car the way the game does for a profile chosen by car.
        copyText(car.mVehicleModel, sizeof car.mVehicleModel, "Standin Hypercar");
        car.mLocalVel.z = -50.0 - 10.0 * std::sin(2.0 * kPi * 0.05 * elapsedS);
        car.mLocalAccel.x = 9.81 * std::sin(2.0 * kPi * 0.25 * elapsedS);
        car.mGear = 4;
        car.mEngineRPM = 7000.0;
        car.mUnfilteredSteering = 0.3 * std::sin(2.0 * kPi * 0.25 * elapsedS);
        car.mFilteredSteering = car.mUnfilteredSteering;
        // Brake into each pair of corners, throttle out of them: an eight-second lap rhythm.
        const double pace = std::cos(2.0 * kPi * 0.125 * elapsedS);
        // The positive half of pace is throttle and the negative half brake, so the two never
        // overlap: at 0 s they are 1 and 0, at 4 s 0 and 0.9.
        car.mUnfilteredThrottle = std::max(0.0, pace);
        car.mUnfilteredBrake = 0.9 * std::max(0.0, -pace);
        car.mFilteredThrottle = car.mUnfilteredThrottle;
        car.mFilteredBrake = car.mUnfilteredBrake;
        car.mSteeringShaftTorque = 20.0 * lastForce_;
        car.mPhysicalSteeringWheelRange = 450.0f;
        car.mVisualSteeringWheelRange = 450.0f;
        for (int w = 0; w < 4; ++w) {
            lmu::WheelTelemetry& wheel = car.mWheel[w];
            wheel.mTireLoad = 4000.0;
            wheel.mGripFract = 0.8;
            wheel.mLateralPatchVel = 0.5 * car.mLocalAccel.x;
            // A few degrees of slip in the corners, the front axle a little more than the rear.
            wheel.mLateralGroundVel = (w < 2 ? 0.4 : 0.3) * car.mLocalAccel.x;
            // Sets the slip angle together with the lateral speed: at 1 s that is 3.92 against
            // 53.1 in front, about 4.2 degrees, and about 3.2 at the rear.
            wheel.mLongitudinalGroundVel = -car.mLocalVel.z;
            copyText(wheel.mTerrainName, sizeof wheel.mTerrainName, "ROAD");
        }
        std::memcpy(base + lmu::vehicleRecordOffset(i), &car, sizeof car);
    }
}

void StandinGame::publishUpdate(int64_t periodNs)
{
    holdEvent_.set();
    // If the lock is not obtained in 100 ms the frame is left as it was, yet Data is still
    // signalled and the update counted.
    if (lockView_.isMapped() && takeLock(100)) {
        writeUpdate(periodNs);
        if (holdLockMs_ > 0) {
            stampDataSignal();
            dataEvent_.set();
            std::this_thread::sleep_for(std::chrono::milliseconds(holdLockMs_));
            releaseLock();
            ++published_;
            return;
        }
        // Released before Data is set, so a reader woken by Data does not find the lock held by
        // this update.
        releaseLock();
    }
    stampDataSignal();
    dataEvent_.set();
    // Raised after the write, so the first update carries time 0.
    ++published_;
}

void StandinGame::stampDataSignal()
{
    // Taken before the event is set, so a reader's wake-up time cannot precede it.
    lastDataSignalNs_ = platform::steadyNowNs();
}

} // namespace standin
