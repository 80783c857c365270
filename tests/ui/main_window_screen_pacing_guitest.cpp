// What the runtime drains change reaches the status bar at the screen's pace: at most once a
// screen frame, the last value of the frame, and nothing at all while the shown text stays the
// same. Drains are scripted at the game's 400 Hz against the window's clock, set by hand; the
// window is shown offscreen so that repaints and layout requests happen and can be counted.

#include "ui/vantorel_main_window.h"

#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "platform/steady_time.h"
#include "support/log_lines.h"
#include "support/paint_counter.h"
#include "ui/diagnostics/live_status_line.h"
#include "ui/diagnostics/status_bar_presenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

using Access = VantorelMainWindowTestAccess;

constexpr int64_t kGameFrameNs = 2'500'000;

// Counts, by type, the events of the watched widgets that a drain causes, and only those: what a
// shown window still has pending (a late paint of the show, a timer that came due) is delivered
// before the drain, uncounted, and what the drain asks for right after it, counted.
class EventCounter : public QObject
{
public:
    int count(QObject* watched, QEvent::Type type) const
    {
        const auto found = counts_.find({watched, type});
        return found == counts_.end() ? 0 : found->second;
    }
    void clear() { counts_.clear(); }

    void countWhatCauses(QWidget* window, const std::function<void()>& drain)
    {
        testsupport::settlePendingPaints();
        counting_ = true;
        drain();
        testsupport::deliverRequestedPaints(window);
        counting_ = false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (counting_)
            ++counts_[{watched, event->type()}];
        return false;
    }

private:
    std::map<std::pair<QObject*, QEvent::Type>, int> counts_;
    bool counting_ = false;
};

class ScreenPacingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        Access::setClock(*window, [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)); });
        live = window->findChild<LiveStatusLine*>(QStringLiteral("liveStatusLabel"));
        ASSERT_NE(live, nullptr);
        telemetry.valid = true;
        telemetry.lapNumber = 3;
        telemetry.lapStartTime = 100.0;
        telemetry.elapsedTime = 130.0;
        std::snprintf(telemetry.trackName, sizeof(telemetry.trackName), "%s", "Standin Circuit");
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        window.reset();
        testsupport::takeLogLines();
    }

    void deliver(const fp::ToUiTelemetry& summary)
    {
        RuntimeController::RuntimeDrainResult data;
        data.telemetry = summary;
        window->handleRuntimeData(data);
    }

    QString lapText(const fp::ToUiTelemetry& summary) const
    {
        return lapTimeText(summary, QStringLiteral("Standin Circuit"), QString());
    }

    // Lets the window's frame timer show what is still pending.
    void settleFrame()
    {
        QTest::qWait(40);
        now += 40'000'000;
    }

    int64_t now = platform::steadyNowNs() + 60'000'000'000;
    fp::ToUiTelemetry telemetry;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    LiveStatusLine* live = nullptr;
};

TEST_F(ScreenPacingTest, FourHundredDrainsASecondReachTheLabelAtMostOnceAScreenFrame)
{
    int changes = 0;
    QString shown = live->text();
    for (int drain = 0; drain < 400; ++drain) {
        now += kGameFrameNs;
        telemetry.elapsedTime += 0.0025;
        deliver(telemetry);
        if (live->text() != shown) {
            ++changes;
            shown = live->text();
        }
    }
    // One frame is about 16.7 ms at the 60 Hz the offscreen screen reports.
    EXPECT_LE(changes, 62);
    EXPECT_GE(changes, 30) << "the lap time still moves on";
    settleFrame();
    EXPECT_TRUE(live->text().endsWith(lapText(telemetry))) << live->text().toStdString();

    // A change that is undone within the frame leaves the last value, and the label untouched.
    // The first change after a quiet frame is shown at once.
    telemetry.elapsedTime += 1.0;
    const fp::ToUiTelemetry kept = telemetry;
    now += 20'000'000;
    deliver(kept);
    const QString before = live->text();
    ASSERT_TRUE(before.endsWith(lapText(kept))) << before.toStdString();
    fp::ToUiTelemetry passing = kept;
    passing.lapNumber = 4;
    now += 1'000'000;
    deliver(passing);
    EXPECT_EQ(live->text(), before) << "shown at the next frame, not now";
    now += 1'000'000;
    deliver(kept);
    settleFrame();
    EXPECT_EQ(live->text(), before);
    EXPECT_TRUE(live->text().endsWith(lapText(kept)));
}

