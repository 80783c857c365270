/*
 * Reads a recording CSV as a stream, one record at a time, and turns each data record into a
 * checked row. Opening consumes the metadata lines and the header, which maps every expected
 * column to its place in the file; after that each call for a row splits one record, parses it
 * into a scratch row and copies it out only when it is good. Splitter and parsers report to one
 * shared error that keeps the first message, so checks can run on after a failure. Once an error
 * is recorded, no further row is delivered.
 */
#include "recording/recording_csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "recording/recording_columns.h"

namespace vantorel::recording {
namespace {

constexpr std::size_t kReadBlockBytes = 8192;
// Far above anything a valid file holds (its longest field is an escaped 64-byte text, its
// longest row some thousands of bytes): outside input must not be held whole however long it is.
constexpr std::size_t kMaxFieldBytes = 65'536;
// Counted in raw bytes, so quotes and commas are included and a record made only of empty fields
// is limited too. It also keeps the field ends well inside the uint32_t they are stored in.
constexpr std::size_t kMaxRecordBytes = 1'048'576;

// Canonical indices of the timing columns.
enum : std::size_t {
    // These values index kTimingColumns, so both have to keep the same order. The ffb columns and
    // the telemetry columns must each stay together, because an absent channel is checked as one
    // range of indices.
    kSequence = 0,
    kTime,
    kBoundary,
    kHasFfb,
    kHasTelemetry,
    kFfbRecv,
    kFfbSourceSequence,
    kFfbDiscontinuous,
    kFfbValue,
    kFfbTimeMs,
    kFfbIdealTimeMs,
    kTelemetryRecv,
    kTelemetrySourceSequence,
    kTelemetryDiscontinuous,
    kTelemetryTimeMs,
    // Also the canonical index of the first telemetry column, since the registry's columns follow
    // the timing columns directly.
    kTimingColumnCount,
};

constexpr std::array<const char*, kTimingColumnCount> kTimingColumns{
    "recording_sequence", "time_ns", "boundary", "has_ffb", "has_telemetry",
    "ffb_recv_ns", "ffb_source_sequence", "ffb_discontinuous", "ffb_value", "ffb_time_ms",
    "ffb_ideal_time_ms", "telemetry_recv_ns", "telemetry_source_sequence", "telemetry_discontinuous",
    "telemetry_time_ms",
};

// Read by position as first, first + 1 and first + 2, so the order here matters.
constexpr std::array<const char*, 3> kTickColumns{"read_begin_qpc", "copy_begin_qpc", "copy_end_qpc"};
constexpr std::string_view kArchivePrefix = "archive.";

// Rows are filled by writing at the registry's byte offsets, so the struct has to match them
// exactly. Two vectors of 24 bytes lead from 1888 to 1936, and three doubles from there to 1960,
// which leaves 1944 for the value between pitch and metersPerSec.
static_assert(offsetof(RecordingTelemetryUpdate, forwardVector) == 1888);
static_assert(offsetof(RecordingTelemetryUpdate, leftVector) == 1912);
static_assert(offsetof(RecordingTelemetryUpdate, pitch) == 1936);
static_assert(offsetof(RecordingTelemetryUpdate, metersPerSec) + sizeof(double) == kRecordedTelemetryBytes);

// The first error of a reader; later ones are ignored.
class ReadError
{
public:
    // Keeping only the first error lets callers go on with placeholder zeros: whatever those zeros
    // trip later cannot replace the real cause. The texts are copied, so views into the record
    // buffer may be passed.
    void record(std::string_view context, std::string_view message)
    {
        if (recorded_)
            return;
        recorded_ = true;
        detail_.assign(context).append(": ").append(message);
    }
    bool recorded() const { return recorded_; }
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
    bool recorded_ = false;
};

// The fields of one record, back to back in one reused buffer.
class CsvRecord
{
public:
    // Emptied before each record, which ends the life of the views field() has handed out.
    void clear()
    {
        bytes_.clear();
        ends_.clear();
    }
    std::size_t size() const { return ends_.size(); }
    // Each field ends where the next begins, so only the ends are stored. The record a,bcd is held
    // as "abcd" with ends 1 and 4, and field(1) is the 3 bytes from 1. The index has to be below
    // size().
    std::string_view field(std::size_t i) const
    {
        const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    friend class CsvRecordSource;
    std::string bytes_;
    std::vector<uint32_t> ends_;
};

// Splits the device's bytes into records: RFC 4180 quoting; a record ends at LF, CR LF, a lone CR
// or the end of the input.
class CsvRecordSource
{
public:
    CsvRecordSource(QIODevice* device, ReadError& error, std::stop_token stop)
        : device_(device)
        , error_(error)
        , stop_(std::move(stop))
    {
    }

