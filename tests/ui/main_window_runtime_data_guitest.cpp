// The window's handling of each runtime drain: the status bar's data state from the game-input
// status, the unsupported-rate error, the game version warning and the live steering readout.
// Drains are scripted and handed to the window's slot; the window's clock is set by hand and the
// real runtime controller's device ring is read for the wheel-position requests.

#include "ui/vantorel_main_window.h"

#include "calibration/calibration_gate_decisions.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "platform/steady_time.h"
#include "runtime/core/gen_param_types.h"
#include "support/log_lines.h"
#include "support/paint_counter.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/diagnostics/live_status_line.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QTest>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;
namespace gate = vantorel::calibration::ui;

constexpr int kWaiting = 1;
constexpr int kError = 2;
constexpr int kIncoming = 3;
constexpr int kStopped = 4;
constexpr int kUnavailable = 5;

class RuntimeDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = parts.makeWindow(parts.completeBundle());
        Access::setClock(*window, [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)); });
        auto* dataStale = window->findChild<QSpinBox*>(QStringLiteral("dataStaleSpinBox"));
        ASSERT_NE(dataStale, nullptr);
        staleNs = static_cast<int64_t>(dataStale->value()) * 1'000'000;
        live = window->findChild<LiveStatusLine*>(QStringLiteral("liveStatusLabel"));
        ASSERT_NE(live, nullptr);
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        window.reset();
        testsupport::takeLogLines();
    }

    // A running, connected input at 400 Hz, published and fed a force just now.
    fp::UiInputStats liveStatus() const
    {
        fp::UiInputStats status;
        status.publishedNs = now;
        status.workerState = 2;
        status.captureState = 2;
        status.hasPlayerTelemetry = true;
        status.timing = fp::FrameTiming{2'500'000, 2'500'000, 192.0, true};
        status.lastForceReceiptNs = now;
        return status;
    }

    void deliver(const std::optional<fp::UiInputStats>& status, bool forceFrame,
                 const std::optional<fp::WheelSample>& wheel = std::nullopt)
    {
        RuntimeController::RuntimeDrainResult data;
        data.inputStats = status;
        if (forceFrame)
            data.latestForceFrame = fp::ForceFrame{};
        data.wheelPosition = wheel;
        window->handleRuntimeData(data);
    }

    // Wheel-position requests taken off the device ring since the last call.
    int takeWheelPositionRequests()
    {
        int requests = 0;
        parts.buffers->deviceCommands.popBatch(128, [&](fp::RuntimeCommand& command) {
            if (const fp::MsgSetParams* params = command.asSetParams()) {
                for (uint8_t i = 0; i < params->count; ++i)
                    requests += params->entries[i].key == fp::GEN_WHEEL_POSITION ? 1 : 0;
            }
        });
        return requests;
    }

    // Later than the window's construction, which is where its last fresh-data time starts.
    int64_t now = platform::steadyNowNs() + 60'000'000'000;
    int64_t staleNs = 0;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    LiveStatusLine* live = nullptr;
};

