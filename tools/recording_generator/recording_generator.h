#pragma once

// Writes recording CSVs: a synthetic drive recorded at 100, 200 or 400 Hz from the game's vehicle
// records, with or without metadata, tick and archive columns, in one or several segments; and
// small files that each break one rule of the format. Shared by vantorel-recording-generator and
// the tests, which read back what it writes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/recording_csv_reader.h"

namespace vantorel::recording::generator {

struct DriveOptions
{
    int rateHz = 400;             // 100, 200 or 400
    std::size_t rows = 400;       // one force and one telemetry update each
    std::size_t segments = 1;     // equal parts, each opened by a boundary row
    bool metadata = true;         // the game version and this program's layout fingerprint
    bool ticks = false;           // the counter frequency and the three tick columns
    std::vector<std::string> archive; // archive column names (without "archive.")
    bool shuffleColumns = false;  // the header in another order than the reader's
};

// The rows count for a drive of `seconds` at the options' rate.
std::size_t rowsFor(double seconds, int rateHz);

// The car of the synthetic drive at time t (s): an 8 s lap of a left and a right corner with
// braking before and throttle after.
lmu::VehicleTelemetry driveVehicle(double t, int rateHz);

// Row i of the drive, as the reader delivers it.
RecordingRow driveRow(const DriveOptions& options, std::size_t i);

std::vector<std::pair<std::string, std::string>> driveMetadata(const DriveOptions& options);
ExpectedColumns driveColumns(const DriveOptions& options);

// The cells of a row in the order of columns.names.
void rowCells(const RecordingRow& row, const ExpectedColumns& columns, std::vector<std::string>& cells);

// One CSV record: fields quoted where they must be, then LF.
void appendCsvLine(std::string& out, const std::vector<std::string>& fields);

// A small recording as a table of cells that can be edited before it is written.
struct RecordingTable
{
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    std::size_t column(std::string_view name) const; // throws std::out_of_range when missing
    std::string& cell(std::size_t row, std::string_view name);
    // Empties every column of a channel in a row and clears its flag.
    void dropForce(std::size_t row);
    void dropTelemetry(std::size_t row);
    void removeColumn(std::string_view name);
    void addColumn(const std::string& name, const std::string& value);
    std::string csv() const;
};

RecordingTable makeTable(const DriveOptions& options);

// Writes the drive to a file row by row; empty, or why it could not.
std::string writeDrive(const DriveOptions& options, const std::string& path);

// A file that breaks one rule of the format.
struct Breakage
{
    std::string name;
    std::string rule;
    DriveOptions base;
    std::function<void(RecordingTable&)> edit;    // may be empty
    std::function<void(std::string& csv)> rawEdit; // on the written bytes; may be empty
};

// The breakages, on drives of three rows at 100 Hz with metadata unless they say otherwise.
const std::vector<Breakage>& breakages();
std::string brokenCsv(const Breakage& breakage);

// Replaces the first occurrence; throws std::invalid_argument when there is none.
void replaceOnce(std::string& text, std::string_view from, std::string_view to);

} // namespace vantorel::recording::generator