TEST_F(ScreenPacingTest, TheLapTextFollowsANewCircuitOrCarWhileTheTimeRuns)
{
    deliver(telemetry);
    settleFrame();
    ASSERT_TRUE(live->text().endsWith(lapText(telemetry))) << live->text().toStdString();
    const struct
    {
        const char* track;
        const char* vehicle;
        const char* shown;
    } cases[] = {{"Standin Circuit", "Car A", "Standin Circuit | Car A"},
                 {"Other Ring", "Car A", "Other Ring | Car A"},
                 {"Other Ring", "", "Other Ring"},
                 {"", "Car B", "Car B"}};
    for (const auto& c : cases) {
        std::snprintf(telemetry.trackName, sizeof(telemetry.trackName), "%s", c.track);
        std::snprintf(telemetry.vehicleName, sizeof(telemetry.vehicleName), "%s", c.vehicle);
        telemetry.elapsedTime += 0.5;
        deliver(telemetry);
        settleFrame();
        const QString wanted = lapTimeText(telemetry, QString(), QString()) + QStringLiteral(" | ") + QString::fromLatin1(c.shown);
        EXPECT_TRUE(live->text().endsWith(wanted)) << live->text().toStdString() << " / " << c.shown;
    }
}

TEST_F(ScreenPacingTest, AnUnchangedTextTouchesNoWidgetAndANewTimeRepaintsItsLabelAlone)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    deliver(telemetry);
    settleFrame();
    QWidget* row = live->parentWidget();
    const QList<QLabel*> labels = live->findChildren<QLabel*>();
    QList<QObject*> watched{live, row};
    for (QLabel* label : labels)
        watched.append(label);
    EventCounter counter;
    for (QObject* each : watched)
        each->installEventFilter(&counter);

    // A frame or more apart, so that each drain shows its frame at once rather than from the frame
    // timer: all a drain causes happens while it is counted.
    for (int drain = 0; drain < 100; ++drain) {
        counter.countWhatCauses(window.get(), [this] {
            now += 20'000'000;
            deliver(telemetry);
        });
    }
    for (QObject* each : watched) {
        for (const QEvent::Type type : {QEvent::ToolTipChange, QEvent::LayoutRequest, QEvent::Paint})
            EXPECT_EQ(counter.count(each, type), 0) << each->metaObject()->className() << " " << type;
    }

    // A new lap time: its label is written and repainted, and nothing else: the words around it,
    // the line, the row (neither laid out again), and the status bar beneath (which draws its
    // whole message on every paint).
    window->statusBar()->showMessage(QStringLiteral("A message that stays"));
    settleFrame();
    window->statusBar()->installEventFilter(&counter);
    counter.clear();
    telemetry.elapsedTime += 1.0;
    counter.countWhatCauses(window.get(), [this] {
        now += 20'000'000;
        deliver(telemetry);
    });
    EXPECT_TRUE(live->text().endsWith(lapText(telemetry))) << live->text().toStdString();
    const QString shownTime = lapTimeParts(telemetry.lapNumber, lapMillisecondsShown(telemetry), {}, {}).time;
    for (QLabel* label : labels) {
        EXPECT_EQ(counter.count(label, QEvent::Paint), label->text() == shownTime ? 1 : 0)
            << label->text().toStdString();
    }
    EXPECT_EQ(counter.count(live, QEvent::Paint), 0);
    EXPECT_EQ(counter.count(live, QEvent::LayoutRequest), 0);
    EXPECT_EQ(counter.count(row, QEvent::LayoutRequest), 0);
    EXPECT_EQ(counter.count(live, QEvent::ToolTipChange), 0) << "the lap has no tooltip";
    EXPECT_EQ(counter.count(window->statusBar(), QEvent::Paint), 0);
    window->statusBar()->removeEventFilter(&counter);
    for (QObject* each : watched)
        each->removeEventFilter(&counter);
}

} // namespace

namespace {

// In the tray or minimised, the drains go on but no frame is shown; shown again, the window shows
// the last value in one step.
TEST_F(ScreenPacingTest, APutAwayWindowShowsNothingUntilItIsShownAgain)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    for (const bool minimise : {false, true}) {
        deliver(telemetry);
        settleFrame();
        const QString before = live->text();
        if (minimise)
            window->showMinimized();
        else
            window->hide();
        for (int drain = 0; drain < 100; ++drain) {
            now += kGameFrameNs;
            telemetry.elapsedTime += 0.0025;
            deliver(telemetry);
        }
        settleFrame();
        EXPECT_EQ(live->text(), before) << "minimised " << minimise;

        window->showNormal();
        EXPECT_TRUE(QTest::qWaitFor([&] { return live->text().endsWith(lapText(telemetry)); }, 5000))
            << live->text().toStdString();
        EXPECT_NE(live->text(), before);
    }
}

TEST_F(ScreenPacingTest, AFrameDueAfterTheWindowIsPutAwayWaitsForItsShow)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    deliver(telemetry);
    settleFrame();
    // The first change after a quiet frame is shown at once; the next within that frame is left
    // to the frame timer, which falls due after the hide.
    telemetry.elapsedTime += 0.5;
    deliver(telemetry);
    const QString shown = live->text();
    ASSERT_TRUE(shown.endsWith(lapText(telemetry))) << shown.toStdString();
    now += kGameFrameNs;
    telemetry.elapsedTime += 0.5;
    deliver(telemetry);
    ASSERT_EQ(live->text(), shown);
    window->hide();
    settleFrame();
    EXPECT_EQ(live->text(), shown);

    window->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return live->text().endsWith(lapText(telemetry)); }, 5000))
        << live->text().toStdString();
}

} // namespace
