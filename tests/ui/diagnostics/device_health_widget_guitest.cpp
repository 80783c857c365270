/*
 * Tests the wheel diagnostics: the functions that word cadence and capture reports, fed with
 * hand-made record histories, and then the panel that keeps such records, groups failures and
 * shows the newest values. Time stands still unless a test moves it: the panel reads the fixture's
 * now, in nanoseconds, through an injected clock. Batches reach the labels directly or, once a
 * repaint request is set, through showPending(), while the history takes them in at once.
 */
#include "ui/diagnostics/device_health_widget.h"
#include "support/numbers.h"
#include "support/paint_counter.h"

#include <QLabel>
#include <QListWidget>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <ctime>
#include <string>

namespace {

// Calls back with each event of the objects it watches.
class EventFilter : public QObject
{
public:
    explicit EventFilter(std::function<void(QEvent*)> seen) : seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        seen_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

// The defaults describe a delivered write in state 1, which the panel prints as Ready. A non-zero
// errorClass makes it a failure. identityChanges must be equal in all records of one device, as a
// change makes the panel start over.
fp::FfbWriteRecord record(uint64_t sequence, int64_t timeNs, uint8_t errorClass = 0, int32_t code = 0)
{
    fp::FfbWriteRecord r;
    r.sequence = sequence;
    r.timeNs = timeNs;
    r.errorClass = errorClass;
    r.resultCode = code;
    r.state = 1;
    r.identityChanges = 1;
    return r;
}

// Records every `stepNs` from `firstNs`, numbered from `firstSequence`.
WriteRecordHistory evenHistory(int count, int64_t firstNs, int64_t stepNs, uint64_t firstSequence = 1)
{
    WriteRecordHistory history;
    for (int i = 0; i < count; ++i)
        history.push(record(firstSequence + static_cast<uint64_t>(i), firstNs + i * stepNs));
    return history;
}

TEST(WheelCadence, SaysWhyItCannotBeTold)
{
    const int64_t now = 100 * kS;
    // Newest record 1 s old.
    EXPECT_EQ(directInputCadenceText(evenHistory(300, now - 4 * kS, 10 * kMs), now),
              "DirectInput cadence: unavailable (no recent wheel updates)");
    // A gap in the sequence inside the last 5 s.
    WriteRecordHistory gap = evenHistory(200, now - 2 * kS, 10 * kMs);
    // Numbers 1 to 200 are followed by 205, so 201 to 204 are lacking. The run is recent and long
    // enough, which leaves the gap as the only reason.
    gap.push(record(205, now - 5 * kMs));
    EXPECT_EQ(directInputCadenceText(gap, now), "DirectInput cadence: unavailable (incomplete snapshot sequence)");
    // 0.9 s of records.
    EXPECT_EQ(directInputCadenceText(evenHistory(91, now - 900 * kMs, 10 * kMs), now),
              "DirectInput cadence: unavailable (less than 1 s of snapshots)");
    // A record from the future, or one without a time.
    EXPECT_EQ(directInputCadenceText(evenHistory(3, now + kS, kMs), now),
              "DirectInput cadence: unavailable (invalid snapshot time)");
    WriteRecordHistory untimed;
    untimed.push(record(1, 0));
    untimed.push(record(2, now - kMs));
    EXPECT_EQ(directInputCadenceText(untimed, now), "DirectInput cadence: unavailable (invalid snapshot time)");
}

TEST(WheelCadence, CountsAttemptsAndDeliveriesOverTheUnbrokenRun)
{
    const int64_t now = 100 * kS;
    // Only failures and state changes: attempts, no delivered pair.
    WriteRecordHistory failing;
    // 201 records 10 ms apart span 2 s. The 101 even indexes are state changes only; the 100 odd
    // ones are failed writes, so attempted is 100 and 100 / 2 s gives 50.0 Hz. Without two
    // delivered records there is no spacing to report.
    for (int i = 0; i < 201; ++i) {
        fp::FfbWriteRecord r = record(static_cast<uint64_t>(i + 1), now - 2 * kS + i * 10 * kMs, 2, 0x8007001E);
        r.stateOnly = i % 2 == 0 ? 1 : 0;
        failing.push(r);
    }
    EXPECT_EQ(directInputCadenceText(failing, now),
              "DirectInput cadence: spanSec=2.000 attempted=100 delivered=0 attemptedHz=50.0 deliveredHz=0.0 "
              "spacingMs=unavailable");
    // Records older than 5 s before the newest fall outside the window, gaps there do not matter.
    WriteRecordHistory old = evenHistory(10, now - 20 * kS, kMs, 1);
    // The sequence jumps from 10 to 1000, but the jump lies before the 5 s window. The first
    // record inside only marks the start: 401 records give 400 attempts over 4 s, hence 100.0 Hz.
    for (int i = 0; i < 401; ++i)
        old.push(record(static_cast<uint64_t>(1000 + i), now - 4 * kS + i * 10 * kMs));
    EXPECT_EQ(directInputCadenceText(old, now),
              "DirectInput cadence: spanSec=4.000 attempted=400 delivered=400 attemptedHz=100.0 deliveredHz=100.0 "
              "medianSpacingMs=10.000 p99SpacingMs=10.000 maxSpacingMs=10.000");
}

// Delivered records whose spacings are 0.5, 1, ... n / 2 ms, after a failed lead record.
std::string spacingTail(int spacings)
{
    const int64_t now = 100 * kS;
    WriteRecordHistory history;
    int64_t t = now - 1 * kMs;
    std::vector<int64_t> times{t};
    // Times are built backwards from the newest record, largest spacing first, down to 0.5 ms. A
    // hundred spacings add up to 2525 ms; with the 1.5 s lead the run lasts 4.025 s and still fits
    // the 5 s window. From 118 spacings on the lead would fall outside.
    for (int i = spacings; i >= 1; --i) {
        t -= i * kMs / 2;
        times.push_back(t);
    }
    // The window needs a second of records: start with one 1.5 s before the newest.
    std::reverse(times.begin(), times.end());
    const int64_t lead = times.front() - kS - 500 * kMs;
    // Failed on purpose: it stretches the run beyond a second but forms no delivered pair, so its
    // distance of 1.5 s does not enter the spacings. Numbering goes on from 2 without a gap.
    history.push(record(1, lead, 3));
    for (std::size_t i = 0; i < times.size(); ++i)
        history.push(record(i + 2, times[i]));
    const std::string line = directInputCadenceText(history, now);
    return line.substr(line.find("p99SpacingMs"));
}

TEST(WheelCadence, P99IsTheHundredthFromTheTopOnlyFromAHundredSpacings)
{
    // The spacings run from 0.5 to 50 ms; p99 leaves out one value in a hundred from the top and
    // so gives 49.5. With 50 spacings there is no whole value to leave out, and p99 equals the
    // maximum.
    EXPECT_EQ(spacingTail(100), "p99SpacingMs=49.500 maxSpacingMs=50.000");
    EXPECT_EQ(spacingTail(50), "p99SpacingMs=25.000 maxSpacingMs=25.000");
}

TEST(WheelReport, AnInputCountOfNoSpanHasNoRates)
{
    // The span stays at its default, so rates that divide by it have to read unavailable, while
    // the CPU time itself is still printed.
    fp::InputCaptureReport report;
    report.state = fp::InputCaptureReportState::Finished;
    report.forceReceived = 10;
    report.readerCpuValid = true;
    report.readerCpuNs = 2 * kMs;
    const std::string line = inputCaptureText(report);
    EXPECT_NE(line.find(" forceHz=unavailable "), std::string::npos) << line;
    EXPECT_NE(line.find("readerCpuMs=2.000 readerCpuPct=unavailable"), std::string::npos) << line;
    EXPECT_EQ(line.find("nan"), std::string::npos);
    EXPECT_EQ(line.find("inf"), std::string::npos);

    // Over 2 s, 10 forces give 5.0 Hz and 2 ms of CPU time are 0.100 percent; 8000 ns over 4 lock
    // samples give 2.000 us.
    report.spanNs = 2 * kS;
    report.lockSamples = 4;
    report.lockWaitTotalNs = 8000;
    const std::string counted = inputCaptureText(report);
    EXPECT_NE(counted.find(" forceHz=5.0 "), std::string::npos) << counted;
    EXPECT_NE(counted.find("meanLockWaitUs=2.000 "), std::string::npos) << counted;
    EXPECT_NE(counted.find("readerCpuPct=0.100"), std::string::npos) << counted;
}

TEST(WheelReport, QuotesEscapeBackslashesAndQuotes)
{
    // Backslashes have to be escaped along with the quotes, or a name ending in one would swallow
    // the closing quote.
    EXPECT_EQ(quotedDiagnosticsText(QStringLiteral(R"(My "Pro" \ Wheel)")), QStringLiteral(R"("My \"Pro\" \\ Wheel")"));
    EXPECT_EQ(quotedDiagnosticsText(QString()), QStringLiteral("\"\""));
}

class HealthPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        DiagnosticsClock clock;
        // Reads the member at each call, so a test moves time by changing now. The wall clock
        // stays at 12:00:00 and stands for now, so a record one second older reads 11:59:59.
        clock.steadyNs = [this] { return now; };
        clock.localNow = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0)); };
        panel.setClockForTesting(clock);
        inputButton.setText(QStringLiteral("x"));
        panel.attachCaptureButtons(&inputButton, &forceButton, &copyButton);
    }

    QLabel* label(const char* name) { return panel.findChild<QLabel*>(QString::fromLatin1(name)); }
    QListWidget* failures() { return panel.findChild<QListWidget*>(QStringLiteral("recentFailuresList")); }

    int64_t now = 100 * kS;
    QPushButton inputButton;
    QPushButton forceButton;
    QPushButton copyButton;
    // Declared last, so it is destroyed first, while the buttons attached to it and the now its
    // clock reads still exist.
    DeviceHealthWidget panel;
};

