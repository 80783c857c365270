// vantorel-engine-demo: the real-time engine without the window and without a wheel. It starts
// the real runtime (device-driver worker, math processor) over a virtual wheel, feeds it input
// frames at 400 Hz from a synthetic drive (or a CSV in the pipeline tool's format, played in a
// loop) or lets the runtime's own game-input worker read the game (--game) or play a recording CSV
// in its place (--recording), binds the wheel and enables the output through the runtime
// controller, and prints once a second what the wheel received and the runtime's counters. With
// --overlays it also shows the program's three overlay plots, fed from each drain as the window
// feeds them.

#include "pipeline_replay.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/core/logger.h"
#include "platform/termination_signal.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/win_ffb_device.h"
#include "runtime/engine/runtime.h"
#include "runtime/engine/runtime_controller.h"
#include "runtime/engine/runtime_stop_guard.h"
#include "runtime/threads/steady_clock.h"
#include "ui/diagnostics/overlay_plots.h"
#include "ui/diagnostics/transparent_plot_label.h"

namespace {

// Printed by main for --help before the other arguments are looked at. The default of 3 seconds is
// stated here and set in Options::seconds, so the two have to change together.
constexpr const char* kUsage = R"(Usage: vantorel-engine-demo [options]

Runs the real-time engine against a virtual wheel: input frames at 400 Hz go through the math
processor and the device-driver worker to the wheel. Prints once a second what the wheel received
and the runtime's counters, and a summary at the end.

Options:
  --seconds N     run for N seconds (default 3)
  --forever       run until interrupted (Ctrl+C)
  --csv FILE      play the frames of FILE in a loop instead of the synthetic drive; the columns
                  are those of vantorel-pipeline (see vantorel-pipeline --help)
  --game          read the game's telemetry (or the stand-in game's, vantorel-lmu-standin)
                  instead, as the program does; the wheel follows the game's force
  --recording FILE
                  play the recording CSV FILE through the runtime's game-input worker, as the
                  playback panel does (vantorel-recording-generator writes one); the wheel
                  follows the recorded force. Live game input takes over when a game connects.
  --loop          with --recording: start the recording again after its last row
  --overlays      show the program's three overlay plots (force feedback: the game's force and
                  the output force; slip angles: front and rear; pedals: brake and throttle), fed
                  from the runtime as the window feeds them
  --screenshot FILE
                  with --overlays: save the three overlays, one under the other, to FILE (PNG)
                  at the end of the run
  --help          this text
)";

// The one rate for the feeder's pace, the rows of the synthetic drive and the parsing of a CSV.
constexpr int kRateHz = 400;
// Integer division, exact for 400: 2,500,000 ns, or 2.5 ms per frame. A rate that does not divide
// a billion would lose the fraction.
constexpr int64_t kPeriodNs = 1'000'000'000 / kRateHz;
// The synthetic drive has to complete whole waves in this time, or the force would jump where the
// loop starts again.
constexpr double kDriveLoopSeconds = 8.0;

// An empty path means the option was not given. With no game, CSV or recording chosen, the
// synthetic drive is played.
struct Options
{
    double seconds = 3.0;
    bool untilInterrupted = false;
    std::string csvPath;
    bool fromGame = false;
    std::string recordingPath;
    bool loop = false;
    bool overlays = false;
    std::string screenshotPath;
};

// The link between the termination callback and the event loop: the callback only sets it, and a
// timer in main polls it and does the Qt work there.
std::atomic<bool> gInterrupted{false};

void onTermination(int)
{
    gInterrupted.store(true);
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "vantorel-engine-demo: %s\n", message.c_str());
    return 1;
}