    QIODevice* device() const { return device_; }

    // How much of a device of known size has been taken in.
    double fractionRead() const
    {
        // A sequential device has no known size, so its progress stays at 0.
        const qint64 size = device_->isSequential() ? 0 : device_->size();
        if (size <= 0)
            return 0.0;
        // The device position runs ahead by what is still unread in the buffer. At position 8192
        // with 6144 buffered bytes left, 2048 have been taken, which is 0.125 of a 16384-byte
        // file.
        const qint64 taken = device_->pos() - static_cast<qint64>(fill_ - position_);
        return std::clamp(static_cast<double>(taken) / static_cast<double>(size), 0.0, 1.0);
    }

    // The next record into record; false at the end of the input or on an error.
    bool next(CsvRecord& record)
    {
        // FieldStart is kept apart from Unquoted because a quote may open a field but not appear
        // within an unquoted one. AfterQuote means a quote was met inside quotes, and the next
        // byte decides whether it was a doubled quote or the closing one.
        enum class State { FieldStart, Unquoted, Quoted, AfterQuote };
        record.clear();
        State state = State::FieldStart;
        std::size_t consumed = 0;
        std::size_t fieldStart = 0;
        const auto endField = [&] {
            record.ends_.push_back(static_cast<uint32_t>(record.bytes_.size()));
            fieldStart = record.bytes_.size();
        };
        // Measures the field as decoded, without its enclosing quotes and with a doubled quote
        // counted once.
        const auto append = [&](int c) {
            if (record.bytes_.size() - fieldStart >= kMaxFieldBytes) {
                error_.record("CSV", "field longer than 65536 bytes");
                return false;
            }
            record.bytes_.push_back(static_cast<char>(c));
            return true;
        };

        int c = fetch();
        // Only the very first record can start with a byte order mark. The bytes EF BB BF are
        // skipped, so they do not become part of the first name; EF followed by anything else is
        // refused.
        if (bomPending_) {
            bomPending_ = false;
            if (c == 0xEF) {
                const int second = fetch();
                const int third = fetch();
                if (second != 0xBB || third != 0xBF) {
                    error_.record("header", "invalid UTF-8 BOM");
                    return false;
                }
                c = fetch();
            }
        }
        for (;; c = fetch()) {
            // fetch() gives -1 for a plain end as well as for a cancel or a failed read, so the
            // recorded error has to be looked at first, or a cut record would be returned as
            // complete.
            if (c < 0) {
                if (error_.recorded())
                    return false;
                if (state == State::Quoted) {
                    error_.record("CSV", "unclosed quoted field");
                    return false;
                }
                // Nothing was read since the last record, so a line break at the end of the file
                // does not produce an extra empty record. A last line without a break has consumed
                // bytes and is still returned.
                if (consumed == 0)
                    return false;
                endField();
                return true;
            }
            if (++consumed > kMaxRecordBytes) {
                error_.record("CSV", "record longer than 1048576 bytes");
                return false;
            }
            // Inside quotes, commas and line breaks are plain data; only a quote has a meaning.
            if (state == State::Quoted) {
                if (c == '"')
                    state = State::AfterQuote;
                else if (!append(c))
                    return false;
                continue;
            }
            // A doubled quote stands for one quote character, and the field goes on: "a""b" is
            // read as a"b.
            if (state == State::AfterQuote && c == '"') {
                state = State::Quoted;
                if (!append(c))
                    return false;
                continue;
            }
            if (c == ',') {
                endField();
                state = State::FieldStart;
                continue;
            }
            // A blank line also ends here, as a record with one empty field, so a record always
            // has at least one field.
            if (c == '\r' || c == '\n') {
                if (c == '\r') {
                    // A CR needs one byte of lookahead to take CR LF as a single break. Any other
                    // byte belongs to the next record and is pushed back; at the end of the input
                    // the -1 leaves the pushback slot empty.
                    const int following = fetch();
                    if (following < 0 && error_.recorded())
                        return false;
                    if (following != '\n')
                        pushBack_ = following;
                }
                endField();
                return true;
            }
            // After a closing quote only a comma, a line break or the end of the input may follow;
            // text such as "a"b is refused.
            if (state == State::AfterQuote) {
                error_.record("CSV", "unexpected bytes after a closing quote");
                return false;
            }
            if (c == '"') {
                if (state == State::Unquoted) {
                    error_.record("CSV", "quote inside an unquoted field");
                    return false;
                }
                state = State::Quoted;
                continue;
            }
            if (!append(c))
                return false;
            // From here on a quote in this field is an error.
            state = State::Unquoted;
        }
    }

private:
    // The next byte, or -1 at the end of the input, on a stop request or on a failed read.
    int fetch()
    {
        // Asked before every byte, so a cancel takes effect without waiting for the end of a
        // record.
        if (stop_.stop_requested()) {
            error_.record("CSV", "loading canceled");
            return -1;
        }
        if (pushBack_ >= 0)
            return std::exchange(pushBack_, -1);
        // The cast keeps bytes from 0x80 up positive; a signed 0xFF would look like the -1 that
        // marks the end.
        if (position_ < fill_)
            return static_cast<unsigned char>(buffer_[position_++]);
        const qint64 got = device_->read(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (got > 0) {
            fill_ = static_cast<std::size_t>(got);
            // Byte 0 is returned right here, so the next call starts at byte 1.
            position_ = 1;
            return static_cast<unsigned char>(buffer_[0]);
        }
        // Emptying the buffer first keeps fractionRead() right, as nothing is left unread. Only a
        // read of 0 bytes at the device's end is a normal end; a negative result, or 0 bytes
        // before the end, becomes an error.
        fill_ = position_ = 0;
        if (got == 0 && device_->atEnd())
            return -1;
        error_.record("CSV", device_->errorString().toStdString());
        return -1;
    }

    QIODevice* device_;
    // Owned by the reader's state, which has to keep it alive as long as this source.
    ReadError& error_;
    std::stop_token stop_;
    std::array<char, kReadBlockBytes> buffer_{};
    // The next unread byte of the buffer; bytes from here up to fill_ are valid, and when the two
    // are equal the next fetch reads a new block.
    std::size_t position_ = 0;
    std::size_t fill_ = 0;
    // A byte read too far, or -1 for none.
    int pushBack_ = -1;
    bool bomPending_ = true;
};

// ---- Values ----

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Without bytes 0x00 to 0x20 at either end.
std::string_view stripped(std::string_view text)
{
    // Compared as unsigned, or bytes from 0x80 up could count as negative and be stripped with the
    // blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    return text;
}

// Digits only, at most `limit`; overflow is caught digit by digit.
bool parseDigits(std::string_view digits, uint64_t limit, uint64_t& value)
{
    if (digits.empty())
        return false;
    value = 0;
    for (const char c : digits) {
        if (!isDigit(c))
            return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value cannot overflow. With a limit of 255, 25 followed by
        // 5 is accepted, while 25 followed by 6 is refused, as is any further digit after 26.
        if (value > limit / 10 || (value == limit / 10 && digit > limit % 10))
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Leaves out untouched on failure. Any sign is refused because only digits are allowed, and the
// limit comes from T: 255 passes for uint8_t and 256 does not.
template <typename T>
bool parseUnsigned(std::string_view text, T& out)
{
    uint64_t value = 0;
    if (!parseDigits(stripped(text), std::numeric_limits<T>::max(), value))
        return false;
    out = static_cast<T>(value);
    return true;
}

template <typename T>
bool parseSigned(std::string_view text, T& out)
{
    using Unsigned = std::make_unsigned_t<T>;
    // Accepts a leading minus but no plus. A minus alone leaves no digits and is refused.
    text = stripped(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // The negative range reaches one further: for int32_t the magnitude may be 2147483647, or
    // 2147483648 after a minus.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    if (!parseDigits(text, limit, magnitude))
        return false;
    // Negated as an unsigned number, because the largest negative magnitude does not fit T: for
    // int32_t, 0 - 2147483648 wraps to 2147483648, which converts to the minimum.
    out = negative ? static_cast<T>(Unsigned(0) - static_cast<Unsigned>(magnitude)) : static_cast<T>(magnitude);
    return true;
}

// The decimal order of magnitude of a non-zero number in the accepted syntax (1.5e3 -> 3).
int64_t decimalOrder(std::string_view text)
{
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const std::size_t exponentAt = text.find_first_of("eE");
    const std::string_view significand = text.substr(0, exponentAt);
    int64_t exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = text.substr(exponentAt + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // Capped at a billion, so a very long exponent cannot overflow and still keeps its sign
        // and direction.
        for (const char c : digits)
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (negative)
            exponent = -exponent;
    }
    // Without a decimal point, the point counts as standing after the last digit.
    const std::size_t point = std::min(significand.find('.'), significand.size());
    const std::size_t firstNonZero = significand.find_first_of("123456789");
    if (firstNonZero == std::string_view::npos)
        return std::numeric_limits<int64_t>::min();
    const auto position = static_cast<int64_t>(firstNonZero);
    // Counts the places between the first non-zero digit and the point. In 1500 the digit is at 0
    // and the point at 4, giving 3; in 0.0025 the digit is at 4 and the point at 1, giving -3.
    const int64_t order = position < static_cast<int64_t>(point) ? static_cast<int64_t>(point) - position - 1
                                                                 : static_cast<int64_t>(point) - position;
    return order + exponent;
}

// The general decimal form, the words inf, infinity and nan; no "+", no hexadecimal form, nothing
// after the number. A value too large for T is refused; one too small to be told from zero reads
// as a zero of its sign.
template <typename T>
bool parseFloating(std::string_view text, T& out)
{
    text = stripped(text);
    if (text.empty())
        return false;
    T value{};
    // from_chars ignores the locale, so the decimal separator is a point on every system.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size())
        return false;
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same code and leaves value unset, so
        // the order of magnitude tells them apart. For a double, 1e400 has order 400 and is
        // refused, while -1e-400 has order -400 and reads as -0.
        if (decimalOrder(text) >= 0)
            return false;
        value = text.front() == '-' ? -T(0) : T(0);
    } else if (ec != std::errc()) {
        return false;
    }
    out = value;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The readable column in its escaped form: bytes 0x01 to 0x1F and 0x7F as \xhh, a backslash
// doubled, every other byte as it is.
bool equalsEscaped(std::string_view readable, std::string_view raw)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Moves on only past characters that matched, so it cannot pass the end of readable and
    // substr() stays in range. A piece cut short by the end simply compares unequal.
    std::size_t at = 0;
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) {
            // The two halves of the byte become lower-case hex digits: byte 0x1F is expected as
            // \x1f, and \x1F does not match.
            const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            if (readable.substr(at, 4) != std::string_view(escape, 4))
                return false;
            at += 4;
        } else if (c == '\\') {
            if (readable.substr(at, 2) != "\\\\")
                return false;
            at += 2;
        } else {
            if (at >= readable.size() || readable[at] != c)
                return false;
            ++at;
        }
    }
    // Text left over in the readable column is a mismatch as well.
    return at == readable.size();
}

// Spelled out as ASCII ranges so that the locale has no say in what counts as a letter.
bool validArchiveName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '.' || c == '_'
            || c == '[' || c == ']';
        if (!allowed)
            return false;
    }
    return true;
}

// A SHA-256 digest is 32 bytes, two hexadecimal digits each; upper and lower case both pass.
bool isHexFingerprint(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (hexValue(c) < 0)
            return false;
    }
    return true;
}

} // namespace

