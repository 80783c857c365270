/*
 * Turns the CSV text of wheel hints into checked rows and puts such rows into a fresh SQLite file.
 * parseHintRows cuts the text into lines, splitFields cuts a line into fields, and readRow checks
 * and converts them; a refused line adds a message and reading goes on, so one run can report
 * several bad rows. writeHintsDatabase lets fillDatabase build a partial file in one transaction,
 * then renames it to the output path. The two halves share only HintRow, and the writer applies
 * none of the row rules, so a caller has to look at the errors before writing.
 */
#include "device_hints_builder.h"

#include "calibration/device_name.h"
#include "calibration/sqlite_handles.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

namespace devicehints {
namespace {

// Compared byte for byte, so its column order is the contract for the field indexes in readRow;
// kColumns has to change with it.
constexpr std::string_view kHeader = "name_raw,guid,invert_hint,nominal_range_deg,source,version,updated_at";
constexpr size_t kColumns = 7;

// The fields of one line; nothing when a quote is left open or stray text follows one.
std::optional<std::vector<std::string>> splitFields(std::string_view line)
{
    // Starts with one empty field, and each comma outside quotes opens the next: "a,,b" gives
    // three fields with an empty middle one, and "a," gives two.
    std::vector<std::string> fields(1);
    size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        if (c == ',') {
            fields.emplace_back();
            ++at;
        } else if (c == '"' && fields.back().empty()) {
            ++at;
            for (;;) {
                if (at >= line.size())
                    return std::nullopt;
                if (line[at] == '"') {
                    // A doubled quote inside a quoted field stands for one quote, while a single
                    // one closes the field: "a ""b"", c",1 becomes the two fields a "b", c and 1.
                    if (at + 1 < line.size() && line[at + 1] == '"') {
                        fields.back().push_back('"');
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                fields.back().push_back(line[at++]);
            }
            if (at < line.size() && line[at] != ',')
                return std::nullopt;
        } else {
            // A quote that comes after other characters of an unquoted field lands here and is
            // kept as it is.
            fields.back().push_back(c);
            ++at;
        }
    }
    return fields;
}

// The whole text has to be the number: "12x" stops early and is refused, as are empty text, a
// leading space or plus sign, and a value too large for the type. For double, "inf" and "nan" do
// parse, so the caller has to rule them out.
template <typename Number>
std::optional<Number> parseNumber(const std::string& text)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The braced form the device list writes: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
bool isBracedGuid(std::string_view text)
{
    // 32 digits, 4 dashes and 2 braces make 38. The size test comes first because front() and
    // back() need non-empty text.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        // Digits fill positions 1-8, 10-13, 15-18, 20-23 and 25-36, which leaves the dashes at 9,
        // 14, 19 and 24.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !isHex(text[i]))
            return false;
    }
    return true;
}

// The row, or the reason it is refused.
std::pair<std::optional<HintRow>, std::string> readRow(const std::vector<std::string>& fields)
{
    // The fixed indexes 0 to 6 below rely on this check.
    if (fields.size() != kColumns)
        return {std::nullopt, "expected " + std::to_string(kColumns) + " fields, found " + std::to_string(fields.size())};
    HintRow row;
    row.nameRaw = fields[0];
    row.nameNorm = vantorel::calibration::normalizeDeviceName(row.nameRaw);
    if (row.nameNorm.empty())
        return {std::nullopt, "the name \"" + row.nameRaw + "\" has no letter or digit"};
    if (!fields[1].empty()) {
        if (!isBracedGuid(fields[1]))
            return {std::nullopt, "the GUID \"" + fields[1] + "\" is not of the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"};
        row.guid = fields[1];
    }
    // Empty leaves the hint unset, which is not the same as 0: unset is stored as NULL, 0 as a
    // stated "not inverted".
    if (fields[2] == "0" || fields[2] == "1")
        row.invertHint = fields[2] == "1";
    else if (!fields[2].empty())
        return {std::nullopt, "invert_hint must be 0, 1 or empty, not \"" + fields[2] + "\""};
    if (!fields[3].empty()) {
        // isfinite is needed besides the limits because NaN compares false with both of them and
        // would pass.
        const std::optional<double> range = parseNumber<double>(fields[3]);
        if (!range || !std::isfinite(*range) || *range < 90.0 || *range > 3000.0)
            return {std::nullopt, "nominal_range_deg must be a number from 90 to 3000 or empty, not \"" + fields[3] + "\""};
        row.nominalRangeDeg = range;
    }
    // Tests whether the values are present, not what they are, so a row whose only fact is
    // invert_hint 0 is accepted.
    if (!row.invertHint && !row.nominalRangeDeg)
        return {std::nullopt, "the row gives neither invert_hint nor nominal_range_deg"};
    row.source = fields[4];
    if (row.source.empty())
        return {std::nullopt, "the row names no source for its facts"};
    const std::optional<int32_t> version = parseNumber<int32_t>(fields[5]);
    if (!version || *version < 1)
        return {std::nullopt, "version must be a whole number of at least 1, not \"" + fields[5] + "\""};
    row.version = *version;
    const std::optional<int64_t> updatedAt = parseNumber<int64_t>(fields[6]);
    if (!updatedAt || *updatedAt < 0)
        return {std::nullopt, "updated_at must be seconds since 1970, not \"" + fields[6] + "\""};
    row.updatedAt = *updatedAt;
    return {row, std::string()};
}

using vantorel::calibration::SqliteConnection;
using vantorel::calibration::SqliteStatement;

// The handle is null only when SQLite could not allocate it. Otherwise the text describes the
// latest failed call, so this must run before another call on the connection.
std::string failure(sqlite3* db, const std::string& what)
{
    return what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// SQLITE_TRANSIENT makes SQLite copy the text. That is required: a plain std::string argument
// becomes a temporary optional here, gone before sqlite3_step reads the value.
int bindOptionalText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text)
{
    return text ? sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT)
                : sqlite3_bind_null(statement, index);
}

std::optional<std::string> insertRows(sqlite3* db, const std::vector<HintRow>& rows)
{
    constexpr const char* kInsert = "INSERT INTO device_hints (name_raw, name_norm, guid, invert_hint, "
                                    "nominal_range_deg, source, version, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?);";
    sqlite3_stmt* prepared = nullptr;
    const int prepareResult = sqlite3_prepare_v2(db, kInsert, -1, &prepared, nullptr);
    const SqliteStatement statement(prepared);
    if (prepareResult != SQLITE_OK)
        return failure(db, "Cannot prepare the insert");
    for (const HintRow& row : rows) {
        sqlite3_stmt* s = statement.get();
        // The statement is reused for each row, and SQLite refuses new bindings on one that has
        // been stepped but not reset.
        sqlite3_reset(s);
        const bool bound = bindOptionalText(s, 1, row.nameRaw) == SQLITE_OK
            && bindOptionalText(s, 2, row.nameNorm) == SQLITE_OK && bindOptionalText(s, 3, row.guid) == SQLITE_OK
            && (row.invertHint ? sqlite3_bind_int(s, 4, *row.invertHint ? 1 : 0) : sqlite3_bind_null(s, 4)) == SQLITE_OK
            && (row.nominalRangeDeg ? sqlite3_bind_double(s, 5, *row.nominalRangeDeg) : sqlite3_bind_null(s, 5))
                == SQLITE_OK
            && bindOptionalText(s, 6, row.source) == SQLITE_OK && sqlite3_bind_int(s, 7, row.version) == SQLITE_OK
            && sqlite3_bind_int64(s, 8, row.updatedAt) == SQLITE_OK;
        if (!bound || sqlite3_step(s) != SQLITE_DONE)
            return failure(db, "Cannot insert the row of \"" + row.nameRaw + "\"");
    }
    return std::nullopt;
}

std::optional<std::string> exec(sqlite3* db, const std::string& sql, const std::string& what)
{
    // SQLite allocates the message, so it is copied into the result before sqlite3_free.
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return std::nullopt;
    std::string text = what + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return text;
}

std::optional<std::string> fillDatabase(const std::string& path, const std::string& schemaSql,
                                        const std::vector<HintRow>& rows)
{
    sqlite3* opened = nullptr;
    const int openResult =
        sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Wrapped before the result is checked, since a failed open can still return a handle, which
    // holds the error text and needs closing.
    SqliteConnection db(opened);
    if (openResult != SQLITE_OK)
        return failure(db.get(), "Cannot create " + path);
    // Has to precede BEGIN: SQLite does not move a database into or out of WAL mode inside a
    // transaction.
    if (auto error = exec(db.get(), "PRAGMA journal_mode=DELETE;", "Cannot choose the rollback journal"))
        return error;
    // Schema and rows share this transaction, so the schema text must not begin or commit one of
    // its own.
    if (auto error = exec(db.get(), "BEGIN;", "Cannot start the transaction"))
        return error;
    if (auto error = exec(db.get(), schemaSql, "The schema does not apply"))
        return error;
    if (auto error = insertRows(db.get(), rows))
        return error;
    if (auto error = exec(db.get(), "COMMIT;", "Cannot commit the rows"))
        return error;
    // Closed by hand to see the result. The insert statement is already gone, and the file must be
    // closed before the caller renames it, which Windows refuses for an open file.
    if (sqlite3_close(db.release()) != SQLITE_OK)
        return "Cannot close " + path;
    return std::nullopt;
}

} // namespace