TEST_F(HealthPanel, ReportWithoutRecordsHoldsOnlyTheCaptureLines)
{
    EXPECT_EQ(panel.diagnosticsLines(),
              QStringList{QStringLiteral("Wheel diagnostics requested, but no wheel updates have arrived yet.")});
    fp::InputCaptureReport unavailable;
    unavailable.state = fp::InputCaptureReportState::Unavailable;
    panel.setInputCaptureState(unavailable);
    panel.setMathQueueTotals(3, 4); // known, but no finished input count
    EXPECT_EQ(panel.diagnosticsLines(),
              (QStringList{QStringLiteral("Wheel diagnostics requested, but no wheel updates have arrived yet."),
                           QStringLiteral("LMU input capture: unavailable (start with live LMU input)")}));
}

TEST_F(HealthPanel, FinishedInputCountAddsWaitSchedulingAndMathLines)
{
    fp::InputCaptureReport report;
    report.state = fp::InputCaptureReportState::Finished;
    report.startNs = 5;
    report.spanNs = kS;
    report.taskIndex = 7;
    panel.setInputCaptureState(report);
    panel.setMathQueueTotals(3, 4);
    const QStringList lines = panel.diagnosticsLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("LMU input capture: spanSec=1.000 ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("LMU wait capture: startNs=5 endNs=1000000005 ")));
    EXPECT_EQ(lines[3],
              QStringLiteral("LMU input scheduling: task=Pro Audio relativePriority=Critical taskIndex=7 applied=yes"));
    EXPECT_EQ(lines[4], QStringLiteral("Math force queue totals: displaySamplesSkipped=3 wheelCommandQueueDrops=4"));
}

TEST_F(HealthPanel, FailuresOfOneCodeJoinTheNewestGroupAcrossDeliveredWrites)
{
    // Sequence 2 is delivered between two failures of code 3, yet both land in one group. The list
    // entry carries the time of the last failure, 11:59:59, while the report gives the whole reach
    // from 11:59:57 and sequences 1 to 3.
    panel.appendWheelUpdates({record(1, now - 3 * kS, 1, 3), record(2, now - 2 * kS), record(3, now - kS, 1, 3)}, false);
    ASSERT_EQ(panel.failureGroups().size(), 1u);
    EXPECT_EQ(panel.failureGroups().back().count, 2u);
    ASSERT_EQ(failures()->count(), 1);
    EXPECT_EQ(failures()->item(0)->text(), QStringLiteral("Not sent  11:59:59 \u00d72"));
    EXPECT_EQ(failures()->item(0)->toolTip(), QStringLiteral("Code 0x00000003"));

    const QStringList lines = panel.diagnosticsLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Recent failures (1):")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  gen=1..3 count=2 since=11:59:57.000 until=11:59:59.000 "
                                              "lastResult=0x00000003 result=NotSent state=Ready retry=0 "
                                              "torque=+0.00 medianWriteMs=0.000 stall=false")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Recent wheel updates (3):")));
}

