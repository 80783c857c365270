/*
 * Drives the log view as a user and the event loop would, from the shared Logger queue to the
 * table, the clipboard and a CSV file. Entries logged on any thread wait in the Logger until
 * onDrain() moves them into the model, and the table shows them through the filter. An export
 * pauses that draining, collects the visible rows in steps on the GUI thread and hands them to a
 * pool thread to write. Some tests go through the whole widget; others build an export operation
 * by hand to reach the writer alone. The Logger is one object for the process, so it is reset
 * around each test, before the widget is made and after it is gone.
 */
#include "app/log/log_widget.h"

#include "app/core/logger.h"
#include "app/log/csv_export_operation.h"
#include "app/log/log_filter_proxy.h"
#include "app/log/log_model.h"
#include "platform/checked_file_writer.h"

#include "support/log_fixture.h"
#include "support/modal_handler.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

// Friend of LogWidget: reaches the export entry point and its bookkeeping.
class LogWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first so that the new widget meets an empty Logger and its own settings
        // are applied afterwards, not wiped.
        resetLogger();
        widget = std::make_unique<LogWidget>(nullptr, DialogFolders{dir.path(), QString()});
        widget->resize(900, 400);
        // The view has to be shown, because a view that was never shown leaves its table without a
        // model and the helpers below read rows through that model.
        widget->show();
    }

    void TearDown() override
    {
        // The widget goes first, while the Logger it listens to is still in use; resetting then
        // leaves nothing for the next test.
        widget.reset();
        resetLogger();
    }

    // TEST_F bodies are classes derived from this friend, and friendship is not inherited, so they
    // reach the private members through these helpers.
    QFuture<void> exportTo(const QString& path) { return widget->exportCsvFile(path); }
    int exportsRunning() const { return widget->exportsRunning_; }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a wrong name
    // is reported with its text and yields null.
    template <typename T>
    T* child(const char* name) const
    {
        T* found = widget->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    LogModel* model() const { return child<LogModel>("logModel"); }
    QTableView* table() const { return child<QTableView>("logTable"); }
    QTimer* drainTimer() const { return child<QTimer>("drainTimer"); }

    // Static, so that lambdas on other threads can log without holding the fixture.
    static void log(int level, const QString& message)
    {
        Logger::instance().log(level, QString(), message, QString());
    }

    // The drain runs again (after an export): a new entry is taken, whether the timer still runs
    // or, on a slow pass, has ticked once on an empty queue and fallen asleep until an entry comes.
    bool drainsAgain()
    {
        log(kLogInfo, QStringLiteral("after the export"));
        // Waits on the queue and not on the timer, because a timer that has gone back to sleep on
        // an empty queue is just as correct as a running one.
        return QTest::qWaitFor([] { return Logger::instance().pendingCount() == 0; }, 10000);
    }

    // Logs and shows the entries at once, without waiting for the drain timer.
    void logAndDrain(int count, const QString& prefix = QStringLiteral("row"), int level = kLogInfo)
    {
        // Each text carries its index, so neighbours differ and are not folded: count entries give
        // count rows.
        for (int i = 0; i < count; ++i)
            log(level, QStringLiteral("%1 %2").arg(prefix).arg(i));
        // Repeats until the queue is empty, so the helper does not depend on how many entries a
        // single drain takes.
        while (Logger::instance().pendingCount() > 0)
            widget->onDrain();
    }

    // Reads the rows of the table's model, so hidden levels and filtered texts are left out.
    QStringList visibleMessages() const
    {
        QStringList result;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            result << widget->readRow(row).message;
        return result;
    }

    // Runs the event loop until the export has finished and its completion step has run.
    void waitForExports()
    {
        // The limit keeps a stuck export from hanging the whole run; the short sleep keeps the
        // loop from using a full core while the pool writes.
        const QDeadlineTimer deadline(60000);
        while (exportsRunning() > 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        // ASSERT leaves just this helper, so the calling test carries on after a timeout with the
        // failure recorded.
        ASSERT_EQ(exportsRunning(), 0) << "export did not finish";
    }

    // A file that cannot be opened gives the same empty result as an empty file, so tests that
    // need to tell them apart ask for existence too.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Null means that no failure was shown, which several tests check for.
    QMessageBox* failureBox() const { return widget->findChild<QMessageBox*>(QStringLiteral("exportFailedBox")); }

    // Declared before the widget, so the folder is removed after the widget even if TearDown did
    // not get to run.
    QTemporaryDir dir;
    std::unique_ptr<LogWidget> widget;
};

namespace {

using testsupport::chooseFile;
using testsupport::ModalHandler;

// Does by hand what an export does before its rows reach the writer, so that writing can be tested
// without a view. The maximum is twice the number of rows: the first half counts collecting, the
// second half writing.
std::shared_ptr<CsvExportOperation> startedOperation(int maximum)
{
    auto operation = std::make_shared<CsvExportOperation>();
    operation->promise.setProgressRange(0, maximum);
    operation->promise.start();
    return operation;
}

} // namespace

TEST_F(LogWidgetTest, ToolbarStartsAsDescribed)
{
    EXPECT_TRUE(drainTimer()->isActive());
    EXPECT_EQ(drainTimer()->interval(), 33);
    EXPECT_TRUE(child<QToolButton>("autoscrollButton")->isChecked());
    EXPECT_FALSE(child<QToolButton>("highContrastButton")->isChecked());
    EXPECT_EQ(child<QLabel>("rateLabel")->text(), QStringLiteral("0 msg/s"));
    EXPECT_TRUE(child<QLabel>("droppedLabel")->text().isEmpty());
    QSpinBox* capacity = child<QSpinBox>("capacitySpinBox");
    EXPECT_EQ(capacity->value(), 50000);
    EXPECT_EQ(capacity->minimum(), 1000);
    EXPECT_EQ(capacity->maximum(), 5000000);
    EXPECT_EQ(capacity->singleStep(), 1000);
    // The Logger's queue limit starts at the same value as the row capacity in the spin box.
    EXPECT_EQ(Logger::instance().maxPending(), 50000);
    EXPECT_TRUE(table()->isColumnHidden(LogModel::SeqColumn));
    EXPECT_EQ(table()->columnWidth(LogModel::TimeColumn), 120);
    EXPECT_EQ(table()->columnWidth(LogModel::LevelColumn), 90);

    // The rate follows the Logger's report.
    emit Logger::instance().rateUpdated(42);
    EXPECT_EQ(child<QLabel>("rateLabel")->text(), QStringLiteral("42 msg/s"));
}

TEST_F(LogWidgetTest, EntriesOfSeveralThreadsAreShownInSequenceOrder)
{
    log(kLogInfo, QStringLiteral("m0"));
    // Joining before the next call fixes the order in which numbers are given out, so the expected
    // order does not depend on scheduling.
    std::thread([] { log(kLogInfo, QStringLiteral("a0")); }).join();
    log(kLogInfo, QStringLiteral("m1"));
    std::thread([] { log(kLogInfo, QStringLiteral("b0")); }).join();
    log(kLogInfo, QStringLiteral("m2"));
    widget->onDrain();

    EXPECT_EQ(visibleMessages(), (QStringList{"m0", "a0", "m1", "b0", "m2"}));
    uint64_t previous = 0;
    for (int row = 0; row < 5; ++row) {
        const uint64_t seq = widget->readRow(row).seqId;
        // The first number is not known in advance, so on the first pass the value is compared
        // with itself; after that each must be exactly one higher.
        EXPECT_EQ(seq, previous == 0 ? seq : previous + 1);
        previous = seq;
    }
}

TEST_F(LogWidgetTest, DroppedTotalCountsUpstreamDropsAndEvictedRepeats)
{
    QLabel* dropped = child<QLabel>("droppedLabel");
    // With room for one entry, four calls leave one in the queue and count three as dropped.
    Logger::instance().setMaxPending(1);
    for (int i = 0; i < 4; ++i)
        log(kLogInfo, QString::number(i));
    widget->onDrain();
    EXPECT_EQ(dropped->text(), QStringLiteral("Dropped: 3"));
    Logger::instance().setMaxPending(50000);

    // The row left from before, x with four repeats and y make three rows for two slots. The old
    // row goes, and 3 + 1 = 4.
    model()->setCapacity(2);
    for (const char* message : {"x", "x", "x", "x", "y"})
        log(kLogInfo, QString::fromLatin1(message));
    widget->onDrain();
    EXPECT_EQ(dropped->text(), QStringLiteral("Dropped: 4")) << "the surviving row was evicted";

    // z pushes out x with its four entries and w pushes out y, so the total goes from 4 to 4 + 4 +
    // 1 = 9.
    log(kLogInfo, QStringLiteral("z"));
    log(kLogInfo, QStringLiteral("w"));
    widget->onDrain();
    EXPECT_EQ(dropped->text(), QStringLiteral("Dropped: 9")) << "rows with 4 and 1 repeats were evicted";

    // Clearing is the user's wish and not a loss: the cleared rows are not added and the total is
    // not set back.
    child<QAction>("clearAction")->trigger();
    EXPECT_EQ(model()->rowCount(), 0);
    widget->onDrain();
    EXPECT_EQ(dropped->text(), QStringLiteral("Dropped: 9"));
}

// Runs the event loop until done() holds or 10 s pass.
static bool processEventsUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more after the loop, so a condition met during the last round before the deadline
    // still counts.
    return done();
}

