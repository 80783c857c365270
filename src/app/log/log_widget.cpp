/*
 * Shows the log in a filtered table and exports it as CSV. A timer drains the Logger in batches
 * into the model, the filter proxy passes the rows to the table, and the timer stops once there is
 * nothing to do, until new entries or a change in the rows wakes it. An export pauses that
 * draining, copies the proxy's rows on the GUI thread in small timed steps, then hands the copies
 * to a pool thread that writes the file. The counters and flags for idle draining and running
 * exports decide together when the timer may start again. Cancelling, a finished write and a
 * failure all end in the same completion step, which restores draining.
 */
#include "app/log/log_widget.h"

#include "app/appearance/readout_text.h"
#include "app/core/application_paths.h"
#include "app/core/logger.h"
#include "app/log/csv_export_operation.h"
#include "app/log/log_filter_proxy.h"
#include "app/log/log_model.h"
#include "platform/checked_file_writer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Fixed texts of the log view; the translatable ones go through tr() where they are used.
namespace text {
constexpr const char* kAutoscroll = "Autoscroll";
constexpr const char* kHighContrast = "High contrast";
constexpr const char* kClear = "Clear";
constexpr const char* kSaveCsv = "Save CSV";
constexpr const char* kFilter = "Filter:";
constexpr const char* kFilterPlaceholder = "regex / substring";
constexpr const char* kCapacity = "Capacity:";
constexpr const char* kRateSuffix = " msg/s";
constexpr const char* kDropped = "Dropped: %1";
constexpr const char* kCopy = "Copy";
constexpr const char* kExportCaption = "Export CSV";
constexpr const char* kExportFileName = "logs.csv";
constexpr const char* kExportFilter = "CSV (*.csv)";
constexpr const char* kCollecting = "Collecting log rows...";
constexpr const char* kWriting = "Writing CSV to disk...";
constexpr const char* kCancel = "Cancel";
constexpr const char* kExportTitle = "Export logs";
constexpr const char* kExportFailed = "Export failed";
constexpr const char* kTsvHeader = "SeqId\tTime\tLevel\tMessage";
constexpr const char* kCsvHeader = "SeqId,Time,Level,Message\n";
} // namespace text

// Rows of text collected before they go to the file, in characters.
constexpr qsizetype kCsvChunkChars = 256 * 1024;

// Decodes byte by byte as Latin-1, so the constants above must stay within that character set.
QString fixed(const char* value)
{
    return QString::fromLatin1(value);
}

// One level checkbox of the toolbar: its caption, the level it switches in the proxy, and the name
// the widget can be found by.
struct LevelBox
{
    const char* label;
    int level;
    const char* objectName;
};

constexpr LevelBox kLevelBoxes[] = {
    {"Debug", kLogDebug, "debugLevelCheckBox"}, {"Info", kLogInfo, "infoLevelCheckBox"},
    {"Warn", kLogWarning, "warningLevelCheckBox"}, {"Crit", kLogCritical, "criticalLevelCheckBox"},
    {"Fatal", kLogFatal, "fatalLevelCheckBox"},
};

constexpr int kMinimumCapacity = 1000;
constexpr int kMaximumCapacity = 5000000;
constexpr int kCapacityStep = 1000;
constexpr int kTimeColumnWidthPx = 120;
constexpr int kLevelColumnWidthPx = 90;
constexpr int kShortExportRows = 10000;
constexpr int kShortExportDelayMs = 500;

// Rows with equal ids keep the order they came in, which matters for rows whose id could not be
// read and became 0.
void sortBySeqId(QList<CsvRow>& rows)
{
    const auto bySeqId = [](const CsvRow& a, const CsvRow& b) { return a.seqId < b.seqId; };
    // Rows read from the table are nearly always in order already; a merge pass over a million
    // of them would cost more than the check.
    if (!std::is_sorted(rows.cbegin(), rows.cend(), bySeqId))
        std::stable_sort(rows.begin(), rows.end(), bySeqId);
}

