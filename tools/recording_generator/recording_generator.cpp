/*
 * Computes a repeatable synthetic drive and writes it as recording CSV, either whole or with one
 * deliberate defect. Each row index yields a RecordingRow from closed formulas, which rowCells
 * turns into text cells in canonical column order. The same column permutation is then applied to
 * the header and to the rows, and the lines are quoted and joined. makeTable keeps the result in
 * memory as an editable RecordingTable, while writeDrive streams the same lines to a file.
 * brokenCsv starts from such a table, edits its cells first and its finished text second,
 * following one entry of the breakages list.
 */
#include "recording_generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>

#include "platform/checked_file_writer.h"
#include "recording/recording_columns.h"

#include <QFile>

namespace vantorel::recording::generator {
namespace {

// Receipt times start here while time_ns starts at 0, so row 0 has time 0 and a telemetry receipt
// of 5,000,000,000.
constexpr int64_t kReceiptOriginNs = 5'000'000'000;
constexpr int64_t kForceLagNs = 100'000;
// driveRow divides 1,000,000,000 by this to get nanoseconds per tick, here 100. A value that does
// not divide evenly would skew the ticks, and one above 1,000,000,000 would make the divisor zero.
constexpr int64_t kQpcFrequency = 10'000'000; // ticks per second
constexpr double kLapSeconds = 8.0;
// rowCells fills cells 0 to 14 by fixed index, so the registry's columns start at 15. Adding a
// fixed column means moving this and the indexes there together.
constexpr std::size_t kFirstTelemetryColumn = 15;

// The field is zeroed first so that the bytes after the text are the same on each run; they end up
// in the file through the hex columns. A text of N bytes or more is cut to N and leaves no
// terminating NUL, which readableText allows for.
template <std::size_t N>
void setText(char (&field)[N], std::string_view text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Integer division drops the fraction: 100 Hz gives 10,000,000 ns, 60 Hz gives 16,666,666 ns. The
// rate must not be zero.
int64_t periodNs(int rateHz)
{
    return 1'000'000'000 / rateHz;
}

// A row starts a segment when i * segments / rows steps up from the row before, which spreads the
// starts evenly without a remainder to handle. With 10 rows and 3 segments, row 4 gives 12 / 10 =
// 1 after 9 / 10 = 0, and row 7 gives 2 after 1, so segments start at rows 0, 4 and 7. With more
// segments than rows, each row starts one.
bool startsSegment(const DriveOptions& options, std::size_t i)
{
    if (i == 0)
        return true;
    // Zero segments counts as one, which leaves row 0 as the only start.
    const std::size_t segments = std::max<std::size_t>(options.segments, 1);
    return i * segments / options.rows != (i - 1) * segments / options.rows;
}

// fmt's default format gives the shortest decimal text that reads back as the same double, so the
// file loses no precision.
std::string formatDouble(double value)
{
    return fmt::format("{}", value);
}

std::string formatFloat(float value)
{
    return fmt::format("{}", value);
}

// Copies the bytes instead of casting the pointer, which keeps the read valid whatever the
// alignment of the address or the type stored there.
template <typename T>
T valueAt(const unsigned char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The readable form of a text field: its bytes up to the first NUL, escaped when any of them is a
// control byte.
std::string readableText(const unsigned char* raw, std::size_t size)
{
    // The bounded length matters for a text that fills its field to the last byte and so has no
    // NUL.
    const std::size_t length = ::strnlen(reinterpret_cast<const char*>(raw), size);
    const std::string_view text(reinterpret_cast<const char*>(raw), length);
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (!control)
        return std::string(text);
    // Backslashes are doubled only on this path. The bytes "A", 0x01, "\" become A\x01\\, while a
    // text without control bytes keeps a lone backslash as it is. Bytes from 0x80 up pass through
    // unchanged on both paths.
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            escaped += fmt::format("\\x{:02x}", byte);
        else if (c == '\\')
            escaped += "\\\\";
        else
            escaped += c;
    }
    return escaped;
}

// Covers the whole field, including what follows the first NUL, so it keeps bytes that
// readableText leaves out. The high half of a byte comes first: 0x4A becomes "4A".
std::string hexText(const unsigned char* raw, std::size_t size)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kHex[raw[i] >> 4];
        hex += kHex[raw[i] & 0xF];
    }
    return hex;
}

// An absent value becomes an empty cell, which stays distinct from "0". Floating values avoid
// std::to_string because it would cut them to six decimals.
template <typename T>
std::string optionalText(const std::optional<T>& value)
{
    if (!value)
        return {};
    if constexpr (std::is_floating_point_v<T>)
        return formatDouble(*value);
    else
        return std::to_string(*value);
}

} // namespace

