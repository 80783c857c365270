/*
 * Attaches to the game's shared memory and events, copies one frame at a time and blocks until an
 * event arrives. open acquires the publisher, the data objects and the lock in turn, gives
 * everything up through close at the first failure, and ends with a registration whose ticket
 * readSnapshot needs. For each frame the registry is handed copyLocked, which fills buffer_, and
 * readSnapshot decodes that buffer afterwards. A stop request sets both a flag, which readSnapshot
 * checks, and an event, which ends wait; both last until clearStop.
 */
#include "lmu/lmu_shared_memory_reader.h"

#include "app/core/logger.h"
#include "lmu/game_data_layout.h"
#include "lmu/publisher_discovery.h"
#include "lmu/wide_text.h"
#include "platform/multi_wait.h"
#include "platform/process_snapshot.h"
#include "platform/steady_time.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace lmu {
namespace {

// An embedded NUL would cut the name short wherever it is taken as a C string, and a different
// name would be looked up.
bool isValidObjectName(const std::wstring& name)
{
    return !name.empty() && name.find(L'\0') == std::wstring::npos;
}

// Searches all slots, as an event may stand in any of them. Taking the array by reference keeps
// its length for std::end.
bool holdsEvent(const uint32_t (&eventSlots)[kEventSlotCount], uint32_t event)
{
    return std::find(std::begin(eventSlots), std::end(eventSlots), event) != std::end(eventSlots);
}

} // namespace

// Opens nothing of the game; that waits for open. The converted names are built from the members,
// not from the parameters, which have been moved from by then, so the wide names must stay
// declared before the converted ones.
LmuSharedMemoryReader::LmuSharedMemoryReader(std::wstring dataMapName, std::wstring holdEventName,
                                             std::wstring dataEventName, std::wstring lockMapName,
                                             std::wstring lockEventName, NativeCaptureRegistry& registry)
    : dataMapName_(std::move(dataMapName))
    , holdEventName_(std::move(holdEventName))
    , dataEventName_(std::move(dataEventName))
    , lockMapName_(std::move(lockMapName))
    , lockEventName_(std::move(lockEventName))
    , dataMapObject_(utf8FromWide(dataMapName_))
    , holdEventObject_(utf8FromWide(holdEventName_))
    , dataEventObject_(utf8FromWide(dataEventName_))
    , lockMapObject_(utf8FromWide(lockMapName_))
    , lockEventObject_(utf8FromWide(lockEventName_))
    , registry_(registry)
{
    // A failure leaves the event invalid, and open() reports it.
    stopEvent_.createUnnamed(true, false);
    // Auto reset lets one wake end one wait, whereas the manual-reset stop event goes on ending
    // waits until clearStop.
    wakeEvent_.createUnnamed(false, false);
}

LmuSharedMemoryReader::~LmuSharedMemoryReader()
{
    // In a destructor this virtual call resolves to this class's own close; an override in a
    // derived class is not run.
    close();
}

// Two sources can stop a capture: this reader's own flag, and a shutdown of the registry, which
// reaches the readers that share it.
bool LmuSharedMemoryReader::captureStopped() const
{
    return stopRequested_.load(std::memory_order_acquire) || registry_.isShutDown();
}

// open may have got any distance before it fails, so close runs here with some members never
// opened. A failed open therefore ends closed.
ReaderStatus LmuSharedMemoryReader::fail(ReaderStatus status)
{
    close();
    return status;
}

ReaderStatus LmuSharedMemoryReader::refuse(int32_t code, int error, const std::string& name,
                                           const platform::ObjectCheck& check, const platform::ObjectTrust& trust)
{
    // Without a fault the open failed for another reason, and the error code alone goes back to
    // the caller with no log entry.
    if (check.fault != platform::ObjectFault::None) {
        const std::string reason = check.describe(trust);
        const std::string refusal = name + '\n' + reason;
        // Compares the name and the reason together, so the same object refused for a new reason
        // is logged again, as is a different object.
        if (refusal != lastRefusal_) {
            lastRefusal_ = refusal;
            logWarning("Refusing the game's object \"{}\": {}", name, reason);
        }
    }
    return fail({code, static_cast<uint32_t>(error)});
}