// An 8-second loop of a car on a track: a left and a right corner with braking before and
// throttle after, road texture on the force.
std::string syntheticDrive()
{
    // The column names decide what each value below means to the parser, so the format arguments
    // must keep this order.
    std::string csv = "force,speed,steering,lateral_accel,yaw_rate,front_slip_deg,rear_slip_deg,throttle,brake\n";
    // 8 s at 400 Hz make 3200 rows, the last one a single period before the loop's start.
    const int rows = static_cast<int>(kDriveLoopSeconds * kRateHz);
    for (int i = 0; i < rows; ++i) {
        const double t = static_cast<double>(i) / kRateHz;
        // One sine over the loop: the corners peak at 2 s and, the other way, at 6 s. At 2 s the
        // row has force 0.45, speed 45 and steering 0.3.
        const double corner = std::sin(2.0 * std::numbers::pi * t / kDriveLoopSeconds);
        // A quarter wave ahead of the corner, it sets speed and pedals: at 0 s speed 55 with full
        // throttle, at 4 s speed 35 with full brake. Only its positive part reaches the throttle
        // and only its negative part the brake, so the two never overlap.
        const double pace = std::cos(2.0 * std::numbers::pi * t / kDriveLoopSeconds);
        // 14 Hz over 8 s is 112 whole waves, so the texture also joins up at the seam.
        const double texture = 0.03 * std::sin(2.0 * std::numbers::pi * 14.0 * t);
        csv += fmt::format("{:.6f},{:.3f},{:.4f},{:.3f},{:.4f},{:.3f},{:.3f},{:.3f},{:.3f}\n",
                           0.45 * corner + texture, 45.0 + 10.0 * pace, 0.3 * corner, 12.0 * corner, 0.4 * corner,
                           3.0 * corner, 2.0 * corner, std::max(0.0, pace), std::max(0.0, -pace));
    }
    return csv;
}

