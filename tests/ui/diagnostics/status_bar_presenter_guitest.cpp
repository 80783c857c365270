/*
 * Feeds a presenter data states, input statistics, lap times and profile texts, then compares the
 * live status line, its tooltip and the icons beside it with what a user should read. The fixture
 * builds the widgets in a real main window, so the paint tests can show it and count paint and
 * layout events by widget. Without a render request callback a call shows in the line at once; the
 * test that sets one calls render() before it reads the line. The last two tests check the link
 * state and lap time texts, which need no window.
 */
#include "ui/diagnostics/status_bar_presenter.h"

#include "support/numbers.h"
#include "support/paint_counter.h"
#include "ui/diagnostics/live_status_line.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {


// Statistics the presenter accepts as live input. The default period of 2'500'000 ns is 1e9 /
// 2.5e6 = 400 Hz, and the 48 Hz limit lies well under half of that, so the input slot is filled.
// The epoch stays at 1, so two calls differ only in time, counter and period.
fp::UiInputStats liveStats(int64_t publishedNs, uint64_t forceFrames, int64_t periodNs = 2'500'000)
{
    fp::UiInputStats stats;
    stats.publishedNs = publishedNs;
    stats.forceFrames = forceFrames;
    stats.inputEpoch = 1;
    stats.timing.periodNs = periodNs;
    stats.timing.telemetryPeriodNs = periodNs;
    stats.timing.maxFrequencyHz = 48.0;
    stats.timing.valid = true;
    return stats;
}

// Gives each test its own window and presenter, so no slot text is left over from another. text()
// and toolTip() read the label itself, so the tests see what reached the screen and not what the
// presenter holds.
class StatusBar : public ::testing::Test
{
protected:
    StatusBar() : widgets(buildStatusBarWidgets(window.statusBar())), presenter(widgets) {}

    QString text() const { return widgets.liveStatusLabel->text(); }
    QString toolTip() const { return widgets.liveStatusLabel->toolTip(); }

    // Members are initialised in this order, whatever the constructor's list says: the window must
    // exist before its status bar is asked for, and the widgets before the presenter gets them.
    // Destruction runs backwards, so the presenter goes first.
    QMainWindow window;
    StatusBarWidgets widgets;
    StatusBarPresenter presenter;
};

TEST_F(StatusBar, DataStatesSetTheSlotTheTooltipAndTheDot)
{
    // Before the first call the tooltip gives no reason after "No Data", for none has been passed
    // in yet.
    EXPECT_EQ(text(), QStringLiteral("Waiting"));
    EXPECT_EQ(toolTip(), QStringLiteral("No Data"));
    struct Case
    {
        int state;
        const char* text;
        const char* toolTip;
    };
    // State 3 has a tooltip but no words in the line. State 9 stands for a number without a text
    // of its own: its slot stays empty and its tooltip falls back to that of waiting.
    const Case cases[] = {{0, "Waiting", "No Data: Waiting for LMU"},
                          {1, "Waiting", "No Data: Waiting for LMU"},
                          {2, "Error", "Input error: broken"},
                          {3, "", "Incoming data"},
                          {4, "Stopped", "No Data: Waiting for LMU"},
                          {5, "Unavailable", "No Data: Waiting for LMU"},
                          {9, "", "No Data: Waiting for LMU"}};
    for (const Case& c : cases) {
        // Both texts are passed for each state, so a state that picks the wrong one shows up: the
        // error belongs to state 2 alone, and state 3 uses neither.
        presenter.setDataState(c.state, QStringLiteral("broken"), QStringLiteral("Waiting for LMU"));
        EXPECT_EQ(text(), QString::fromLatin1(c.text)) << c.state;
        EXPECT_EQ(toolTip(), QString::fromLatin1(c.toolTip)) << c.state;
        EXPECT_EQ(widgets.dataStateIconLabel->accessibleName(), QString::fromLatin1(c.toolTip)) << c.state;
    }
    // With no error text the colon goes too: "Input error", not "Input error: ".
    presenter.setDataState(2, QString(), QString());
    EXPECT_EQ(toolTip(), QStringLiteral("Input error"));
    // The pixmaps are compared as images, that is by their pixels, since two pixmaps with the same
    // content need not be the same object.
    EXPECT_EQ(widgets.dataStateIconLabel->pixmap().toImage(), widgets.redDot.toImage());
    presenter.setDataState(3, QString(), QString());
    EXPECT_EQ(widgets.dataStateIconLabel->pixmap().toImage(), widgets.greenDot.toImage());
}

