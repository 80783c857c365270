/*
 * Formats the wheel driver's write records, counters and capture reports as lines of key=value
 * text for diagnostics. Most functions only convert units and print, taking the current time as an
 * argument where an age is needed. The cadence text does more: it first walks back through the
 * history to find an unbroken window, then walks forward through it to count writes and collect
 * spacings. Figures that cannot be computed are printed as "unavailable" or left out, so that no
 * invented number appears.
 */
#include "ui/diagnostics/device_health_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
// The longest window the cadence covers; kSecondNs serves both as its shortest span and as the age
// at which the newest record is too old.
constexpr int64_t kCadenceWindowNs = 5 * kSecondNs;

std::string unavailableCadence(std::string_view why)
{
    return fmt::format("DirectInput cadence: unavailable ({})", why);
}

double seconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

double milliseconds(uint64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

double microseconds(uint64_t ns)
{
    return static_cast<double>(ns) / 1e3;
}

} // namespace

ForceUpdateCount ForceUpdateCount::of(const fp::DeviceStatus& status)
{
    ForceUpdateCount count;
    count.state = static_cast<uint8_t>(status.forceCountState);
    // Clamped before the cast, since a larger unsigned value would turn negative as int64_t.
    count.spanNs = static_cast<int64_t>(std::min<uint64_t>(status.forceCountElapsedNs, INT64_MAX));
    // forceCountText prints these by index, so the order here and its arguments there must change
    // together.
    count.counters = {status.framesReceived,
                      status.framesCoalesced,
                      status.framesNotWritten,
                      status.writesSkipped,
                      status.writesWritten,
                      status.writesNotWritten,
                      status.deviceStats.writes,
                      status.deviceStats.successfulWrites,
                      status.deviceStats.notDueReconnects,
                      status.deviceStats.transientLossWaits};
    count.transientBackoffNs = status.deviceStats.transientLossWaitNs;
    return count;
}

const char* writeResultName(uint8_t errorClass)
{
    // Class 0 is the only success; directInputCadenceText relies on the same meaning when it
    // counts deliveries.
    switch (errorClass) {
    case 0: return "Delivered";
    case 1: return "NotSent";
    case 2: return "ConnectionLost";
    case 3: return "WheelDisconnected";
    case 4: return "InUseByAnotherApp";
    default: return "DriverError";
    }
}

const char* deviceStateName(int32_t state)
{
    switch (state) {
    case 1: return "Ready";
    case 2: return "Recovering";
    case 3: return "Failed";
    default: return "Not initialized";
    }
}

std::string writeResultText(const fp::FfbWriteRecord& record)
{
    // The cast prints the bare 32 bits, where a negative code would otherwise get a minus sign: -1
    // comes out as 0xFFFFFFFF.
    return fmt::format("lastResult=0x{:08X} result={}", static_cast<uint32_t>(record.resultCode),
                       writeResultName(record.errorClass));
}

std::string secondsSinceText(std::string_view name, int64_t stampNs, int64_t nowNs)
{
    // A stamp of 0 means there is nothing to report, and one later than nowNs would give a
    // negative age. Both return an empty string, and the text below starts with a space, so
    // callers can append the result unconditionally.
    if (stampNs == 0 || stampNs > nowNs)
        return {};
    return fmt::format(" {}={:.3f}", name, seconds(nowNs - stampNs));
}

std::string describeWriteRecord(const fp::FfbWriteRecord& record, int64_t nowNs)
{
    return fmt::format("{} state={} retry={} torque={:+.2f} medianWriteMs={:.3f} stall={}{}", writeResultText(record),
                       deviceStateName(record.state), record.consecutiveFailures, record.magnitude,
                       static_cast<double>(record.medianWriteUs) / 1000.0, record.stalled != 0,
                       secondsSinceText("stallSec", record.lastStallNs, nowNs));
}

