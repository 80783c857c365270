#pragma once

// The in-program log view. Every 33 ms it drains the Logger into a LogModel shown through a
// LogFilterProxy, offers level and text filters, copying as tab-separated text and CSV export.
// The export collects the visible rows on the GUI thread in small steps while draining is paused,
// then writes the file on Qt's thread pool through the checked file writer, whole or not at all.
// GUI thread only.
//
// A drain that finds the Logger's queue empty stops the timer until the Logger says an entry has
// come, so an idle program does not wake every 33 ms for nothing. What else a tick does (follow
// the table to the bottom when it is near it) is then due only when the rows or the scroll range
// change, and those start one tick as well.

#include "app/log/csv_row.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class LogFilterProxy;
class LogModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QShowEvent;
class QSpinBox;
class QTableView;
class QTimer;
class QToolButton;
struct CsvExportOperation;

// Folders of the export dialog. Empty baseFolder: the default per-user data folder; empty
// browseStart: the user's Documents.
struct DialogFolders
{
    QString baseFolder;
    QString browseStart;
};

class LogWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDrainIntervalMs = 33;
    static constexpr int kDrainBatch = 5000;
    static constexpr int kCollectStepRows = 1024;

    explicit LogWidget(QWidget* parent = nullptr, DialogFolders folders = DialogFolders());
    ~LogWidget() override;

    // The selected rows as a header and one tab-separated line per row, or empty.
    QString copySelectionAsTsv() const;
    // One visible row, as the filtered table shows it.
    CsvRow readRow(int proxyRow) const;
    // Asks for a file, then exports the visible rows to it.
    void saveCsv();

    // Writes the rows to path as CSV; runs on a pool thread. Returns the error text, empty for
    // success or cancellation. The target changes only on a successful commit.
    static QString writeCsv(CsvExportOperation& operation, const QString& path, QList<CsvRow> rows);

public slots:
    void onDrain();
    // The Logger has an entry again, or the rows or their range changed: drain on the cadence.
    void resumeDrain();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Tests and the export benchmark start exports without the file dialog.
    friend class LogWidgetTest;
    friend class LogExportBenchmark;

    QFuture<void> exportCsvFile(const QString& path);
    void collectStep(const std::shared_ptr<CsvExportOperation>& operation, int rowCount, const QString& path,
                     QTimer* timer, const QPointer<QProgressDialog>& dialog);
    void completeExport(const QFuture<QString>& future, QObject* watcher, const QPointer<QProgressDialog>& dialog);
    void showCopyMenu(const QPoint& position);
    void buildToolbar();
    // Gives the table its model and column layout, once.
    void attachTable();

    DialogFolders folders_;
    int32_t exportsRunning_ = 0;
    bool drainWasActive_ = false;
    bool drainIdle_ = false; // the timer waits for the Logger's notice
    std::vector<std::weak_ptr<CsvExportOperation>> exports_;

    LogModel* model_ = nullptr;
    LogFilterProxy* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QTimer* drainTimer_ = nullptr;

    QLabel* rateLabel_ = nullptr;
    QLabel* droppedLabel_ = nullptr;
    QToolButton* autoscrollButton_ = nullptr;
    QLineEdit* filterEdit_ = nullptr;
    QSpinBox* capacitySpinBox_ = nullptr;

    int64_t totalDropped_ = 0;
};
