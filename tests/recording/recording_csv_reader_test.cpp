// The recording CSV reader on files the generator writes: valid drives read back exactly, every
// broken file ends with its one message, values and texts follow the format's syntax, and a stop
// request or a failing device ends the reading.

#include "recording/recording_csv_reader.h"

#include "platform/checked_file_writer.h"

#include "recording_generator.h"
#include "recording_reading.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <sys/stat.h>

namespace vantorel::recording {
namespace {

using namespace generator;
using test::ReadBack;
using test::readAll;
using test::readBytes;
using test::readFile;

// QString::toStdString gives UTF-8, the form in which paths are compared with the reader's
// messages.
std::string toStd(const QString& text)
{
    return text.toStdString();
}

// Each test gets a fresh fixture with its own temporary folder, so files of the same name in
// different tests do not meet. QTemporaryDir removes the folder when the fixture goes.
class RecordingCsvReaderTest : public ::testing::Test
{
protected:
    // Stores the bytes unchanged, replacing an existing file of that name, and returns its path.
    // The local QFile closes on return, which flushes it, so the caller can read the file at once.
    // EXPECT is used because a function returning a value cannot use ASSERT.
    QString write(const QString& name, const std::string& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // A drive of three rows at 100 Hz with metadata, as the broken files start from.
    static DriveOptions small()
    {
        // Metadata stays at its default, which puts two metadata records ahead of the header. The
        // header is therefore record 3 and the rows are records 4, 5 and 6, the numbers the
        // expected messages rely on.
        DriveOptions options;
        options.rateHz = 100;
        options.rows = 3;
        return options;
    }

    QTemporaryDir folder;
};

// Compares each part of two rows. The ASSERT checks on presence come before the optionals are
// dereferenced: if only one side has a channel, the function returns there and the caller carries
// on with its next row.
void expectSameRow(const RecordingRow& read, const RecordingRow& written)
{
    EXPECT_EQ(read.recordingSequence, written.recordingSequence);
    EXPECT_EQ(read.timeNs, written.timeNs);
    EXPECT_EQ(read.boundary, written.boundary);
    ASSERT_EQ(read.force.has_value(), written.force.has_value());
    if (read.force) {
        EXPECT_EQ(read.force->value, written.force->value);
        EXPECT_EQ(read.force->receiptNs, written.force->receiptNs);
        EXPECT_EQ(read.force->sourceSequence, written.force->sourceSequence);
        EXPECT_EQ(read.force->discontinuous, written.force->discontinuous);
        EXPECT_EQ(read.force->timeMs, written.force->timeMs);
        EXPECT_EQ(read.force->idealTimeMs, written.force->idealTimeMs);
    }
    ASSERT_EQ(read.telemetry.has_value(), written.telemetry.has_value());
    if (read.telemetry) {
        EXPECT_TRUE(test::sameBlock(*read.telemetry, *written.telemetry)) << "the vehicle record byte for byte";
        EXPECT_EQ(read.telemetry->receiptNs, written.telemetry->receiptNs);
        EXPECT_EQ(read.telemetry->sourceSequence, written.telemetry->sourceSequence);
        EXPECT_EQ(read.telemetry->discontinuous, written.telemetry->discontinuous);
        EXPECT_EQ(read.telemetry->timeMs, written.telemetry->timeMs);
    }
    // Compared by position, so the caller must first put the written bytes into the column order
    // of the file.
    EXPECT_EQ(read.archiveBytes, written.archiveBytes);
    ASSERT_EQ(read.qpc.has_value(), written.qpc.has_value());
    if (read.qpc) {
        EXPECT_EQ(read.qpc->readBegin, written.qpc->readBegin);
        EXPECT_EQ(read.qpc->copyBegin, written.qpc->copyBegin);
        EXPECT_EQ(read.qpc->copyEnd, written.qpc->copyEnd);
    }
}

// Writes each drive as a table, reads it back and compares every row with driveRow, which yields
// the values directly and not by way of the CSV text. It then checks the streaming writer, first
// for a readable file and then under injected write failures.
TEST_F(RecordingCsvReaderTest, GeneratedDrivesReadBackExactly)
{
    struct Case
    {
        const char* name;
        DriveOptions options;
    };
    std::vector<Case> cases;
    for (const int rate : {100, 200, 400}) {
        DriveOptions options;
        options.rateHz = rate;
        options.rows = 40;
        cases.push_back({"plain", options});
    }
    // Combines the optional features in one drive. Metadata is off while ticks are on, so the QPC
    // frequency has to be present even though the game version is not.
    DriveOptions everything;
    everything.rows = 40;
    everything.segments = 3;
    everything.metadata = false;
    everything.ticks = true;
    everything.archive = {"info.mExpansion[3]", "a_b.c", "Z9"};
    everything.shuffleColumns = true;
    cases.push_back({"segments, ticks, archive, no metadata, shuffled", everything});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.options.rateHz << " Hz");
        const RecordingTable table = makeTable(c.options);
        const ReadBack back = readFile(write(QStringLiteral("drive.csv"), table.csv()));
        ASSERT_EQ(back.error, "");
        // Checked before the loop, which uses the same index for the rows read and for driveRow.
        ASSERT_EQ(back.rows.size(), c.options.rows);
        // Archive bytes come in the order the header names their columns.
        std::vector<std::size_t> archiveOrder;
        // Maps each archive column, in header order, to its index in options.archive. "archive."
        // is 8 characters, so "archive.Z9" gives "Z9", index 2. A header naming Z9,
        // info.mExpansion[3] and a_b.c in that order gives 2, 0, 1.
        for (const std::string& name : table.header) {
            if (!name.starts_with("archive."))
                continue;
            const auto found = std::find(c.options.archive.begin(), c.options.archive.end(), name.substr(8));
            archiveOrder.push_back(static_cast<std::size_t>(found - c.options.archive.begin()));
        }
        for (std::size_t i = 0; i < back.rows.size(); ++i) {
            SCOPED_TRACE(i);
            // A copy, because its archive bytes come in the order of the options and are
            // rearranged below to match the shuffled header.
            RecordingRow written = driveRow(c.options, i);
            std::vector<uint8_t> bytes;
            for (const std::size_t k : archiveOrder)
                bytes.push_back(written.archiveBytes[k]);
            written.archiveBytes = bytes;
            expectSameRow(back.rows[i], written);
        }
        // The two flags are checked against separate options, as the tick frequency is written
        // whenever ticks are on, with or without the other metadata.
        EXPECT_EQ(back.metadata.hasGameVersion, c.options.metadata);
        EXPECT_EQ(back.metadata.hasQpcFrequency, c.options.ticks);
    }
    DriveOptions streamed;
    streamed.rows = 50;
    // writeDrive returns an empty text on success and the error text otherwise.
    ASSERT_EQ(writeDrive(streamed, toStd(folder.filePath(QStringLiteral("streamed.csv")))), "");
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("streamed.csv"))).error, "")
        << "the streamed writer and the table write the same format";

    // A drive that cannot reach the disk whole is reported, and the file that was there stays.
    QFile before(folder.filePath(QStringLiteral("streamed.csv")));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Keeps the bytes of the good 50-row file. The next drives have 5000 rows, so a file that was
    // replaced or partly overwritten could not equal them.
    const QByteArray streamedBytes = before.readAll();
    streamed.rows = 5000;
    for (const platform::FileWriteFaults& fault :
         {platform::FileWriteFaults{1, 0, 0, ENOSPC}, platform::FileWriteFaults{0, 0, 1, EIO}}) {
        // Lives for one pass of the loop, so the faults of one case are gone before the next is
        // set up.
        const platform::ScopedFileWriteFaults injected(fault);
        const std::string path = toStd(folder.filePath(QStringLiteral("streamed.csv")));
        // The message must name the path and the system's own text for the injected error, built
        // here with the same Qt function for ENOSPC and EIO.
        EXPECT_EQ(writeDrive(streamed, path),
                  "cannot write " + path + ": " + qt_error_string(fault.osError).toStdString());
        QFile after(folder.filePath(QStringLiteral("streamed.csv")));
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), streamedBytes);
    }
}