TEST_F(HealthPanel, BoundsKeepTheNewestRecordsAndGroups)
{
    QList<fp::FfbWriteRecord> batch;
    for (uint64_t i = 1; i <= 4097; ++i)
        batch.append(record(i, now - kS + static_cast<int64_t>(i)));
    panel.appendWheelUpdates(batch, false);
    EXPECT_EQ(panel.historySize(), WriteRecordHistory::kCapacity);

    batch.clear();
    // 33 distinct codes against room for 32 groups: the group of code 1 is dropped and code 2
    // becomes the oldest. The list widget runs the other way, newest first, so row 0 holds code
    // 33, 0x21, and row 31 holds code 2.
    for (int32_t code = 1; code <= 33; ++code)
        batch.append(record(5000 + static_cast<uint64_t>(code), now, 5, code));
    panel.appendWheelUpdates(batch, false);
    ASSERT_EQ(panel.failureGroups().size(), DeviceHealthWidget::kFailureGroupLimit);
    EXPECT_EQ(panel.failureGroups().front().first.resultCode, 2);
    ASSERT_EQ(failures()->count(), 32);
    EXPECT_EQ(failures()->item(0)->toolTip(), QStringLiteral("Code 0x00000021"));
    EXPECT_EQ(failures()->item(31)->toolTip(), QStringLiteral("Code 0x00000002"));
    const QStringList lines = panel.diagnosticsLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Recent wheel updates (128):")));
}