// Every field is quoted, so commas and line breaks inside a message need no special case. Quotes
// within are doubled: say "hi" is written as "say ""hi""".
void writeCsvField(QTextStream& out, const QString& field)
{
    out << '"';
    if (field.contains(QLatin1Char('"'))) {
        QString doubled = field;
        doubled.replace(QLatin1String("\""), QLatin1String("\"\""));
        out << doubled;
    } else {
        out << field;
    }
    out << '"';
}

} // namespace

// The model, proxy and table are created before buildToolbar, which connects to them and puts the
// table in the layout. The scrollbar connections come after it because their handler uses the
// autoscroll button.
LogWidget::LogWidget(QWidget* parent, DialogFolders folders)
    : QWidget(parent)
    , folders_(std::move(folders))
{
    model_ = new LogModel(this, LogModel::kDefaultCapacity);
    model_->setObjectName(QStringLiteral("logModel"));
    // This Qt reports no desktop colour scheme; Unknown follows the palette, which start-up
    // makes dark.
    model_->setColorScheme(ColorScheme::Unknown);

    proxy_ = new LogFilterProxy(this);
    proxy_->setObjectName(QStringLiteral("logFilterProxy"));
    proxy_->setDynamicSortFilter(true);
    proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setSourceModel(model_);

    // The table gets its rows on the first show (attachTable): given a model, even a hidden view
    // measures its header's sections at once.
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("logTable"));
    table_->setSortingEnabled(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    buildToolbar();

    // Any scrolling by the user ends autoscroll.
    QScrollBar* scrollBar = table_->verticalScrollBar();
    auto stopAutoscroll = [this] {
        if (autoscrollButton_->isChecked())
            autoscrollButton_->setChecked(false);
    };
    // These two signals report actions on the scrollbar, whereas valueChanged would also fire for
    // the program's own scrollToBottom and make autoscroll switch itself off.
    connect(scrollBar, &QAbstractSlider::sliderPressed, this, stopAutoscroll);
    connect(scrollBar, &QAbstractSlider::actionTriggered, this, stopAutoscroll);

    connect(table_, &QWidget::customContextMenuRequested, this, &LogWidget::showCopyMenu);

    drainTimer_ = new QTimer(this);
    drainTimer_->setObjectName(QStringLiteral("drainTimer"));
    drainTimer_->setInterval(kDrainIntervalMs);
    connect(drainTimer_, &QTimer::timeout, this, &LogWidget::onDrain);
    drainTimer_->start();
    // Queued delivery keeps the wake-up from getting lost: a notice sent from another thread while
    // onDrain is still going idle is handled only after onDrain has returned, when drainIdle_ is
    // already set.
    connect(&Logger::instance(), &Logger::queueNoLongerEmpty, this, &LogWidget::resumeDrain, Qt::QueuedConnection);
    // onDrain also keeps the view at the bottom, so a change of rows, filter or scroll range has
    // to wake it even when the Logger has nothing new.
    for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(proxy_, change, this, &LogWidget::resumeDrain);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &LogWidget::resumeDrain);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &LogWidget::resumeDrain);
    connect(scrollBar, &QAbstractSlider::rangeChanged, this, &LogWidget::resumeDrain);
}

// Runs its setup once; later shows return at the first check, so column widths changed by the user
// are kept.
void LogWidget::attachTable()
{
    if (table_->model() == proxy_)
        return;
    table_->setModel(proxy_);
    // Hiding and sizing columns must follow setModel, since the header has no sections before it
    // has a model.
    table_->setColumnHidden(LogModel::SeqColumn, true);
    table_->setColumnWidth(LogModel::TimeColumn, kTimeColumnWidthPx);
    table_->setColumnWidth(LogModel::LevelColumn, kLevelColumnWidthPx);
    // A table that had its rows all along would have followed them to the bottom while hidden.
    if (autoscrollButton_->isChecked())
        table_->scrollToBottom();
}

void LogWidget::showEvent(QShowEvent* event)
{
    attachTable();
    QWidget::showEvent(event);
}