// Lays down the canonical order the index arithmetic relies on: timing columns, registry columns,
// one ".hex" column per text column, archive columns, then the ticks if wanted. Gives nothing when
// an archive name is invalid or repeated.
std::optional<ExpectedColumns> expectedColumns(std::vector<std::string> archiveNames, bool qpcColumns)
{
    // The keys are views into archiveNames, which is therefore not moved away until the checks are
    // done.
    std::unordered_map<std::string_view, bool> seen;
    for (const std::string& name : archiveNames) {
        if (!validArchiveName(name) || !seen.emplace(name, true).second)
            return std::nullopt;
    }
    ExpectedColumns expected;
    const std::span<const RecordingColumn> registry = recordingColumns();
    expected.names.reserve(kTimingColumnCount + registry.size() + 9 + archiveNames.size() + kTickColumns.size());
    for (const char* name : kTimingColumns)
        expected.names.emplace_back(name);
    for (const RecordingColumn& column : registry)
        expected.names.push_back(column.name);
    // Follows the registry's order, so the reader can pair each text column with its hex column by
    // counting along.
    for (const RecordingColumn& column : registry) {
        if (column.kind == RecordingColumnKind::Text)
            expected.names.push_back(column.name + ".hex");
    }
    for (const std::string& name : archiveNames)
        expected.names.push_back(std::string(kArchivePrefix) + name);
    if (qpcColumns) {
        for (const char* name : kTickColumns)
            expected.names.emplace_back(name);
    }
    expected.archiveNames = std::move(archiveNames);
    expected.qpcColumns = qpcColumns;
    return expected;
}

