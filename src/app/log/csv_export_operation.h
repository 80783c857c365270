#pragma once

// The state of one log CSV export, shared between the GUI-thread steps and the pool task that
// writes the file. The GUI thread collects rows while `collected` is false; from then on the rows
// belong to the pool task. The two meet only through the promise (progress, result, cancel,
// finish), which is thread-safe.

#include "app/log/csv_row.h"

#include <QList>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>

struct CsvExportOperation
{
    bool collected = false;
    QList<CsvRow> rows;
    // Single result: the error text, empty for success or cancellation. A promise destroyed
    // unfinished cancels and finishes its future.
    QPromise<QString> promise;
};

using CsvWriter = std::function<QString(CsvExportOperation&, const QString& path, QList<CsvRow> rows)>;

// The pool task: registers its thread with crash capture, writes the collected rows with the
// writer and reports its error text. A writer that throws is reported as a failure in words,
// never as a silent cancellation.
void runCsvExportTask(const std::shared_ptr<CsvExportOperation>& operation, const QString& path,
                      const CsvWriter& writer);

// Cancels an export. Before the pool task exists the future is finished at once; afterwards the
// task sees the cancellation before its next row or its commit.
void cancelCsvExport(CsvExportOperation& operation);