ParsedRows parseHintRows(std::string_view csv)
{
    ParsedRows parsed;
    bool headerSeen = false;
    // A row without a GUID counts with an empty one, so the same name may appear once without a
    // GUID and once with each GUID.
    std::set<std::pair<std::string, std::string>> seen; // (name_norm, guid)
    size_t lineNumber = 0;
    while (!csv.empty()) {
        const size_t end = csv.find('\n');
        std::string_view line = csv.substr(0, end);
        csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
        // Skipped lines count too, so the number matches what an editor shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A name that begins with "#" has to be quoted, or its row is taken for a comment.
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!headerSeen) {
            // Set even when the header is wrong, so it is reported once and the rows below are
            // still checked.
            headerSeen = true;
            if (line != kHeader)
                parsed.errors.push_back(where + "the header must be " + std::string(kHeader));
            continue;
        }
        const std::optional<std::vector<std::string>> fields = splitFields(line);
        if (!fields) {
            parsed.errors.push_back(where + "a quoted field is not closed properly");
            continue;
        }
        auto [row, reason] = readRow(*fields);
        if (!row) {
            parsed.errors.push_back(where + reason);
            continue;
        }
        // Two such rows would make each other ambiguous, so neither would ever be found.
        if (!seen.emplace(row->nameNorm, row->guid.value_or(std::string())).second) {
            parsed.errors.push_back(where + "another row has the same normalised name \"" + row->nameNorm
                                    + "\" and GUID");
            continue;
        }
        parsed.rows.push_back(std::move(*row));
    }
    // Reached when the text is empty or holds nothing but comments and blank lines.
    if (!headerSeen)
        parsed.errors.push_back("line 1: the header must be " + std::string(kHeader));
    return parsed;
}

std::optional<std::string> writeHintsDatabase(const std::string& schemaSql, const std::vector<HintRow>& rows,
                                              const std::string& outputPath)
{
    namespace fs = std::filesystem;
    const std::string partial = outputPath + ".partial";
    std::error_code ignored;
    // Leftovers of an interrupted run would be opened instead of a new file, and SQLite could roll
    // a stale journal back into it. Missing files are the normal case, so the result is ignored.
    fs::remove(partial, ignored);
    fs::remove(partial + "-journal", ignored);
    if (std::optional<std::string> error = fillDatabase(partial, schemaSql, rows)) {
        fs::remove(partial, ignored);
        fs::remove(partial + "-journal", ignored);
        return error;
    }
    std::error_code renamed;
    // The partial file lies in the output's folder, so this replaces the old database in one step;
    // until then that one is untouched.
    fs::rename(partial, outputPath, renamed);
    if (renamed) {
        fs::remove(partial, ignored);
        return "Cannot move the database to " + outputPath + ": " + renamed.message();
    }
    return std::nullopt;
}

} // namespace devicehints
