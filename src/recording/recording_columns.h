#pragma once

// The telemetry columns of a recording CSV: one column per field or element of the game's vehicle
// record (wheels included), then the nine values the recorder derives from it. Each column names
// where its value lies in the recorded telemetry block, so a row is read straight into the record.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::recording {

enum class RecordingColumnKind : uint8_t { Double = 0, Float = 1, Int32 = 2, UInt8 = 3, Text = 4 };

struct RecordingColumn
{
    std::string name;
    RecordingColumnKind kind = RecordingColumnKind::Double;
    uint32_t offset = 0; // in the recorded telemetry block
    uint32_t size = 0;   // bytes: 8, 4, 4, 1, or the text field's length
};

// Bytes of the recorded telemetry block: the vehicle record and the nine derived doubles.
inline constexpr uint32_t kRecordedTelemetryBytes = 1960;

// All 377 columns in the order a header is checked in; built once, thread-safe, never changed.
std::span<const RecordingColumn> recordingColumns();

// The fingerprint of the game's shared-memory layout this program was built for.
std::string_view sdkFingerprint();

} // namespace vantorel::recording