// Rounds to the nearest row, halves upwards: 1.25 s at 10 Hz is 12.5 and gives 13 rows. The
// duration must not be negative, since the result is unsigned.
std::size_t rowsFor(double seconds, int rateHz)
{
    return static_cast<std::size_t>(std::llround(seconds * rateHz));
}

// Derives the changing signals from one sine and one cosine over the lap, so they agree with each
// other at any t. At t = 0 the cosine is 1: speed 55, full throttle, no brake. At t = 2 the sine
// is 1 and speed is 45; at t = 4 the cosine is -1, giving speed 35 and full brake. Throttle and
// brake are never both above zero. The rate affects only mDeltaTime.
lmu::VehicleTelemetry driveVehicle(double t, int rateHz)
{
    const double phase = 2.0 * std::numbers::pi * t / kLapSeconds;
    const double corner = std::sin(phase);
    const double pace = std::cos(phase);
    const double speed = 45.0 + 10.0 * pace;
    const double throttle = std::max(0.0, pace);
    const double brake = std::max(0.0, -pace);

    lmu::VehicleTelemetry car{};
    car.mID = 7;
    car.mDeltaTime = 1.0 / rateHz;
    car.mElapsedTime = 100.0 + t;
    // Truncation moves the lap on exactly at multiples of kLapSeconds: t = 7.99 is lap 1 started
    // at 100, t = 8 is lap 2 started at 108.
    car.mLapNumber = 1 + static_cast<int32_t>(t / kLapSeconds);
    car.mLapStartET = 100.0 + kLapSeconds * std::floor(t / kLapSeconds);
    setText(car.mVehicleName, "Vantorel Test Car, #7");
    setText(car.mTrackName, "Vantorel Test Circuit");
    car.mPos = {300.0 * std::sin(phase), 2.0, 300.0 * std::cos(phase)};
    // Forward motion is negative z, matching the forward vector in driveRow, which negates this
    // component again to get metersPerSec.
    car.mLocalVel = {0.5 * corner, 0.0, -speed};
    car.mLocalAccel = {-12.0 * corner, 0.0, -3.0 * pace};
    car.mOri[0] = {1.0, 0.0, 0.0};
    car.mOri[1] = {0.0, 1.0, 0.0};
    car.mOri[2] = {0.0, 0.0, 1.0};
    car.mLocalRot = {0.0, 0.4 * corner, 0.0};
    car.mLocalRotAccel = {0.0, 0.1 * pace, 0.0};
    car.mGear = 4;
    car.mEngineRPM = 7000.0 + 1000.0 * pace;
    car.mEngineWaterTemp = 85.0;
    car.mEngineOilTemp = 95.0;
    car.mClutchRPM = car.mEngineRPM;
    car.mUnfilteredThrottle = throttle;
    car.mUnfilteredBrake = brake;
    car.mUnfilteredSteering = 0.3 * corner;
    car.mFilteredThrottle = throttle;
    car.mFilteredBrake = brake;
    car.mFilteredSteering = 0.3 * corner;
    car.mSteeringShaftTorque = 20.0 * corner;
    car.mFrontRideHeight = 0.05;
    car.mRearRideHeight = 0.07;
    car.mDrag = 900.0;
    car.mFrontDownforce = 4000.0;
    car.mRearDownforce = 5000.0;
    car.mFuel = 50.0 - t * 0.01;
    car.mEngineMaxRPM = 9000.0;
    car.mMaxGears = 7;
    car.mFuelCapacity = 100.0;
    setText(car.mFrontTireCompoundName, "Medium");
    setText(car.mRearTireCompoundName, "Medium");
    car.mVisualSteeringWheelRange = 540.0f;
    car.mPhysicalSteeringWheelRange = 540.0f;
    car.mRearBrakeBias = 0.45;
    car.mABS = 2;
    car.mABSMax = 5;
    car.mABSActive = brake > 0.8 ? 1 : 0;
    car.mTC = 3;
    car.mTCMax = 11;
    car.mSoC = 0.5f;
    setText(car.mVehicleModel, "Test Prototype");
    for (int i = 0; i < 4; ++i) {
        lmu::WheelTelemetry& wheel = car.mWheel[i];
        // Wheels 0 and 2 get +1, wheels 1 and 3 get -1, so load moves between the two pairs while
        // their sum stays constant. At t = 2 mTireLoad is 4900 on the first pair and 3100 on the
        // second.
        const double side = i % 2 == 0 ? 1.0 : -1.0;
        wheel.mSuspensionDeflection = 0.02 + 0.005 * side * corner;
        wheel.mRideHeight = 0.06;
        wheel.mSuspForce = 3500.0 + 800.0 * side * corner;
        wheel.mBrakeTemp = 450.0 + 100.0 * brake;
        wheel.mBrakePressure = brake;
        wheel.mRotation = -speed / 0.33;
        wheel.mLateralGroundVel = -0.5 * corner;
        wheel.mLongitudinalGroundVel = -speed;
        wheel.mLateralForce = 3000.0 * corner;
        wheel.mTireLoad = 4000.0 + 900.0 * side * corner;
        wheel.mGripFract = 0.9;
        wheel.mPressure = 170.0;
        wheel.mTemperature[0] = wheel.mTemperature[1] = wheel.mTemperature[2] = 355.0;
        wheel.mWear = 0.95;
        setText(wheel.mTerrainName, "ROAD");
        wheel.mStaticUndeflectedRadius = 33;
        wheel.mToe = 0.001 * side;
        wheel.mTireCarcassTemperature = 360.0;
        wheel.mOptimalTemp = 363.0f;
    }
    return car;
}