TEST_F(HealthPanel, ANewDeviceMidBatchStartsOverBeforeItsRecordCounts)
{
    fp::FfbWriteRecord stall = record(1, now - kS, 2, 9);
    stall.stalled = 1;
    stall.lastStallNs = now - kS;
    panel.appendWheelUpdates({stall}, false);
    EXPECT_EQ(panel.stallCount(), 1);
    EXPECT_EQ(label("metaLabel")->text(), QStringLiteral("Retry: 0 \u00b7 Last stall: 11:59:59"));

    fp::FfbWriteRecord fresh = record(1, now - 10 * kMs);
    fresh.identityChanges = 2;
    fp::FfbWriteRecord freshStall = record(2, now - 5 * kMs);
    freshStall.identityChanges = 2;
    freshStall.stalled = 1;
    // The old device's last failure and both records of the new one share a batch. What came
    // before the first record with identityChanges 2 is cleared and that record is then counted,
    // which leaves two records, no failures and one stall.
    panel.appendWheelUpdates({record(2, now - 20 * kMs, 2, 9), fresh, freshStall}, false);
    EXPECT_EQ(panel.historySize(), 2u);
    EXPECT_TRUE(panel.failureGroups().empty());
    EXPECT_EQ(failures()->count(), 0);
    EXPECT_EQ(panel.stallCount(), 1);
    EXPECT_EQ(label("stallLabel")->text(), QStringLiteral("Stalls: 1"));
    // The new stall came without lastStallNs, so a dash stands in for the time and the report
    // leaves out lastStallSec; the first device's 11:59:59 must not show through.
    EXPECT_EQ(label("metaLabel")->text(), QStringLiteral("Retry: 0 \u00b7 Last stall: \u2014"));
    EXPECT_FALSE(panel.diagnosticsLines().join('\n').contains(QStringLiteral("lastStallSec")));
}

