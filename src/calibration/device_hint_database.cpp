#include "calibration/device_hint_database.h"

#include "calibration/device_name.h"
#include "calibration/sqlite_handles.h"

#include <QFileInfo>
#include <QString>

#include <vector>

namespace vantorel::calibration {
namespace {

constexpr const char* kSelect =
    "SELECT name_raw,name_norm,guid,invert_hint,nominal_range_deg,source,version,updated_at FROM device_hints ";
constexpr const char* kByGuid = "WHERE guid = ? COLLATE NOCASE;";
constexpr const char* kByName = "WHERE name_norm = ?;";
constexpr const char* kNameContainsWheel = "WHERE name_norm LIKE ? ORDER BY LENGTH(name_norm) DESC;";
constexpr const char* kWheelContainsName = "WHERE instr(?, name_norm) > 0 ORDER BY LENGTH(name_norm) DESC;";

std::string columnText(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool isNull(sqlite3_stmt* statement, int column)
{
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

DeviceHintRow readRow(sqlite3_stmt* statement)
{
    DeviceHintRow row;
    row.name_raw = columnText(statement, 0);
    row.name_norm = columnText(statement, 1);
    if (!isNull(statement, 2))
        row.guid = columnText(statement, 2);
    if (!isNull(statement, 3))
        row.invert_hint = sqlite3_column_int64(statement, 3) != 0;
    if (!isNull(statement, 4))
        row.nominal_range_deg = sqlite3_column_double(statement, 4);
    row.source = columnText(statement, 5);
    row.version = sqlite3_column_int(statement, 6);
    row.updated_at = sqlite3_column_int64(statement, 7);
    return row;
}

// Every row of the fixed select list with one clause and its one text parameter; nothing when
// preparing, binding or stepping fails.
std::optional<std::vector<DeviceHintRow>> query(sqlite3* db, const char* clause, const std::string& parameter)
{
    const std::string sql = std::string(kSelect) + clause;
    sqlite3_stmt* prepared = nullptr;
    const int prepareResult = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &prepared, nullptr);
    const SqliteStatement statement(prepared);
    if (prepareResult != SQLITE_OK || !statement)
        return std::nullopt;
    if (sqlite3_bind_text(statement.get(), 1, parameter.data(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT)
        != SQLITE_OK)
        return std::nullopt;
    std::vector<DeviceHintRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW)
        rows.push_back(readRow(statement.get()));
    if (step != SQLITE_DONE)
        return std::nullopt;
    return rows;
}

DeviceHint hintOf(const DeviceHintRow& row, HintMatch match)
{
    return DeviceHint{row.invert_hint, row.nominal_range_deg, row.source, row.version, match};
}

// Steps 3 and 4 list the longest name first; two of equal length are ambiguous. An empty name
// is contained in every name, so such a row would match every wheel: it is left out.
std::optional<DeviceHint> choosePartial(std::vector<DeviceHintRow> rows)
{
    std::erase_if(rows, [](const DeviceHintRow& row) { return row.name_norm.empty(); });
    if (rows.empty() || (rows.size() >= 2 && rows[0].name_norm.size() == rows[1].name_norm.size()))
        return std::nullopt;
    return hintOf(rows.front(), HintMatch::PartialName);
}

// SQLite here is built to read "file:" names as URIs, whose query can change how the file is
// opened; a name that does not start with "/" is made to start with "./" so it stays a file name.
std::string plainFileName(const std::string& path)
{
    return path.empty() || path.front() == '/' ? path : "./" + path;
}

} // namespace

DeviceHintDatabase DeviceHintDatabase::create(const std::string& utf8Path)
{
    DeviceHintDatabase database;
    if (!utf8Path.empty() && QFileInfo(QString::fromStdString(utf8Path)).isFile())
        database.path_ = utf8Path;
    return database;
}

std::optional<DeviceHint> DeviceHintDatabase::lookup(std::string_view name, std::string_view productGuid) const
{
    const std::string normalized = normalizeDeviceName(name);
    if ((normalized.empty() && productGuid.empty()) || path_.empty())
        return std::nullopt;

    if (openObserver_)
        openObserver_();
    sqlite3* opened = nullptr;
    const int openResult = sqlite3_open_v2(plainFileName(path_).c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const SqliteConnection db(opened);
    if (openResult != SQLITE_OK || !db)
        return std::nullopt;

    if (!productGuid.empty()) {
        const std::optional<std::vector<DeviceHintRow>> rows = query(db.get(), kByGuid, std::string(productGuid));
        if (!rows)
            return std::nullopt;
        if (rows->size() == 1)
            return hintOf(rows->front(), HintMatch::Guid);
        if (rows->size() >= 2) {
            // One model's GUID shared by several products: the name must pick exactly one.
            const DeviceHintRow* chosen = nullptr;
            size_t named = 0;
            for (const DeviceHintRow& row : *rows) {
                if (!normalized.empty() && row.name_norm == normalized) {
                    chosen = &row;
                    ++named;
                }
            }
            return named == 1 ? std::optional<DeviceHint>(hintOf(*chosen, HintMatch::Guid)) : std::nullopt;
        }
    }
    if (normalized.empty())
        return std::nullopt;

    const std::optional<std::vector<DeviceHintRow>> exact = query(db.get(), kByName, normalized);
    if (!exact || exact->size() >= 2)
        return std::nullopt;
    if (exact->size() == 1)
        return hintOf(exact->front(), HintMatch::ExactName);

    // The name holds only lower-case letters, digits and spaces, so it cannot carry a wildcard.
    std::optional<std::vector<DeviceHintRow>> rows = query(db.get(), kNameContainsWheel, "%" + normalized + "%");
    if (!rows)
        return std::nullopt;
    if (!rows->empty())
        return choosePartial(std::move(*rows));
    rows = query(db.get(), kWheelContainsName, normalized);
    if (!rows || rows->empty())
        return std::nullopt;
    return choosePartial(std::move(*rows));
}

std::optional<DeviceHint> DeviceHintDatabase::find(const DeviceIdentity& identity) const
{
    return lookup(identity.productName, identity.productGuid.value_or(std::string()));
}

} // namespace vantorel::calibration