// Depends on nothing but the options and the index, so rows can be made in any order and makeTable
// and writeDrive get identical ones. Each row carries both a force and a telemetry update; rows
// with only one come from editing a table.
RecordingRow driveRow(const DriveOptions& options, std::size_t i)
{
    const int64_t period = periodNs(options.rateHz);
    // All times derive from this integer offset, so rounding does not build up from row to row. A
    // truncated period still shows: at 60 Hz row 3 lies at 49,999,998 ns, not 50,000,000.
    const int64_t offsetNs = static_cast<int64_t>(i) * period;
    const double t = static_cast<double>(offsetNs) / 1e9;
    const double corner = std::sin(2.0 * std::numbers::pi * t / kLapSeconds);

    RecordingRow row;
    row.recordingSequence = i + 1;
    row.timeNs = offsetNs;
    row.boundary = startsSegment(options, i);

    RecordingForceUpdate& force = row.force.emplace();
    // A 14 Hz ripple rides on the lap's slow sine; together they stay within 0.48 either side of
    // zero.
    force.value = 0.45 * corner + 0.03 * std::sin(2.0 * std::numbers::pi * 14.0 * t);
    // The force arrives 0.1 ms after the telemetry of the same row. At 100 Hz, row 1 has a
    // telemetry receipt of 5,010,000,000 and a force receipt of 5,010,100,000.
    force.receiptNs = kReceiptOriginNs + offsetNs + kForceLagNs;
    force.sourceSequence = static_cast<uint32_t>(i + 1);
    force.timeMs = t * 1000.0;
    force.idealTimeMs = static_cast<double>(offsetNs) / 1e6;

    RecordingTelemetryUpdate& telemetry = row.telemetry.emplace();
    telemetry.vehicle = driveVehicle(t, options.rateHz);
    telemetry.forwardVector = {0.0, 0.0, -1.0};
    telemetry.leftVector = {-1.0, 0.0, 0.0};
    telemetry.pitch = 0.0;
    telemetry.roll = 0.01 * corner;
    telemetry.metersPerSec = -telemetry.vehicle.mLocalVel.z;
    telemetry.receiptNs = kReceiptOriginNs + offsetNs;
    telemetry.sourceSequence = static_cast<uint32_t>(i + 1);
    telemetry.discontinuous = false;
    telemetry.timeMs = t * 1000.0;

    // The pattern differs between neighbouring columns and between rows, which exposes swapped
    // columns or rows. Row 37 starts at 259 % 256 = 3 and counts up from there.
    for (std::size_t k = 0; k < options.archive.size(); ++k)
        row.archiveBytes.push_back(static_cast<uint8_t>((i * 7 + k) % 256));
    if (options.ticks) {
        QpcReadTiming& ticks = row.qpc.emplace();
        // Converts the telemetry receipt to ticks of 100 ns, so row 0 reads at 50,000,000. The
        // copy begins 2 ticks later and ends 3 after that, keeping the three in order.
        ticks.readBegin = (kReceiptOriginNs + offsetNs) / (1'000'000'000 / kQpcFrequency);
        ticks.copyBegin = ticks.readBegin + 2;
        ticks.copyEnd = ticks.copyBegin + 3;
    }
    return row;
}

// The order matters to breakages(), which addresses these records by position: game version 0,
// fingerprint 1, counter frequency 2. Turning options.metadata off moves the frequency to position
// 0.
std::vector<std::pair<std::string, std::string>> driveMetadata(const DriveOptions& options)
{
    std::vector<std::pair<std::string, std::string>> metadata;
    if (options.metadata) {
        metadata.emplace_back("#game_version", "1");
        metadata.emplace_back("#sdk_sha256", std::string(sdkFingerprint()));
    }
    if (options.ticks)
        metadata.emplace_back("#qpc_frequency", std::to_string(kQpcFrequency));
    return metadata;
}

// Turns an empty result into an exception, so callers get a usable column set or stop before a row
// is made.
ExpectedColumns driveColumns(const DriveOptions& options)
{
    std::optional<ExpectedColumns> columns = expectedColumns(options.archive, options.ticks);
    if (!columns)
        throw std::invalid_argument("invalid or repeated archive column names");
    return std::move(*columns);
}

// Fills the cells in the order of columns.names, by position and not by name, so any change to
// that order must be matched here. The caller's vector is reused between rows to save allocations.
void rowCells(const RecordingRow& row, const ExpectedColumns& columns, std::vector<std::string>& cells)
{
    // Resets each cell to empty, so a channel the row lacks stays blank. It also restores strings
    // that reorder has moved from on the previous row.
    cells.assign(columns.names.size(), std::string());
    cells[0] = std::to_string(row.recordingSequence);
    cells[1] = std::to_string(row.timeNs);
    cells[2] = row.boundary ? "1" : "0";
    cells[3] = row.force ? "1" : "0";
    cells[4] = row.telemetry ? "1" : "0";
    if (row.force) {
        const RecordingForceUpdate& force = *row.force;
        cells[5] = std::to_string(force.receiptNs);
        cells[6] = optionalText(force.sourceSequence);
        cells[7] = force.discontinuous ? "1" : "0";
        cells[8] = formatDouble(force.value);
        cells[9] = optionalText(force.timeMs);
        cells[10] = optionalText(force.idealTimeMs);
    }
    const std::span<const RecordingColumn> registry = recordingColumns();
    const std::size_t firstHex = kFirstTelemetryColumn + registry.size();
    // The registry must hold exactly nine text columns, one for each hex column placed between the
    // telemetry and archive columns. Adding a text column without changing the 9 would make its
    // hex overwrite the first archive cell.
    const std::size_t firstArchive = firstHex + 9;
    if (row.telemetry) {
        const RecordingTelemetryUpdate& telemetry = *row.telemetry;
        cells[11] = std::to_string(telemetry.receiptNs);
        cells[12] = optionalText(telemetry.sourceSequence);
        cells[13] = telemetry.discontinuous ? "1" : "0";
        cells[14] = optionalText(telemetry.timeMs);
        // Registry offsets count from the start of the telemetry update, not from the vehicle
        // inside it.
        const auto* block = reinterpret_cast<const unsigned char*>(&telemetry);
        std::size_t hex = firstHex;
        for (std::size_t i = 0; i < registry.size(); ++i) {
            const RecordingColumn& column = registry[i];
            const unsigned char* at = block + column.offset;
            std::string& cell = cells[kFirstTelemetryColumn + i];
            switch (column.kind) {
            case RecordingColumnKind::Double:
                cell = formatDouble(valueAt<double>(at));
                break;
            case RecordingColumnKind::Float:
                cell = formatFloat(valueAt<float>(at));
                break;
            case RecordingColumnKind::Int32:
                cell = std::to_string(valueAt<int32_t>(at));
                break;
            case RecordingColumnKind::UInt8:
                cell = std::to_string(*at);
                break;
            case RecordingColumnKind::Text:
                cell = readableText(at, column.size);
                // A text column fills two cells: the readable one at its own position and the next
                // free hex one. The hex columns therefore follow the order of the text columns in
                // the registry.
                cells[hex++] = hexText(at, column.size);
                break;
            }
        }
        // Archive bytes are written only beside telemetry, and the bound keeps surplus bytes from
        // running past the last cell.
        for (std::size_t k = 0; k < row.archiveBytes.size() && firstArchive + k < cells.size(); ++k)
            cells[firstArchive + k] = std::to_string(row.archiveBytes[k]);
    }
    if (row.qpc && columns.qpcColumns) {
        // The tick columns are the last three, whatever the number of archive columns before them.
        const std::size_t first = columns.names.size() - 3;
        cells[first] = std::to_string(row.qpc->readBegin);
        cells[first + 1] = std::to_string(row.qpc->copyBegin);
        cells[first + 2] = std::to_string(row.qpc->copyEnd);
    }
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles quotes inside it:
// 12"3 becomes "12""3". The vehicle name is quoted because of its comma. An empty list still
// appends a newline, which the "no-header" breakage has to remove.
void appendCsvLine(std::string& out, const std::vector<std::string>& fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        const std::string& field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
        out += '"';
        for (const char c : field) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    out += '\n';
}

// Finds the first match, so after a second column of the same name is appended the original is
// still the one edited. An unknown name throws, which stops a misspelt edit from passing
// unnoticed.
std::size_t RecordingTable::column(std::string_view name) const
{
    const auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end())
        throw std::out_of_range(fmt::format("no column {}", name));
    return static_cast<std::size_t>(found - header.begin());
}

std::string& RecordingTable::cell(std::size_t row, std::string_view name)
{
    return rows.at(row).at(column(name));
}

void RecordingTable::dropForce(std::size_t row)
{
    cell(row, "has_ffb") = "0";
    for (const char* name : {"ffb_recv_ns", "ffb_source_sequence", "ffb_discontinuous", "ffb_value", "ffb_time_ms",
                             "ffb_ideal_time_ms"})
        cell(row, name).clear();
}

// Clears by exclusion, so archive and hex columns are covered without being listed. has_telemetry
// has to be among the kept names, or the loop would wipe the "0" just written. Each row must be as
// wide as the header.
void RecordingTable::dropTelemetry(std::size_t row)
{
    // Everything but the row's own columns, the force's and the ticks belongs to telemetry.
    static const std::set<std::string, std::less<>> kKept{
        "recording_sequence", "time_ns", "boundary", "has_ffb", "has_telemetry", "ffb_recv_ns",
        "ffb_source_sequence", "ffb_discontinuous", "ffb_value", "ffb_time_ms", "ffb_ideal_time_ms",
        "read_begin_qpc", "copy_begin_qpc", "copy_end_qpc"};
    cell(row, "has_telemetry") = "0";
    for (std::size_t c = 0; c < header.size(); ++c) {
        if (!kKept.contains(header[c]))
            rows.at(row)[c].clear();
    }
}

// The lookup comes first, so an unknown name throws before anything has changed. Header and rows
// lose the same position and stay aligned.
void RecordingTable::removeColumn(std::string_view name)
{
    const std::size_t c = column(name);
    header.erase(header.begin() + static_cast<std::ptrdiff_t>(c));
    for (std::vector<std::string>& row : rows)
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
}

void RecordingTable::addColumn(const std::string& name, const std::string& value)
{
    header.push_back(name);
    for (std::vector<std::string>& row : rows)
        row.push_back(value);
}

// Writes the table as it stands, without checking widths, names or values, so that an edited table
// keeps its defects.
std::string RecordingTable::csv() const
{
    std::string out;
    for (const auto& [name, value] : metadata)
        appendCsvLine(out, {name, value});
    appendCsvLine(out, header);
    for (const std::vector<std::string>& row : rows)
        appendCsvLine(out, row);
    return out;
}

namespace {

// Which canonical column each column of the file holds.
std::vector<std::size_t> columnOrder(const DriveOptions& options, std::size_t count)
{
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    if (options.shuffleColumns) {
        // The fixed seed gives the same order each time for the same column count, so makeTable
        // and writeDrive lay out the same options alike. std::shuffle may order differently under
        // another standard library.
        std::mt19937 random(25);
        std::shuffle(order.begin(), order.end(), random);
    }
    return order;
}

// File column c takes canonical cell order[c]: with order 2, 0, 1 the cells A, B, C become C, A,
// B. Strings are moved out, so cells must be refilled before its next use, and order must name
// each index once.
void reorder(const std::vector<std::size_t>& order, std::vector<std::string>& cells, std::vector<std::string>& out)
{
    out.resize(order.size());
    for (std::size_t c = 0; c < order.size(); ++c)
        out[c] = std::move(cells[order[c]]);
}

} // namespace

RecordingTable makeTable(const DriveOptions& options)
{
    ExpectedColumns columns = driveColumns(options);
    const std::vector<std::size_t> order = columnOrder(options, columns.names.size());
    RecordingTable table;
    table.metadata = driveMetadata(options);
    // A copy, because reorder empties its source and rowCells still needs columns.names for each
    // row.
    std::vector<std::string> names = columns.names;
    reorder(order, names, table.header);
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < options.rows; ++i) {
        rowCells(driveRow(options, i), columns, cells);
        reorder(order, cells, table.rows.emplace_back());
    }
    return table;
}

