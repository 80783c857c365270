// vantorel-lmu-probe: polls a capture session the way the input worker does and prints every
// state change at once and, while connected, one line a second with the snapshot rate, the game
// force, the player's car and the time spent on the game's lock.

#include "game_files.h"
#include "lmu/input_rate.h"
#include "lmu/lmu_capture_session.h"
#include "lmu/wide_text.h"
#include "platform/steady_time.h"
#include "platform/termination_signal.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage = R"(Usage: vantorel-lmu-probe [options]

Reads the game's shared-memory telemetry and prints what arrives.

Options:
  --image-name NAME    the game's process image name (default "Le Mans Ultimate.exe")
  --data-map NAME      data mapping name (default "LMU_Data")
  --hold-event NAME    Hold event name (default "LMU_Data_HoldEvent")
  --data-event NAME    Data event name (default "LMU_Data_DataEvent")
  --lock-map NAME      lock mapping name (default "LMU_SharedMemoryLockData")
  --lock-event NAME    lock release event name (default "LMU_SharedMemoryLockEvent")
  --seconds N          stop after N seconds (default: run until Ctrl+C)
  --help               this text

vantorel-lmu-probe --game-files --help: the game's files instead (Steam, FFB rate).
)";

constexpr int64_t kNsPerSecond = 1'000'000'000;

// A signal handler receives no context, so it reaches the session through this pointer. It is set
// before the handler is installed.
lmu::LmuCaptureSession* gSession = nullptr;