LogWidget::~LogWidget()
{
    // The rows and the scroll range change while the children go: nothing may resume then.
    disconnect(proxy_, nullptr, this, nullptr);
    disconnect(table_->verticalScrollBar(), nullptr, this, nullptr);
    // Closing the view cancels its exports; a pool task still writing keeps its operation alive
    // and leaves the target untouched.
    for (const auto& weak : exports_) {
        // exports_ holds weak references, so an operation that has already gone is simply passed
        // over.
        if (const auto operation = weak.lock())
            cancelCsvExport(*operation);
    }
}

void LogWidget::buildToolbar()
{
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("logToolbar"));

    autoscrollButton_ = new QToolButton(toolbar);
    autoscrollButton_->setObjectName(QStringLiteral("autoscrollButton"));
    autoscrollButton_->setText(fixed(text::kAutoscroll));
    autoscrollButton_->setCheckable(true);
    // Checked before the connection is made, so building the toolbar queues no scroll.
    autoscrollButton_->setChecked(true);
    connect(autoscrollButton_, &QToolButton::toggled, this, [this](bool checked) {
        // Queued, so the jump runs from the event loop after the click has been handled.
        if (checked)
            QMetaObject::invokeMethod(table_, &QTableView::scrollToBottom, Qt::QueuedConnection);
    });
    toolbar->addWidget(autoscrollButton_);

    auto* highContrast = new QToolButton(toolbar);
    highContrast->setObjectName(QStringLiteral("highContrastButton"));
    highContrast->setText(fixed(text::kHighContrast));
    highContrast->setCheckable(true);
    connect(highContrast, &QToolButton::toggled, model_, &LogModel::setHighContrast);
    toolbar->addWidget(highContrast);

    QAction* clear = toolbar->addAction(fixed(text::kClear));
    clear->setObjectName(QStringLiteral("clearAction"));
    connect(clear, &QAction::triggered, model_, &LogModel::clear);

    QAction* save = toolbar->addAction(fixed(text::kSaveCsv));
    save->setObjectName(QStringLiteral("saveCsvAction"));
    save->setToolTip(tr("Export the log to a CSV file."));
    connect(save, &QAction::triggered, this, &LogWidget::saveCsv);

    toolbar->addSeparator();
    for (const LevelBox& box : kLevelBoxes) {
        auto* check = new QCheckBox(fixed(box.label), toolbar);
        check->setObjectName(QLatin1String(box.objectName));
        // Set before connecting, so the proxy hears only of later changes.
        check->setChecked(true);
        const int level = box.level;
        connect(check, &QCheckBox::toggled, this, [this, level](bool on) { proxy_->setLevelEnabled(level, on); });
        toolbar->addWidget(check);
    }

    toolbar->addSeparator();
    toolbar->addWidget(new QLabel(fixed(text::kFilter), toolbar));
    filterEdit_ = new QLineEdit(toolbar);
    filterEdit_->setObjectName(QStringLiteral("filterEdit"));
    filterEdit_->setPlaceholderText(fixed(text::kFilterPlaceholder));
    connect(filterEdit_, &QLineEdit::textChanged, proxy_, &LogFilterProxy::setTextFilter);
    toolbar->addWidget(filterEdit_);

    toolbar->addSeparator();
    toolbar->addWidget(new QLabel(fixed(text::kCapacity), toolbar));
    capacitySpinBox_ = new QSpinBox(toolbar);
    capacitySpinBox_->setObjectName(QStringLiteral("capacitySpinBox"));
    capacitySpinBox_->setRange(kMinimumCapacity, kMaximumCapacity);
    capacitySpinBox_->setSingleStep(kCapacityStep);
    // Set before connecting, so the Logger keeps its own bound until the user changes it.
    capacitySpinBox_->setValue(model_->capacity());
    // Table and Logger share one bound: the number chosen limits both the rows kept here and the
    // entries waiting in the Logger. A smaller value drops the oldest rows at once.
    connect(capacitySpinBox_, &QSpinBox::valueChanged, this, [this](int capacity) {
        model_->setCapacity(capacity);
        Logger::instance().setMaxPending(capacity);
    });
    toolbar->addWidget(capacitySpinBox_);

    toolbar->addSeparator();
    rateLabel_ = new QLabel(QStringLiteral("0") + fixed(text::kRateSuffix), toolbar);
    rateLabel_->setObjectName(QStringLiteral("rateLabel"));
    connect(&Logger::instance(), &Logger::rateUpdated, rateLabel_,
            [this](int messagesPerSecond) { setReadoutText(rateLabel_, QString::number(messagesPerSecond) + fixed(text::kRateSuffix)); });
    toolbar->addWidget(rateLabel_);
    toolbar->addWidget(new QLabel(QStringLiteral("   "), toolbar));
    droppedLabel_ = new QLabel(toolbar);
    droppedLabel_->setObjectName(QStringLiteral("droppedLabel"));
    toolbar->addWidget(droppedLabel_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolbar);
    layout->addWidget(table_);
}

