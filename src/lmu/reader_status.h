#pragma once

// The outcome of every reader operation: one code of a fixed table, with the system error that
// went with the failure (an errno value here; 0 when none) or the signal number of an access
// fault. The capture session maps codes to capture states.

#include <cstdint>

namespace lmu {

enum ReaderCode : int32_t {
    kReaderReady = 0,
    kReaderNativeInputUnavailable = 1,
    kReaderInvalidName = 2,
    kReaderDiscoveryFailed = 3,
    kReaderPublisherNotRunning = 4,
    kReaderMultiplePublishers = 5,
    kReaderCannotOpenPublisher = 6,
    kReaderPublisherMismatch = 7,
    kReaderPublisherExited = 8,
    kReaderCannotOpenDataMapping = 9,
    kReaderCannotMapData = 10,
    kReaderUnreadableDataBounds = 11,
    kReaderCannotOpenHoldEvent = 12,
    kReaderCannotOpenDataEvent = 13,
    kReaderCannotOpenLockMapping = 14,
    kReaderCannotMapLock = 15,
    kReaderUnreadableLockBounds = 16,
    kReaderCannotOpenLockEvent = 17,
    kReaderCannotCreateWakeEvents = 18,
    kReaderDetached = 19,
    kReaderLockContention = 20,
    kReaderIncompatibleLayout = 21,
    kReaderCopyFault = 22,
    kReaderCaptureStopped = 23,
    kReaderAnotherReaderAttached = 24,
    kReaderWaitFailed = 25,
    kReaderCannotReleaseScheduling = 26,
};

struct ReaderStatus
{
    int32_t code = kReaderReady;
    uint32_t systemError = 0;

    bool ok() const { return code == kReaderReady; }
    friend bool operator==(const ReaderStatus&, const ReaderStatus&) = default;
};

// The fixed text of a code; "unknown reader error" for any other.
const char* readerStatusName(int32_t code);

} // namespace lmu