TEST_F(LogWidgetTest, AnEmptyDrainStopsTheTimerUntilAnEntryComesFromAnyThread)
{
    // Nothing was logged since SetUp, so this drain finds the queue empty and stops the timer.
    widget->onDrain();
    EXPECT_FALSE(drainTimer()->isActive()) << "nothing waits: the view sleeps";

    log(kLogInfo, QStringLiteral("main"));
    std::thread([] { log(kLogWarning, QStringLiteral("worker")); }).join();
    // No events were processed since the two calls, so both entries still wait. The request must
    // then be refused: a view that fell asleep on a non-empty queue would get no notice for what
    // is already there.
    EXPECT_FALSE(Logger::instance().requestNonEmptyNotice()) << "entries wait: nobody may sleep on them";
    ASSERT_TRUE(processEventsUntil([&] { return model()->rowCount() == 2; }));
    EXPECT_EQ(visibleMessages(), (QStringList{"main", "worker"}));
    EXPECT_TRUE(processEventsUntil([&] { return !drainTimer()->isActive(); })) << "asleep again once drained";

    // Bursts of a thread that pauses between them, so that its entries meet the view falling
    // asleep at every moment: not one may be left waiting in the queue.
    constexpr int kEntries = 3000;
    // Pauses after every seventh entry for 0 to 299 microseconds (entry 7 waits 7, entry 301 waits
    // 1), which spreads the arrivals over the moments between an empty drain and sleep.
    std::thread producer([] {
        for (int i = 0; i < kEntries; ++i) {
            log(kLogInfo, QString::number(i));
            if (i % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(i % 300));
        }
    });
    // The texts are consecutive numbers and do not fold, so each entry must add a row to the two
    // already there.
    const bool allShown = processEventsUntil([&] { return model()->rowCount() == 2 + kEntries; });
    // The result is kept in a variable and the thread joined before any check, because destroying
    // a thread that was not joined ends the process.
    producer.join();
    // On a slow machine the first wait may run out while the thread is still logging; with the
    // thread finished, a second wait decides.
    EXPECT_TRUE(allShown || processEventsUntil([&] { return model()->rowCount() == 2 + kEntries; }))
        << model()->rowCount() - 2 << " of " << kEntries << " shown";
    EXPECT_EQ(Logger::instance().pendingCount(), 0);
}