TEST_F(HealthPanel, StatusOnlyRecordsAreNeitherFailuresNorAttempts)
{
    QList<fp::FfbWriteRecord> batch;
    for (int i = 0; i <= 150; ++i) {
        fp::FfbWriteRecord r = record(static_cast<uint64_t>(i + 1), now - 1500 * kMs + i * 10 * kMs);
        // Takes i = 1, 4 ... 148, 50 of the 151 records. Their error class must not make them
        // failures. Of the remaining 101 the first only starts the count, which gives
        // attempted=100 over 1.5 s.
        if (i % 3 == 1) {
            r.stateOnly = 1;
            r.errorClass = 3;
        }
        batch.append(r);
    }
    panel.appendWheelUpdates(batch, false);
    EXPECT_TRUE(panel.failureGroups().empty());
    EXPECT_TRUE(panel.diagnosticsLines().contains(QStringLiteral("Recent failures: none")));
    EXPECT_TRUE(panel.diagnosticsLines()[1].startsWith(
        QStringLiteral("DirectInput cadence: spanSec=1.500 attempted=100 delivered=100 ")));
}

TEST_F(HealthPanel, InvertedTorqueShowsNegatedButIsReportedAsStored)
{
    fp::FfbWriteRecord r = record(1, now - kMs);
    r.magnitude = 0.5;
    r.medianWriteUs = 1250;
    panel.setWheelName(QStringLiteral(R"(Rig "A" \1)"));
    panel.appendWheelUpdates({r}, true);
    // The inversion applies to the label: 0.5 shows as -0.50, while the report further down keeps
    // +0.50 and says inverted=yes beside it.
    EXPECT_EQ(label("torqueValueLabel")->text(), QStringLiteral("Torque: -0.50"));
    EXPECT_EQ(label("durationValueLabel")->text(), QStringLiteral("Median write time: 1.250 ms"));
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready"));
    EXPECT_EQ(label("lastResultLabel")->styleSheet(), QStringLiteral("color: #2ecc71;"));
    const QStringList lines = panel.diagnosticsLines();
    EXPECT_EQ(lines[0], QStringLiteral(R"(Wheel diagnostics: wheel="Rig \"A\" \\1" inverted=yes status=Ready )"
                                       "lastResult=0x00000000 result=Delivered stalls=0 retry=0"));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("torque=+0.50 medianWriteMs=1.250 stall=false")));

    panel.setWheelName(QString());
    EXPECT_TRUE(panel.diagnosticsLines()[0].contains(QStringLiteral("wheel=\"No wheel selected\"")));
    panel.showNoRecentUpdates();
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready \u00b7 No recent updates"));
}