// Held through a pointer by the reader, so moving the reader leaves this object in place and the
// references between its members stay valid.
struct RecordingCsvReader::Impl
{
    // An empty archive list cannot fail the name checks, so the result can be dereferenced. The
    // file object lives on the heap, and the device reference still points to it after the pointer
    // has moved into this object.
    Impl(std::unique_ptr<QFile> ownedFile, QIODevice& device, std::stop_token stop)
        : file(std::move(ownedFile))
        , source(&device, error, std::move(stop))
        , expected(*expectedColumns({}, false))
    {
    }

    std::unique_ptr<QFile> file; // null for a device the reader does not own
    // Declared before source, which keeps a reference to it.
    ReadError error;
    CsvRecordSource source;
    ExpectedColumns expected;
    RecordingMetadata metadata;
    CsvRecord record;
    std::vector<uint32_t> positions; // header position of each canonical column
    // Without tick columns this equals the number of columns, so it serves as the end of the
    // telemetry channel's range either way.
    std::size_t firstTickColumn = 0;
    // Starting at 0 means that the first row needs a sequence of at least 1; the 0 below likewise
    // refuses a negative first time.
    uint64_t previousSequence = 0;
    int64_t previousTimeNs = 0;
    // Counts records from 1, metadata lines and header included. It is raised before each read, so
    // an error names the record it occurred in.
    uint64_t recordNumber = 0;
    bool ended = false;
    RecordingRow scratch; // the row being read; the caller's is written only when it is good
    std::size_t firstHexColumn = 0;
    std::size_t firstArchiveColumn = 0;