// Shared by wait and readSnapshot, which use the same deadline. Before it is due the answer is
// true without looking, so a replacement can go unnoticed for up to 200 ms.
bool LmuSharedMemoryReader::namesStillHeld()
{
    const int64_t now = platform::steadyNowNs();
    if (now < nextReplacementCheckNs_)
        return true;
    nextReplacementCheckNs_ = now + kReplacementCheckNs;
    return dataMapping_.isStillNamed() && holdEvent_.isStillNamed() && dataEvent_.isStillNamed()
        && lock_.mapping.isStillNamed() && lock_.releaseEvent.isStillNamed();
}

// The order matters: the publisher's identity is established first, because the trust built from
// it decides whether the named objects are accepted. Reopening is allowed, since whatever was held
// before is closed first.
ReaderStatus LmuSharedMemoryReader::open(uint32_t publisherProcessId, std::wstring_view imageName)
{
    close();
    if (!stopEvent_.isValid() || !wakeEvent_.isValid())
        return fail({kReaderCannotCreateWakeEvents, 0});
    if (registry_.isShutDown())
        return fail({kReaderCaptureStopped, 0});
    if (!isValidImageName(imageName) || !isValidObjectName(dataMapName_) || !isValidObjectName(holdEventName_) ||
        !isValidObjectName(dataEventName_) || !isValidObjectName(lockMapName_) ||
        !isValidObjectName(lockEventName_))
        return fail({kReaderInvalidName, 0});

    if (const int error = publisher_.open(publisherProcessId); error != 0)
        return fail({kReaderCannotOpenPublisher, static_cast<uint32_t>(error)});
    // The publisher's user owns its objects, and its process made them.
    platform::ObjectTrust trust;
    bool imageMatches = false;
    if (const int error = platform::readProcessSessionId(platform::kProcRoot, publisherProcessId, trust.ownerUserId);
        error != 0)
        return fail({kReaderPublisherMismatch, static_cast<uint32_t>(error)});
    if (const int error = platform::readProcessMaker(publisherProcessId, trust.maker); error != 0)
        return fail({kReaderPublisherMismatch, static_cast<uint32_t>(error)});
    if (const int error = readImageMatch(platform::kProcRoot, publisherProcessId, imageName, imageMatches); error != 0)
        return fail({kReaderPublisherMismatch, static_cast<uint32_t>(error)});
    // The lookups worked but the process belongs to another user or is another image. The status
    // is the same as for a failed lookup, and the error of 0 tells the two apart.
    if (trust.ownerUserId != platform::currentSessionId() || !imageMatches)
        return fail({kReaderPublisherMismatch, 0});

    platform::ObjectCheck check;
    // The flag is false here and true for the lock mapping, because the data is only read while
    // the lock's busy word is written.
    if (const int error = dataMapping_.open(dataMapObject_, false, trust, &check); error != 0)
        return refuse(kReaderCannotOpenDataMapping, error, dataMapObject_, check, trust);
    if (const int error = dataMapping_.map(kDataViewBytes, false, dataView_); error != 0)
        return fail({kReaderCannotMapData, static_cast<uint32_t>(error)});
    // copyLocked reads at fixed offsets without a length test of its own, so the whole view must
    // prove readable here.
    if (!dataMapping_.isRangeReadable(dataView_))
        return fail({kReaderUnreadableDataBounds, 0});

    if (const int error = holdEvent_.openNamed(holdEventObject_, trust, &check); error != 0)
        return refuse(kReaderCannotOpenHoldEvent, error, holdEventObject_, check, trust);
    if (const int error = dataEvent_.openNamed(dataEventObject_, trust, &check); error != 0)
        return refuse(kReaderCannotOpenDataEvent, error, dataEventObject_, check, trust);

    if (const int error = lock_.mapping.open(lockMapObject_, true, trust, &check); error != 0)
        return refuse(kReaderCannotOpenLockMapping, error, lockMapObject_, check, trust);
    if (const int error = lock_.mapping.map(kLockViewBytes, true, lock_.view); error != 0)
        return fail({kReaderCannotMapLock, static_cast<uint32_t>(error)});
    if (!lock_.mapping.isRangeReadable(lock_.view))
        return fail({kReaderUnreadableLockBounds, 0});
    if (const int error = lock_.releaseEvent.openNamed(lockEventObject_, trust, &check); error != 0)
        return refuse(kReaderCannotOpenLockEvent, error, lockEventObject_, check, trust);

    // Asked only after everything is open: if the publisher is still running now, its id cannot
    // have passed to another process while the lookups by id were made.
    bool exited = false;
    if (const int error = publisher_.hasExited(exited); error != 0 || exited)
        return fail({kReaderPublisherExited, static_cast<uint32_t>(error)});

    // Registration comes last, so the registry gets a lock view already checked and a release
    // event already open.
    const NativeCaptureRegistry::Registration registration =
        registry_.registerReader(lock_.view.data(), lock_.releaseEvent.handle());
    if (registration.status != kReaderReady)
        return fail({registration.status, 0});
    ticket_ = registration.ticket;
    // After a success the same refusal counts as new and will be logged again.
    lastRefusal_.clear();
    // The names were resolved just now, so the first check can wait a full interval.
    nextReplacementCheckNs_ = platform::steadyNowNs() + kReplacementCheckNs;
    return {};
}

