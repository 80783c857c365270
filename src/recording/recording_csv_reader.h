#pragma once

// Reads a recording CSV: the metadata and the header when it is opened, then one verified row at
// a time. Every rule of the format is checked here; the first rule a file breaks ends the reading
// with one message that names the file, the record number, the column or section and the
// problem, and that message stays. A stop request ends the reading at the next byte.
//
// One thread at a time uses a reader (the recording loader's); the stop token may be set from
// any thread.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lmu/vehicle_telemetry.h"

class QIODevice;

namespace vantorel::recording {

struct RecordingMetadata
{
    bool hasGameVersion = false;
    int32_t gameVersion = 0; // 0 when it did not parse
    std::string sdkFingerprint; // as written; empty when absent
    bool hasQpcFrequency = false;
    int64_t qpcFrequency = 0;
};

struct RecordingForceUpdate
{
    double value = 0.0;
    int64_t receiptNs = 0;
    std::optional<uint32_t> sourceSequence;
    bool discontinuous = false;
    std::optional<double> timeMs;
    std::optional<double> idealTimeMs;
};

// The recorded telemetry block (the vehicle record and the nine derived values, 1960 bytes that
// the telemetry columns fill by offset), then the update's timing.
struct RecordingTelemetryUpdate
{
    lmu::VehicleTelemetry vehicle;
    lmu::TelemetryVector forwardVector;
    lmu::TelemetryVector leftVector;
    double pitch;
    double roll;
    double metersPerSec;
    int64_t receiptNs;
    std::optional<uint32_t> sourceSequence;
    bool discontinuous;
    std::optional<double> timeMs;
};

struct QpcReadTiming
{
    int64_t readBegin = 0;
    int64_t copyBegin = 0;
    int64_t copyEnd = 0;
};

struct RecordingRow
{
    uint64_t recordingSequence = 0;
    int64_t timeNs = 0;
    bool boundary = false;
    std::optional<RecordingForceUpdate> force;
    std::optional<RecordingTelemetryUpdate> telemetry;
    std::vector<uint8_t> archiveBytes; // in header order; empty without telemetry
    std::optional<QpcReadTiming> qpc;  // on every row of a file with tick columns
};

enum class RowStatus : uint8_t { Row = 0, End = 1 };

// A row or the end; error is the reader's message when reading failed.
struct RecordingRowResult
{
    RowStatus status = RowStatus::End;
    std::string error; // UTF-8

    bool failed() const { return !error.empty(); }
};

// The columns a header must name, in the order the reader checks them.
struct ExpectedColumns
{
    std::vector<std::string> names;
    std::vector<std::string> archiveNames; // without "archive.", in header order
    bool qpcColumns = false;
};

// The columns of a file with these archive names and, when qpcColumns, the tick columns; none
// when an archive name is empty, holds a byte other than ASCII letters, digits and ". _ [ ]", or
// repeats.
std::optional<ExpectedColumns> expectedColumns(std::vector<std::string> archiveNames, bool qpcColumns);

class RecordingCsvReader
{
public:
    struct Impl;

    explicit RecordingCsvReader(std::unique_ptr<Impl> impl);
    ~RecordingCsvReader();
    RecordingCsvReader(RecordingCsvReader&&) noexcept;
    RecordingCsvReader& operator=(RecordingCsvReader&&) noexcept;
    RecordingCsvReader(const RecordingCsvReader&) = delete;
    RecordingCsvReader& operator=(const RecordingCsvReader&) = delete;

    const RecordingMetadata& metadata() const;
    // Fills row only for RowStatus::Row. After an error every call returns the same message;
    // after the end, the end again.
    RecordingRowResult readRow(RecordingRow& row);
    // How much of a file the reader has taken in, 0 to 1; 0 when the size is not known.
    double fractionRead() const;

private:
    std::unique_ptr<Impl> impl_;
};

struct RecordingCsvOpenResult
{
    std::optional<RecordingCsvReader> reader;
    std::string error; // UTF-8; set exactly when there is no reader
};

// Opens the file read-only and reads its metadata and header.
RecordingCsvOpenResult openRecordingCsv(const QString& path, std::stop_token stop);
// The same over a device the reader does not own and never closes; messages name it "CSV". The
// device must outlive the reader.
RecordingCsvOpenResult openRecordingCsv(QIODevice& device, std::stop_token stop);

// Reads the metadata and the header of a new reader's state: empty, or the message of the first
// rule the file breaks.
std::string parseRecordingCsv(RecordingCsvReader::Impl& state);

} // namespace vantorel::recording