    std::string message() const
    {
        const std::string name = file ? file->fileName().toStdString() : std::string("CSV");
        return name + ": row " + std::to_string(recordNumber) + ": " + error.detail();
    }

    // ---- Columns of the current row, by canonical index ----

    std::string_view field(std::size_t column) const { return record.field(positions[column]); }
    const std::string& name(std::size_t column) const { return expected.names[column]; }
    void fail(std::size_t column, std::string_view message) { error.record(name(column), message); }
    void invalid(std::size_t column) { fail(column, "invalid number or out of range"); }

    // The column's value, or 0 with the error recorded.
    template <typename T>
    T readValue(std::size_t column, bool (*parse)(std::string_view, T&))
    {
        T value = 0;
        if (!parse(field(column), value)) {
            invalid(column);
            return 0;
        }
        return value;
    }

    template <typename T>
    T readUnsigned(std::size_t column)
    {
        return readValue<T>(column, parseUnsigned<T>);
    }

    template <typename T>
    T readSigned(std::size_t column)
    {
        return readValue<T>(column, parseSigned<T>);
    }

    template <typename T>
    T readFloating(std::size_t column)
    {
        return readValue<T>(column, parseFloating<T>);
    }

    std::optional<double> readOptionalDouble(std::size_t column)
    {
        // Only a truly empty field means no value; one holding just blanks goes to the parser and
        // is refused.
        if (field(column).empty())
            return std::nullopt;
        double value = 0.0;
        if (!parseFloating(field(column), value)) {
            invalid(column);
            return std::nullopt;
        }
        return value;
    }

    std::optional<uint32_t> readOptionalUInt32(std::size_t column)
    {
        if (field(column).empty())
            return std::nullopt;
        return readUnsigned<uint32_t>(column);
    }

    bool readFlag(std::size_t column)
    {
        // Parsed as a wide number so that 2 gets its own message instead of being called no
        // number.
        uint32_t value = 0;
        if (!parseUnsigned(field(column), value)) {
            invalid(column);
            return false;
        }
        if (value > 1) {
            fail(column, "expected 0 or 1");
            return false;
        }
        return value == 1;
    }

    // An absent channel's columns must be empty: the first one that is not is the error.
    void requireEmpty(std::size_t first, std::size_t end)
    {
        // The end is exclusive, so a channel's range can end at the first column of the next.
        for (std::size_t column = first; column < end; ++column) {
            if (!field(column).empty()) {
                fail(column, "absent channel contains data");
                return;
            }
        }
    }

    void readForce(RecordingRow& row)
    {
        // All columns are read before the checks. If one could not be parsed, its 0 or missing
        // value passes them, and the parse error stands anyway.
        RecordingForceUpdate& force = row.force.emplace();
        force.receiptNs = readSigned<int64_t>(kFfbRecv);
        force.sourceSequence = readOptionalUInt32(kFfbSourceSequence);
        force.discontinuous = readFlag(kFfbDiscontinuous);
        force.value = readFloating<double>(kFfbValue);
        force.timeMs = readOptionalDouble(kFfbTimeMs);
        force.idealTimeMs = readOptionalDouble(kFfbIdealTimeMs);
        if (force.receiptNs < 0)
            fail(kFfbRecv, "negative receipt");
        // The parser accepts the words nan and inf, so they have to be turned away here.
        if (!std::isfinite(force.value))
            fail(kFfbValue, "expected a finite value");
        if (force.timeMs && !std::isfinite(*force.timeMs))
            fail(kFfbTimeMs, "expected a finite value");
        if (force.idealTimeMs && !std::isfinite(*force.idealTimeMs))
            fail(kFfbIdealTimeMs, "expected a finite value");
    }

