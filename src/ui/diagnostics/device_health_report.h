#pragma once

// The lines of the wheel health report: the wheel device's write records, the device driver's
// force-update count and the game-input worker's input count, in the words and keys a support
// engineer greps for. Pure functions of their arguments; "now" is the caller's steady-clock time.

#include "runtime/core/device_status.h"
#include "runtime/core/ffb_write_record.h"
#include "runtime/core/input_capture_report.h"
#include "ui/diagnostics/write_record_history.h"

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The device driver's force-update count as fp::DeviceStatus carries it, read into the order the
// report prints it.
struct ForceUpdateCount
{
    uint8_t state = 0; // 0 idle, 1 counting, 2 finished, 3 interrupted
    int64_t spanNs = 0;
    // frames, coalesced, gated, unchanged, frameDelivered, frameFailed, directInputAttempts,
    // directInputDelivered, reconnectDeferred, transientBackoffs
    std::array<uint64_t, 10> counters{};
    uint64_t transientBackoffNs = 0;

    static ForceUpdateCount of(const fp::DeviceStatus& status);
    bool operator==(const ForceUpdateCount&) const = default;
};

// "Delivered", "NotSent", "ConnectionLost", "WheelDisconnected", "InUseByAnotherApp", else
// "DriverError", by the record's error class.
const char* writeResultName(uint8_t errorClass);
// "Ready", "Recovering", "Failed", else "Not initialized".
const char* deviceStateName(int32_t state);
// "lastResult=0x%08X result=<name>".
std::string writeResultText(const fp::FfbWriteRecord& record);
// " name=<seconds since stamp, 3 decimals>", nothing for a stamp of 0 or one later than now.
std::string secondsSinceText(std::string_view name, int64_t stampNs, int64_t nowNs);
// One record: result, state, retries, torque as stored, median write time and stall.
std::string describeWriteRecord(const fp::FfbWriteRecord& record, int64_t nowNs);
// How often the wheel took writes over the newest unbroken run of records (at most 5 s), or why
// that cannot be told.
std::string directInputCadenceText(const WriteRecordHistory& history, int64_t nowNs);
// The force-update count line; empty while idle.
std::string forceCountText(const ForceUpdateCount& count);
// The input count line; empty while idle.
std::string inputCaptureText(const fp::InputCaptureReport& report);
// The input worker's waits during a finished input count.
std::string waitCaptureText(const fp::InputCaptureReport& report);
// The text in double quotes, with backslashes and double quotes escaped by a backslash.
QString quotedDiagnosticsText(const QString& text);