std::string directInputCadenceText(const WriteRecordHistory& history, int64_t nowNs)
{
    // Must come before newest(), which needs a record to return.
    if (history.empty())
        return unavailableCadence("no recent wheel updates");
    const int64_t newestNs = history.newest().timeNs;
    if (newestNs <= 0 || newestNs > nowNs)
        return unavailableCadence("invalid snapshot time");
    // A newest record exactly 1 s old already counts as stale.
    if (nowNs - newestNs >= kSecondNs)
        return unavailableCadence("no recent wheel updates");

    // Walk back over the unbroken run of records of the last 5 s.
    std::size_t start = history.size() - 1;
    while (start > 0) {
        const fp::FfbWriteRecord& current = history[start];
        const fp::FfbWriteRecord& older = history[start - 1];
        // Checked before the window limit, because a zero time would otherwise look like a very
        // old record and quietly end the walk.
        if (older.timeNs <= 0 || current.timeNs < older.timeNs)
            return unavailableCadence("invalid snapshot time");
        // A record exactly 5 s older than the newest still belongs to the window. Leaving here
        // before the sequence check means a gap at the window's edge does no harm.
        if (newestNs - older.timeNs > kCadenceWindowNs)
            break;
        // A missing record inside the window would lower the counts and stretch a spacing, so the
        // whole text is refused rather than the window shortened.
        if (current.sequence == 0 || current.sequence != older.sequence + 1)
            return unavailableCadence("incomplete snapshot sequence");
        --start;
    }
    const int64_t spanNs = newestNs - history[start].timeNs;
    // Also catches a history of one record, whose span is 0, and so keeps the rates below from
    // dividing by zero.
    if (spanNs < kSecondNs)
        return unavailableCadence("less than 1 s of snapshots");

    // The window's first record is only the reference for the first spacing.
    const fp::FfbWriteRecord& first = history[start];
    // It is left out of the counts so that they match the span: 11 writes 100 ms apart cover 1 s
    // and count as 10 attempts, giving 10.0 Hz.
    bool deliveredBefore = first.stateOnly == 0 && first.errorClass == 0;
    int64_t lastDeliveryNs = first.timeNs;
    uint64_t attempted = 0;
    uint64_t delivered = 0;
    std::vector<int64_t> spacings;
    spacings.reserve(history.size() - start);
    for (std::size_t i = start + 1; i < history.size(); ++i) {
        const fp::FfbWriteRecord& record = history[i];
        // Such records take part in the sequence check above but are not write attempts.
        if (record.stateOnly != 0)
            continue;
        ++attempted;
        // A failed write counts as attempted and leaves the last delivery time alone, so
        // deliveries at 0 and 20 ms with a failure at 10 ms give one spacing of 20 ms.
        if (record.errorClass != 0)
            continue;
        // Without an earlier delivery in the window there is nothing to measure from;
        // lastDeliveryNs then still holds the time of an undelivered record.
        if (deliveredBefore)
            spacings.push_back(record.timeNs - lastDeliveryNs);
        ++delivered;
        deliveredBefore = true;
        lastDeliveryNs = record.timeNs;
    }

    const double spanS = seconds(spanNs);
    std::string text = fmt::format(
        "DirectInput cadence: spanSec={:.3f} attempted={} delivered={} attemptedHz={:.1f} deliveredHz={:.1f}", spanS,
        attempted, delivered, static_cast<double>(attempted) / spanS, static_cast<double>(delivered) / spanS);
    // Rates can still be given with no pair of deliveries, but the indexing below needs at least
    // one spacing.
    if (spacings.empty())
        return text + " spacingMs=unavailable";
    std::sort(spacings.begin(), spacings.end());
    const std::size_t n = spacings.size();
    const auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
    // For an even count the two middle values are averaged (indexes 2 and 1 of 4); for an odd
    // count both indexes are the same (2 of 5).
    const double median = (ms(spacings[n / 2]) + ms(spacings[(n - 1) / 2])) / 2.0;
    // The p99 index leaves n / 100 larger values above it: with 200 spacings it is 197, and below
    // 100 spacings it equals the maximum.
    return text
         + fmt::format(" medianSpacingMs={:.3f} p99SpacingMs={:.3f} maxSpacingMs={:.3f}", median,
                       ms(spacings[n - n / 100 - 1]), ms(spacings[n - 1]));
}