void LmuSharedMemoryReader::close()
{
    dataView_.unmap();
    // lock_ is not closed here directly but handed to the registry along with the ticket. The
    // ticket is 0 when open never got as far as registering.
    registry_.unregisterReader(ticket_, lock_);
    ticket_ = 0;
    publisher_.close();
    dataMapping_.close();
    holdEvent_.close();
    dataEvent_.close();
}

bool LmuSharedMemoryReader::isOpen() const
{
    // The release event is the last object open acquires, so its validity stands for the others as
    // well.
    return lock_.releaseEvent.isValid();
}

// Static with an untyped context so that it can be handed over as a plain function pointer. It
// runs while the game's lock is held, so it copies bytes and makes only the tests it needs; the
// decoding is left to readSnapshot.
int32_t LmuSharedMemoryReader::copyLocked(void* context)
{
    auto* reader = static_cast<LmuSharedMemoryReader*>(context);
    LockedCopyBuffer& buffer = reader->buffer_;
    const auto* data = static_cast<const uint8_t*>(reader->dataView_.data());
    std::memcpy(buffer.header, data, sizeof buffer.header);
    buffer.vehicleCount = data[kVehicleCountOffset];
    buffer.playerIndex = data[kPlayerIndexOffset];
    buffer.playerHasVehicle = data[kPlayerHasVehicleOffset];
    uint32_t eventSlots[kEventSlotCount];
    // Copied out instead of cast, since a byte buffer promises neither the alignment nor the type
    // of uint32_t.
    std::memcpy(eventSlots, buffer.header, sizeof eventSlots);
    // A slot value above kEventEmptySlot means the layout is not the one expected, so the copy
    // ends before the player's record is touched.
    for (const uint32_t slot : eventSlots) {
        if (slot > kEventEmptySlot)
            return kReaderIncompatibleLayout;
    }
    // The index is held below both the reported count and the fixed maximum, so a wrong count byte
    // cannot carry the record's offset past the table. With a count of 3, index 2 passes and index
    // 3 does not.
    buffer.recordPresent = buffer.playerHasVehicle == 1 && buffer.playerIndex < buffer.vehicleCount &&
                           buffer.playerIndex < kMaxVehicles;
    // When no record is present, the buffer still holds the one from an earlier frame, so readers
    // of it must test recordPresent first.
    if (buffer.recordPresent)
        std::memcpy(&buffer.record, data + vehicleRecordOffset(buffer.playerIndex), sizeof buffer.record);
    buffer.copyDoneNs = platform::steadyNowNs();
    return kReaderReady;
}