// One timer tick: takes a batch, stores it, updates the drop count, follows the bottom if wanted,
// and goes idle when there was nothing to take.
void LogWidget::onDrain()
{
    Logger::DrainResult batch = Logger::instance().drain(kDrainBatch);
    // A batch without entries can still carry a drop count, which appendEntries passes back so
    // that it reaches the label.
    if (!batch.entries.isEmpty() || batch.dropped != 0) {
        // Entries of different threads leave the Logger's queue in no set order.
        if (batch.entries.size() >= 2) {
            std::stable_sort(batch.entries.begin(), batch.entries.end(),
                             [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; });
        }
        const LogModel::AppendResult result = model_->appendEntries(batch.entries, batch.dropped);
        // Entries lost in the Logger and entries evicted from the table are added into one running
        // total for the label.
        const int64_t lost = result.droppedUpstream + result.evicted;
        if (lost > 0) {
            totalDropped_ += lost;
            setReadoutText(droppedLabel_, fixed(text::kDropped).arg(static_cast<quint64>(totalDropped_)));
        }
    }

    // Follow the new rows only when the table was at or within a page of the bottom; the jump
    // waits until the view has taken the rows in.
    const QScrollBar* scrollBar = table_->verticalScrollBar();
    // With a maximum of 1000 and a page step of 40, a value of 960 or more follows the new rows,
    // while 959 leaves the view where it is.
    if (autoscrollButton_->isChecked() && scrollBar->value() + scrollBar->pageStep() >= scrollBar->maximum())
        QTimer::singleShot(0, table_, &QTableView::scrollToBottom);

    // The timer stops only after a completely empty batch, and only if the Logger accepts the
    // request for a notice; otherwise polling goes on.
    if (batch.entries.isEmpty() && batch.dropped == 0 && Logger::instance().requestNonEmptyNotice()) {
        drainIdle_ = true;
        drainTimer_->stop();
    }
}

// Called for many signals, some of them caused by onDrain's own append. Only the first call after
// going idle has an effect; the others return at the check.
void LogWidget::resumeDrain()
{
    if (!drainIdle_)
        return;
    drainIdle_ = false;
    if (exportsRunning_ > 0)
        drainWasActive_ = true; // the export's end starts it
    else
        drainTimer_->start();
}

// Takes a row number of the proxy, not of the model. The message is read in the display role, so a
// repeated one carries its count suffix into both the clipboard and the CSV.
CsvRow LogWidget::readRow(int proxyRow) const
{
    CsvRow row;
    bool ok = false;
    // The model gives the sequence number as text, so it is parsed back here; text that is no
    // number yields 0.
    const qulonglong seq = proxy_->index(proxyRow, LogModel::SeqColumn).data().toString().toULongLong(&ok);
    row.seqId = ok ? seq : 0;
    row.time = proxy_->index(proxyRow, LogModel::TimeColumn).data().toString();
    row.level = proxy_->index(proxyRow, LogModel::LevelColumn).data().toString();
    row.message = proxy_->index(proxyRow, LogModel::MessageColumn).data().toString();
    return row;
}