TEST_F(RuntimeDataTest, DataStateFollowsTheNewestInputStatus)
{
    const struct
    {
        const char* name;
        std::function<void(fp::UiInputStats&)> change;
        int state;
    } cases[] = {
        {"live", [](fp::UiInputStats&) {}, kIncoming},
        {"force as old as the stale interval", [&](auto& s) { s.lastForceReceiptNs = now - staleNs; }, kIncoming},
        {"one nanosecond older", [&](auto& s) { s.lastForceReceiptNs = now - staleNs - 1; }, kWaiting},
        {"force from the future", [&](auto& s) { s.lastForceReceiptNs = now + 1; }, kWaiting},
        {"status 1.25 s old", [&](auto& s) { s.publishedNs = now - 1'250'000'000; }, kIncoming},
        {"one nanosecond older", [&](auto& s) { s.publishedNs = now - 1'250'000'001; }, kWaiting},
        {"worker starting", [](auto& s) { s.workerState = 1; }, kWaiting},
        {"period not locked", [](auto& s) { s.timing.valid = false; }, kWaiting},
        {"force stale", [](auto& s) { s.forceStale = true; }, kWaiting},
        {"zero injected", [](auto& s) { s.zeroInjection = true; }, kWaiting},
        {"waiting for LMU", [](auto& s) { s.captureState = 0; }, kWaiting},
        {"recording playback while LMU is away", [](auto& s) { s.captureState = 0; s.playbackActive = true; },
         kIncoming},
        {"native input error", [](auto& s) { s.captureState = 4; }, kError},
        {"native input stopped", [](auto& s) { s.captureState = 5; }, kStopped},
        {"native input unavailable", [](auto& s) { s.captureState = 3; }, kUnavailable},
        {"live again", [](fp::UiInputStats&) {}, kIncoming},
    };
    for (const auto& c : cases) {
        fp::UiInputStats status = liveStatus();
        c.change(status);
        deliver(status, true);
        EXPECT_EQ(Access::dataState(*window), c.state) << c.name;
    }
}

// Each publication changes one field the game link's words come from; the settings summary
// leads with the words of the newest.
TEST_F(RuntimeDataTest, TheLinkTextFollowsEachFieldItIsWordedFrom)
{
    auto* summary = window->findChild<ElidedLabel*>(QStringLiteral("lmuSettingsSummaryLabel"));
    ASSERT_NE(summary, nullptr);
    const struct
    {
        std::function<void(fp::UiInputStats&)> change;
        const char* text;
    } steps[] = {
        {[](auto& s) { s.captureState = 0; }, "Waiting for LMU / "},
        {[](auto& s) { s.captureReason = 5; }, "Multiple LMU processes found / "},
        {[](auto& s) { s.captureState = 1; }, "Waiting for LMU shared memory / "},
        {[](auto& s) { s.nativeCode = 7; }, "Waiting for LMU shared memory (error 7) / "},
        {[](auto& s) { s.captureState = 2; }, "LMU connected / "},
        {[](auto& s) { s.hasPlayerTelemetry = false; }, "LMU connected: no player vehicle / "},
    };
    fp::UiInputStats status = liveStatus();
    for (const auto& step : steps) {
        status.publishedNs += 1'000'000;
        step.change(status);
        deliver(status, true);
        EXPECT_TRUE(summary->text().startsWith(QLatin1String(step.text))) << summary->text().toStdString();
        // The same words again from a publication that changed nothing they come from.
        status.publishedNs += 1'000'000;
        status.forceFrames += 4;
        deliver(status, true);
        EXPECT_TRUE(summary->text().startsWith(QLatin1String(step.text))) << summary->text().toStdString();
    }
}

TEST_F(RuntimeDataTest, TheEqPreviewRateFollowsTheDrainsTimingCaptureAndPlayback)
{
    const struct
    {
        std::function<void(fp::UiInputStats&)> change;
        int64_t periodNs;
        int source;
    } steps[] = {
        {[](auto&) {}, 2'500'000, 0},
        {[](auto& s) { s.timing = fp::FrameTiming{5'000'000, 5'000'000, 96.0, true}; }, 5'000'000, 0},
        {[](auto& s) { s.timing.valid = false; }, 2'500'000, 2},
        {[](auto& s) { s.timing.valid = true; }, 5'000'000, 0},
        {[](auto& s) { s.timing.maxFrequencyHz = 48.0; }, 5'000'000, 0},
        {[](auto& s) { s.playbackActive = true; }, 5'000'000, 0},
    };
    fp::UiInputStats status = liveStatus();
    for (const auto& step : steps) {
        status.publishedNs += 1'000'000;
        step.change(status);
        deliver(status, true);
        // Again from a publication that changed nothing the rate is read from.
        status.publishedNs += 1'000'000;
        status.forceFrames += 4;
        deliver(status, true);
        const std::optional<EqPreviewTiming>& timing = Access::lastEqPreviewTiming(*window);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->periodNs, step.periodNs);
        EXPECT_EQ(timing->source, step.source);
        EXPECT_EQ(*timing, Access::eqPreviewTiming(*window)) << "what the inputs give now";
    }
}

TEST_F(RuntimeDataTest, AnUnsupportedRateIsAnErrorThatADrainWithoutStatusKeeps)
{
    fp::UiInputStats status = liveStatus();
    status.timing.valid = false;
    status.unsupportedPeriod = true;
    status.unsupportedDeltaTime = 0.0125;
    deliver(status, true);
    const QString expected = QStringLiteral(
        "Unsupported LMU FFB rate: a frame every 12.5 ms. Choose 100, 200 or 400 Hz under Settings > FFB rate and "
        "restart LMU. Supported Plugin Mask values: 1, 2 or 4. Vantorel output is held at zero.");
    EXPECT_EQ(Access::dataState(*window), kError);
    EXPECT_EQ(Access::dataErrorText(*window), expected);
    EXPECT_TRUE(live->toolTip().contains(expected)) << live->toolTip().toStdString();

    now += 5'000'000;
    deliver(std::nullopt, true);
    EXPECT_EQ(Access::dataState(*window), kError);
    EXPECT_EQ(Access::dataErrorText(*window), expected);

    // A recording plays: the same rate says nothing about the game.
    status.playbackActive = true;
    deliver(status, true);
    EXPECT_TRUE(Access::dataErrorText(*window).isEmpty());
}

TEST_F(RuntimeDataTest, IncomingDataOutlastsTheLastForceFrameByJustUnderTwoSeconds)
{
    deliver(liveStatus(), true);
    ASSERT_EQ(Access::dataState(*window), kIncoming);
    const int64_t lastFresh = now;
    // The input stays live; only the force frames stop reaching the window.
    for (const int64_t after : {int64_t{1'000'000}, int64_t{1'000'000'000}, int64_t{1'999'999'999}}) {
        now = lastFresh + after;
        deliver(liveStatus(), false);
        EXPECT_EQ(Access::dataState(*window), kIncoming) << after;
    }
    now = lastFresh + 2'000'000'000;
    deliver(liveStatus(), false);
    EXPECT_EQ(Access::dataState(*window), kWaiting);
    EXPECT_TRUE(live->text().startsWith(QStringLiteral("Waiting"))) << live->text().toStdString();

    // Without incoming data nothing is held: a drain without a frame stays waiting.
    now += 1'000'000;
    deliver(liveStatus(), false);
    EXPECT_EQ(Access::dataState(*window), kWaiting);
}

// An overlay whose box is unticked takes nothing from the drains, with the window shown or put
// away; ticked, each takes its samples: the force frames, the slip records and the telemetry.
TEST_F(RuntimeDataTest, UntickedOverlaysTakeNoSamples)
{
    const auto drain = [this] {
        RuntimeController::RuntimeDrainResult data;
        for (int i = 0; i < 4; ++i) {
            fp::ForceFrame frame;
            frame.time = static_cast<uint64_t>(now + i * 2'500'000);
            frame.rawForce = 0.1 * i;
            frame.force = 0.05 * i;
            data.forceFrames.append(frame);
            fp::UnderOversteerRecord record;
            record.time = now + i * 2'500'000;
            record.frontSignedSlip = 1.5;
            record.rearSignedSlip = -2.0;
            data.underOversteer.append(record);
        }
        data.latestForceFrame = data.forceFrames.constLast();
        data.latestUnderOversteer = data.underOversteer.constLast();
        fp::ToUiTelemetry telemetry;
        telemetry.receiptNs = now;
        telemetry.filteredBrake = 0.3;
        telemetry.filteredThrottle = 0.6;
        data.telemetry = telemetry;
        window->handleRuntimeData(data);
        now += 10'000'000;
    };
    const auto taken = [this] {
        std::vector<std::size_t> counts;
        for (const Access::Definition& definition : Access::overlayDefinitions(*window))
            counts.push_back(definition.plot->renderer().sampleCount());
        return counts;
    };
    const auto tick = [this](bool ticked) {
        for (const Access::Definition& definition : Access::overlayDefinitions(*window))
            definition.visibilityBox->setChecked(ticked);
    };
    for (const bool windowShown : {false, true}) {
        if (windowShown) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        tick(false);
        for (int i = 0; i < 10; ++i)
            drain();
        EXPECT_EQ(taken(), (std::vector<std::size_t>{0, 0, 0})) << "window shown: " << windowShown;
        tick(true);
        drain();
        EXPECT_EQ(taken(), (std::vector<std::size_t>{4, 4, 1})) << "window shown: " << windowShown;
    }
}

TEST_F(RuntimeDataTest, AnUnvalidatedGameVersionIsWarnedOncePerConnection)
{
    const std::string warning14100 =
        "LMU reported game version 14100 differs from the version validated with this Vantorel build (14200). "
        "Native input continues using the bundled SDK. Check for a Vantorel update.";
    const auto statusWith = [&](int32_t version, int32_t link) {
        fp::UiInputStats status = liveStatus();
        status.gameVersion = version;
        status.captureState = link;
        return status;
    };
    const struct
    {
        int32_t version;
        int32_t link;
        long warnings;
    } deliveries[] = {
        {14100, 2, 1}, {14100, 2, 0}, // the same connection: once
        {14100, 0, 0}, {14100, 2, 1}, // the link dropped and came back
        {14200, 2, 0}, {0, 2, 0},     // the validated version, and none reported
    };
    for (const auto& d : deliveries) {
        deliver(statusWith(d.version, d.link), true);
        const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
        const long warnings = testsupport::countLines(lines, kLogWarning, warning14100);
        const long anyVersionWarning = std::count_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.level == kLogWarning && line.message.find("LMU reported game version") != std::string::npos;
        });
        EXPECT_EQ(warnings, d.warnings) << d.version << " link " << d.link;
        EXPECT_EQ(anyVersionWarning, d.warnings) << d.version << " link " << d.link;
    }
}

class SteeringReadoutTest : public RuntimeDataTest
{
protected:
    void SetUp() override
    {
        RuntimeDataTest::SetUp();
        window->applyFfbDeviceList({{{"Wheel A", "{AAAAAAAA-0000-0000-0000-000000000001}", "{PRODUCT-A}"}}, false});
        ASSERT_TRUE(Access::currentDeviceId(*window).has_value());
        gate::CalibrationUiGate& calibrationGate = Access::calibrationGate(*window);
        calibrationGate.handleEvent(gate::GateEvent::WheelReady, {});
        ASSERT_EQ(calibrationGate.state().wheel, gate::WheelState::Ready) << calibrationGate.describe();
        calibration.rangeDeg = 900.0;
        calibration.steeringSign = -1;
        calibration.centerSample = 0.1;
        Access::setResolvedCalibration(*window, calibration);
        value = window->findChild<QLabel*>(QStringLiteral("steeringWheelValueLabel"));
        ASSERT_NE(value, nullptr);
        tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        vehicle = window->findChild<QWidget*>(QStringLiteral("vehicleTab"));
        ASSERT_NE(tabs, nullptr);
        ASSERT_NE(vehicle, nullptr);
        tabs->setCurrentWidget(vehicle); // the readout asks the wheel only while it is seen
        takeWheelPositionRequests();
    }

    // Sends a request with an empty drain and answers it with a position sample of the given age.
    void answer(double position, int64_t ageNs, uint8_t single = 1)
    {
        now += 20'000'000;
        deliver(std::nullopt, false);
        const std::optional<uint64_t> request = Access::outstandingWheelRequest(*window);
        ASSERT_TRUE(request.has_value());
        now += 1'000'000;
        fp::WheelSample sample;
        sample.time = now - ageNs;
        sample.requestStamp = *request;
        sample.valid = 1;
        sample.position = position;
        sample.single = single;
        deliver(std::nullopt, false, sample);
    }

    vantorel::calibration::ResolvedCalibration calibration;
    QLabel* value = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* vehicle = nullptr;
};

TEST_F(SteeringReadoutTest, TheReadoutShowsTheCalibratedAngleOfAFreshValidSample)
{
    const struct
    {
        double position;
        int64_t ageNs;
        uint8_t single;
        const char* shown;
    } cases[] = {
        {0.6, 0, 1, "-225.000"},
        {1.2, 0, 1, "n/a"},         // outside -1..1
        {0.6, 250'000'000, 1, "-225.000"},
        {0.6, 251'000'000, 1, "n/a"}, // too old
        {0.6, -1, 1, "n/a"},          // from the future
        {0.6, 0, 0, "n/a"},           // an averaged sample, not a position
        {-1.0, 0, 1, "495.000"},
    };
    for (const auto& c : cases) {
        answer(c.position, c.ageNs, c.single);
        EXPECT_EQ(value->text().toStdString(), c.shown) << c.position << " " << c.ageNs;
        EXPECT_FALSE(Access::outstandingWheelRequest(*window).has_value());
    }
}

TEST_F(SteeringReadoutTest, TheCalibrationDialogShowsTheAngleOfTheMainReadout)
{
    answer(0.6, 0);
    ASSERT_EQ(value->text(), QStringLiteral("-225.000"));
    Access::showPreparedCalibrationDialog(*window);
    CalibrationDialog* dialog = Access::calibrationDialog(*window);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    const auto sameAngle = [&] {
        const QString shown = value->text();
        const QString expected = shown == QStringLiteral("n/a") ? QStringLiteral("Current angle: n/a")
                                                                 : QStringLiteral("Current angle: %1°").arg(shown);
        EXPECT_EQ(dialog->currentAngleLabel->text(), expected);
    };
    sameAngle(); // the dialog opens with the angle already shown

    for (const double position : {-1.0, 1.2, 0.6}) {
        SCOPED_TRACE(position);
        answer(position, 0);
        sameAngle();
    }
    // The readout reset, here for a calibration without a range, reaches the dialog too.
    Access::setResolvedCalibration(*window, {});
    now += 20'000'000;
    deliver(std::nullopt, false);
    EXPECT_EQ(value->text(), QStringLiteral("n/a"));
    sameAngle();
    dialog->reject();
}

TEST_F(SteeringReadoutTest, RequestsGoOutEveryTwentyMillisecondsAndAnUnansweredOneIsAbandoned)
{
    answer(0.6, 0);
    ASSERT_EQ(value->text(), QStringLiteral("-225.000"));
    EXPECT_EQ(takeWheelPositionRequests(), 1);

    now += 20'000'000;
    deliver(std::nullopt, false);
    const std::optional<uint64_t> first = Access::outstandingWheelRequest(*window);
    ASSERT_TRUE(first.has_value());
    // Unanswered: nothing new goes out until 250 ms have passed, then the readout is reset.
    now += 249'000'000;
    deliver(std::nullopt, false);
    EXPECT_EQ(Access::outstandingWheelRequest(*window), first);
    EXPECT_EQ(value->text(), QStringLiteral("-225.000"));
    now += 1'000'000;
    deliver(std::nullopt, false);
    EXPECT_EQ(value->text(), QStringLiteral("n/a"));
    const std::optional<uint64_t> second = Access::outstandingWheelRequest(*window);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second, first);
    EXPECT_EQ(takeWheelPositionRequests(), 2);

    // The late answer to the first request is not taken.
    fp::WheelSample late;
    late.time = now;
    late.requestStamp = *first;
    late.valid = 1;
    late.position = 0.6;
    late.single = 1;
    deliver(std::nullopt, false, late);
    EXPECT_EQ(value->text(), QStringLiteral("n/a"));
    EXPECT_EQ(Access::outstandingWheelRequest(*window), second);
}