    void readTelemetry(RecordingRow& row)
    {
        RecordingTelemetryUpdate& telemetry = row.telemetry.emplace();
        // The columns' offsets count from the start of this struct, which is filled as plain
        // bytes. Clearing the block first leaves zeros in the bytes that no column covers.
        auto* block = reinterpret_cast<unsigned char*>(&telemetry);
        std::memset(block, 0, kRecordedTelemetryBytes);
        telemetry.receiptNs = readSigned<int64_t>(kTelemetryRecv);
        telemetry.sourceSequence = readOptionalUInt32(kTelemetrySourceSequence);
        telemetry.discontinuous = readFlag(kTelemetryDiscontinuous);
        telemetry.timeMs = readOptionalDouble(kTelemetryTimeMs);
        if (telemetry.receiptNs < 0)
            fail(kTelemetryRecv, "negative receipt");
        if (telemetry.timeMs && !std::isfinite(*telemetry.timeMs))
            fail(kTelemetryTimeMs, "expected a finite value");

        // Runs beside column but moves on only at text entries, matching the order in which the
        // hex columns were laid down.
        std::size_t hexColumn = firstHexColumn;
        std::size_t column = kTimingColumnCount;
        for (const RecordingColumn& entry : recordingColumns()) {
            unsigned char* at = block + entry.offset;
            switch (entry.kind) {
            case RecordingColumnKind::Text:
                readText(entry, column, hexColumn++, at);
                break;
            case RecordingColumnKind::Double: {
                const auto value = readFloating<double>(column);
                // Copied byte by byte because the target is addressed as raw bytes. Unlike the
                // timing values, telemetry numbers may be nan or infinite.
                std::memcpy(at, &value, sizeof value);
                break;
            }
            case RecordingColumnKind::Float: {
                const auto value = readFloating<float>(column);
                std::memcpy(at, &value, sizeof value);
                break;
            }
            case RecordingColumnKind::Int32: {
                const auto value = readSigned<int32_t>(column);
                std::memcpy(at, &value, sizeof value);
                break;
            }
            case RecordingColumnKind::UInt8:
                *at = readUnsigned<uint8_t>(column);
                break;
            }
            // Advanced for every kind, so the canonical index stays in step with the registry.
            ++column;
        }
        // Archive columns belong to the telemetry channel: each holds one byte from 0 to 255, and
        // in a row without telemetry they have to be empty.
        for (std::size_t i = 0; i < expected.archiveNames.size(); ++i)
            row.archiveBytes.push_back(readUnsigned<uint8_t>(firstArchiveColumn + i));
    }

    // The raw bytes from the hex column; the readable column must show them as they are (up to
    // the first NUL) or escaped.
    void readText(const RecordingColumn& entry, std::size_t column, std::size_t hexColumn, unsigned char* at)
    {
        const std::string_view hex = stripped(field(hexColumn));
        // Each byte takes exactly two digits, so a 64-byte text needs 128. With the length settled
        // here, the loop cannot read past the end of hex.
        bool good = hex.size() == 2 * std::size_t{entry.size};
        for (std::size_t i = 0; good && i < entry.size; ++i) {
            const int high = hexValue(hex[2 * i]);
            const int low = hexValue(hex[2 * i + 1]);
            good = high >= 0 && low >= 0;
            at[i] = static_cast<unsigned char>(high << 4 | low);
        }
        if (!good) {
            fail(column, "invalid raw text hex");
            return;
        }
        const auto* raw = reinterpret_cast<const char*>(at);
        // strnlen stops at the field's size, since a text may fill it without a terminating NUL.
        // Bytes after the first NUL are kept in the block but not compared.
        const std::string_view cut(raw, ::strnlen(raw, entry.size));
        const std::string_view readable = field(column);
        if (readable != cut && !equalsEscaped(readable, cut))
            fail(column, "readable text disagrees with raw bytes");
    }