// Every broken file of the generator, with the message it must give: record number, context
// and message after the file's path.
TEST_F(RecordingCsvReaderTest, EachBrokenFileGivesItsOneMessage)
{
    // The record is counted from 1 over the whole file, so metadata lines and the header count as
    // well as rows.
    struct Expected
    {
        int record;
        const char* detail;
    };
    // The usual start is two metadata records, the header as record 3 and the first row as record
    // 4. A frequency line moves the header to 4, which is why "one-tick-column-with-frequency"
    // fails there. Where two things are wrong, one is named: "sequence-and-time-invalid" reports
    // the sequence alone.
    const std::map<std::string, Expected> expected{
        {"bad-bom", {1, "header: invalid UTF-8 BOM"}},
        {"quote-in-unquoted-field", {5, "CSV: quote inside an unquoted field"}},
        {"bytes-after-closing-quote", {5, "CSV: unexpected bytes after a closing quote"}},
        {"unclosed-quote", {7, "CSV: unclosed quoted field"}},
        {"field-too-long", {7, "CSV: field longer than 65536 bytes"}},
        {"record-too-long", {6, "CSV: record longer than 1048576 bytes"}},
        {"no-header", {3, "header: missing required header"}},
        {"metadata-three-fields", {1, "metadata: expected a name and value"}},
        {"metadata-unknown", {3, "#recorder: unknown or duplicate metadata"}},
        {"metadata-repeated", {3, "#game_version: unknown or duplicate metadata"}},
        {"game-version-zero", {1, "#game_version: expected a positive version"}},
        {"game-version-not-integer", {1, "#game_version: invalid number or out of range"}},
        {"fingerprint-empty", {2, "#sdk_sha256: empty fingerprint"}},
        {"fingerprint-short", {2, "#sdk_sha256: expected a SHA-256 hexadecimal fingerprint"}},
        {"qpc-frequency-zero", {3, "#qpc_frequency: expected a positive frequency"}},
        {"qpc-frequency-not-integer", {3, "#qpc_frequency: invalid number or out of range"}},
        {"header-repeats-a-name", {3, "time_ns: duplicate header"}},
        {"header-lacks-boundary-and-has_ffb", {3, "boundary: missing required header"}},
        {"header-unknown-column", {3, "speed: unknown header"}},
        {"tick-column-without-frequency", {3, "#qpc_frequency: frequency and QPC columns must occur together"}},
        {"one-tick-column-with-frequency", {4, "copy_begin_qpc: missing required header"}},
        {"frequency-without-tick-columns", {4, "#qpc_frequency: frequency and QPC columns must occur together"}},
        {"archive-without-name", {3, "archive: invalid or duplicate column name"}},
        {"archive-name-with-space", {3, "archive: invalid or duplicate column name"}},
        {"row-with-an-extra-field", {4, "row: column count does not match header"}},
        {"empty-line-after-header", {4, "row: column count does not match header"}},
        {"hash-row", {7, "row: column count does not match header"}},
        {"sequence-zero", {4, "recording_sequence: must increase"}},
        {"sequence-repeats", {5, "recording_sequence: must increase"}},
        {"time-negative", {4, "time_ns: schedule moved backwards"}},
        {"time-backwards", {6, "time_ns: schedule moved backwards"}},
        {"sequence-and-time-invalid", {4, "recording_sequence: invalid number or out of range"}},
        {"boundary-two", {4, "boundary: expected 0 or 1"}},
        {"row-without-updates", {5, "row: contains no updates"}},
        {"ffb-value-empty", {4, "ffb_value: invalid number or out of range"}},
        {"absent-force-with-a-space", {5, "ffb_value: absent channel contains data"}},
        {"ffb-negative-receipt", {4, "ffb_recv_ns: negative receipt"}},
        {"ffb-value-infinite", {5, "ffb_value: expected a finite value"}},
        {"ffb-time-nan", {5, "ffb_time_ms: expected a finite value"}},
        {"ffb-ideal-time-infinite", {5, "ffb_ideal_time_ms: expected a finite value"}},
        {"ffb-source-sequence-too-large", {4, "ffb_source_sequence: invalid number or out of range"}},
        {"telemetry-negative-receipt", {4, "telemetry_recv_ns: negative receipt"}},
        {"telemetry-time-infinite", {4, "telemetry_time_ms: expected a finite value"}},
        {"hex-one-digit-short", {4, "info.mVehicleName: invalid raw text hex"}},
        {"readable-text-disagrees", {4, "info.mTrackName: readable text disagrees with raw bytes"}},
        {"int32-too-large", {4, "info.mGear: invalid number or out of range"}},
        {"uint8-too-large", {4, "info.mABS: invalid number or out of range"}},
        {"float-overflow", {4, "info.mRegen: invalid number or out of range"}},
        {"double-overflow", {4, "info.mEngineRPM: invalid number or out of range"}},
        {"integer-plus-sign", {4, "info.mGear: invalid number or out of range"}},
        {"integer-hex-prefix", {4, "info.mLapNumber: invalid number or out of range"}},
        {"integer-inner-space", {4, "info.mGear: invalid number or out of range"}},
        {"integer-exponent", {4, "info.mGear: invalid number or out of range"}},
        {"float-hex", {4, "info.mEngineRPM: invalid number or out of range"}},
        {"float-plus-sign", {4, "ffb_value: invalid number or out of range"}},
        {"archive-value-256", {4, "archive.info.mExpansion[3]: invalid number or out of range"}},
        {"archive-on-force-only-row", {5, "archive.info.mExpansion[3]: absent channel contains data"}},
        {"absent-telemetry-with-data", {5, "info.mGear: absent channel contains data"}},
        {"tick-negative", {5, "read_begin_qpc: expected a nonnegative tick"}},
        {"copy-begins-before-read", {5, "copy_begin_qpc: precedes read begin"}},
        {"copy-ends-before-it-begins", {5, "copy_end_qpc: precedes copy begin"}},
    };
    // Collects the names met. Each must be in the map or the test stops, so equal sizes at the end
    // prove that both sides hold the same names. A new breakage needs an entry here, and a removed
    // one must take its entry along.
    std::set<std::string> seen;
    for (const Breakage& breakage : breakages()) {
        SCOPED_TRACE(breakage.name);
        seen.insert(breakage.name);
        const auto found = expected.find(breakage.name);
        // Must come before the entry is used below, since found would otherwise be the end
        // iterator.
        ASSERT_NE(found, expected.end()) << "a broken file without its message here";
        const QString path = write(QString::fromStdString(breakage.name) + QStringLiteral(".csv"), brokenCsv(breakage));
        const ReadBack back = readFile(path);
        EXPECT_EQ(back.error, toStd(path) + ": row " + std::to_string(found->second.record) + ": " + found->second.detail);
    }
    EXPECT_EQ(seen.size(), expected.size()) << "every message here belongs to a broken file";
}