TEST_F(StatusBar, EmptySlotTextsStillAddTheirTooltips)
{
    presenter.setDataState(3, QString(), QString());
    presenter.setProfileText(QString(), QStringLiteral("Profile tip"));
    presenter.setCrashSuppressionActive(true);
    // Neither the incoming data nor the empty profile text leaves a separator before these words.
    EXPECT_EQ(text(), QStringLiteral("FFB crash suppression active"));
    EXPECT_EQ(toolTip(), QStringLiteral("Incoming data\n\nProfile tip"));
    EXPECT_FALSE(widgets.crashSuppressionIconLabel->isHidden());
    // The lap comes while the crash text is still shown and is read after that text is gone, so it
    // must have been kept. 9'500 ms is under a minute, hence 09.500 without a minutes field.
    presenter.setLapInfo(lapTimeParts(2, 9'500, QString(), QString()));
    presenter.setCrashSuppressionActive(false);
    EXPECT_TRUE(widgets.crashSuppressionIconLabel->isHidden());
    EXPECT_EQ(text(), QStringLiteral("Lap 2 09.500"));
}

// Paced by the screen: the render shows the last of each slot, tooltips changed between frames
// included, whether or not the lap time moved with them.
TEST_F(StatusBar, APacedRenderShowsTheLastTextsAndTooltips)
{
    int requests = 0;
    // The callback only counts and does not render, so the line changes at the explicit render()
    // calls below.
    presenter.setRenderRequest([&] { ++requests; });
    presenter.setDataState(3, QString(), QString());
    presenter.setLapInfo(lapTimeParts(1, 1'000, QString(), QString()));
    presenter.render();
    ASSERT_EQ(toolTip(), QStringLiteral("Incoming data"));
    struct Frame
    {
        const char* profileTip;
        int64_t lapMs;
        const char* text;
        const char* toolTip;
    };
    // The lap time moves alone, then together with a new tooltip, then with the tooltip kept. In
    // the last frame it stands still at 1'051 while the tooltip goes: a render that compared the
    // line's text alone would leave GT3 behind.
    const Frame frames[] = {{"", 1'017, "Profile | Lap 1 01.017", "Incoming data"},
                            {"GT3", 1'034, "Profile | Lap 1 01.034", "Incoming data\n\nGT3"},
                            {"GT3", 1'051, "Profile | Lap 1 01.051", "Incoming data\n\nGT3"},
                            {"", 1'051, "Profile | Lap 1 01.051", "Incoming data"}};
    for (const Frame& frame : frames) {
        // Overwritten before the render, so "Hypercar" must not appear in the tooltip.
        presenter.setProfileText(QStringLiteral("Profile"), QStringLiteral("Hypercar"));
        presenter.setProfileText(QStringLiteral("Profile"), QString::fromLatin1(frame.profileTip));
        presenter.setLapInfo(lapTimeParts(1, frame.lapMs, QString(), QString()));
        presenter.render();
        EXPECT_EQ(text(), QString::fromLatin1(frame.text));
        EXPECT_EQ(widgets.liveStatusLabel->accessibleName(), QString::fromLatin1(frame.text));
        EXPECT_EQ(toolTip(), QString::fromLatin1(frame.toolTip)) << frame.text;
        EXPECT_EQ(widgets.liveStatusLabel->accessibleDescription(), QString::fromLatin1(frame.toolTip));
    }
    EXPECT_GT(requests, 0);
}

// The rate is the rise of the force frame counter over the time since a reference sample, taken
// once at least a second has passed. The sample that yields a rate becomes the next reference.
TEST_F(StatusBar, ReceptionIsMeasuredOverWindowsOfASecond)
{
    const int64_t t0 = 10 * kS;
    presenter.updateInputStatus(liveStats(t0, 1000));
    // These 400 Hz come from the period in the statistics; one sample is not enough to measure a
    // reception rate.
    EXPECT_EQ(text(), QStringLiteral("Waiting | 400 Hz"));
    EXPECT_TRUE(toolTip().endsWith(QStringLiteral("Live LMU input: 400 Hz (2.5 ms force, 2.5 ms telemetry)\n"
                                                  "Reception not measured yet")));
    presenter.updateInputStatus(liveStats(t0 + kS / 2, 1200)); // less than 1 s: no rate yet
    EXPECT_FALSE(presenter.measuredRate());
    // Counted from the first sample: (1399 - 1000) / 1 s = 399. Had the sample at half a second
    // become the reference, this would give (1399 - 1200) / 0.5 s = 398.
    presenter.updateInputStatus(liveStats(t0 + kS, 1399));
    ASSERT_TRUE(presenter.measuredRate());
    EXPECT_DOUBLE_EQ(*presenter.measuredRate(), 399.0);
    EXPECT_TRUE(toolTip().endsWith(QStringLiteral("Reception: 399 FPS")));
    // Less than 1 s after the new reference: the rate stays.
    presenter.updateInputStatus(liveStats(t0 + kS + kS / 2, 1600));
    // Taken too early, the half second would give (1600 - 1399) / 0.5 s = 402.
    EXPECT_DOUBLE_EQ(*presenter.measuredRate(), 399.0);

    // A falling counter starts over.
    presenter.updateInputStatus(liveStats(t0 + 2 * kS, 5));
    // 5 is less than 1600, and the unsigned difference would wrap to a huge rate. The old rate is
    // dropped instead, and 5 becomes the reference.
    EXPECT_FALSE(presenter.measuredRate());
    presenter.updateInputStatus(liveStats(t0 + 3 * kS, 405));
    EXPECT_DOUBLE_EQ(*presenter.measuredRate(), 400.0);

    // Switching to a recording starts over and says so.
    fp::UiInputStats playback = liveStats(t0 + 4 * kS, 800, 5'000'000);
    playback.playbackActive = true;
    presenter.updateInputStatus(playback);
    EXPECT_FALSE(presenter.measuredRate());
    EXPECT_EQ(text(), QStringLiteral("Waiting | 200 Hz"));
    EXPECT_TRUE(toolTip().endsWith(QStringLiteral("Recording playback: 200 Hz (5 ms force, 5 ms telemetry)\n"
                                                  "Reception not measured yet")));
}

TEST_F(StatusBar, UnusableStatisticsEmptyTheInputSlot)
{
    presenter.updateInputStatus(liveStats(kS, 1));
    ASSERT_EQ(text(), QStringLiteral("Waiting | 400 Hz"));
    fp::UiInputStats tooHigh = liveStats(2 * kS, 2);
    // A limit equal to half the rate is already refused; it has to lie below.
    tooHigh.timing.maxFrequencyHz = 200.0; // half of 400 Hz
    fp::UiInputStats notFinite = liveStats(2 * kS, 2);
    notFinite.timing.maxFrequencyHz = std::numeric_limits<double>::infinity();
    fp::UiInputStats unrecognised = liveStats(2 * kS, 2);
    // The timing values would still read as 400 Hz, so the flag alone must empty the slot.
    unrecognised.timing.valid = false;
    for (const fp::UiInputStats& stats : {tooHigh, notFinite, unrecognised}) {
        // Fills the slot again before each case; otherwise the second and third would start from
        // an empty slot and prove nothing.
        presenter.updateInputStatus(liveStats(kS, 1));
        presenter.updateInputStatus(stats);
        EXPECT_EQ(text(), QStringLiteral("Waiting"));
        EXPECT_EQ(toolTip(), QStringLiteral("No Data"));
        EXPECT_FALSE(presenter.measuredRate());
    }
}

// The paints a presenter call causes in the live line and its labels, by widget.
class LinePaints
{
public:
    // Watches the line and the labels it has at this moment, nested ones included. Labels made
    // later are not counted, so construct this once the line has its texts.
    explicit LinePaints(LiveStatusLine* line)
    {
        watch(line);
        for (QLabel* label : line->findChildren<QLabel*>())
            watch(label);
    }

    // Returns only the widgets that were painted, with their counts, so an empty map means the
    // call repainted nothing. Paints still pending from earlier steps are settled before the
    // counters go to zero, or they would be charged to the call.
    std::map<QWidget*, int> of(QWidget* window, const std::function<void()>& call)
    {
        testsupport::settlePendingPaints();
        for (auto& [widget, counter] : counters_)
            counter->paints = 0;
        call();
        // Qt queues the paints that update() asks for; read before they are delivered, the
        // counters would be zero whatever the call did.
        testsupport::deliverRequestedPaints(window);
        std::map<QWidget*, int> painted;
        for (const auto& [widget, counter] : counters_) {
            if (counter->paints > 0)
                painted[widget] = counter->paints;
        }
        return painted;
    }

private:
    // The counters are held by pointer, so each keeps its address when the vector grows.
    void watch(QWidget* widget) { counters_.emplace_back(widget, std::make_unique<testsupport::PaintCounter>(widget)); }

    std::vector<std::pair<QWidget*, std::unique_ptr<testsupport::PaintCounter>>> counters_;
};

TEST_F(StatusBar, AnUnchangedCallRepaintsNothing)
{
    presenter.setDataState(3, QString(), QString());
    presenter.updateInputStatus(liveStats(kS, 1));
    presenter.setLapInfo(lapTimeParts(1, 1'000, QStringLiteral("Le Mans"), QString()));
    window.resize(900, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    LinePaints live(widgets.liveStatusLabel);
    testsupport::PaintCounter dot(widgets.dataStateIconLabel);
    testsupport::settlePendingPaints();
    dot.paints = 0;
    const auto painted = live.of(&window, [&] {
        for (int i = 0; i < 3; ++i) {
            presenter.setDataState(3, QString(), QString());
            // Time and counter do move here, by 1000 ns and one frame a round, but far less than a
            // second passes, so no rate appears and the visible text stays the same.
            presenter.updateInputStatus(liveStats(kS + i * 1000, 1 + static_cast<uint64_t>(i)));
            presenter.setLapInfo(lapTimeParts(1, 1'000, QStringLiteral("Le Mans"), QString()));
            presenter.setCrashSuppressionActive(false);
            presenter.render();
        }
    });
    EXPECT_TRUE(painted.empty());
    EXPECT_EQ(dot.paints, 0);
    // The counter-check: a state with another dot must be counted, so the zero above does not come
    // from a counter that sees nothing.
    EXPECT_GT(dot.paintsCausedBy([&] { presenter.setDataState(2, QString(), QString()); }), 0);
}

// The lap time changes with every screen frame: that repaints the time's label once, and nothing
// else (the words around it, the line, the strip, the bar or the window), nor asks the line or the
// strip for a layout. New words before it repaint what they move.
TEST_F(StatusBar, ANewLapTimeRepaintsTheTimeAloneOnce)
{
    presenter.setDataState(3, QString(), QString());
    presenter.setProfileText(QStringLiteral("Profile: GT3"), QString());
    presenter.setLapInfo(lapTimeParts(1, 1'000, QStringLiteral("Le Mans"), QStringLiteral("Hypercar")));
    window.statusBar()->addPermanentWidget(widgets.container, 1);
    window.resize(900, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    LiveStatusLine* line = widgets.liveStatusLabel;
    QLabel* time = nullptr;
    // The line keeps the time in a label of its own, apart from "Lap 1 " before it and the track
    // after it, so its text alone identifies it.
    for (QLabel* label : line->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("01.000"))
            time = label;
    }
    ASSERT_NE(time, nullptr);
    LinePaints live(line);
    // Qt paints what lies under a child that is not opaque, so these catch repaints that the
    // line's own counters would miss.
    testsupport::PaintCounter beneath[] = {testsupport::PaintCounter(widgets.container),
                                           testsupport::PaintCounter(window.statusBar()),
                                           testsupport::PaintCounter(&window)};
    // A label whose size hint changes makes Qt send its parent a LayoutRequest.
    testsupport::EventTypeCounter lineLayouts(line, QEvent::LayoutRequest);
    testsupport::EventTypeCounter stripLayouts(widgets.container, QEvent::LayoutRequest);
    for (int frame = 1; frame <= 3; ++frame) {
        for (testsupport::PaintCounter& counter : beneath)
            counter.paints = 0;
        lineLayouts.events = 0;
        stripLayouts.events = 0;
        const auto painted = live.of(&window, [&] {
            // Gives 1'017, 1'034 and 1'051 ms. The number of digits stays the same, and the last
            // value is the 01.051 expected after the loop.
            presenter.setLapInfo(lapTimeParts(1, 1'000 + frame * 17, QStringLiteral("Le Mans"), QStringLiteral("Hypercar")));
            presenter.render();
        });
        EXPECT_EQ(painted, (std::map<QWidget*, int>{{time, 1}})) << "frame " << frame;
        EXPECT_EQ(lineLayouts.events + stripLayouts.events, 0) << "frame " << frame;
        for (const testsupport::PaintCounter& counter : beneath)
            EXPECT_EQ(counter.paints, 0) << "frame " << frame;
    }
    EXPECT_EQ(line->text(), QStringLiteral("Profile: GT3 | Lap 1 01.051 | Le Mans | Hypercar"));
    // The longer profile name pushes the labels after it along. Which of them repaint is left
    // open, only that it is more than one.
    const auto painted = live.of(&window, [&] {
        presenter.setProfileText(QStringLiteral("Profile: LMP2"), QString());
        presenter.render();
    });
    EXPECT_GT(painted.size(), 1u);
    EXPECT_EQ(line->text(), QStringLiteral("Profile: LMP2 | Lap 1 01.051 | Le Mans | Hypercar"));
}

// The state picks the phrase, the reader code may add a reason after a colon, and an error other
// than zero is added in brackets.
TEST(LinkStateText, NamesTheStateTheReaderAndTheError)
{
    struct Case
    {
        int32_t state;
        int32_t reader;
        uint32_t error;
        bool player;
        const char* text;
    };
    // Reader 5 replaces the whole text in state 0, while 0 and 4 add no reason there. State 2
    // ignores reader and error and asks only for the player. 4294967295 is the largest uint32_t
    // and must not print as -1. State 7 has no phrase, so its text starts at the colon.
    const Case cases[] = {
        {0, 5, 0, false, "Multiple LMU processes found"},
        {0, 0, 0, false, "Waiting for LMU"},
        {0, 4, 0, false, "Waiting for LMU"},
        {0, 26, 0, false, "Waiting for LMU: Windows could not release LMU capture scheduling"},
        {1, 26, 5, false, "Waiting for LMU shared memory: Windows could not release LMU capture scheduling (error 5)"},
        {1, 9, 0, false, "Waiting for LMU shared memory: cannot open read-only game mapping"},
        {2, 9, 5, true, "LMU connected"},
        {2, 0, 5, false, "LMU connected: no player vehicle"},
        {3, 1, 0, false, "Native LMU input requires Windows"},
        {4, 0, 4294967295u, false, "Native input error (error 4294967295)"},
        {5, 25, 3, false, "Native input stopped"},
        {7, 99, 0, false, ": unknown reader error"},
    };
    for (const Case& c : cases) {
        fp::UiInputStats stats;
        stats.captureState = c.state;
        stats.captureReason = c.reader;
        stats.nativeCode = c.error;
        stats.hasPlayerTelemetry = c.player;
        EXPECT_EQ(lmuLinkStateText(stats), QString::fromLatin1(c.text)) << c.state << " " << c.reader;
    }
}

TEST(LapText, TruncatesToMillisecondsAndDropsEmptyParts)
{
    fp::ToUiTelemetry t{};
    t.lapNumber = 3;
    t.lapStartTime = 100.0;
    const struct
    {
        // Seconds on the same clock as lapStartTime, so 100 is taken off: 3825.5 leaves 3725.5 s,
        // which is 1 h 2 min 5.5 s. 50.0 lies before the start and shows as zero.
        double elapsed;
        const char* time;
    } cases[] = {{3825.5, "01:02:05.500"}, {165.25, "01:05.250"}, {109.5, "09.500"}, {50.0, "00.000"}};
    for (const auto& c : cases) {
        t.elapsedTime = c.elapsed;
        EXPECT_EQ(lapTimeText(t, QString(), QString()), QStringLiteral("Lap 3 ") + QString::fromLatin1(c.time));
    }
    // Rounded to milliseconds, this would read 02.000.
    t.elapsedTime = 100.0 + 1.9999;
    EXPECT_EQ(lapTimeText(t, QStringLiteral("Le Mans"), QString()), QStringLiteral("Lap 3 01.999 | Le Mans"));
    EXPECT_EQ(lapTimeText(t, QString(), QStringLiteral("Car")), QStringLiteral("Lap 3 01.999 | Car"));
    // In the pieces the live status shows apart.
    const LapText parts = lapTimeParts(-12, 61'005, QStringLiteral("Le Mans"), QStringLiteral("Car"));
    EXPECT_EQ(parts, (LapText{QStringLiteral("Lap -12 "), QStringLiteral("01:01.005"), QStringLiteral(" | Le Mans | Car")}));
    // Whole minutes and hours keep their zero fields; a time before the lap's start shows none.
    const struct
    {
        int64_t milliseconds;
        // 86'399'999 ms is one millisecond short of a day.
        const char* text;
    } edges[] = {{60'000, "Lap 3 01:00.000"},
                 {3'600'000, "Lap 3 01:00:00.000"},
                 {86'399'999, "Lap 3 23:59:59.999"},
                 {-1'500, "Lap 3 00.000"}};
    for (const auto& e : edges)
        EXPECT_EQ(lapTimeParts(3, e.milliseconds, QString(), QString()).joined(), QString::fromLatin1(e.text))
            << e.milliseconds;
}

} // namespace