// Returns an empty string on success and a message when the file fails. Bad archive names are
// reported differently: driveColumns throws std::invalid_argument through this function.
std::string writeDrive(const DriveOptions& options, const std::string& path)
{
    // A drive of many minutes is written as it is made, in chunks; the file appears whole or not at all.
    platform::CheckedFileWriter file(QFile::decodeName(QByteArray::fromStdString(path)));
    const auto failed = [&](const char* what) {
        return fmt::format("cannot {} {}: {}", what, path, file.errorString().toStdString());
    };
    if (!file.open())
        return failed("create");
    const ExpectedColumns columns = driveColumns(options);
    const std::vector<std::size_t> order = columnOrder(options, columns.names.size());
    std::string out;
    for (const auto& [name, value] : driveMetadata(options))
        appendCsvLine(out, {name, value});
    // Serves as a scratch copy of the names for the header line, then as the cell buffer for the
    // rows.
    std::vector<std::string> cells = columns.names;
    std::vector<std::string> line;
    reorder(order, cells, line);
    appendCsvLine(out, line);
    for (std::size_t i = 0; i < options.rows; ++i) {
        rowCells(driveRow(options, i), columns, cells);
        reorder(order, cells, line);
        appendCsvLine(out, line);
        // Flushes once the buffer reaches 1 MiB, so memory use stays near that size plus one line,
        // however many rows there are.
        if (out.size() >= (1u << 20)) {
            if (!file.write(QByteArrayView(out.data(), qsizetype(out.size()))))
                return failed("write");
            out.clear();
        }
    }
    // Writes what is left since the last flush, which may be nothing. commit runs only if that
    // write succeeded.
    if (!file.write(QByteArrayView(out.data(), qsizetype(out.size()))) || !file.commit())
        return failed("write");
    return {};
}