TEST_F(SteeringReadoutTest, OnlyTheVehicleTabOrTheCalibrationDialogMakesTheReadoutAskTheWheel)
{
    window->show(); // as a driver has it: the tab and the dialog are what is seen of it
    answer(0.6, 0);
    ASSERT_EQ(value->text(), QStringLiteral("-225.000"));
    takeWheelPositionRequests();

    // Another tab: the readout stops asking, drops its request and shows no stale angle.
    const int otherTab = tabs->indexOf(vehicle) == 0 ? 1 : 0;
    tabs->setCurrentIndex(otherTab);
    now += 20'000'000;
    deliver(std::nullopt, false);
    for (int drain = 0; drain < 30; ++drain) {
        now += 10'000'000;
        deliver(std::nullopt, false);
    }
    EXPECT_EQ(takeWheelPositionRequests(), 0);
    EXPECT_FALSE(Access::outstandingWheelRequest(*window).has_value());
    EXPECT_EQ(value->text(), QStringLiteral("n/a"));

    // Back on the Vehicle tab the next drain asks at once.
    tabs->setCurrentWidget(vehicle);
    now += 1'000'000;
    deliver(std::nullopt, false);
    EXPECT_EQ(takeWheelPositionRequests(), 1);
    EXPECT_TRUE(Access::outstandingWheelRequest(*window).has_value());

    // The calibration dialog over another tab still gets its live angle.
    tabs->setCurrentIndex(otherTab);
    Access::showPreparedCalibrationDialog(*window);
    CalibrationDialog* dialog = Access::calibrationDialog(*window);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    answer(-1.0, 0);
    EXPECT_EQ(dialog->currentAngleLabel->text(), QStringLiteral("Current angle: 495.000°"));
    dialog->reject();
}