TEST_F(LogWidgetTest, AutoscrollFollowsOnlyAtTheBottomAndEndsWhenTheUserScrolls)
{
    // Only the drains of this test may schedule a jump.
    drainTimer()->stop();
    QScrollBar* bar = table()->verticalScrollBar();
    QToolButton* autoscroll = child<QToolButton>("autoscrollButton");
    // Far more rows than 400 pixels can hold, so the scroll bar has a range and a bottom to
    // follow.
    logAndDrain(500);
    // The jump is made from the event loop and not inside the drain, so the loop has to run before
    // the position is read.
    QTest::qWait(50);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "new rows are followed at the bottom";

    logAndDrain(100, QStringLiteral("more"));
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), bar->maximum());

    // More than a page above the bottom the table stays put, autoscroll or not.
    bar->setValue(0);
    logAndDrain(100, QStringLiteral("later"));
    QTest::qWait(50);
    // Following depends on the position too: the switch stays on while the table is far from the
    // bottom, and moving the bar by setValue() does not turn it off.
    EXPECT_TRUE(autoscroll->isChecked());
    EXPECT_EQ(bar->value(), 0);

    // triggerAction() sends the signal that an arrow click or wheel step sends, which setValue()
    // does not. That is how the view tells a user's scroll from its own.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_FALSE(autoscroll->isChecked());
    // Switching it on again jumps to the bottom at once, without waiting for new rows.
    autoscroll->setChecked(true);
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Stands for the user grabbing the slider; taking hold is enough, before any movement.
    emit bar->sliderPressed();
    EXPECT_FALSE(autoscroll->isChecked());
}