TEST_F(HealthPanel, PacedBatchesWaitForTheFrameAndShowItsNewestRecord)
{
    panel.show();
    int requests = 0;
    // From here on a batch asks for a frame instead of writing to the labels; calling
    // showPending() plays that frame.
    panel.setRepaintRequest([&requests] { ++requests; });
    const QString torqueBefore = label("torqueValueLabel")->text();
    const QString stallsBefore = label("stallLabel")->text();
    fp::FfbWriteRecord first = record(1, now - 3 * kMs);
    first.magnitude = 0.25;
    fp::FfbWriteRecord stalled = record(2, now - 2 * kMs);
    stalled.magnitude = 0.75;
    stalled.stalled = 1;
    panel.appendWheelUpdates({first}, false);
    panel.appendWheelUpdates({stalled}, false);
    EXPECT_EQ(requests, 1) << "one request until the frame is shown";
    EXPECT_EQ(label("torqueValueLabel")->text(), torqueBefore);
    EXPECT_EQ(label("stallLabel")->text(), stallsBefore);
    EXPECT_EQ(panel.historySize(), 2u) << "the records themselves are kept at once";

    panel.showPending();
    EXPECT_EQ(label("torqueValueLabel")->text(), QStringLiteral("Torque: 0.75"));
    EXPECT_EQ(label("stallLabel")->text(), QStringLiteral("Stalls: 1"));
    panel.appendWheelUpdates({record(3, now - kMs)}, false);
    EXPECT_EQ(requests, 2);

    // Going stale shows what was pending first, so the stale mark is not overwritten.
    panel.showNoRecentUpdates();
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready \u00b7 No recent updates"));
    panel.showPending();
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready \u00b7 No recent updates"));

    // Unseen, a frame writes nothing and the batches ask for no more frames; shown, the panel
    // shows the newest record at once.
    panel.hide();
    const QString torqueSeen = label("torqueValueLabel")->text();
    fp::FfbWriteRecord unseen = record(4, now);
    unseen.magnitude = 0.5;
    panel.appendWheelUpdates({unseen}, false);
    panel.showPending();
    unseen.magnitude = -0.5;
    panel.appendWheelUpdates({unseen}, false);
    // The first batch sent while hidden made the third request. The frame after it wrote nothing,
    // and the second hidden batch asks for none.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(label("torqueValueLabel")->text(), torqueSeen);
    panel.show();
    EXPECT_EQ(label("torqueValueLabel")->text(), QStringLiteral("Torque: -0.50"));
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready"));
    panel.appendWheelUpdates({record(5, now)}, false);
    EXPECT_EQ(requests, 4);
}

// Each screen frame of a driving wheel scrolls the two scopes and writes the torque and write
// time: the frame repaints those, never the panel around them nor its list of failures.
TEST_F(HealthPanel, AFrameRepaintsOnlyTheScopesAndTheLiveValues)
{
    panel.resize(900, 600);
    panel.show();
    // Paint events reach only an exposed window; without this wait the painted region could stay
    // empty and the test would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.setRepaintRequest([] {});
    uint64_t sequence = 0;
    const auto frame = [&](int i) {
        QList<fp::FfbWriteRecord> batch;
        // Seven records per frame, all with the same time. The torque swings within 0.9 either
        // way, a full sine taking about 126 records, and the write time repeats every ten frames
        // between 900 and 1233 us.
        for (int n = 0; n < 7; ++n) {
            fp::FfbWriteRecord r = record(++sequence, now);
            r.magnitude = 0.9 * std::sin(0.05 * static_cast<double>(sequence));
            r.medianWriteUs = 900 + 37 * (i % 10);
            batch.append(r);
        }
        panel.appendWheelUpdates(batch, false);
        panel.showPending();
    };
    // Enough to fill the scopes, and to show the widest values once.
    for (int i = 0; i < 80; ++i)
        frame(i);
    // Paints still due from the warm-up would otherwise be counted against the watched frames.
    testsupport::settlePendingPaints();
    QRegion live;
    for (const char* name : {"torqueOscillator", "durationOscillator", "torqueValueLabel", "durationValueLabel"}) {
        auto* widget = panel.findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        // geometry() is in the parent's coordinates, so comparing it with the panel's paint region
        // needs these widgets to be direct children of the panel.
        live += widget->geometry();
    }
    QRegion painted;
    int layouts = 0;
    // Watches the panel alone: a child's own paint event goes to the child, while the panel gets
    // one for the area that it has to refresh itself. A LayoutRequest can come from a changed text
    // that alters a label's size hint.
    EventFilter watch([&](QEvent* event) {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        else if (event->type() == QEvent::LayoutRequest)
            ++layouts;
    });
    panel.installEventFilter(&watch);
    for (int i = 80; i < 100; ++i) {
        frame(i);
        testsupport::deliverRequestedPaints(&panel);
    }
    panel.removeEventFilter(&watch);
    EXPECT_EQ(layouts, 0);
    EXPECT_TRUE((painted - live).isEmpty()) << "the panel is repainted only beneath its live values";
}