std::string forceCountText(const ForceUpdateCount& count)
{
    // State 0 gives no line at all; state 2 and any unlisted value go on to print the full counts.
    switch (count.state) {
    case 0: return {};
    case 1: return "Force update capture: counting";
    case 3: return "Force update capture: interrupted";
    default: break;
    }
    const auto& c = count.counters;
    return fmt::format("Force update capture: spanSec={:.3f} frames={} coalesced={} gated={} unchanged={} "
                       "frameDelivered={} frameFailed={} directInputAttempts={} directInputDelivered={} "
                       "reconnectDeferred={} transientBackoffs={} transientBackoffMs={:.3f}",
                       seconds(count.spanNs), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
                       milliseconds(count.transientBackoffNs));
}

std::string inputCaptureText(const fp::InputCaptureReport& report)
{
    using State = fp::InputCaptureReportState;
    switch (report.state) {
    case State::None: return {};
    case State::Counting: return "LMU input capture: counting";
    case State::Unavailable: return "LMU input capture: unavailable (start with live LMU input)";
    case State::Interrupted: return "LMU input capture: interrupted";
    default: break;
    }
    // A count that spans no time has no rate; print that rather than inf or nan.
    const bool hasSpan = report.spanNs > 0;
    const double spanS = seconds(report.spanNs);
    const std::string forceHz =
        hasSpan ? fmt::format("{:.1f}", static_cast<double>(report.forceReceived) / spanS) : "unavailable";
    std::string lock;
    // The sample count divides the mean, so without samples all three lock figures are given as
    // unavailable.
    if (report.lockSamples > 0) {
        lock = fmt::format("meanLockWaitUs={:.3f} maxLockWaitUs={:.3f} maxLockCopyUs={:.3f}",
                           microseconds(report.lockWaitTotalNs) / static_cast<double>(report.lockSamples),
                           microseconds(report.maxLockWaitNs), microseconds(report.maxLockCopyNs));
    } else {
        lock = "meanLockWaitUs=unavailable maxLockWaitUs=unavailable maxLockCopyUs=unavailable";
    }
    std::string cpu;
    if (report.readerCpuValid) {
        // CPU time as a share of elapsed time: 50 ms over a 5 s span prints 1.000.
        const std::string percent =
            hasSpan ? fmt::format("{:.3f}", static_cast<double>(report.readerCpuNs) * 100.0 / static_cast<double>(report.spanNs))
                    : "unavailable";
        cpu = fmt::format("readerCpuMs={:.3f} readerCpuPct={}", milliseconds(report.readerCpuNs), percent);
    } else {
        cpu = "readerCpuMs=unavailable readerCpuPct=unavailable";
    }
    // Both branches for lock and cpu fill in the same keys, so a finished capture has the same
    // fields whether or not they were measured.
    return fmt::format("LMU input capture: spanSec={:.3f} periodMs={:.3f} observations={} lockMisses={} rejects={} "
                       "forceReceived={} forceHz={} telemetryReceived={} inputDrops={} uiTelemetryDrops={} "
                       "lockSamples={} {} {}",
                       spanS, static_cast<double>(report.periodNs) / 1e6, report.observations, report.lockMisses,
                       report.rejects, report.forceReceived, forceHz, report.telemetryReceived, report.inputDrops,
                       report.uiTelemetryDrops, report.lockSamples, lock, cpu);
}

std::string waitCaptureText(const fp::InputCaptureReport& report)
{
    // The end is derived from start and span, and both stamps stay in raw nanoseconds while the
    // durations are converted to milliseconds. report.state is not consulted, so the figures are
    // printed in any state.
    return fmt::format("LMU wait capture: startNs={} endNs={} holdWakes={} dataWakes={} controlWakes={} "
                       "holdTimeouts={} dataTimeouts={} waitSamples={} waitTotalMs={:.3f} betweenWaitSamples={} "
                       "betweenWaitTotalMs={:.3f} maxBetweenWaitMs={:.3f} betweenWaitAtLeastPeriod={}",
                       report.startNs, report.startNs + report.spanNs, report.holdWakes, report.dataWakes,
                       report.controlWakes, report.holdTimeouts, report.dataTimeouts, report.waitSamples,
                       milliseconds(report.waitTotalNs), report.betweenWaitSamples,
                       milliseconds(report.betweenWaitTotalNs), milliseconds(report.maxBetweenWaitNs),
                       report.betweenWaitAtLeastPeriod);
}

QString quotedDiagnosticsText(const QString& text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}