// A hidden view keeps the rows in its model but lays no table out; the first show gives the table
// the rows and the column layout, at the bottom as a table that had them all along would be.
TEST_F(LogWidgetTest, AHiddenViewShowsItsRowsOnTheFirstShowAtTheBottom)
{
    // Replaces the fixture's visible widget by one that has not been shown.
    widget = std::make_unique<LogWidget>(nullptr, DialogFolders{dir.path(), QString()});
    widget->resize(900, 400);
    // Stopped, so that rows arrive just through logAndDrain() and the hidden state is not
    // disturbed by a tick.
    drainTimer()->stop();
    logAndDrain(500);
    EXPECT_EQ(model()->rowCount(), 500);
    EXPECT_EQ(table()->model(), nullptr) << "nothing laid out while hidden";

    widget->show();
    // The table must have been laid out in an exposed window before its scroll range means
    // anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    QScrollBar* bar = table()->verticalScrollBar();
    EXPECT_EQ(table()->model()->rowCount(), 500);
    EXPECT_TRUE(table()->isColumnHidden(LogModel::SeqColumn));
    EXPECT_EQ(table()->columnWidth(LogModel::TimeColumn), 120);
    EXPECT_EQ(table()->columnWidth(LogModel::LevelColumn), 90);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Hidden and shown again, the table is not set up a second time.
    bar->setValue(0);
    // Autoscroll is turned off so that a later jump to the bottom could come just from the table
    // being set up again.
    child<QToolButton>("autoscrollButton")->setChecked(false);
    widget->hide();
    widget->show();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(table()->columnWidth(LogModel::TimeColumn), 120);
}

TEST_F(LogWidgetTest, CapacityChangesReachTheModelAndTheLogger)
{
    logAndDrain(2500);
    // Rows 0 to 499 fall out when 2500 rows shrink to 2000, so the first one left is "row 500".
    // The Logger's queue limit moves along with the model.
    child<QSpinBox>("capacitySpinBox")->setValue(2000);
    EXPECT_EQ(model()->capacity(), 2000);
    EXPECT_EQ(Logger::instance().maxPending(), 2000);
    ASSERT_EQ(model()->rowCount(), 2000);
    EXPECT_EQ(widget->readRow(0).message, QStringLiteral("row 500"));
    EXPECT_EQ(widget->readRow(1999).message, QStringLiteral("row 2499"));
}

TEST_F(LogWidgetTest, LevelBoxesAndTheFilterApplyAtOnce)
{
    log(kLogInfo, QStringLiteral("info alpha"));
    log(kLogWarning, QStringLiteral("warning beta"));
    log(kLogDebug, QStringLiteral("debug alphabet"));
    widget->onDrain();

    // No event loop runs between a change and its check here, so box and filter have to take
    // effect before their signal returns.
    child<QCheckBox>("infoLevelCheckBox")->setChecked(false);
    EXPECT_EQ(visibleMessages(), (QStringList{"warning beta", "debug alphabet"}));
    child<QCheckBox>("infoLevelCheckBox")->setChecked(true);

    QLineEdit* filter = child<QLineEdit>("filterEdit");
    QTest::keyClicks(filter, QStringLiteral("al"));
    EXPECT_EQ(visibleMessages(), (QStringList{"info alpha", "debug alphabet"}));
    // The filter now reads "alphab", which "info alpha" lacks; three backspaces bring it to "alp",
    // which both rows contain.
    QTest::keyClicks(filter, QStringLiteral("phab"));
    EXPECT_EQ(visibleMessages(), (QStringList{"debug alphabet"}));
    QTest::keyClick(filter, Qt::Key_Backspace);
    QTest::keyClick(filter, Qt::Key_Backspace);
    QTest::keyClick(filter, Qt::Key_Backspace);
    EXPECT_EQ(visibleMessages(), (QStringList{"info alpha", "debug alphabet"}));
}