// Returns a header line and one tab-separated line per selected row in sequence order, or an empty
// string when nothing is selected.
QString LogWidget::copySelectionAsTsv() const
{
    // The selection model is null until attachTable has given the table its model.
    if (proxy_ == nullptr || table_ == nullptr || table_->selectionModel() == nullptr)
        return QString();
    // These indexes belong to the proxy, the table's model, so their row numbers are the ones
    // readRow expects.
    const QModelIndexList selected = table_->selectionModel()->selectedRows(0);
    if (selected.isEmpty())
        return QString();

    QList<CsvRow> rows;
    rows.reserve(selected.size());
    for (const QModelIndex& index : selected) {
        if (index.isValid())
            rows.append(readRow(index.row()));
    }
    if (rows.isEmpty())
        return QString();
    // A selection lists rows by how they were picked, not by time: picking 9 and then 4 is still
    // copied as 4, 9.
    sortBySeqId(rows);

    QStringList lines;
    lines.reserve(rows.size() + 1);
    lines.append(fixed(text::kTsvHeader));
    for (const CsvRow& row : rows) {
        lines.append(QString::number(row.seqId) + QLatin1Char('\t') + row.time + QLatin1Char('\t') + row.level
                     + QLatin1Char('\t') + row.message);
    }
    return lines.join(QLatin1Char('\n'));
}

void LogWidget::showCopyMenu(const QPoint& position)
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("logCopyMenu"));
    QAction* copy = menu.addAction(fixed(text::kCopy));
    const QItemSelectionModel* selection = table_->selectionModel();
    copy->setEnabled(selection != nullptr && selection->hasSelection());
    // exec runs its own event loop, so rows may change while the menu is open; the selection is
    // therefore read only after the choice. The position is relative to the viewport, hence the
    // mapping through it.
    if (menu.exec(table_->viewport()->mapToGlobal(position)) != copy)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return;
    const QString rows = copySelectionAsTsv();
    if (!rows.isEmpty())
        clipboard->setText(rows, QClipboard::Clipboard);
}

// If the log folder cannot be used, the user is told and the dialog starts from a fallback folder;
// an error there as well ends the save. An empty path means the dialog was dismissed.
void LogWidget::saveCsv()
{
    ApplicationPaths::PathResult folder = ApplicationPaths::dialogFolder(ApplicationPaths::FolderKind::Logs,
                                                                         folders_.baseFolder);
    if (!folder.error.isEmpty()) {
        QMessageBox::warning(this, tr("Log files"),
                             tr("The log folder is unavailable.\n%1\n\nThe file dialog will start in Documents or its "
                                "nearest existing parent so you can choose another folder.")
                                 .arg(folder.error),
                             QMessageBox::Ok);
        folder = ApplicationPaths::browseStartFolder(folders_.browseStart);
        if (!folder.error.isEmpty()) {
            QMessageBox::warning(this, tr("Log files"), folder.error, QMessageBox::Ok);
            return;
        }
    }
    const QString path = QFileDialog::getSaveFileName(this, fixed(text::kExportCaption),
                                                      QDir(folder.path).filePath(fixed(text::kExportFileName)),
                                                      fixed(text::kExportFilter));
    if (!path.isEmpty())
        exportCsvFile(path);
}