std::optional<std::string> readFile(const std::string& path)
{
    // Binary mode hands the bytes on unchanged. An empty file gives an empty string, not the
    // "cannot read" result.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Plays the game-input worker's part: the only producer of inputFrames. The frames of the loop are
// stamped with the time they are sent and numbered on, so the loop looks like one endless drive.
class FrameFeeder
{
public:
    // Keeps a reference, so the buffers must outlive the feeder. The loop must not be empty,
    // because run() takes an index modulo its size; main refuses an empty frame list beforehand.
    FrameFeeder(fp::RunTimeBuffers& buffers, std::vector<fp::InputFrame> loop)
        : buffers_(buffers)
        , loop_(std::move(loop))
    {
    }
    // Destroying a std::thread that is still joinable ends the program, so an early way out of
    // main has to join as well.
    ~FrameFeeder() { stop(); }

    void start() { thread_ = std::thread([this] { run(); }); }
    void stop()
    {
        // Can be called again: main stops the feeder itself and the destructor repeats it, finding
        // nothing left to join. The thread looks at the flag once per frame, so one more frame may
        // go out before the join returns.
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    // Read from the main thread while the worker counts. Relaxed order is enough because no other
    // data is read on the strength of these numbers.
    uint64_t pushed() const { return pushed_.load(std::memory_order_relaxed); }
    uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::nanoseconds(kPeriodNs);
        // Deadlines advance by a fixed period from here instead of sleeping 2.5 ms after each
        // frame, so the time spent on a frame does not slow the rate.
        auto next = Clock::now();
        uint32_t sequence = 0;
        for (std::size_t i = 0; !stop_.load(std::memory_order_relaxed); i = (i + 1) % loop_.size()) {
            std::this_thread::sleep_until(next);
            next += period;
            // The limit is 50 ms behind the next deadline. Waking 30 ms late stays below it, and
            // the dozen or so missed frames follow without a sleep; waking 60 ms late drops the
            // backlog.
            if (Clock::now() - next > 20 * period)
                next = Clock::now(); // woke far too late: go on from now rather than in a burst

            fp::InputFrame frame = loop_[i];
            const int64_t now = fp::steadyNowNs();
            // Counts from 1 and also advances for a frame the ring then refuses, so a drop shows
            // up as a gap in the numbers.
            ++sequence;
            // Force and telemetry get the same time and number, as if both had arrived together;
            // the values parsed from the CSV are replaced.
            frame.forceReceiptNs = now;
            frame.forceSourceSequence = sequence;
            frame.telemetry.receiptNs = now;
            frame.telemetrySourceSequence = sequence;
            if (buffers_.inputFrames.tryPush(frame)) {
                pushed_.fetch_add(1, std::memory_order_relaxed);
                // Rung only after the push, so whoever it wakes finds the frame already in the
                // ring. A refused frame is counted and not tried again.
                buffers_.mathDoorbell.ring();
            } else {
                refused_.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    fp::RunTimeBuffers& buffers_;
    std::vector<fp::InputFrame> loop_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> refused_{0};
};

// What the runtime controller delivered so far.
struct Seen
{
    // Summed over the drains, while the frame and status fields below hold just the latest value
    // delivered.
    uint64_t forceFrames = 0;
    // Empty until the first force frame arrives; the printed lines show 0 until then.
    std::optional<fp::ForceFrame> lastFrame;
    fp::MathStatus status;
    fp::DeviceStatus device;
    std::optional<fp::UiInputStats> input;
    QString playbackError; // the first failure of the recording
};

const char* playbackText(uint8_t state)
{
    // The position is the state's number, so the order is fixed. Entry 5, "failed", is the value
    // the drain handler in main tests for; a number beyond the table prints "?".
    static constexpr const char* kStates[] = {"idle", "loading", "playing", "paused", "taken over by the game",
                                              "failed"};
    return state < std::size(kStates) ? kStates[state] : "?";
}

std::string playbackTime(int64_t ns)
{
    // Negative times count as 0 and fractions of a second are cut off. Minutes are not split into
    // hours: 3725 s prints as 62:05.
    const int64_t seconds = std::max<int64_t>(ns, 0) / 1'000'000'000;
    return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

const char* outputText(fp::OutputState state)
{
    switch (state) {
    case fp::OutputState::On: return "on";
    case fp::OutputState::HeldUnconfirmed: return "held (zero not confirmed)";
    case fp::OutputState::HeldConfirmed: return "held at zero";
    }
    // Reached only by a value outside the listed states; without a default label, a compiler can
    // warn when a new state is not handled.
    return "?";
}

void printLog()
{
    // Drains in batches until one comes back empty, so a backlog larger than one batch is still
    // printed in full. Debug entries are taken out as well, but not shown.
    for (;;) {
        const Logger::DrainResult drained = Logger::instance().drain(1000);
        if (drained.entries.isEmpty())
            return;
        for (const LogEntry& entry : drained.entries) {
            if (entry.level != kLogDebug)
                fmt::print("  log: {}\n", entry.message.toStdString());
        }
    }
}

void printLine(double elapsedS, uint64_t framesIn, const Seen& seen, const platform::VirtualWheelState& wheel)
{
    // "game" is the frame's raw force and "force" the one computed from it, both from the latest
    // frame drained, while the wheel values come from the caller's snapshot and may be slightly
    // newer.
    fmt::print("{:6.1f} s  frames in {:6}  force frames {:6}  game {:+.4f}  force {:+.4f}  wheel {:+6} "
               "({} writes, effect {})  output {}  drops {}/{}\n",
               elapsedS, framesIn, seen.forceFrames, seen.lastFrame ? seen.lastFrame->rawForce : 0.0,
               seen.lastFrame ? seen.lastFrame->force : 0.0,
               wheel.magnitude, wheel.effectWriteCount, wheel.effectPlaying ? "playing" : "stopped",
               outputText(seen.device.outputState), seen.status.wheelCommandQueueDrops,
               seen.status.displaySamplesSkipped);
    // The second line appears once the input worker reports a playback path, so other runs keep to
    // one line per report.
    if (seen.input && !seen.input->playbackPath.isEmpty()) {
        const fp::UiInputStats& input = *seen.input;
        fmt::print("         recording {} {} / {}{}\n", playbackText(input.playbackState),
                   playbackTime(input.playbackPositionNs), playbackTime(input.playbackDurationNs),
                   input.playbackError.isEmpty() ? std::string() : ": " + input.playbackError.toStdString());
    }
    // Output to a pipe or file is buffered in blocks, so without the flush the reports would
    // arrive late and in bunches.
    std::fflush(stdout);
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // An option with a value matches only when another argument follows it, and it takes that
    // argument whatever it looks like. When an option is repeated, the last value holds.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--forever") {
            options.untilInterrupted = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            double seconds = 0.0;
            const auto parsed = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // Written as !(seconds > 0.0) so that NaN, which from_chars accepts, is refused too.
            // The upper limit also rules out infinity and keeps the later conversion to
            // milliseconds inside an int.
            if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || !(seconds > 0.0)
                || seconds > 1e6) {
                error = fmt::format("'{}' is not a number of seconds above 0.", value);
                return false;
            }
            options.seconds = seconds;
        } else if (arg == "--csv" && i + 1 < argc) {
            options.csvPath = argv[++i];
        } else if (arg == "--game") {
            options.fromGame = true;
        } else if (arg == "--recording" && i + 1 < argc) {
            options.recordingPath = argv[++i];
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--overlays") {
            options.overlays = true;
        } else if (arg == "--screenshot" && i + 1 < argc) {
            options.screenshotPath = argv[++i];
        } else {
            error = fmt::format("unknown option '{}' (see --help).", arg);
            return false;
        }
    }
    // Adds up the sources given: --game with --csv makes 2 and is refused, while none at all is
    // fine and means the synthetic drive.
    if (int(options.fromGame) + int(!options.csvPath.empty()) + int(!options.recordingPath.empty()) > 1) {
        error = "--game, --csv and --recording exclude each other: the frames come from one of them.";
        return false;
    }
    if (!options.screenshotPath.empty() && !options.overlays) {
        error = "--screenshot saves the overlays: add --overlays.";
        return false;
    }
    return true;
}

// The window's three overlays, styled by the window's own code and placed one under the other.
struct DemoOverlays
{
    TransparentPlotLabel ffb;
    TransparentPlotLabel slip;
    TransparentPlotLabel pedals;

    // Creates widgets, so a QApplication must exist first; main builds this only for --overlays,
    // which is also what makes it choose QApplication.
    DemoOverlays()
    {
        styleOverlayPlot(ffb, OverlayPlotKind::ForceFeedback);
        styleOverlayPlot(slip, OverlayPlotKind::SlipAngles);
        styleOverlayPlot(pedals, OverlayPlotKind::Pedals);
        int top = 40;
        for (TransparentPlotLabel* plot : {&ffb, &slip, &pedals}) {
            plot->move(40, top);
            plot->show();
            // Uses the height the plot has after styling: with plots 200 high, the tops are at 40,
            // 256 and 472.
            top += plot->height() + 16;
        }
    }

    void feed(const RuntimeController::RuntimeDrainResult& data)
    {
        // Appends the whole batch of frames and slip records of a drain, so the curves keep the
        // points between two drains; a drain carries at most one telemetry sample.
        for (const fp::ForceFrame& frame : data.forceFrames)
            appendForceSample(ffb, frame);
        for (const fp::UnderOversteerRecord& record : data.underOversteer)
            appendSlipSample(slip, record);
        if (data.telemetry)
            appendPedalSample(pedals, *data.telemetry);
    }

    // The three pictures one under the other; grab draws the widgets alone, without the desktop.
    bool save(const std::string& path)
    {
        std::vector<QImage> pictures;
        QSize size(0, 0);
        constexpr int kGap = 8;
        for (TransparentPlotLabel* plot : {&ffb, &slip, &pedals}) {
            pictures.push_back(plot->grab().toImage());
            // The sheet is as wide as the widest plot, and a gap is added after each one: three
            // plots of 300 x 150 give 300 x 474, with the last gap as a strip at the bottom.
            size = QSize(std::max(size.width(), plot->width()), size.height() + plot->height() + kGap);
        }
        QImage sheet(size, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(QColor(40, 44, 40)); // stands in for the game behind the translucent windows
        {
            // The inner block ends the painter before the sheet is saved.
            QPainter painter(&sheet);
            int top = 0;
            for (const QImage& picture : pictures) {
                // On a scaled display a grabbed picture has more pixels than the widget has units.
                // Drawing it into a rectangle of its device-independent size brings it back to the
                // units the sheet was measured in.
                painter.drawImage(QRect(QPoint(0, top), picture.deviceIndependentSize().toSize()), picture);
                top += picture.deviceIndependentSize().toSize().height() + kGap;
            }
        }
        // The format is given, so the file is a PNG whatever its extension says.
        return sheet.save(QString::fromStdString(path), "PNG");
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Looked for before parsing, so --help works even beside arguments that parseOptions would
    // refuse.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error);

    // Built and parsed in every mode, but played only when neither the game nor a recording is the
    // source. A bad CSV ends the run here, before the engine starts.
    std::string csv = syntheticDrive();
    if (!options.csvPath.empty()) {
        std::optional<std::string> text = readFile(options.csvPath);
        if (!text)
            return fail(fmt::format("cannot read '{}'.", options.csvPath));
        csv = std::move(*text);
    }
    std::vector<fp::InputFrame> frames;
    if (!pipelinetool::parseFrames(csv, kRateHz, frames, error))
        return fail(error);
    if (frames.empty())
        return fail("the CSV holds no frames.");

    // Widgets only when the overlays are shown: the demo also runs without a display.
    const std::unique_ptr<QCoreApplication> app = options.overlays
                                                      ? std::make_unique<QApplication>(argc, argv)
                                                      : std::make_unique<QCoreApplication>(argc, argv);
    platform::onTerminationSignal(&onTermination);

    platform::VirtualWheelSystem& wheels = platform::VirtualWheelSystem::instance();
    platform::VirtualWheelSpec spec;
    // The device settings below name the wheel by this instance GUID, which is how the runtime is
    // told to bind this one.
    spec.instanceGuid = platform::Guid{0x7A3D0001u, 0x5E11, 0x4D0A, {0x9C, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    spec.productGuid = platform::Guid{0x7A3D0002u, 0x5E11, 0x4D0A, {}};
    spec.name = u"Vantorel demo wheel";
    const platform::VirtualWheelSystem::WheelId wheel = wheels.attach(spec);

    fp::RunTimeBuffers buffers;
    // Decides who fills inputFrames: with a game-input worker no FrameFeeder is created, and
    // without one the feeder is the producer. The two must not run together.
    const bool gameInput = options.fromGame || !options.recordingPath.empty();
    fp::Runtime runtime(buffers, std::make_unique<fp::WinFFBDevice>(),
                        gameInput ? fp::makeGameInputWorker(buffers) : nullptr);
    // Any non-null handle will do for the virtual wheel's exclusive access.
    runtime.device().setCooperativeWindow(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
    if (!fp::startRuntime(runtime)) {
        // Prints what was logged during the start ahead of the general message, since the program
        // returns before a report could show it.
        printLog();
        return fail("the runtime did not start.");
    }
    fp::RuntimeStopGuard stopGuard(runtime);

    RuntimeController controller(buffers, runtime.mathCommandSender(), runtime.inputWakeSignal(),
                                 &runtime.device().writeRecordRing());
    Seen seen;
    std::optional<DemoOverlays> overlays;
    if (options.overlays)
        overlays.emplace();
    // The handler captures locals of main by reference and is connected before the drain timer
    // starts, so the timer's first drain is already counted.
    QObject::connect(&controller, &RuntimeController::runtimeDataReady,
                     [&](const RuntimeController::RuntimeDrainResult& data) {
                         if (overlays)
                             overlays->feed(data);
                         // A drain can deliver several force frames or none, so the count grows by
                         // the size of the batch.
                         seen.forceFrames += static_cast<uint64_t>(data.forceFrames.size());
                         if (data.latestForceFrame)
                             seen.lastFrame = data.latestForceFrame;
                         if (data.mathStatus)
                             seen.status = *data.mathStatus;
                         seen.device = data.deviceStatus;
                         if (data.inputStats)
                             seen.input = data.inputStats;
                         // Keeps the first failure text even if playback later moves to another
                         // state; it makes the run end with exit code 1.
                         if (seen.input && seen.input->playbackState == 5 && seen.playbackError.isEmpty())
                             seen.playbackError = seen.input->playbackError;
                     });
    fp::DeviceSettings settings;
    settings.wantedDevice = platform::utf16ToUtf8(platform::stringFromClsid(spec.instanceGuid));
    controller.applyDeviceSettings(settings);
    controller.setOutputEnabled(true);
    controller.startDrainTimer();

    const std::string duration =
        options.untilInterrupted ? std::string("until interrupted") : fmt::format("for {} s", options.seconds);
    // Stays empty for --game and --recording; framesIn and the summary use that to choose between
    // the feeder's counters and the input worker's.
    std::optional<FrameFeeder> feeder;
    if (options.fromGame) {
        fmt::print("Engine demo: the game's telemetry, {}.\n", duration);
    } else if (!options.recordingPath.empty()) {
        // The player takes absolute paths only.
        const QString path = QFileInfo(QString::fromStdString(options.recordingPath)).absoluteFilePath();
        fmt::print("Engine demo: the recording {} through the game-input worker, {}.\n", path.toStdString(), duration);
        controller.sendPlaybackControl({vantorel::recording::PlaybackCommand::Play, path, options.loop});
    } else {
        fmt::print("Engine demo: {} frames at {} Hz from {}, {}.\n", frames.size(), kRateHz,
                   options.csvPath.empty() ? std::string("the synthetic drive") : options.csvPath, duration);
        // Takes the frames over, so their number had to be printed before this line.
        feeder.emplace(buffers, std::move(frames));
        feeder->start();
    }
    // Frames into the engine: the feeder's, or those the game-input worker made of the game's.
    const auto framesIn = [&] { return feeder ? feeder->pushed() : buffers.inputStats.read().forceFrames; };
    const auto started = std::chrono::steady_clock::now();
    // Measured on the steady clock, so a change of the system time does not disturb the printed
    // seconds.
    const auto elapsedS = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    QTimer report;
    QObject::connect(&report, &QTimer::timeout, [&] {
        printLog();
        printLine(elapsedS(), framesIn(), seen, wheels.state(wheel));
    });
    report.start(1000);
    // The picture is taken before quitting: quitting closes the windows.
    bool screenshotSaved = true;
    // Shared by the timed end and the interrupt, so both save the picture. It captures by
    // reference, which holds because these locals outlive app->exec().
    const auto finish = [&] {
        if (overlays && !options.screenshotPath.empty()) {
            screenshotSaved = overlays->save(options.screenshotPath);
            if (screenshotSaved)
                fmt::print("Saved the overlays to {}.\n", options.screenshotPath);
            else
                std::fprintf(stderr, "vantorel-engine-demo: cannot save the overlays to '%s'.\n",
                             options.screenshotPath.c_str());
        }
        QCoreApplication::quit();
    };
    QTimer interrupt;
    QObject::connect(&interrupt, &QTimer::timeout, [&] {
        if (gInterrupted.load()) {
            // Stopped first, so the interrupt cannot start a second save while finish is running.
            interrupt.stop();
            finish();
        }
    });
    // Sets how soon Ctrl+C is noticed: within about 50 ms while the event loop is free.
    interrupt.start(50);
    // 3 s become 3000 ms. The largest accepted value, 1e6 s, gives 1,000,000,000 ms, still below
    // the int limit of 2,147,483,647.
    if (!options.untilInterrupted)
        QTimer::singleShot(static_cast<int>(options.seconds * 1000.0), app.get(), finish);
    app->exec();

    // The source stops before the workers, so no frames are pushed into an engine that is shutting
    // down and the pushed count is final.
    if (feeder)
        feeder->stop();
    // Taken before the workers stop, because the summary compares the running wheel with the
    // stopped one; a later snapshot would mix in what the stop itself writes.
    const platform::VirtualWheelState running = wheels.state(wheel);
    runtime.stopWorkers();
    // The event loop has ended, so the drain timer no longer fires. This last drain by hand
    // collects what the workers left in the buffers, and only then are the final numbers complete.
    controller.onDrainTick();
    printLog();
    printLine(elapsedS(), framesIn(), seen, running);

    // Read after the workers have stopped, so it shows the state the wheel was left in.
    const platform::VirtualWheelState after = wheels.state(wheel);
    fmt::print("\nSummary\n");
    if (feeder)
        fmt::print("  input frames pushed     {} ({} refused by a full ring)\n", feeder->pushed(), feeder->refused());
    else
        fmt::print("  frames from the game    {} ({} dropped by a full ring)\n", framesIn(),
                   buffers.inputStats.read().inputDrops);
    fmt::print("  force frames to the UI  {} (last {:+.4f}, discontinuity {})\n", seen.forceFrames,
               seen.lastFrame ? seen.lastFrame->force : 0.0, seen.lastFrame ? seen.lastFrame->discontinuity : 0);
    fmt::print("  frames dropped          {} for the device, {} for the UI\n", seen.status.wheelCommandQueueDrops,
               seen.status.displaySamplesSkipped);
    fmt::print("  wheel writes            {} while running, last magnitude {:+} (of +/-10000)\n",
               running.effectWriteCount, running.magnitude);
    fmt::print("  wheel after the stop    magnitude {:+}, effect {}, {} writes\n", after.magnitude,
               after.effectPlaying ? "playing" : "stopped", after.effectWriteCount);
    fmt::print("  device write failures   {}\n", seen.device.writeFailures);
    // A failed recording fails the run even if forces reached the wheel before the failure.
    if (!seen.playbackError.isEmpty()) {
        fmt::print("  recording               failed: {}\n", seen.playbackError.toStdString());
        return 1;
    }
    // Success needs both ends of the path: at least one effect write at the wheel and at least one
    // force frame at the controller. A screenshot that was asked for but not saved also gives exit
    // code 1.
    const bool forcesReached = running.effectWriteCount > 0 && seen.forceFrames > 0;
    return forcesReached && screenshotSaved ? 0 : 1;
}