TEST_F(LogWidgetTest, CopyGivesTabSeparatedRowsInSequenceOrder)
{
    Logger::instance().log(kLogInfo, QStringLiteral("10:00:00.001"), QStringLiteral("first"), QString());
    Logger::instance().log(kLogWarning, QStringLiteral("10:00:00.002"), QStringLiteral("tab\there"), QString());
    // The same level and text as the line before, so both entries share a row that carries the
    // later time and number; five entries make four rows.
    Logger::instance().log(kLogWarning, QStringLiteral("10:00:00.003"), QStringLiteral("tab\there"), QString());
    Logger::instance().log(kLogDebug, QStringLiteral("10:00:00.004"), QStringLiteral("two\nlines"), QString());
    Logger::instance().log(kLogInfo, QStringLiteral("10:00:00.005"), QStringLiteral("last"), QString());
    widget->onDrain();
    ASSERT_EQ(model()->rowCount(), 4);
    // The starting number is read from the view, so the expected text does not rely on where the
    // Logger's counter stands.
    const uint64_t seq0 = widget->readRow(0).seqId;

    // Without a selection there is no text at all, not even the header line.
    EXPECT_TRUE(widget->copySelectionAsTsv().isEmpty());

    // Rows are selected as 3, 1, 2, so output in selection order would be noticed.
    QItemSelectionModel* selection = table()->selectionModel();
    for (int row : {3, 1, 2})
        selection->select(table()->model()->index(row, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Tabs and line breaks inside a message are copied as they are. The folded row has number seq0
    // + 2 because its first entry took seq0 + 1.
    const QString expected = QStringLiteral("SeqId\tTime\tLevel\tMessage\n"
                                            "%1\t10:00:00.003\tWarning\ttab\there   ")
                                 .arg(seq0 + 2)
                             + QChar(0x00D7)
                             + QStringLiteral("2\n%1\t10:00:00.004\tDebug\ttwo\nlines\n%2\t10:00:00.005\tInfo\tlast")
                                   .arg(seq0 + 3)
                                   .arg(seq0 + 4);
    EXPECT_EQ(widget->copySelectionAsTsv(), expected);
}

TEST_F(LogWidgetTest, CopyMenuIsDisabledWithoutSelectionAndCopiesTheSelection)
{
    logAndDrain(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Starts as true, so that the false checked below can come just from the menu itself.
    bool copyEnabled = true;
    {
        // The handler must be in place before the menu is requested, because it acts on the popup
        // while that request is still being served; the count shows that exactly one popup came.
        ModalHandler closer([&copyEnabled](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            ASSERT_NE(menu, nullptr);
            copyEnabled = menu->actions().value(0)->isEnabled();
            menu->close();
        });
        emit table()->customContextMenuRequested(QPoint(5, 5));
        EXPECT_EQ(closer.handled, 1);
    }
    EXPECT_FALSE(copyEnabled);

    table()->selectRow(1);
    {
        ModalHandler chooser([&copyEnabled](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            ASSERT_NE(menu, nullptr);
            copyEnabled = menu->actions().value(0)->isEnabled();
            // Picks the entry by keyboard, so the menu's own way of triggering an action is tested
            // and not just the copy function.
            menu->setActiveAction(menu->actions().value(0));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        emit table()->customContextMenuRequested(QPoint(5, 5));
        EXPECT_EQ(chooser.handled, 1);
    }
    EXPECT_TRUE(copyEnabled);
    // The earlier text "before" must be gone, and the clipboard holds what the selection gives.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), widget->copySelectionAsTsv());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("\tInfo\trow 1")));
}

TEST_F(LogWidgetTest, CsvQuotesEveryFieldAndDoublesQuotes)
{
    const QString path = dir.filePath(QStringLiteral("exact.csv"));
    // Three rows, so the maximum is 2 * 3 = 6, which is reached when the last row is written.
    auto operation = startedOperation(6);
    QList<CsvRow> rows{
        {9, QStringLiteral("10:00:00.009"), QStringLiteral("Info"), QString::fromUtf8("caf\xc3\xa9, \"quoted\"")},
        {3, QStringLiteral("10:00:00.003"), QStringLiteral("Warning"), QStringLiteral("line\nbreak\tand tab")},
        {5, QStringLiteral("t"), QStringLiteral("Debug"), QString()},
    };
    // An empty return value means success; any text is the failure to show. The rows go in as 9,
    // 3, 5 and must come out sorted by number.
    EXPECT_TRUE(LogWidget::writeCsv(*operation, path, rows).isEmpty());
    // The header is not quoted. In the fields, quotes are doubled, while line breaks, tabs and
    // commas stay as they are inside the quotes, and an empty message is written as a pair of
    // quotes.
    EXPECT_EQ(readFile(path), QByteArray("SeqId,Time,Level,Message\n"
                                         "\"3\",\"10:00:00.003\",\"Warning\",\"line\nbreak\tand tab\"\n"
                                         "\"5\",\"t\",\"Debug\",\"\"\n"
                                         "\"9\",\"10:00:00.009\",\"Info\",\"caf\xc3\xa9, \"\"quoted\"\"\"\n"));
    EXPECT_EQ(operation->promise.future().progressValue(), 6);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"exact.csv"}) << "no temporary file left";
}

// A full disk met while writing, at the final flush or at the sync fails the export in words,
// and the file that was there before stays byte for byte, with no temporary file beside it.
TEST_F(LogWidgetTest, AnExportThatCannotReachTheDiskFailsAndKeepsThePreviousFile)
{
    const QString path = dir.filePath(QStringLiteral("logs.csv"));
    QList<CsvRow> rows;
    // The texts may be equal here: these rows go straight to the writer and do not pass the model
    // that folds repeats.
    for (int i = 0; i < 20000; ++i)
        rows.append({static_cast<uint64_t>(i), QStringLiteral("10:00:00.000"), QStringLiteral("Info"),
                     QStringLiteral("a message long enough to need several writes")});
    // Each case fails at another stage. Writing and flushing share one wording and the sync has
    // its own.
    const struct
    {
        const char* name;
        platform::FileWriteFaults faults;
        const char* text;
    } cases[] = {
        {"a write while rows are written", {2, 0, 0, ENOSPC}, "Failed to write %1: %2"},
        {"the final flush", {0, 1, 0, ENOSPC}, "Failed to write %1: %2"},
        {"the sync", {0, 0, 1, EIO}, "Failed to save %1: %2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so a file damaged by one case cannot influence the next.
        writeFile(path, "previous");
        // Lives for one round of the loop, so the fault is gone before the next round writes its
        // file.
        const platform::ScopedFileWriteFaults faults(c.faults);
        auto operation = startedOperation(2 * int(rows.size()));
        // The reason is built from the same error number that the case injects, so the test holds
        // whatever wording or language the platform uses.
        EXPECT_EQ(LogWidget::writeCsv(*operation, path, rows),
                  QString::fromLatin1(c.text).arg(path, qt_error_string(c.faults.osError)));
        EXPECT_EQ(readFile(path), QByteArray("previous"));
        // Hidden files are listed as well, because a temporary file may have a name that starts
        // with a dot.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"logs.csv"});
    }
}

TEST_F(LogWidgetTest, AnEmptyTableExportsTheHeaderOnly)
{
    logAndDrain(3, QStringLiteral("hidden"), kLogDebug);
    // Three rows are in the model but none is visible, and the export follows what is visible.
    child<QCheckBox>("debugLevelCheckBox")->setChecked(false);
    const QString path = dir.filePath(QStringLiteral("empty.csv"));
    const QFuture<void> future = exportTo(path);
    waitForExports();
    EXPECT_FALSE(future.isCanceled());
    EXPECT_EQ(readFile(path), QByteArray("SeqId,Time,Level,Message\n"));
    EXPECT_EQ(failureBox(), nullptr);
}

TEST_F(LogWidgetTest, ExportCollectsInStepsOf1024WhileDrainingIsPaused)
{
    logAndDrain(2500);
    // This entry is not drained, so it stays in the queue as a probe: it would disappear if
    // draining went on during the export.
    log(kLogInfo, QStringLiteral("logged during the export"));
    const QString path = dir.filePath(QStringLiteral("logs.csv"));
    const QFuture<void> future = exportTo(path);
    EXPECT_FALSE(drainTimer()->isActive());

    // Watcher and step timer are found by type as children, so the test depends on the timer being
    // owned by the watcher and the watcher by the view.
    auto* watcher = widget->findChild<QFutureWatcher<QString>*>();
    ASSERT_NE(watcher, nullptr);
    auto* stepTimer = watcher->findChild<QTimer*>();
    ASSERT_NE(stepTimer, nullptr);
    // Once the last step has handed the rows to the pool, the writer's progress (above 2500)
    // may already show.
    QList<int> progressAfterStep;
    QList<int64_t> pendingAtStep;
    // Connected after the view's own slot, and Qt calls slots in the order of connection, so the
    // values are those after each step.
    QObject::connect(stepTimer, &QTimer::timeout, [&] {
        progressAfterStep << std::min(future.progressValue(), 2500);
        pendingAtStep << Logger::instance().pendingCount();
    });

    waitForExports();
    // Two full steps of 1024 rows and a last one with the remaining 452.
    EXPECT_EQ(progressAfterStep, (QList<int>{1024, 2048, 2500}));
    // Twice the 2500 rows: collecting fills the first half and writing the second.
    EXPECT_EQ(future.progressMaximum(), 5000);
    EXPECT_EQ(future.progressValue(), 5000);
    EXPECT_TRUE(drainsAgain());
    EXPECT_EQ(widget->findChild<QProgressDialog*>(), nullptr) << "the dialog is closed";

    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), 2502); // header, 2500 rows, empty text after the last line end
    EXPECT_TRUE(lines[1].endsWith(",\"Info\",\"row 0\""));
    EXPECT_TRUE(lines[2500].endsWith(",\"Info\",\"row 2499\""));
    // Each of the three steps saw the one probe entry still waiting.
    EXPECT_EQ(pendingAtStep, (QList<int64_t>{1, 1, 1})) << "entries wait in the Logger meanwhile";
}

TEST_F(LogWidgetTest, ChangingTheVisibleRowsDuringCollectionCancelsSilently)
{
    // More rows than two steps can take, so the collection is still going on when the boxes are
    // changed.
    logAndDrain(3000);
    logAndDrain(10, QStringLiteral("debug"), kLogDebug);
    writeFile(dir.filePath(QStringLiteral("kept.csv")), "previous");

    const QFuture<void> future = exportTo(dir.filePath(QStringLiteral("kept.csv")));
    // Neither a filter change that hides nothing nor a colour switch cancels.
    child<QCheckBox>("fatalLevelCheckBox")->setChecked(false);
    child<QToolButton>("highContrastButton")->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(future.isCanceled());

    // Hides the ten debug rows, so row positions collected so far would no longer match the table.
    // The cancel has to happen inside this call, without the event loop.
    child<QCheckBox>("debugLevelCheckBox")->setChecked(false);
    EXPECT_TRUE(future.isCanceled());
    waitForExports();
    EXPECT_TRUE(drainsAgain());
    // Silent means no failure box; the file from before stays because nothing was written over it.
    EXPECT_EQ(failureBox(), nullptr);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("kept.csv"))), QByteArray("previous"));
}