// Runs files that differ in form but obey the format, and checks for no error and the right number
// of rows. The later blocks look at the contents: a byte-order mark must not change any row, and a
// row lacking one channel must come back without it.
TEST_F(RecordingCsvReaderTest, ValidVariantsOfTheFormatAllRead)
{
    struct Case
    {
        const char* name;
        // A function and not a finished string, so each file is built when its case runs. The
        // lambdas capture locals by reference and must not outlive this test.
        std::function<std::string()> bytes;
        std::size_t rows;
    };
    const auto table = [](DriveOptions options) { return makeTable(options); };
    // Small drive with a single archive column, used by the last case to show what happens to
    // archive bytes when telemetry is absent.
    DriveOptions archive = small();
    archive.archive = {"info.mExpansion[3]"};
    const std::vector<Case> cases = {
        {"byte-order mark", [&] { return "\xEF\xBB\xBF" + table(small()).csv(); }, 3},
        {"quoted header names",
         [&] {
             // Put together by hand so that every header name is quoted, whether it needs it or
             // not. Metadata and rows go through appendCsvLine as usual, and the order stays
             // metadata, header, rows.
             RecordingTable t = table(small());
             std::string csv;
             for (const auto& [name, value] : t.metadata)
                 appendCsvLine(csv, {name, value});
             // The first name gets only an opening quote and later ones a comma before it, so
             // names a and b give "a","b" in quotes.
             for (std::size_t i = 0; i < t.header.size(); ++i)
                 csv += (i ? ",\"" : "\"") + t.header[i] + "\"";
             csv += '\n';
             for (const std::vector<std::string>& row : t.rows)
                 appendCsvLine(csv, row);
             return csv;
         },
         3},
        {"CR LF line ends",
         [&] {
             // Each LF becomes CR LF. The pair must count as one line end, or an empty record
             // would follow each line and fail the column count.
             std::string csv = table(small()).csv(), out;
             for (const char c : csv)
                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out;
         },
         3},
        {"lone CR line ends",
         [&] {
             std::string csv = table(small()).csv();
             for (char& c : csv)
                 c = c == '\n' ? '\r' : c;
             return csv;
         },
         3},
        {"no line end after the last row",
         [&] {
             std::string csv = table(small()).csv();
             // Removes the final LF, so the last row is ended by the end of the file alone and
             // must still be returned.
             csv.pop_back();
             return csv;
         },
         3},
        {"no rows", [&] {
             DriveOptions none = small();
             // A header with nothing after it is a complete recording with zero rows, not an
             // error.
             none.rows = 0;
             return table(none).csv();
         },
         0},
        {"equal times, integers in blanks, flags with leading zeros",
         [&] {
             RecordingTable t = table(small());
             // Only a time that moves backwards is refused, so a repeated time passes, unlike a
             // repeated sequence number. The cleared source sequences and force time further down
             // are optional even though their channel is present.
             t.cell(1, "time_ns") = t.cell(0, "time_ns");
             t.cell(0, "info.mGear") = " \t4 ";
             t.cell(0, "boundary") = "0001";
             t.cell(1, "ffb_source_sequence") = "";
             t.cell(1, "ffb_time_ms") = "";
             t.cell(1, "telemetry_source_sequence") = "";
             return t.csv();
         },
         3},
        {"infinities and NaN in telemetry columns",
         [&] {
             RecordingTable t = table(small());
             // Vehicle values may be infinite or NaN, in several spellings and any case. The force
             // value and the times of both channels must be finite, as the broken files show.
             t.cell(0, "info.mEngineRPM") = "-Infinity";
             t.cell(0, "info.mRegen") = "nan(payload_1)";
             t.cell(0, "pitch") = "INF";
             return t.csv();
         },
         3},
        {"a force-only and a telemetry-only row",
         [&] {
             RecordingTable t = table(archive);
             // Row 1 keeps only force and row 2 only telemetry. Each row must hold at least one of
             // them, so the two drops go to different rows.
             t.dropTelemetry(1);
             t.dropForce(2);
             return t.csv();
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack back = readBytes(c.bytes());
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.rows.size(), c.rows);
    }

    // The same rows whatever form the file takes.
    const ReadBack plain = readBytes(table(small()).csv());
    const ReadBack marked = readBytes("\xEF\xBB\xBF" + table(small()).csv());
    // The loop below indexes both lists by the same number, so it runs only if they are equally
    // long.
    ASSERT_EQ(plain.rows.size(), marked.rows.size());
    for (std::size_t i = 0; i < plain.rows.size(); ++i)
        expectSameRow(marked.rows[i], plain.rows[i]);

    // Relies on the force-only and telemetry-only case being the last in the list; a new case has
    // to go before it.
    const ReadBack mixed = readBytes(cases.back().bytes());
    ASSERT_EQ(mixed.rows.size(), 3u);
    EXPECT_TRUE(mixed.rows[1].force && !mixed.rows[1].telemetry);
    EXPECT_TRUE(mixed.rows[1].archiveBytes.empty()) << "no archive bytes without telemetry";
    EXPECT_TRUE(!mixed.rows[2].force && mixed.rows[2].telemetry);
    // One archive column gives one byte on a row that has telemetry.
    EXPECT_EQ(mixed.rows[2].archiveBytes.size(), 1u);
}

// Values in the format's syntax, each in a column of its kind on the first row.
TEST_F(RecordingCsvReaderTest, ValuesFollowTheFormatsSyntax)
{
    // Marks the texts that must be refused. NaN is not equal even to itself, so the loop has to
    // test for it with isnan.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* column;
        const char* text;
        double value; // NaN: refused
    };
    // Covers the edges of each type: the int32 limits, 255 for a byte, 4294967295 for a 32-bit
    // sequence and one below the smallest int64. Too large a number is refused, but one too small
    // to represent reads as zero, such as 1e-50 in a float column or 1e-400 in a double one.
    const Case cases[] = {
        {"info.mGear", " 42 ", 42},
        {"info.mGear", "-2147483648", -2147483648.0},
        {"info.mGear", "2147483647", 2147483647},
        {"info.mGear", "007", 7},
        {"info.mGear", "-", nan},
        {"info.mGear", "", nan},
        {"info.mGear", "4.0", nan},
        {"info.mABS", "255", 255},
        {"info.mABS", "-0", nan},
        {"ffb_source_sequence", "4294967295", 4294967295.0},
        {"time_ns", "9223372036854775807", 9223372036854775807.0},
        {"ffb_recv_ns", "-9223372036854775809", nan},
        {"ffb_value", "1e3", 1000},
        {"ffb_value", ".5", 0.5},
        {"ffb_value", "5.", 5},
        {"ffb_value", "\t-2.5E-1 ", -0.25},
        {"ffb_value", "1e-400", 0.0},
        {"ffb_value", "1e", nan},
        {"ffb_value", "e5", nan},
        {"ffb_value", "1.2.3", nan},
        {"ffb_value", "1,5", nan},
        {"info.mEngineRPM", "1.7976931348623157e308", 1.7976931348623157e308},
        {"info.mRegen", "3.4028235e38", static_cast<double>(std::numeric_limits<float>::max())},
        {"info.mRegen", "1e-50", 0.0},
        {"info.mRegen", "-1e-50", -0.0},
    };
    // One row only, because the largest time in row 0 would make the time of any following row
    // move backwards.
    DriveOptions oneRow = small();
    oneRow.rows = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " = '" << c.text << "'");
        RecordingTable t = makeTable(oneRow);
        // The text goes through the table's own quoting. "1,5" has to arrive as one field, or the
        // error would be about the column count and not the number.
        t.cell(0, c.column) = c.text;
        const ReadBack back = readBytes(t.csv());
        if (std::isnan(c.value)) {
            // The only row is record 4, after two metadata records and the header.
            EXPECT_EQ(back.error, std::string("CSV: row 4: ") + c.column + ": invalid number or out of range");
            continue;
        }
        ASSERT_EQ(back.error, "");
        const RecordingRow& row = back.rows.at(0);
        const std::string column = c.column;
        // All kinds are widened to double for one comparison. The largest int64 rounds to 2^63
        // that way, but the expected literal rounds likewise. A column with no branch below would
        // leave 0 here, so a new accepted column needs its own branch.
        double read = 0;
        if (column == "info.mGear")
            read = row.telemetry->vehicle.mGear;
        else if (column == "info.mABS")
            read = row.telemetry->vehicle.mABS;
        else if (column == "ffb_source_sequence")
            read = *row.force->sourceSequence;
        else if (column == "time_ns")
            read = static_cast<double>(row.timeNs);
        else if (column == "ffb_value")
            read = row.force->value;
        else if (column == "info.mEngineRPM")
            read = row.telemetry->vehicle.mEngineRPM;
        else if (column == "info.mRegen")
            read = row.telemetry->vehicle.mRegen;
        EXPECT_EQ(read, c.value);
        // Needed besides the comparison above, since 0.0 equals -0.0. It tells "-1e-50", which
        // must read as negative zero, from "1e-50".
        EXPECT_EQ(std::signbit(read), std::signbit(c.value)) << "an underflow keeps its sign";
    }
}

