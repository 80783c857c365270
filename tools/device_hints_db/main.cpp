// vantorel-device-hints-db SCHEMA ROWS OUTPUT: builds the wheel hints database OUTPUT from the
// schema SCHEMA (SQL) and the rows ROWS (CSV). Prints every refused row as "ROWS:line N: reason"
// and exits with 1 without writing anything when there is one; 2 for unusable arguments or files.
// The build runs it to place db/devicedb/ffb_device_hints.db beside the program.

#include "device_hints_builder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return text.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("Usage: vantorel-device-hints-db SCHEMA ROWS OUTPUT\n"
                   "Builds the wheel hints database OUTPUT from the SQL schema SCHEMA and the CSV rows ROWS.\n",
                   stderr);
        return 2;
    }
    const std::string schemaPath = argv[1];
    const std::string rowsPath = argv[2];
    const std::string outputPath = argv[3];
    const std::optional<std::string> schema = readFile(schemaPath);
    const std::optional<std::string> csv = readFile(rowsPath);
    if (!schema || !csv) {
        std::fprintf(stderr, "vantorel-device-hints-db: cannot read %s\n", (!schema ? schemaPath : rowsPath).c_str());
        return 2;
    }
    const devicehints::ParsedRows parsed = devicehints::parseHintRows(*csv);
    for (const std::string& error : parsed.errors)
        std::fprintf(stderr, "%s:%s\n", rowsPath.c_str(), error.c_str());
    if (!parsed.errors.empty()) {
        std::fprintf(stderr, "vantorel-device-hints-db: %zu refused row(s); %s was not written.\n",
                     parsed.errors.size(), outputPath.c_str());
        return 1;
    }
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(outputPath).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, error);
    if (const std::optional<std::string> failure = devicehints::writeHintsDatabase(*schema, parsed.rows, outputPath)) {
        std::fprintf(stderr, "vantorel-device-hints-db: %s\n", failure->c_str());
        return 2;
    }
    return 0;
}