TEST_F(LogWidgetTest, AFolderThatCannotBeWrittenShowsExportFailedAndLeavesNoFile)
{
    logAndDrain(5);
    // A file where the folder should be makes the open fail, whoever runs the test.
    writeFile(dir.filePath(QStringLiteral("not-a-folder")), "x");
    // The path leads through a regular file, which fails even for an administrator, unlike a
    // folder with its write permission removed.
    const QString path = dir.filePath(QStringLiteral("not-a-folder/logs.csv"));
    const QFuture<void> future = exportTo(path);
    waitForExports();

    QMessageBox* box = failureBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Export failed"));
    EXPECT_EQ(box->text(), QStringLiteral("Failed to open %1 for writing.").arg(path));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // The box must not block the whole application, since it appears from a background job while
    // the user may be working elsewhere.
    EXPECT_FALSE(box->isModal() && box->windowModality() == Qt::ApplicationModal);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(drainsAgain());
}

TEST_F(LogWidgetTest, CancellingWhileWritingLeavesTheTargetUntouched)
{
    const QString path = dir.filePath(QStringLiteral("target.csv"));
    writeFile(path, "previous");
    // A million rows keep the writer busy long enough for this thread to cancel it halfway.
    constexpr int kRows = 1000000;
    auto operation = startedOperation(2 * kRows);
    operation->rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        operation->rows.append({static_cast<uint64_t>(i), QStringLiteral("t"), QStringLiteral("Info"), QStringLiteral("m")});
    // Marks the rows as complete, which the view's collecting steps would otherwise do, so the
    // task goes on to write.
    operation->collected = true;
    QFuture<QString> future = operation->promise.future();

    (void)QtConcurrent::run([operation, path] { runCsvExportTask(operation, path, &LogWidget::writeCsv); });
    const QDeadlineTimer deadline(60000);
    // Progress above the row count shows that the writer is in its second half. The loop also ends
    // when the task finishes or time runs out, so a failure cannot hang it.
    while (future.progressValue() <= kRows && !future.isFinished() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    cancelCsvExport(*operation);
    future.waitForFinished();

    EXPECT_TRUE(future.isCanceled());
    // A cancelled export gives no result, which separates it from success (an empty text) and
    // failure (a message).
    EXPECT_EQ(future.resultCount(), 0);
    // Without this check the test could pass without having interrupted anything.
    EXPECT_LT(future.progressValue(), 2 * kRows) << "the write had finished before it could be cancelled";
    EXPECT_EQ(readFile(path), QByteArray("previous"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"target.csv"});
}

TEST_F(LogWidgetTest, AWriterThatThrowsIsReportedAsAFailureAndLeavesTheTarget)
{
    const QString path = dir.filePath(QStringLiteral("target.csv"));
    writeFile(path, "previous");
    auto operation = startedOperation(2);
    operation->collected = true;
    // The task runs here on the test's own thread, so an exception it let through would end this
    // test at once.
    runCsvExportTask(operation, path, [](CsvExportOperation&, const QString& target, QList<CsvRow>) -> QString {
        platform::CheckedFileWriter file(target);
        // Some content has been written before the throw, so the test covers a half-made file and
        // not just an unopened one.
        if (file.open())
            file.write("partial");
        throw std::runtime_error("disk on fire");
    });

    const QFuture<QString> future = operation->promise.future();
    ASSERT_TRUE(future.isFinished());
    EXPECT_FALSE(future.isCanceled());
    // The failure travels as an ordinary result text, so the view can show it like any other write
    // error.
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_EQ(future.result(),
              QStringLiteral("Failed to write %1: an unexpected error stopped the export. Try again, or choose "
                             "another folder.")
                  .arg(path));
    EXPECT_EQ(readFile(path), QByteArray("previous"));

    // No events were processed in this test, so the view has not drained the entry. The
    // exception's own words go to the log, while the text for the user stays general.
    const auto logged = Logger::instance().drain(10);
    ASSERT_EQ(logged.entries.size(), 1);
    EXPECT_EQ(logged.entries[0].level, kLogWarning);
    EXPECT_TRUE(logged.entries[0].message.contains(QStringLiteral("disk on fire")));
}

TEST_F(LogWidgetTest, DrainingResumesOnlyAfterTheLastOfSeveralExports)
{
    logAndDrain(3000);
    const QFuture<void> first = exportTo(dir.filePath(QStringLiteral("first.csv")));
    // Looked up before the second export starts, as afterwards two dialogs would match the type.
    QProgressDialog* firstDialog = widget->findChild<QProgressDialog*>();
    ASSERT_NE(firstDialog, nullptr);
    const QFuture<void> second = exportTo(dir.filePath(QStringLiteral("second.csv")));
    EXPECT_EQ(exportsRunning(), 2);

    QAbstractButton* cancelButton = firstDialog->findChild<QAbstractButton*>();
    ASSERT_NE(cancelButton, nullptr);
    EXPECT_EQ(cancelButton->text(), QStringLiteral("Cancel"));
    // Cancels by the dialog's button, the way a user does; it must stop just the export that owns
    // the dialog.
    cancelButton->click();
    EXPECT_TRUE(first.isCanceled());
    // Runs until the first export's completion step has lowered the count, which is the moment
    // when draining could wrongly start again.
    while (exportsRunning() == 2)
        QCoreApplication::processEvents();
    EXPECT_FALSE(drainTimer()->isActive()) << "the second export still collects";

    waitForExports();
    EXPECT_FALSE(second.isCanceled());
    EXPECT_TRUE(drainsAgain());
    // The cancelled export leaves no file behind, while the other one completes as if alone.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("first.csv"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("second.csv"))));

    // A drain timer that was stopped before the export stays stopped.
    drainTimer()->stop();
    exportTo(dir.filePath(QStringLiteral("third.csv")));
    waitForExports();
    EXPECT_FALSE(drainTimer()->isActive());
}

TEST_F(LogWidgetTest, ClosingTheViewCancelsItsExport)
{
    logAndDrain(3000);
    // The future shares its state with the export and outlives the view, so it can still be asked
    // after the view is gone.
    const QFuture<void> future = exportTo(dir.filePath(QStringLiteral("never.csv")));
    // No event was processed since the export began, so it is destroyed before its first
    // collecting step could run.
    widget.reset();
    EXPECT_TRUE(future.isCanceled());
    EXPECT_TRUE(future.isFinished());
    // Gives anything still queued a chance to run, so late work for the destroyed view or a late
    // file would show up here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("never.csv"))));
}

TEST_F(LogWidgetTest, SaveCsvExplainsAnUnavailableLogFolderAndStartsTheDialogElsewhere)
{
    logAndDrain(2);
    // A regular file takes the name of the folder the view wants to create, so creating it fails
    // on every platform.
    writeFile(dir.filePath(QStringLiteral("logs")), "a file in the way");
    const QString target = dir.filePath(QStringLiteral("chosen.csv"));
    QString warning;
    QString dialogFolder;
    // Handles both windows in turn: it accepts the warning and then picks a target in the file
    // dialog that follows.
    ModalHandler handler([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            warning = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialogFolder = dialog->directory().absolutePath();
            chooseFile(*dialog, target);
        }
    });
    widget->saveCsv();
    waitForExports();

    // Exactly the warning and the file dialog; a failure box after the export would not belong
    // here.
    EXPECT_EQ(handler.handled, 2);
    EXPECT_EQ(warning, QStringLiteral("Log files|The log folder is unavailable.\nCannot create application data folder: "
                                      "%1\n\nThe file dialog will start in Documents or its nearest existing parent so "
                                      "you can choose another folder.")
                           .arg(dir.filePath(QStringLiteral("logs"))));
    // Just checked for being set, because the Documents folder and its parents differ between
    // machines.
    EXPECT_FALSE(dialogFolder.isEmpty());
    EXPECT_TRUE(readFile(target).startsWith("SeqId,Time,Level,Message\n"));
}

TEST_F(LogWidgetTest, SaveCsvStartsInTheLogsFolderWithTheDefaultName)
{
    QString selected;
    ModalHandler handler([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // Folder and file name are joined with a bar, so one comparison checks both the
            // starting folder and the suggested name.
            selected = dialog->directory().absolutePath() + QLatin1Char('|') + dialog->selectedFiles().value(0);
            // Rejecting ends the dialog without a file, so no export may follow.
            dialog->reject();
        }
    });
    widget->saveCsv();
    const QString logs = dir.filePath(QStringLiteral("logs"));
    EXPECT_EQ(selected, logs + QLatin1Char('|') + logs + QStringLiteral("/logs.csv"));
    EXPECT_EQ(exportsRunning(), 0) << "a cancelled dialog exports nothing";
}
