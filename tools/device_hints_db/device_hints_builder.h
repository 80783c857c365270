#pragma once

// Builds the wheel hints database from its checked-in rows: reads the CSV, refuses every row
// that breaks a rule (naming its line), fills name_norm with the program's normalizeDeviceName
// and writes the SQLite file with the checked-in schema. The file keeps SQLite's rollback
// journal: a write-ahead log would need a writable folder beside it even to read, and the
// installation folder is read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devicehints {

struct HintRow
{
    std::string nameRaw;
    std::string nameNorm;
    std::optional<std::string> guid;
    std::optional<bool> invertHint;
    std::optional<double> nominalRangeDeg;
    std::string source;
    int32_t version = 1;
    int64_t updatedAt = 0;
};

struct ParsedRows
{
    std::vector<HintRow> rows;
    std::vector<std::string> errors; // "line N: reason", in line order
};

// The header line "name_raw,guid,invert_hint,nominal_range_deg,source,version,updated_at" comes
// first; lines starting with "#" and empty lines are skipped. Fields may be double-quoted.
ParsedRows parseHintRows(std::string_view csv);

// Writes the rows into a new database at outputPath (replacing it only once complete); an error
// sentence, or nothing on success.
std::optional<std::string> writeHintsDatabase(const std::string& schemaSql, const std::vector<HintRow>& rows,
                                              const std::string& outputPath);

} // namespace devicehints
