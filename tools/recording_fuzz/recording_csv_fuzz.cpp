// libFuzzer target: any bytes as a recording CSV, read to the end or to the reader's one error.

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "recording/recording_csv_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buffer;
    buffer.setData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    buffer.open(QIODevice::ReadOnly);
    vantorel::recording::RecordingCsvOpenResult opened = vantorel::recording::openRecordingCsv(buffer, {});
    if (!opened.reader)
        return 0;
    vantorel::recording::RecordingRow row;
    for (;;) {
        const vantorel::recording::RecordingRowResult result = opened.reader->readRow(row);
        if (result.failed() || result.status == vantorel::recording::RowStatus::End)
            return 0;
    }
}
