/*
 * Runs an export's writer on a pool thread and settles its promise, and lets an export be
 * cancelled from outside. Whether the writer returns or throws, the task goes on to finish the
 * promise, so that whoever waits on the future is released.
 */
#include "app/log/csv_export_operation.h"

#include "app/core/logger.h"
#include "diagnostics/crash/crash_handlers.h"

#include <QFuture>

#include <exception>

namespace {

QString unexpectedFailureText(const QString& path)
{
    return QStringLiteral("Failed to write %1: an unexpected error stopped the export. Try again, or choose another "
                          "folder.")
        .arg(path);
}

} // namespace

void runCsvExportTask(const std::shared_ptr<CsvExportOperation>& operation, const QString& path,
                      const CsvWriter& writer)
{
    // A pool thread is one of ours like any other: a crash on it must be recorded.
    crash::installThreadHandlers();
    QList<CsvRow> rows = std::move(operation->rows);
    // Leaves the shared operation with an empty list for certain, whatever state the move left
    // behind.
    operation->rows = QList<CsvRow>();

    QString error;
    try {
        error = writer(*operation, path, std::move(rows));
    } catch (const std::exception& exception) {
        // The exception's own text goes only to the log; the result carries a general sentence for
        // the user.
        logWarning("CSV export to {} threw: {}", path, exception.what());
        error = unexpectedFailureText(path);
    } catch (...) {
        logWarning("CSV export to {} threw an unknown exception", path);
        error = unexpectedFailureText(path);
    }

    QPromise<QString>& promise = operation->promise;
    // A future that was cancelled or already finished gets no result, not even the error text.
    if (!promise.isCanceled() && !promise.future().isFinished())
        promise.addResult(error);
    promise.finish();
}

void cancelCsvExport(CsvExportOperation& operation)
{
    QFuture<QString> future = operation.promise.future();
    if (future.isFinished())
        return;
    future.cancel();
    // While rows are still being collected there is no task to finish the promise. Afterwards that
    // is left to runCsvExportTask, whose writer may still be running.
    if (!operation.collected)
        operation.promise.finish();
}
