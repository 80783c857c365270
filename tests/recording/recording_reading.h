#pragma once

// Reads a whole recording CSV from bytes or a file, the way the loader does, keeping every row.

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "recording/recording_csv_reader.h"

namespace vantorel::recording::test {

struct ReadBack
{
    std::string error; // the first message, from opening or from a row
    RecordingMetadata metadata;
    std::vector<RecordingRow> rows;
};

inline ReadBack readAll(RecordingCsvOpenResult opened)
{
    ReadBack back;
    if (!opened.reader) {
        back.error = opened.error;
        return back;
    }
    back.metadata = opened.reader->metadata();
    for (;;) {
        RecordingRow row;
        const RecordingRowResult result = opened.reader->readRow(row);
        if (result.failed()) {
            back.error = result.error;
            return back;
        }
        if (result.status == RowStatus::End)
            return back;
        back.rows.push_back(std::move(row));
    }
}

inline ReadBack readBytes(const std::string& bytes, std::stop_token stop = {})
{
    QBuffer buffer;
    buffer.setData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    buffer.open(QIODevice::ReadOnly);
    return readAll(openRecordingCsv(buffer, std::move(stop)));
}

inline ReadBack readFile(const QString& path)
{
    return readAll(openRecordingCsv(path, {}));
}

// The telemetry block (vehicle record and derived values) byte for byte.
inline bool sameBlock(const RecordingTelemetryUpdate& a, const RecordingTelemetryUpdate& b)
{
    return std::memcmp(&a, &b, 1960) == 0;
}

} // namespace vantorel::recording::test