    // Reads the current record as a data row into scratch.
    void readRecord()
    {
        // The scratch row is reused, so everything optional has to be cleared or a value of the
        // previous row would carry over.
        RecordingRow& row = scratch;
        row.force.reset();
        row.telemetry.reset();
        row.archiveBytes.clear();
        row.qpc.reset();
        // Has to come first: the header positions index into this record, and a short one would be
        // read past its end.
        if (record.size() != positions.size()) {
            error.record("row", "column count does not match header");
            return;
        }
        row.recordingSequence = readUnsigned<uint64_t>(kSequence);
        row.timeNs = readSigned<int64_t>(kTime);
        row.boundary = readFlag(kBoundary);
        // Sequences may skip but not repeat: after 5, 6 and 9 are fine and 5 is refused. Times may
        // stay equal but not go back.
        if (row.recordingSequence <= previousSequence)
            fail(kSequence, "must increase");
        if (row.timeNs < previousTimeNs)
            fail(kTime, "schedule moved backwards");
        const bool hasForce = readFlag(kHasFfb);
        const bool hasTelemetry = readFlag(kHasTelemetry);
        if (hasForce) {
            readForce(row);
        } else {
            // A row has to carry at least one of the two channels.
            if (!hasTelemetry)
                error.record("row", "contains no updates");
            requireEmpty(kFfbRecv, kTelemetryRecv);
        }
        if (hasTelemetry)
            readTelemetry(row);
        else
            requireEmpty(kTelemetryRecv, firstTickColumn);
        // Ticks are read in every row, whichever channels it has. They have to be in order, though
        // equal neighbours are accepted.
        if (expected.qpcColumns) {
            QpcReadTiming& ticks = row.qpc.emplace();
            ticks.readBegin = readSigned<int64_t>(firstTickColumn);
            ticks.copyBegin = readSigned<int64_t>(firstTickColumn + 1);
            ticks.copyEnd = readSigned<int64_t>(firstTickColumn + 2);
            if (ticks.readBegin < 0)
                fail(firstTickColumn, "expected a nonnegative tick");
            if (ticks.copyBegin < ticks.readBegin)
                fail(firstTickColumn + 1, "precedes read begin");
            if (ticks.copyEnd < ticks.copyBegin)
                fail(firstTickColumn + 2, "precedes copy begin");
        }
    }

    // ---- Metadata and header ----

    void readMetadata(std::string_view name, std::string_view value)
    {
        // The flags, and the fingerprint being empty, mean that each name is taken once; a repeat
        // falls through to the last branch together with unknown names.
        if (name == "#game_version" && !metadata.hasGameVersion) {
            if (!parseSigned(value, metadata.gameVersion)) {
                error.record("#game_version", "invalid number or out of range");
                metadata.gameVersion = 0;
            }
            metadata.hasGameVersion = true;
        } else if (name == "#sdk_sha256" && metadata.sdkFingerprint.empty()) {
            metadata.sdkFingerprint.assign(value);
            if (value.empty())
                error.record("#sdk_sha256", "empty fingerprint");
        } else if (name == "#qpc_frequency" && !metadata.hasQpcFrequency) {
            if (!parseSigned(value, metadata.qpcFrequency))
                error.record("#qpc_frequency", "invalid number or out of range");
            metadata.hasQpcFrequency = true;
        } else {
            error.record(name, "unknown or duplicate metadata");
        }
        // These checks run after every metadata line on whatever has been seen so far. After a
        // parse failure the 0 fails here too, but the first message stays.
        if (metadata.hasGameVersion && metadata.gameVersion < 1)
            error.record("#game_version", "expected a positive version");
        if (metadata.hasQpcFrequency && metadata.qpcFrequency < 1)
            error.record("#qpc_frequency", "expected a positive frequency");
        if (!metadata.sdkFingerprint.empty() && !isHexFingerprint(metadata.sdkFingerprint))
            error.record("#sdk_sha256", "expected a SHA-256 hexadecimal fingerprint");
    }

    void readHeader()
    {
        // Maps each name to its place, so a file may order its columns freely. The keys are views
        // into the header record, which is not read over while this function runs.
        std::unordered_map<std::string_view, uint32_t> columns;
        columns.reserve(record.size() * 2);
        std::vector<std::string> archiveNames;
        for (std::size_t i = 0; i < record.size(); ++i) {
            const std::string_view name = record.field(i);
            if (!columns.emplace(name, static_cast<uint32_t>(i)).second) {
                error.record(name, "duplicate header");
                return;
            }
            if (name.substr(0, kArchivePrefix.size()) == kArchivePrefix)
                archiveNames.emplace_back(name.substr(kArchivePrefix.size()));
        }
        // One tick column is enough to count: the full set of three is then expected, and a
        // missing one is reported by name.
        bool tickColumns = false;
        for (const char* name : kTickColumns)
            tickColumns = tickColumns || columns.contains(name);
        if (tickColumns != metadata.hasQpcFrequency) {
            error.record("#qpc_frequency", "frequency and QPC columns must occur together");
            return;
        }
        std::optional<ExpectedColumns> wanted = expectedColumns(std::move(archiveNames), tickColumns);
        if (!wanted) {
            error.record("archive", "invalid or duplicate column name");
            return;
        }
        expected = std::move(*wanted);
        positions.clear();
        positions.reserve(expected.names.size());
        for (const std::string& name : expected.names) {
            const auto found = columns.find(name);
            if (found == columns.end()) {
                error.record(name, "missing required header");
                return;
            }
            positions.push_back(found->second);
            // Found names are removed, so what remains in the map afterwards is unknown.
            columns.erase(found);
        }
        if (!columns.empty()) {
            // Of the names left over, the first in the header.
            for (std::size_t i = 0; i < record.size(); ++i) {
                if (columns.contains(record.field(i))) {
                    error.record(record.field(i), "unknown header");
                    return;
                }
            }
        }
        // With 15 timing and 377 registry columns the hex columns start at 392 and the archive
        // columns at 401. Two archive columns and three ticks make 406 names, so the ticks start
        // at 403.
        firstHexColumn = kTimingColumnCount + recordingColumns().size();
        firstArchiveColumn = firstHexColumn + 9;
        firstTickColumn = expected.names.size() - (expected.qpcColumns ? kTickColumns.size() : 0);
    }
};