// Starts an export and returns at once; the future it returns finishes with the export. Collecting
// runs on the GUI thread through a zero-interval timer, writing on a pool thread.
QFuture<void> LogWidget::exportCsvFile(const QString& path)
{
    const int rowCount = proxy_ != nullptr ? proxy_->rowCount() : 0;
    // Each row counts twice, once when collected and once when written. For 3 rows the range is 0
    // to 6: collecting reaches 3 and writing goes on through 4, 5 and 6. An empty table gets a
    // maximum of 1.
    const int maximum = std::max(2 * rowCount, 1);

    auto* dialog = new QProgressDialog(fixed(text::kCollecting), fixed(text::kCancel), 0, maximum, this);
    dialog->setObjectName(QStringLiteral("exportProgressDialog"));
    dialog->setWindowTitle(fixed(text::kExportTitle));
    dialog->setWindowModality(Qt::NonModal);
    dialog->setMinimumDuration(rowCount <= kShortExportRows ? kShortExportDelayMs : 0);
    // Reaching the maximum must neither close nor reset the dialog, because the file still has to
    // be committed; completeExport closes it.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    const QPointer<QProgressDialog> guardedDialog(dialog);

    // Row numbers stay valid only while the table holds still.
    if (exportsRunning_++ == 0) {
        drainWasActive_ = drainTimer_->isActive();
        drainTimer_->stop();
    }

    auto operation = std::make_shared<CsvExportOperation>();
    operation->rows.reserve(rowCount);
    operation->promise.setProgressRange(0, maximum);
    operation->promise.start();
    // Only a weak reference is kept here; the connected handlers and later the pool task hold the
    // shared ones.
    exports_.push_back(operation);

    auto* watcher = new QFutureWatcher<QString>(this);
    auto* timer = new QTimer(watcher);
    timer->setSingleShot(true);
    const QPointer<QTimer> guardedTimer(timer);

    // Stopping the timer first prevents another collecting step after the cancel. The pointer is
    // guarded because the timer is destroyed together with the watcher.
    auto cancel = [operation, guardedTimer] {
        if (guardedTimer)
            guardedTimer->stop();
        cancelCsvExport(*operation);
    };
    // Once all rows are copied, changes in the table no longer matter to the export, so only the
    // dialog or quitting cancels it then.
    auto cancelWhileCollecting = [operation, cancel] {
        if (!operation->collected)
            cancel();
    };
    connect(dialog, &QProgressDialog::canceled, watcher, cancel);
    connect(qApp, &QCoreApplication::aboutToQuit, watcher, cancel);
    // Clearing the log or editing the filter is still possible while draining is paused. The
    // "about to" signals arrive before row numbers shift, so no later step reads a mixed set of
    // rows.
    connect(proxy_, &QAbstractItemModel::modelAboutToBeReset, watcher, cancelWhileCollecting);
    connect(proxy_, &QAbstractItemModel::layoutAboutToBeChanged, watcher, cancelWhileCollecting);
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeInserted, watcher, cancelWhileCollecting);
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, watcher, cancelWhileCollecting);
    // A colour change alone leaves the texts as they are.
    connect(proxy_, &QAbstractItemModel::dataChanged, watcher,
            [cancelWhileCollecting](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                    cancelWhileCollecting();
            });

    connect(watcher, &QFutureWatcherBase::progressValueChanged, dialog, &QProgressDialog::setValue);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, guardedDialog] { completeExport(watcher->future(), watcher, guardedDialog); });
    connect(timer, &QTimer::timeout, this, [this, operation, rowCount, path, timer, guardedDialog] {
        collectStep(operation, rowCount, path, timer, guardedDialog);
    });

    // The future is set after the connections so that no progress or finish signal is missed.
    watcher->setFuture(operation->promise.future());
    dialog->show();

    if (rowCount > 0)
        timer->start(0);
    else
        collectStep(operation, rowCount, path, timer, guardedDialog);
    return QFuture<void>(operation->promise.future());
}

// Copies one slice of rows and rearms the timer, so the event loop runs between slices and the
// dialog can be cancelled. The last slice starts the write.
void LogWidget::collectStep(const std::shared_ptr<CsvExportOperation>& operation, int rowCount, const QString& path,
                            QTimer* timer, const QPointer<QProgressDialog>& dialog)
{
    if (operation->collected)
        return;
    if (operation->promise.isCanceled()) {
        cancelCsvExport(*operation);
        return;
    }

    // The number of rows already copied is the read position, so no separate counter has to be
    // kept in step.
    const int next = static_cast<int>(operation->rows.size());
    const int end = std::min(rowCount, next + kCollectStepRows);
    for (int row = next; row < end; ++row)
        operation->rows.append(readRow(row));
    operation->promise.setProgressValue(end);
    if (end < rowCount) {
        timer->start(0);
        return;
    }

    // Set before the task starts: the copies are complete, and from here a table change must not
    // cancel the write.
    operation->collected = true;
    if (dialog)
        dialog->setLabelText(fixed(text::kWriting));
    (void)QtConcurrent::run(QThreadPool::globalInstance(), [operation, path] {
        // The task shares ownership of the operation and has its own copy of the path, so it does
        // not depend on this widget still existing.
        runCsvExportTask(operation, path, &LogWidget::writeCsv);
    });
}