ReaderStatus LmuSharedMemoryReader::readSnapshot(CaptureSnapshot& out, int64_t lockDeadlineNs,
                                                 int64_t budgetDeadlineNs)
{
    // Cleared before the first return, so a failed read leaves defaults and not the previous
    // frame.
    out = CaptureSnapshot{};
    if (captureStopped())
        return {kReaderCaptureStopped, 0};
    if (!isOpen() || ticket_ == 0)
        return {kReaderDetached, 0};
    // What the process watcher saw: the kernel's answer without a system call on every frame.
    if (publisher_.exitSeen())
        return {kReaderPublisherExited, 0};
    if (!namesStillHeld())
        return {kReaderPublisherExited, 0};

    const int64_t startNs = platform::steadyNowNs();
    const LockedCopy copy{&LmuSharedMemoryReader::copyLocked, this, {dataView_.data(), dataView_.sizeBytes()}};
    const LockedCopyResult result =
        registry_.copyUnderGameLock(ticket_, copy, lockDeadlineNs, budgetDeadlineNs, stopRequested_);
    // After a failure buffer_ may be partly filled or stale, so it is not decoded.
    if (!result.status.ok())
        return result.status;
    // Asked again because a stop may have come during the wait for the lock; that frame is
    // dropped.
    if (captureStopped())
        return {kReaderCaptureStopped, 0};

    uint32_t eventSlots[kEventSlotCount];
    std::memcpy(eventSlots, buffer_.header, sizeof eventSlots);
    std::memcpy(&out.gameVersion, buffer_.header + kGameVersionOffset, sizeof out.gameVersion);
    std::memcpy(&out.force, buffer_.header + kGameForceOffset, sizeof out.force);
    out.playerIndex = buffer_.playerIndex;
    out.hasTelemetry = buffer_.recordPresent;
    // With a start at 1000 ns, the lock held at 1400 and the copy done at 1900, the wait is 400 ns
    // and the copy 500 ns.
    out.lockWaitNs = result.lockHeldNs - startNs;
    out.copyNs = buffer_.copyDoneNs - result.lockHeldNs;
    out.forceUpdated = holdsEvent(eventSlots, kEventForceUpdated);
    out.telemetryUpdated = holdsEvent(eventSlots, kEventTelemetryUpdated);
    // The force is handed out whatever it is; this flag says whether it is finite and a player's
    // record came with it.
    out.forceValid = buffer_.recordPresent && std::isfinite(out.force);
    // Without the event the receipt time keeps its default, so a repeated value does not look
    // newly received.
    if (out.forceUpdated)
        out.forceReceiptNs = buffer_.copyDoneNs;
    if (out.telemetryUpdated)
        out.telemetryReceiptNs = buffer_.copyDoneNs;
    if (buffer_.recordPresent)
        out.playerTelemetry = buffer_.record;
    return {};
}

ReaderWaitResult LmuSharedMemoryReader::wait(int32_t kind, int64_t timeoutMs)
{
    // A negative timeout becomes 0. The upper bound is one below the uint32_t maximum of
    // 4294967295, so the cast loses nothing.
    const uint32_t boundedMs = static_cast<uint32_t>(std::clamp<int64_t>(timeoutMs, 0, kMaxReaderWaitMs));
    // The positions are the case numbers of the switch below: stop 0, wake 1, publisher 2, game
    // event 3. The span passed on covers only the first count entries, so the last two may stay
    // unset.
    platform::WaitObject objects[4] = {
        platform::WaitObject::event(stopEvent_.handle()),
        platform::WaitObject::event(wakeEvent_.handle()),
    };
    std::size_t count = 2;
    if (kind != kWaitStopWake && isOpen()) {
        // Events of objects that were replaced under us would never come again.
        if (!namesStillHeld())
            return {kWaitOutcomePublisherExited, 0};
        objects[count++] = platform::WaitObject::process(publisher_);
        objects[count++] = platform::WaitObject::event(kind == kWaitHold ? holdEvent_.handle() : dataEvent_.handle());
    }
    const platform::MultiWaitResult result = platform::waitForAny({objects, count}, boundedMs);
    switch (result.index) {
    case 0:
        return {kWaitOutcomeStop, 0};
    case 1:
        return {kWaitOutcomeWoken, 0};
    case 2:
        return {kWaitOutcomePublisherExited, 0};
    case 3:
        return {kind == kWaitHold ? kWaitOutcomeHold : kWaitOutcomeData, 0};
    case platform::MultiWaitResult::kTimedOut:
        return {kWaitOutcomeTimedOut, 0};
    default:
        return {kWaitOutcomeFailed, static_cast<uint32_t>(result.error)};
    }
}

void LmuSharedMemoryReader::requestStop()
{
    // The flag is stored before the event is set, so a worker released by the event already finds
    // the stop in captureStopped.
    stopRequested_.store(true, std::memory_order_release);
    stopEvent_.set();
}

void LmuSharedMemoryReader::wake()
{
    // Leaves the stop flag alone, so reading can go on after the wait returns. With no wait in
    // progress the event stays set and ends the next one.
    wakeEvent_.set();
}

// Neither open nor close clears a stop, so this must run before the reader is used again; until
// then wait keeps being ended and readSnapshot refuses.
void LmuSharedMemoryReader::clearStop()
{
    stopRequested_.store(false, std::memory_order_release);
    stopEvent_.reset();
}

} // namespace lmu