// Returns an empty text on success, with the source standing at the first data record; otherwise
// the message of the first error.
std::string parseRecordingCsv(RecordingCsvReader::Impl& s)
{
    if (!s.source.device()->isReadable()) {
        s.error.record("CSV", "input is not readable");
        return s.message();
    }
    ++s.recordNumber;
    bool have = s.source.next(s.record);
    // Metadata lines come before the header and start with '#'. The first record that does not is
    // kept in s.record and read as the header below.
    while (have) {
        const std::string_view first = s.record.field(0);
        if (first.empty() || first.front() != '#')
            break;
        if (s.record.size() != 2) {
            s.error.record("metadata", "expected a name and value");
            return s.message();
        }
        s.readMetadata(first, s.record.field(1));
        if (s.error.recorded())
            return s.message();
        ++s.recordNumber;
        have = s.source.next(s.record);
    }
    // Reached at the end of the input as well as after a failed read, whose own error is already
    // recorded and stays.
    if (!have) {
        s.error.record("header", "missing required header");
        return s.message();
    }
    s.readHeader();
    return s.error.recorded() ? s.message() : std::string();
}

RecordingCsvReader::RecordingCsvReader(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

// Defaulted here, where Impl is a complete type, because destroying or replacing the owned pointer
// needs its definition.
RecordingCsvReader::~RecordingCsvReader() = default;
RecordingCsvReader::RecordingCsvReader(RecordingCsvReader&&) noexcept = default;
RecordingCsvReader& RecordingCsvReader::operator=(RecordingCsvReader&&) noexcept = default;

const RecordingMetadata& RecordingCsvReader::metadata() const
{
    return impl_->metadata;
}

double RecordingCsvReader::fractionRead() const
{
    return impl_->source.fractionRead();
}

// End with an empty message is the normal end of the file, End with a text is an error. Both are
// final: later calls give the same answer without reading on.
RecordingRowResult RecordingCsvReader::readRow(RecordingRow& row)
{
    Impl& s = *impl_;
    if (s.error.recorded())
        return {RowStatus::End, s.message()};
    if (s.ended)
        return {RowStatus::End, {}};
    ++s.recordNumber;
    if (!s.source.next(s.record)) {
        if (s.error.recorded())
            return {RowStatus::End, s.message()};
        s.ended = true;
        return {RowStatus::End, {}};
    }
    s.readRecord();
    if (s.error.recorded())
        return {RowStatus::End, s.message()};
    // Moved forward only by a good row, so the next one is compared with the last row delivered.
    s.previousSequence = s.scratch.recordingSequence;
    s.previousTimeNs = s.scratch.timeNs;
    // A copy, so the scratch row keeps its storage for the next record; on any failure above the
    // caller's row is left as it was.
    row = s.scratch;
    return {RowStatus::Row, {}};
}

RecordingCsvOpenResult openRecordingCsv(const QString& path, std::stop_token stop)
{
    // A pipe or a device would block the open or the reads beyond any cancel.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return {std::nullopt, (path + QStringLiteral(": not a regular file")).toStdString()};
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return {std::nullopt, (path + QStringLiteral(": ") + file->errorString()).toStdString()};
    // Taken before the pointer is moved into the state; the file object itself does not move.
    QIODevice& device = *file;
    auto state = std::make_unique<RecordingCsvReader::Impl>(std::move(file), device, std::move(stop));
    std::string error = parseRecordingCsv(*state);
    if (!error.empty())
        return {std::nullopt, std::move(error)};
    return {RecordingCsvReader(std::move(state)), {}};
}

// The reader does not own this device: the caller has to keep it alive and open for reading as
// long as rows are read. Messages name it "CSV" for want of a file name.
RecordingCsvOpenResult openRecordingCsv(QIODevice& device, std::stop_token stop)
{
    auto state = std::make_unique<RecordingCsvReader::Impl>(nullptr, device, std::move(stop));
    std::string error = parseRecordingCsv(*state);
    if (!error.empty())
        return {std::nullopt, std::move(error)};
    return {RecordingCsvReader(std::move(state)), {}};
}

} // namespace vantorel::recording