// The stale mark comes a second after the last batch, not the first: a timer that comes due early
// waits on for the rest of that second.
TEST_F(HealthPanel, NoRecentUpdatesASecondAfterTheLastBatch)
{
    const QString stale = QStringLiteral("Status: Ready \u00b7 No recent updates");
    QTimer& timer = panel.staleTimerForTesting();
    // Emits the signal by name without waiting. The timer's own countdown is not touched by this,
    // so isActive() and interval() show what the panel did with it.
    const auto comeDue = [&timer] { QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection); };
    panel.appendWheelUpdates({record(1, now - kMs)}, false);
    EXPECT_TRUE(timer.isActive());
    now += 600 * kMs;
    panel.appendWheelUpdates({record(2, now - kMs)}, false);
    now += 400 * kMs;
    // This is 1000 ms after the first batch but only 400 ms after the second, so the timer must go
    // on for the remaining 600. Time counts from the arrival of the batch, not from its record,
    // which is 1 ms older and would leave 599.
    comeDue();
    EXPECT_NE(label("statusLabel")->text(), stale);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 600);
    now += 600 * kMs;
    comeDue();
    EXPECT_EQ(label("statusLabel")->text(), stale);

    // A batch ends the mark; a clock that went back waits the whole second again.
    panel.appendWheelUpdates({record(3, now - kMs)}, false);
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready"));
    // The last batch now lies 5 s in the future. The negative age must not stretch the wait to 6
    // s, so the full 1000 ms start again.
    now -= 5 * kS;
    comeDue();
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("Status: Ready"));
    EXPECT_EQ(timer.interval(), 1000);
}

TEST_F(HealthPanel, CaptureButtonsFollowTheCountsAndTheInput)
{
    EXPECT_EQ(forceButton.text(), QStringLiteral("Start force count"));
    EXPECT_FALSE(forceButton.isEnabled());
    EXPECT_FALSE(inputButton.isEnabled());
    // Playback is enough for counting forces, while the input count needs source state 2.
    panel.setInputSourceState(1); // playback
    EXPECT_TRUE(forceButton.isEnabled());
    EXPECT_FALSE(inputButton.isEnabled());
    panel.setInputSourceState(2);
    EXPECT_TRUE(inputButton.isEnabled());

    QSignalSpy force(&panel, &DeviceHealthWidget::forceCaptureRequested);
    QSignalSpy input(&panel, &DeviceHealthWidget::inputCaptureRequested);
    forceButton.click();
    // The input goes away before the count is reported as running. A running count keeps its Stop
    // button enabled even in source state 0, otherwise it could not be ended here.
    panel.setInputSourceState(0);
    fp::DeviceStatus counting;
    counting.forceCountState = fp::ForceCountState::Counting;
    panel.setForceCaptureState(counting);
    EXPECT_EQ(forceButton.text(), QStringLiteral("Stop force count"));
    EXPECT_TRUE(forceButton.isEnabled());
    forceButton.click();
    // The recorded signals are indexed next, so the size must hold first. The argument is 0 when
    // the click starts a count and 1 when it stops one.
    ASSERT_EQ(force.size(), 2);
    EXPECT_EQ(force[0][0].value<uint8_t>(), 0);
    EXPECT_EQ(force[1][0].value<uint8_t>(), 1);

    fp::InputCaptureReport report;
    report.state = fp::InputCaptureReportState::Counting;
    panel.setInputCaptureState(report);
    EXPECT_EQ(inputButton.text(), QStringLiteral("Stop input count"));
    EXPECT_TRUE(inputButton.isEnabled());
    inputButton.click();
    ASSERT_EQ(input.size(), 1);
    EXPECT_EQ(input[0][0].value<uint8_t>(), 1);
    EXPECT_TRUE(panel.diagnosticsLines().contains(QStringLiteral("Force update capture: counting")));
}

} // namespace