void onTerminate(int)
{
    // Sets an atomic flag and an event: safe in a signal handler.
    if (gSession != nullptr)
        gSession->requestStop();
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point to a
// newly added state. A value outside the list ends at the last return.
const char* stateName(lmu::CaptureState state)
{
    switch (state) {
    case lmu::CaptureState::WaitingForGame:
        return "waiting for the game";
    case lmu::CaptureState::ErrorRetry:
        return "error, retrying";
    case lmu::CaptureState::Connected:
        return "connected";
    case lmu::CaptureState::NativeInputUnavailable:
        return "native input unavailable";
    case lmu::CaptureState::Failed:
        return "failed";
    case lmu::CaptureState::Stopped:
        return "stopped";
    }
    return "unknown";
}

// The update period the game announces in the player's record, when it is one the game uses.
std::optional<int64_t> gamePeriodNs(const lmu::CaptureSnapshot& snapshot)
{
    if (!snapshot.hasTelemetry)
        return std::nullopt;
    // The factor 1e9 turns seconds into nanoseconds: 0.0025 becomes 2500000, the period of 400 Hz.
    // A value that findInputRate does not recognise yields nullopt rather than a made-up period.
    const lmu::InputRateSpec* rate = lmu::findInputRate(snapshot.playerTelemetry.mDeltaTime * 1e9);
    return rate != nullptr ? std::optional<int64_t>(rate->periodNs) : std::nullopt;
}

// Finds one element by rank without sorting the whole list. The index is the fraction of size
// minus one, rounded down: four values and 0.5 give index 1, the lower middle one, and 1.0 gives
// the last index, the maximum. nth_element reorders the caller's vector, which does no harm here
// because the order of the samples is not used. An empty list gives 0.
int64_t percentile(std::vector<int64_t>& values, double fraction)
{
    if (values.empty())
        return 0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    // The mode switch counts only as the very first argument. It and the program name are removed
    // before the rest is handed over.
    if (argc > 1 && std::string_view(argv[1]) == "--game-files")
        return runGameFilesMode(argc - 2, argv + 2);
    lmu::CaptureConfiguration configuration;
    // Stays negative unless --seconds is given, which means no time limit.
    int64_t runSeconds = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            fmt::print(stderr, "Unknown option or missing value: {}\n{}", arg, kUsage);
            return 2;
        }
        const std::string_view text = argv[++i];
        const std::wstring wide = lmu::wideFromUtf8(text);
        // The --seconds test at the end of this chain parses while it checks: from_chars writes
        // runSeconds inside the condition, so its branch is empty. A negative number falls through
        // to the error message.
        if (arg == "--image-name") {
            configuration.publisherImageName = wide;
        } else if (arg == "--data-map") {
            configuration.dataMapName = wide;
        } else if (arg == "--hold-event") {
            configuration.holdEventName = wide;
        } else if (arg == "--data-event") {
            configuration.dataEventName = wide;
        } else if (arg == "--lock-map") {
            configuration.lockMapName = wide;
        } else if (arg == "--lock-event") {
            configuration.lockEventName = wide;
        } else if (arg == "--seconds" &&
                   std::from_chars(text.data(), text.data() + text.size(), runSeconds).ec == std::errc() &&
                   runSeconds >= 0) {
        } else {
            fmt::print(stderr, "Invalid option {} {}\n{}", arg, text, kUsage);
            return 2;
        }
    }
    // Line buffering makes each line arrive at once even when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    lmu::LmuCaptureSession session(configuration);
    gSession = &session;
    platform::onTerminationSignal(onTerminate);
    fmt::print("Looking for \"{}\"; Ctrl+C ends.\n", lmu::utf8FromWide(configuration.publisherImageName));

    const int64_t startNs = platform::steadyNowNs();
    // With --seconds 0 the end equals the start, so the loop still makes one pass and then leaves.
    const int64_t endNs = runSeconds >= 0 ? startNs + runSeconds * kNsPerSecond : INT64_MAX;
    int64_t nextReportNs = startNs + kNsPerSecond;
    // Empty until a snapshot has announced a period; poll is given whatever is known at the time.
    std::optional<int64_t> periodNs;
    lmu::CaptureSnapshot last;
    uint64_t snapshotsThisSecond = 0;
    std::vector<int64_t> lockWaits;
    std::vector<int64_t> copies;
    // A second at 400 Hz brings about 400 samples, so the vectors need not grow while measuring,
    // and clear() keeps their capacity.
    lockWaits.reserve(1024);
    copies.reserve(1024);
    // Empty at first, so the first pass prints the state whatever it is.
    std::optional<lmu::CaptureState> shownState;
    lmu::ReaderStatus shownReason;

    for (;;) {
        const lmu::CaptureResult result = session.poll(10, periodNs);
        const lmu::CaptureStatus& status = session.status();
        const int64_t nowNs = platform::steadyNowNs();
        const double atS = static_cast<double>(nowNs - startNs) * 1e-9;
        // A new reason within the same state is printed too, while passes that bring nothing new
        // stay silent.
        if (!shownState || *shownState != status.state || shownReason != status.reason) {
            fmt::print("[{:8.3f}s] {} (state {}), reason: {} ({}, system error {}){}\n", atS, stateName(status.state),
                       static_cast<int>(status.state), lmu::readerStatusName(status.reason.code), status.reason.code,
                       status.reason.systemError,
                       status.publisherProcessId != 0 ? fmt::format(", pid {}", status.publisherProcessId) : "");
            shownState = status.state;
            shownReason = status.reason;
            // The period belongs to the connection it was learned on. Once that is lost, poll gets
            // none until a new snapshot supplies it.
            if (status.state != lmu::CaptureState::Connected)
                periodNs.reset();
        }
        // The copy in last outlives this pass, because the report below may fall due on a pass
        // that brought no snapshot.
        if (result.kind == lmu::CaptureResultKind::Snapshot) {
            last = result.snapshot;
            ++snapshotsThisSecond;
            lockWaits.push_back(last.lockWaitNs);
            copies.push_back(last.copyNs);
            if (result.sessionChanged)
                fmt::print("[{:8.3f}s] new car: id {} \"{}\" at \"{}\"\n", atS, last.playerTelemetry.mID,
                           lmu::telemetryText(last.playerTelemetry.mVehicleName),
                           lmu::telemetryText(last.playerTelemetry.mTrackName));
            // Taken afresh from each snapshot, so a rate change in the game is followed at the
            // next one. A snapshot without telemetry or with an unknown period clears the value.
            periodNs = gamePeriodNs(last);
        }
        // This result kind covers both a requested stop and a lasting failure; the session's state
        // tells them apart.
        if (result.kind == lmu::CaptureResultKind::Stopped) {
            if (status.state == lmu::CaptureState::Stopped)
                break;
            // Failed for good (a fault, or capture shut down): nothing more will come.
            fmt::print("Capture failed for the rest of this process; start the probe again.\n");
            break;
        }
        if (nowNs >= nextReportNs) {
            if (status.state == lmu::CaptureState::Connected) {
                // Times are kept in nanoseconds and scaled only for printing: 1e-3 gives
                // microseconds and 1e-6 milliseconds, so a period of 2500000 reads 2.5 ms.
                fmt::print("[{:8.3f}s] {} snapshots/s, force {:+.3f}{}, period {}, lock wait p50 {:.1f} us max {:.1f} us, "
                           "copy max {:.1f} us, contentions {}, failures {}\n",
                           atS, snapshotsThisSecond, last.force, last.forceValid ? "" : " (invalid)",
                           periodNs ? fmt::format("{:.1f} ms", static_cast<double>(*periodNs) * 1e-6) : "unknown",
                           static_cast<double>(percentile(lockWaits, 0.5)) * 1e-3,
                           static_cast<double>(percentile(lockWaits, 1.0)) * 1e-3,
                           static_cast<double>(percentile(copies, 1.0)) * 1e-3, status.lockContentions,
                           status.readFailures);
            }
            // Reset even when nothing was printed, so samples from before a lost connection do not
            // leak into a later second's figures.
            snapshotsThisSecond = 0;
            lockWaits.clear();
            copies.clear();
            nextReportNs += kNsPerSecond;
            // Reports normally stay on a one-second grid. After a long delay the grid restarts
            // from now: a report due at 5 s but reached at 7.2 s puts the next one at 8.2 s,
            // instead of a burst of overdue lines.
            if (nextReportNs <= nowNs)
                nextReportNs = nowNs + kNsPerSecond;
        }
        if (nowNs >= endNs)
            break;
    }
    // Cleared while the session still exists, so a signal during the last lines finds null rather
    // than an object about to be destroyed.
    gSession = nullptr;
    fmt::print("Read {} snapshots.\n", session.status().snapshotsRead);
    return 0;
}