// Changes the first occurrence only, so the searched text must be unique or come first. Throwing
// when it is absent keeps a breakage from silently yielding an intact file after the layout
// changes.
void replaceOnce(std::string& text, std::string_view from, std::string_view to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::invalid_argument(fmt::format("'{}' is not in the text", from));
    text.replace(at, from.size(), to);
}

// Cell edits come before text edits, because some breakages plant a marker in a cell and then look
// for it in the finished text. Either step may be empty.
std::string brokenCsv(const Breakage& breakage)
{
    RecordingTable table = makeTable(breakage.base);
    if (breakage.edit)
        breakage.edit(table);
    std::string csv = table.csv();
    if (breakage.rawEdit)
        breakage.rawEdit(csv);
    return csv;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<Breakage>& breakages()
{
    static const std::vector<Breakage> list = [] {
        DriveOptions small;
        small.rateHz = 100;
        small.rows = 3;
        DriveOptions ticks = small;
        ticks.ticks = true;
        DriveOptions archive = small;
        archive.archive = {"info.mExpansion[3]"};
        using Table = RecordingTable;
        // Captures by copy, since the returned edit runs long after this helper's arguments are
        // gone.
        const auto setCell = [](std::size_t row, std::string column, std::string value) {
            return [=](Table& t) { t.cell(row, column) = value; };
        };
        const auto setMetadata = [](std::size_t index, std::string name, std::string value) {
            return [=](Table& t) { t.metadata.at(index) = {name, value}; };
        };
        // Each entry gives a name, a description, the drive to start from, a table edit and a text
        // edit. The first one passes a length of 3 because its bytes include a NUL, at which a
        // plain C string would end.
        std::vector<Breakage> b;
        // Bytes and records.
        b.push_back({"bad-bom", "EF not followed by BB BF at the start", small, {},
                     [](std::string& csv) { csv.insert(0, "\xEF\x00\x01", 3); }});
        // The quote is inserted into the finished text, since csv() would quote and double one
        // placed in a cell. The value 123456 serves as a marker that replaceOnce can find.
        b.push_back({"quote-in-unquoted-field", "a double quote inside an unquoted field", small,
                     setCell(1, "info.mGear", "123456"),
                     [](std::string& csv) { replaceOnce(csv, ",123456,", ",12\"3456,"); }});
        b.push_back({"bytes-after-closing-quote", "text after the quote that closes a field", small,
                     setCell(1, "info.mGear", "123456"),
                     [](std::string& csv) { replaceOnce(csv, ",123456,", ",\"123456\"x,"); }});
        b.push_back({"unclosed-quote", "a quoted field still open at the end of the file", small, {},
                     [](std::string& csv) { csv += "\"1,2,3\n"; }});
        b.push_back({"field-too-long", "a quoted field longer than the reader holds", small, {},
                     [](std::string& csv) { csv += "\"" + std::string(70'000, 'x'); }});
        // The length is spread over the fields, 3000 spaces each, so that the row is oversized
        // without relying on one huge field as the previous case does.
        b.push_back({"record-too-long", "a row longer than the reader holds", small,
                     [](Table& t) {
                         for (std::string& cell : t.rows[2])
                             cell = std::string(3000, ' ') + cell;
                     },
                     {}});
        // Sections and metadata.
        b.push_back({"no-header", "metadata and nothing after it", small,
                     [](Table& t) {
                         t.header.clear();
                         t.rows.clear();
                     },
                     [](std::string& csv) { replaceOnce(csv, "\n\n", "\n"); }});
        b.push_back({"metadata-three-fields", "a metadata record with more than a name and a value", small, {},
                     [](std::string& csv) { replaceOnce(csv, "#game_version,1\n", "#game_version,1,2\n"); }});
        b.push_back({"metadata-unknown", "a metadata name the format does not know", small,
                     [](Table& t) { t.metadata.emplace_back("#recorder", "Vantorel"); }, {}});
        b.push_back({"metadata-repeated", "a metadata name twice", small,
                     [](Table& t) { t.metadata.emplace_back("#game_version", "2"); }, {}});
        b.push_back({"game-version-zero", "a game version below 1", small, setMetadata(0, "#game_version", "0"), {}});
        b.push_back({"game-version-not-integer", "a game version that is no integer", small,
                     setMetadata(0, "#game_version", "1.5"), {}});
        b.push_back({"fingerprint-empty", "an empty layout fingerprint", small, setMetadata(1, "#sdk_sha256", ""), {}});
        // Dropping the first digit leaves the others unchanged, so only the length is wrong.
        b.push_back({"fingerprint-short", "a layout fingerprint of 63 digits", small,
                     setMetadata(1, "#sdk_sha256", std::string(sdkFingerprint().substr(1))), {}});
        b.push_back({"qpc-frequency-zero", "a counter frequency below 1", ticks,
                     setMetadata(2, "#qpc_frequency", "0"), {}});
        b.push_back({"qpc-frequency-not-integer", "a counter frequency that is no integer", ticks,
                     setMetadata(2, "#qpc_frequency", "ten"), {}});
        // Header.
        b.push_back({"header-repeats-a-name", "a column named twice", small,
                     [](Table& t) { t.addColumn("time_ns", "0"); }, {}});
        b.push_back({"header-lacks-boundary-and-has_ffb", "two required columns missing", small,
                     [](Table& t) {
                         t.removeColumn("has_ffb");
                         t.removeColumn("boundary");
                     },
                     {}});
        b.push_back({"header-unknown-column", "a column outside the format", small,
                     [](Table& t) { t.addColumn("speed", "1"); }, {}});
        b.push_back({"tick-column-without-frequency", "a tick column and no counter frequency", small,
                     [](Table& t) { t.addColumn("read_begin_qpc", "1"); }, {}});
        b.push_back({"one-tick-column-with-frequency", "the counter frequency with one of the three tick columns",
                     ticks,
                     [](Table& t) {
                         t.removeColumn("copy_begin_qpc");
                         t.removeColumn("copy_end_qpc");
                     },
                     {}});
        b.push_back({"frequency-without-tick-columns", "the counter frequency without tick columns", ticks,
                     [](Table& t) {
                         for (const char* name : {"read_begin_qpc", "copy_begin_qpc", "copy_end_qpc"})
                             t.removeColumn(name);
                     },
                     {}});
        b.push_back({"archive-without-name", "a column named \"archive.\"", small,
                     [](Table& t) { t.addColumn("archive.", "0"); }, {}});
        b.push_back({"archive-name-with-space", "an archive name with a space in it", small,
                     [](Table& t) { t.addColumn("archive.front wing", "0"); }, {}});
        // Rows.
        b.push_back({"row-with-an-extra-field", "a row with more fields than the header", small,
                     [](Table& t) { t.rows[0].push_back("0"); }, {}});
        // Row 0 begins with sequence 1, time 0 and boundary 1, so this pattern finds the newline
        // that ends the header and doubles it.
        b.push_back({"empty-line-after-header", "an empty line among the rows", small, {},
                     [](std::string& csv) { replaceOnce(csv, "\n1,0,1,", "\n\n1,0,1,"); }});
        b.push_back({"hash-row", "a record after the header that looks like metadata", small, {},
                     [](std::string& csv) { csv += "#game_version,1\n"; }});
        b.push_back({"sequence-zero", "the first recording_sequence 0", small, setCell(0, "recording_sequence", "0"), {}});
        b.push_back({"sequence-repeats", "a recording_sequence equal to the previous", small,
                     setCell(1, "recording_sequence", "1"), {}});
        b.push_back({"time-negative", "a first time_ns of -1", small, setCell(0, "time_ns", "-1"), {}});
        // At 100 Hz row 1 lies at 10,000,000 ns, so 5 in row 2 is not negative but still goes
        // backwards.
        b.push_back({"time-backwards", "a time_ns below the previous row's", small, setCell(2, "time_ns", "5"), {}});
        b.push_back({"sequence-and-time-invalid", "two invalid values in one row", small,
                     [](Table& t) {
                         t.cell(0, "recording_sequence") = "x";
                         t.cell(0, "time_ns") = "y";
                     },
                     {}});
        b.push_back({"boundary-two", "a flag of 2", small, setCell(0, "boundary", "2"), {}});
        b.push_back({"row-without-updates", "a row with neither channel", small,
                     [](Table& t) {
                         t.dropForce(1);
                         t.dropTelemetry(1);
                     },
                     {}});
        b.push_back({"ffb-value-empty", "a force row without its value", small, setCell(0, "ffb_value", ""), {}});
        // The space must be written after dropForce, which would otherwise clear it. The same
        // order holds for the cases that refill a cell after dropTelemetry.
        b.push_back({"absent-force-with-a-space", "a single space in a column of an absent force", small,
                     [](Table& t) {
                         t.dropForce(1);
                         t.cell(1, "ffb_value") = " ";
                     },
                     {}});
        b.push_back({"ffb-negative-receipt", "a force receipt below 0", small, setCell(0, "ffb_recv_ns", "-5"), {}});
        b.push_back({"ffb-value-infinite", "a force value that is not finite", small, setCell(1, "ffb_value", "inf"), {}});
        b.push_back({"ffb-time-nan", "a force time that is not finite", small, setCell(1, "ffb_time_ms", "nan"), {}});
        b.push_back({"ffb-ideal-time-infinite", "an ideal force time that is not finite", small,
                     setCell(1, "ffb_ideal_time_ms", "-Infinity"), {}});
        // This is 2 to the power of 32, one more than an unsigned 32-bit integer holds.
        b.push_back({"ffb-source-sequence-too-large", "a 32-bit sequence of 4294967296", small,
                     setCell(0, "ffb_source_sequence", "4294967296"), {}});
        b.push_back({"telemetry-negative-receipt", "a telemetry receipt below 0", small,
                     setCell(0, "telemetry_recv_ns", "-1"), {}});
        b.push_back({"telemetry-time-infinite", "a telemetry time that is not finite", small,
                     setCell(0, "telemetry_time_ms", "inf"), {}});
        b.push_back({"hex-one-digit-short", "a raw text one digit short", small,
                     [](Table& t) { t.cell(0, "info.mVehicleName.hex").pop_back(); }, {}});
        // Only the readable cell changes; its hex cell keeps the original bytes, so the two
        // contradict each other.
        b.push_back({"readable-text-disagrees", "a readable text that is not the raw bytes", small,
                     setCell(0, "info.mTrackName", "Another Circuit"), {}});
        b.push_back({"int32-too-large", "2147483648 in an int32 column", small, setCell(0, "info.mGear", "2147483648"), {}});
        b.push_back({"uint8-too-large", "256 in a uint8 column", small, setCell(0, "info.mABS", "256"), {}});
        // The largest float is about 3.4e38, so 1e39 fits a double but not a float. The next case
        // does the same for double, whose limit is about 1.8e308.
        b.push_back({"float-overflow", "1e39 in a float column", small, setCell(0, "info.mRegen", "1e39"), {}});
        b.push_back({"double-overflow", "1e309 in a double column", small, setCell(0, "info.mEngineRPM", "1e309"), {}});
        b.push_back({"integer-plus-sign", "an integer with a plus sign", small, setCell(0, "info.mGear", "+4"), {}});
        b.push_back({"integer-hex-prefix", "an integer in hexadecimal", small, setCell(0, "info.mLapNumber", "0x1"), {}});
        b.push_back({"integer-inner-space", "a space between digits", small, setCell(0, "info.mGear", "1 2"), {}});
        b.push_back({"integer-exponent", "1e3 in an integer column", small, setCell(0, "info.mGear", "1e3"), {}});
        b.push_back({"float-hex", "a hexadecimal floating value", small, setCell(0, "info.mEngineRPM", "0x1p3"), {}});
        b.push_back({"float-plus-sign", "a floating value with a plus sign", small, setCell(0, "ffb_value", "+0.5"), {}});
        b.push_back({"archive-value-256", "an archive byte of 256", archive,
                     setCell(0, "archive.info.mExpansion[3]", "256"), {}});
        b.push_back({"archive-on-force-only-row", "an archive byte on a row without telemetry", archive,
                     [](Table& t) {
                         t.dropTelemetry(1);
                         t.cell(1, "archive.info.mExpansion[3]") = "0";
                     },
                     {}});
        b.push_back({"absent-telemetry-with-data", "a telemetry column filled on a row without telemetry", small,
                     [](Table& t) {
                         t.dropTelemetry(1);
                         t.cell(1, "info.mGear") = "4";
                     },
                     {}});
        b.push_back({"tick-negative", "a negative read tick", ticks, setCell(0, "read_begin_qpc", "-1"), {}});
        // The copy end stays at 50,000,005, so the copy beginning at 99 before the read at 100 is
        // the only order broken.
        b.push_back({"copy-begins-before-read", "a copy tick before the read tick", ticks,
                     [](Table& t) {
                         t.cell(0, "read_begin_qpc") = "100";
                         t.cell(0, "copy_begin_qpc") = "99";
                     },
                     {}});
        // With 50, 100 and 99, the copy still begins and ends after the read, which leaves the end
        // before the begin as the single defect.
        b.push_back({"copy-ends-before-it-begins", "a copy end before its begin", ticks,
                     [](Table& t) {
                         t.cell(0, "read_begin_qpc") = "50";
                         t.cell(0, "copy_begin_qpc") = "100";
                         t.cell(0, "copy_end_qpc") = "99";
                     },
                     {}});
        return b;
    }();
    return list;
}

} // namespace vantorel::recording::generator