// What a widget is asked to repaint, and how often it is laid out, while a drain is counted.
class RepaintWatch : public QObject
{
public:
    explicit RepaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;
    int layouts = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        else if (event->type() == QEvent::LayoutRequest)
            ++layouts;
        return false;
    }
};

// A driver on the Vehicle page sees the speed, slip angles and steering change at every screen
// frame: each frame repaints those readouts and the wheel, never the page around them.
TEST_F(SteeringReadoutTest, OnTheVehiclePageTheFramesRepaintOnlyTheReadoutsAndTheWheel)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Access::setResolvedCalibration(*window, calibration);
    auto* wheel = window->findChild<QWidget*>(QStringLiteral("steeringWheelIconLabel"));
    ASSERT_NE(wheel, nullptr);
    QRegion readouts(wheel->geometry());
    for (const char* name : {"speedValLabel", "frontAvgSlipAngleValLabel", "rearAvgSlipAngleValLabel",
                             "underOverSteerValLabel", "underOversteerForceValLabel", "steeringWheelValueLabel"}) {
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        readouts += label->geometry(); // all children of the page
    }
    // Twenty frames of values, and the same twenty again.
    fp::UnderOversteerRecord record;
    const auto frame = [&](int i) {
        takeWheelPositionRequests(); // as the device worker would
        i %= 20;
        answer(0.05 * i - 0.5, 0);
        record.speed = 40.0 + 3.7 * i;
        record.frontSignedSlip = 0.3 * (i % 7) - 1.0;
        record.rearSignedSlip = -0.2 * (i % 5);
        record.signedCue = 0.01 * i - 0.1;
        RuntimeController::RuntimeDrainResult data;
        data.underOversteer = {record};
        data.latestUnderOversteer = record;
        window->handleRuntimeData(data);
    };
    // The first values may widen a readout once; from then on they fit.
    for (int i = 0; i < 20; ++i)
        frame(i);
    testsupport::settlePendingPaints();
    // The event loop let the window look the wheel's calibration up in its (empty) store.
    Access::setResolvedCalibration(*window, calibration);
    RepaintWatch page(vehicle);
    RepaintWatch tabWidget(tabs);
    for (int i = 20; i < 40; ++i) {
        frame(i);
        testsupport::deliverRequestedPaints(window.get());
    }
    EXPECT_NE(value->text(), QStringLiteral("n/a"));
    EXPECT_EQ(page.layouts, 0) << "a new value lays nothing out";
    EXPECT_FALSE(page.painted.isEmpty());
    EXPECT_TRUE((page.painted - readouts).isEmpty()) << "the page is repainted only beneath its readouts";
    EXPECT_TRUE((tabWidget.painted - readouts.translated(vehicle->mapTo(tabs, QPoint(0, 0)))).isEmpty());
}