// Runs on the GUI thread once the future has finished, whether it was written, failed or
// cancelled. The message is the writer's error text; empty means there is nothing to tell the
// user.
void LogWidget::completeExport(const QFuture<QString>& future, QObject* watcher, const QPointer<QProgressDialog>& dialog)
{
    // result() may only be read if there is one, and a cancelled export may have none.
    const QString message = (future.isCanceled() || future.resultCount() == 0) ? QString() : future.result();

    // This code runs inside the watcher's own finished signal, so the watcher may not be deleted
    // on the spot.
    watcher->deleteLater();
    if (dialog) {
        // Closing a progress dialog emits canceled, so the link to the watcher is cut first;
        // otherwise ending an export would also run its cancel handler.
        dialog->disconnect(watcher);
        dialog->close();
        dialog->deleteLater();
    }
    exports_.erase(std::remove_if(exports_.begin(), exports_.end(),
                                  [](const std::weak_ptr<CsvExportOperation>& weak) {
                                      const auto operation = weak.lock();
                                      return !operation || operation->promise.future().isFinished();
                                  }),
                   exports_.end());

    // Draining restarts with the last running export, and only if it was active at the first one's
    // start or was asked for since. Otherwise it stays idle until resumeDrain.
    if (--exportsRunning_ == 0 && drainWasActive_)
        drainTimer_->start();

    if (!message.isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, fixed(text::kExportFailed), message, QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("exportFailedBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() does not block, so draining and other exports go on while the box is showing.
        box->open();
    }
}

// Runs on the pool thread and touches only its arguments. Returns an error text, or an empty
// string both for success and for cancellation; completeExport tells neither apart with a message.
QString LogWidget::writeCsv(CsvExportOperation& operation, const QString& path, QList<CsvRow> rows)
{
    QPromise<QString>& promise = operation.promise;
    if (promise.isCanceled())
        return QString();

    // Returning without commit leaves the target as it was.
    platform::CheckedFileWriter file(path);
    if (!file.open())
        return QStringLiteral("Failed to open %1 for writing.").arg(path);

    sortBySeqId(rows);
    // Writing continues the progress where collecting stopped, so the first written row reports
    // base + 1.
    const int base = static_cast<int>(rows.size());

    QString text;
    QTextStream out(&text);
    // The file takes the text in chunks of whole rows, in UTF-8 without a byte-order mark.
    const auto writeOut = [&] {
        out.flush();
#ifdef Q_OS_WIN
        text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
#endif
        const bool written = file.write(text.toUtf8());
        text.clear();
        return written;
    };
    const auto writeFailed = [&] { return QStringLiteral("Failed to write %1: %2").arg(path, file.errorString()); };
    out << text::kCsvHeader;
    for (int i = 0; i < rows.size(); ++i) {
        // Checked for each row, so a cancel during a long export takes effect within one row.
        if (promise.isCanceled())
            return QString();
        const CsvRow& row = rows[i];
        writeCsvField(out, QString::number(row.seqId));
        out << ',';
        writeCsvField(out, row.time);
        out << ',';
        writeCsvField(out, row.level);
        out << ',';
        writeCsvField(out, row.message);
        out << '\n';
        promise.setProgressValue(base + i + 1);
        // The check comes after a complete row, so the buffer may pass the limit by up to that
        // row's length.
        if (text.size() >= kCsvChunkChars && !writeOut())
            return writeFailed();
    }
    // Writes the remainder below one chunk; for a small export, or one without rows, this is the
    // only write.
    if (!writeOut())
        return writeFailed();
    // The last point where a cancel still leaves the target as it was, since commit follows.
    if (promise.isCanceled())
        return QString();
    if (!file.commit()) {
        // Bytes lost while committing are reported as a failed write; other commit errors as a
        // failed save.
        if (file.failure() && file.failure()->lostBytes())
            return writeFailed();
        return QStringLiteral("Failed to save %1: %2").arg(path, file.errorString());
    }
    // Needed for an empty table, where the loop reports nothing and the maximum of 1 would never
    // be reached.
    promise.setProgressValue(promise.future().progressMaximum());
    return QString();
}
