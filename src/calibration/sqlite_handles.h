#pragma once

// Owners of SQLite's connection and statement handles, so every path closes and finalises them.
// A failed sqlite3_open_v2 still hands out a connection, which must be closed all the same.

#include <sqlite3.h>

#include <memory>

namespace vantorel::calibration {

struct SqliteConnectionCloser
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;

struct SqliteStatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

} // namespace vantorel::calibration