TEST_F(SteeringReadoutTest, WithoutAResolvedRangeNothingIsRequested)
{
    answer(0.6, 0);
    ASSERT_EQ(value->text(), QStringLiteral("-225.000"));
    takeWheelPositionRequests();

    Access::setResolvedCalibration(*window, {});
    for (int drain = 0; drain < 30; ++drain) {
        now += 10'000'000;
        deliver(std::nullopt, false);
    }
    EXPECT_EQ(value->text(), QStringLiteral("n/a"));
    EXPECT_EQ(takeWheelPositionRequests(), 0);
    EXPECT_FALSE(Access::outstandingWheelRequest(*window).has_value());
}

TEST_F(SteeringReadoutTest, GameForceOnAReadyWheelRefusesRefreshAndADeviceErrorAllowsRetry)
{
    auto* refresh = window->findChild<QPushButton*>(QStringLiteral("refreshFfbDevicesPushButton"));
    auto* retry = window->findChild<QPushButton*>(QStringLiteral("ffbDeviceRetryButton"));
    ASSERT_NE(refresh, nullptr);
    ASSERT_NE(retry, nullptr);
    Access::refreshCalibrationGate(*window);
    ASSERT_TRUE(refresh->isEnabled());

    deliver(liveStatus(), true);
    EXPECT_FALSE(refresh->isEnabled());
    now += 2'000'000'000;
    deliver(liveStatus(), false);
    EXPECT_TRUE(refresh->isEnabled());

    // The device banner's error state lets a wheel that is not ready be retried.
    gate::CalibrationUiGate& calibrationGate = Access::calibrationGate(*window);
    ASSERT_TRUE(calibrationGate.handleEvent(gate::GateEvent::WheelNotReady, {}));
    Access::refreshCalibrationGate(*window);
    EXPECT_FALSE(retry->isEnabled());
    RuntimeController::RuntimeDrainResult data;
    data.deviceStatus.deviceState = 3;
    window->handleRuntimeData(data);
    EXPECT_TRUE(retry->isEnabled());
}

} // namespace