// The hex column holds the real bytes and the readable column must agree with it, either as the
// raw text or in escaped form. Each case changes both cells of the first row and expects either
// the stored bytes or a refusal.
TEST_F(RecordingCsvReaderTest, TextFieldsComeFromTheirRawBytes)
{
    // a, b, 0x01 and NUL bytes up to the field's 64 bytes.
    std::string hex = "616201";
    // Three bytes are given, so 61 NUL bytes follow, two digits each: 6 + 122 = 128 digits for 64
    // bytes.
    hex += std::string(2 * 61, '0');
    struct Case
    {
        const char* name;
        std::string readable;
        std::string hex;
        bool accepted;
    };
    // The accepted cases all yield the same 64 bytes. The refused ones show that escapes are lower
    // case, that nothing may follow the text in the readable column, and that the hex must cover
    // the whole field, its NUL bytes included.
    const Case cases[] = {
        {"the bytes as they are", std::string("ab\x01"), hex, true},
        {"the escaped form", "ab\\x01", hex, true},
        {"hex digits in lower case, blanks around them", "ab\\x01", " 6162" + hex.substr(4) + " \n", true},
        {"an escape in upper case", "ab\\X01", hex, false},
        {"the text after its NUL", "ab\x01 ", hex, false},
        {"hex without the NUL bytes", "ab\\x01", "616201", false},
        {"a hex digit that is none", "ab\\x01", "6g" + hex.substr(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTable t = makeTable(small());
        t.cell(0, "info.mVehicleName") = c.readable;
        t.cell(0, "info.mVehicleName.hex") = c.hex;
        const ReadBack back = readBytes(t.csv());
        if (!c.accepted) {
            // Checks only that the file is refused; the exact texts are covered by the broken
            // files.
            EXPECT_NE(back.error, "");
            continue;
        }
        ASSERT_EQ(back.error, "");
        const char* name = back.rows.at(0).telemetry->vehicle.mVehicleName;
        // The length of 4 is given on both sides so that the NUL after the text is compared too.
        EXPECT_EQ(std::string(name, 4), std::string("ab\x01\0", 4));
    }
    // A backslash is doubled in the escaped form, and a readable text may hold a comma or a line
    // end in quotes.
    RecordingTable t = makeTable(small());
    // Row 0 holds the raw five bytes, with one backslash and a real 0x7F. Row 1 holds the escaped
    // form of the same bytes, with the backslash doubled and 0x7F written as \x7f. Both must agree
    // with the one hex text.
    t.cell(0, "info.mTrackName") = "C:\\x\x7f";
    // The hex gives 43 3A 5C 78 7F, five bytes, and 59 NUL bytes fill up the 64.
    t.cell(0, "info.mTrackName.hex") = "433A5C787F" + std::string(2 * 59, '0');
    t.cell(1, "info.mTrackName") = "C:\\\\x\\x7f";
    t.cell(1, "info.mTrackName.hex") = t.cell(0, "info.mTrackName.hex");
    EXPECT_EQ(readBytes(t.csv()).error, "");
}

// Separates the failures by how far reading got. A path that cannot be opened gives the path and a
// reason without a record number; once a file or device is being read, the message also carries
// the record where it stopped.
TEST_F(RecordingCsvReaderTest, FilesThatCannotBeReadSayWhy)
{
    const QString missing = folder.filePath(QStringLiteral("missing.csv"));
    EXPECT_EQ(readFile(missing).error, toStd(missing) + ": No such file or directory");

    const QString empty = write(QStringLiteral("empty.csv"), "");
    // An empty file opens without trouble and fails as record 1, where a header was expected.
    EXPECT_EQ(readFile(empty).error, toStd(empty) + ": row 1: header: missing required header");

    // A folder, or a pipe nobody writes to (which would block the open for good), is refused.
    EXPECT_EQ(readFile(folder.path()).error, toStd(folder.path()) + ": not a regular file");
    const QString pipe = folder.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(readFile(pipe).error, toStd(pipe) + ": not a regular file");

    // This buffer is not opened, so the refusal comes before any record has begun, hence row 0.
    QBuffer closed;
    EXPECT_EQ(readAll(openRecordingCsv(closed, {})).error, "CSV: row 0: CSV: input is not readable");

    // A device whose read fails in the last row.
    class FailingDevice : public QBuffer
    {
    public:
        qint64 failAt = 0;
        qint64 readData(char* data, qint64 size) override
        {
            // Delivers the bytes before failAt and fails from there on. The min below shortens the
            // request that would cross the mark, so the complete rows before it still reach the
            // reader.
            if (pos() >= failAt) {
                setErrorString(QStringLiteral("the disk went away"));
                return -1;
            }
            return QBuffer::readData(data, std::min(size, failAt - pos()));
        }
    } device;
    DriveOptions options = small();
    options.rows = 10;
    const std::string csv = makeTable(options).csv();
    device.setData(QByteArray::fromStdString(csv));
    // Ten bytes before the end lies inside the last row. The nine rows before it are complete, and
    // the tenth is record 3 + 10 = 13.
    device.failAt = static_cast<qint64>(csv.size()) - 10;
    device.open(QIODevice::ReadOnly);
    const ReadBack back = readAll(openRecordingCsv(device, {}));
    EXPECT_EQ(back.error, "CSV: row 13: CSV: the disk went away");
    EXPECT_EQ(back.rows.size(), 9u);
}

// The first row's name holds two line ends in quotes, so that row covers three lines of the file.
// The error in the second row must still be record 5, although its line would be the seventh.
TEST_F(RecordingCsvReaderTest, RecordNumbersCountRecordsNotLines)
{
    RecordingTable t = makeTable(small());
    // A readable text may hold its bytes as they are, line ends included.
    t.cell(0, "info.mVehicleName") = "Car\nnumber\n7";
    // The name is 12 bytes, two of them 0A, and 52 NUL bytes fill the 64.
    t.cell(0, "info.mVehicleName.hex") = "4361720A6E756D6265720A37" + std::string(2 * 52, '0');
    // An empty force value on a row that has force is an error, which makes the second row report
    // its number.
    t.cell(1, "ffb_value") = "";
    const ReadBack back = readBytes(t.csv());
    EXPECT_EQ(back.error, "CSV: row 5: ffb_value: invalid number or out of range");
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_STREQ(back.rows[0].telemetry->vehicle.mVehicleName, "Car\nnumber\n7");
}

// After a failure or the end the reader keeps its state: further calls give the same result and do
// not move on. The first half checks this for an error in the second row, the second half for the
// end of a good file.
TEST_F(RecordingCsvReaderTest, AnErrorOrTheEndStays)
{
    RecordingTable t = makeTable(small());
    t.cell(1, "boundary") = "7";
    QBuffer buffer;
    buffer.setData(QByteArray::fromStdString(t.csv()));
    buffer.open(QIODevice::ReadOnly);
    RecordingCsvOpenResult opened = openRecordingCsv(buffer, {});
    ASSERT_TRUE(opened.reader);
    RecordingRow row;
    ASSERT_EQ(opened.reader->readRow(row).status, RowStatus::Row);
    // Saved because the same row object is passed to the failing calls, which must leave the first
    // row's values in place.
    const uint64_t first = row.recordingSequence;
    const RecordingRowResult failed = opened.reader->readRow(row);
    EXPECT_EQ(failed.error, "CSV: row 5: boundary: expected 0 or 1");
    EXPECT_EQ(opened.reader->readRow(row).error, failed.error) << "the same text, the same record number";
    EXPECT_EQ(row.recordingSequence, first) << "a failed read leaves the row alone";

    QBuffer whole;
    whole.setData(QByteArray::fromStdString(makeTable(small()).csv()));
    whole.open(QIODevice::ReadOnly);
    RecordingCsvOpenResult complete = openRecordingCsv(whole, {});
    ASSERT_TRUE(complete.reader);
    // The loop stops at anything that is not a row. The checks after it tell the cases apart: had
    // it stopped on an error, that error would be repeated and failed() would be true.
    while (complete.reader->readRow(row).status == RowStatus::Row) {
    }
    const RecordingRowResult again = complete.reader->readRow(row);
    EXPECT_FALSE(again.failed());
    EXPECT_EQ(again.status, RowStatus::End);
}

TEST_F(RecordingCsvReaderTest, AStopRequestEndsReadingAtTheNextByte)
{
    // While the header is read: the device asks to stop once it has handed out its first block.
    class StoppingDevice : public QBuffer
    {
    public:
        // Keeps only a reference, so the stop source must outlive the device; the test declares it
        // first.
        explicit StoppingDevice(std::stop_source& stop)
            : stop_(stop)
        {
        }
        qint64 readData(char* data, qint64 size) override
        {
            // At position 0 the first block is being asked for. Any later request raises the stop,
            // and repeating it has no further effect.
            if (pos() > 0)
                stop_.request_stop();
            // The data is still delivered after the stop, so the reading ends because of the token
            // and not because the input failed or ran out.
            return QBuffer::readData(data, size);
        }

    private:
        std::stop_source& stop_;
    };
    std::stop_source duringHeader;
    StoppingDevice device(duringHeader);
    device.setData(QByteArray::fromStdString(makeTable(small()).csv()));
    device.open(QIODevice::ReadOnly);
    // Record 3 is the header, so opening itself ends with the message and no rows are read.
    EXPECT_EQ(readAll(openRecordingCsv(device, duringHeader.get_token())).error, "CSV: row 3: CSV: loading canceled");

    // Between rows.
    std::stop_source betweenRows;
    const QString path = write(QStringLiteral("drive.csv"), makeTable(small()).csv());
    // The token handed over at opening also governs later readRow calls, which take no token of
    // their own.
    RecordingCsvOpenResult opened = openRecordingCsv(path, betweenRows.get_token());
    ASSERT_TRUE(opened.reader);
    RecordingRow row;
    ASSERT_EQ(opened.reader->readRow(row).status, RowStatus::Row);
    betweenRows.request_stop();
    // The second row is otherwise good and would be record 5, so the message names the record that
    // was about to be read.
    EXPECT_EQ(opened.reader->readRow(row).error, toStd(path) + ": row 5: CSV: loading canceled");
}

} // namespace
} // namespace vantorel::recording
