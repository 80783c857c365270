/*
 * Turns a recording CSV, opened from a path or a device, into a list of playback frames in memory,
 * or into an error text. Rows are pulled from the reader one at a time into a RecordingBuilder,
 * which appends one frame per row and gives the list up once the last segment has passed its
 * check. A segment starts at the first row or at a boundary row; one without plausible telemetry
 * or a supported period fails the whole load. Stop requests and exhausted memory also come back as
 * error texts. checkLoadedRecording is a separate pass over a finished result.
 */
#include "recording/recording_loader.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "lmu/input_rate.h"
#include "recording/recording_columns.h"
#include "recording/recording_csv_reader.h"
#include "runtime/telemetry/telemetry_converter.h"

namespace vantorel::recording {
namespace {

const QString kCanceledText = QStringLiteral("Recording loading canceled");
// Built at compile time by QStringLiteral, so copying it into a result after std::bad_alloc needs
// no heap.
const QString kOutOfMemoryText = QStringLiteral("Not enough memory to load the recording");

// Rows read before the loader sizes the frame list from how much of the file they took.
constexpr std::size_t kRowsBeforeReserve = 512;

// False does not stop the load: the builder passes the negated result to the converter with each
// telemetry record. A version that did not parse is 0 and so counts as unverified.
bool layoutVerified(const RecordingMetadata& metadata)
{
    const std::string_view own = sdkFingerprint();
    const std::string& recorded = metadata.sdkFingerprint;
    if (!metadata.hasGameVersion || metadata.gameVersion <= 0 || recorded.size() != own.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The size comparison above keeps this three-iterator std::equal from reading past the end of
    // own.
    return std::equal(recorded.begin(), recorded.end(), own.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// Turns rows into frames segment by segment. A segment's period comes from its first telemetry
// update whose delta time is one of the game's rates; the rows before it wait. A waiting row is
// converted at once, in order, as if its period were 1 s, and finished when the period is known,
// so it takes no more memory than the frame it becomes.
class RecordingBuilder
{
public:
    explicit RecordingBuilder(bool verified)
        : recording_(std::make_shared<PlaybackRecording>())
        , unverified_(!verified)
    {
    }

    PlaybackRecording& recording() { return *recording_; }
    bool empty() const { return !segmentOpen_; }

    // An error text, or empty.
    QString add(const RecordingRow& row, const std::stop_token& stop)
    {
        // A boundary row closes the segment before it, so that segment is judged here, before its
        // state is cleared. The first row has nothing to close, even when it is a boundary.
        if (row.boundary && segmentOpen_) {
            const QString error = validateSegment(segmentHasTelemetry_, timing_);
            if (!error.isEmpty())
                return error;
            segmentHasTelemetry_ = false;
            // Only the flag is cleared and the old periods stay in timing_, so valid must be
            // checked before they are used.
            timing_.valid = false;
        }
        if (!segmentOpen_)
            baseTimeNs_ = row.timeNs;
        segmentOpen_ = true;
        // A record the converter refuses is no telemetry: it neither counts for its segment nor
        // sets the period.
        if (row.telemetry && fp::TelemetryConverter::isPlausible(row.telemetry->vehicle)) {
            segmentHasTelemetry_ = true;
            if (!timing_.valid)
                tryLock(row.telemetry->vehicle.mDeltaTime);
        }
        // The period is locked before this row is converted. If rows 0 to 2 waited and row 3 locks
        // it, frames 0 to 2 are finished here and row 3 is converted with the real period straight
        // away. No frames wait across a boundary, because a segment without a period has already
        // failed.
        if (timing_.valid && firstWaiting_) {
            std::vector<PlaybackFrame>& frames = recording_->frames;
            for (std::size_t i = *firstWaiting_; i < frames.size(); ++i) {
                // The waiting run can be long, so a stop is honoured between frames. It leaves
                // some frames unfinished, and the builder must then be dropped.
                if (stop.stop_requested())
                    return kCanceledText;
                finish(frames[i]);
            }
            firstWaiting_.reset();
        }
        convert(row);
        if (!timing_.valid && !firstWaiting_)
            firstWaiting_ = recording_->frames.size() - 1;
        return {};
    }

    // The last segment has no boundary row after it to trigger the check in add, so this must be
    // called before take.
    QString close() const { return validateSegment(segmentHasTelemetry_, timing_); }

    // Ends the builder's use, since recording_ is null afterwards. Spare capacity up to an eighth
    // is kept: 8000 frames may hold room for 9000 before a shrink is requested.
    std::shared_ptr<const PlaybackRecording> take()
    {
        std::vector<PlaybackFrame>& frames = recording_->frames;
        if (frames.capacity() > frames.size() + frames.size() / 8)
            frames.shrink_to_fit();
        return std::move(recording_);
    }

private:
    void tryLock(double deltaTime)
    {
        // NaN compares false with <= 0, so it needs the isfinite test.
        if (!std::isfinite(deltaTime) || deltaTime <= 0.0)
            return;
        // Seconds become nanoseconds for the lookup: 0.01 s is 10,000,000 ns. Without a match
        // timing_ stays invalid and the next plausible telemetry row tries again.
        if (const lmu::InputRateSpec* rate = lmu::findInputRate(deltaTime * 1e9))
            timing_ = {rate->periodNs, rate->periodNs, rate->eqUpperLimitHz, true};
    }

    double periodSeconds() const { return static_cast<double>(timing_.telemetryPeriodNs) / 1e9; }

    void finish(PlaybackFrame& frame) const
    {
        frame.input.timing = timing_;
        if (frame.input.hasTelemetry)
            fp::TelemetryConverter::applyPeriod(frame.input.telemetry, periodSeconds());
    }

    void convert(const RecordingRow& row)
    {
        if (row.boundary)
            converter_ = fp::TelemetryConverter{};
        PlaybackFrame& frame = recording_->frames.emplace_back();
        // Offsets count from the first row of the recording, not of the segment, so they run on
        // across boundaries.
        frame.offsetNs = row.timeNs - baseTimeNs_;
        fp::InputFrame& input = frame.input;
        input.timing = timing_;
        if (row.telemetry) {
            const RecordingTelemetryUpdate& telemetry = *row.telemetry;
            input.telemetry.receiptNs = telemetry.receiptNs;
            // A missing sequence is stored as 0, which a real one may also be; only the flag on
            // the next line tells them apart.
            input.telemetrySourceSequence = telemetry.sourceSequence.value_or(0);
            input.hasTelemetrySourceSequence = telemetry.sourceSequence.has_value();
            input.telemetryDiscontinuity = telemetry.discontinuous;
            input.hasTelemetry = converter_.convert(telemetry.vehicle, input.telemetry,
                                                    timing_.valid ? periodSeconds() : 1.0, unverified_);
            if (input.hasTelemetry) {
                frame.uiTelemetry = fp::makeUiTelemetry(telemetry.vehicle, telemetry.receiptNs);
                frame.uiTelemetryValid = true;
            }
        }
        if (row.force) {
            const RecordingForceUpdate& force = *row.force;
            input.forceReceiptNs = force.receiptNs;
            input.force = force.value;
            input.forceSourceSequence = force.sourceSequence.value_or(0);
            input.hasForceSourceSequence = force.sourceSequence.has_value();
            input.forceDiscontinuity = force.discontinuous;
            input.synthetic = false;
            input.hasForce = true;
        }
        frame.boundary = row.boundary;
        if (recording_->frames.size() == 1) {
            // Relies on the first row carrying telemetry or force. With both, the earlier receipt
            // time wins.
            recording_->firstReceiptNs = row.telemetry ? row.telemetry->receiptNs : row.force->receiptNs;
            if (row.force)
                recording_->firstReceiptNs = std::min(recording_->firstReceiptNs, row.force->receiptNs);
        }
    }

    std::shared_ptr<PlaybackRecording> recording_;
    fp::TelemetryConverter converter_;
    bool unverified_;
    // Stays true from the first row on, across boundaries, which lets empty() use it as "no row
    // was added".
    bool segmentOpen_ = false;
    bool segmentHasTelemetry_ = false;
    fp::FrameTiming timing_;
    int64_t baseTimeNs_ = 0;
    std::optional<std::size_t> firstWaiting_; // the frames from here on wait for the period
};

RecordingLoadResult failure(QString text)
{
    return {nullptr, std::move(text)};
}

RecordingLoadResult loadOpened(RecordingCsvOpenResult opened, const std::stop_token& stop)
{
    // A reader's message after a stop request is its cancellation; the load says so in its words.
    const auto readerFailure = [&stop](const std::string& message) {
        return failure(stop.stop_requested() ? kCanceledText : QString::fromStdString(message));
    };
    if (!opened.reader)
        return readerFailure(opened.error);
    RecordingCsvReader& reader = *opened.reader;

    RecordingBuilder builder(layoutVerified(reader.metadata()));
    // At 512 frames with 1% of the file read, the reserve below asks for 512 / 0.01 * 1.02 + 512 =
    // 52,736 frames.
    std::vector<PlaybackFrame>& frames = builder.recording().frames;
    RecordingRow row;
    for (;;) {
        const RecordingRowResult result = reader.readRow(row);
        // Must come before the End test: a result's status defaults to End, so an error could
        // otherwise pass for a normal end.
        if (result.failed())
            return readerFailure(result.error);
        if (result.status == RowStatus::End)
            break;
        if (stop.stop_requested())
            return failure(kCanceledText);
        const QString error = builder.add(row, stop);
        if (!error.isEmpty())
            return failure(error);
        // One list of the right length instead of a doubling one that may end up twice too long.
        if (frames.size() == kRowsBeforeReserve && reader.fractionRead() > 0.0)
            frames.reserve(static_cast<std::size_t>(static_cast<double>(frames.size()) / reader.fractionRead() * 1.02)
                           + kRowsBeforeReserve);
    }
    // Tested before close(), which would report a file without rows as lacking telemetry.
    if (builder.empty())
        return failure(QStringLiteral("The recording has no samples"));
    const QString error = builder.close();
    if (!error.isEmpty())
        return failure(error);
    return {builder.take(), {}};
}

RecordingLoadResult load(const QString& path, const std::stop_token& stop)
{
    // A NUL inside a QString would cut the path short for any API that takes a C string.
    if (path.contains(QChar(u'\0')) || !QDir::isAbsolutePath(path))
        return failure(QStringLiteral("Playback requires an absolute recording CSV path"));
    if (stop.stop_requested())
        return failure(kCanceledText);
    return loadOpened(openRecordingCsv(path, stop), stop);
}

} // namespace

RecordingLoadResult loadRecordingCsv(const QString& path, std::stop_token stop)
{
    try {
        return load(path, stop);
    } catch (const std::bad_alloc&) {
        return failure(kOutOfMemoryText);
    }
}

// The reader is gone by the time this returns, so the device has to live only as long as the call.
RecordingLoadResult loadRecordingCsvFrom(QIODevice& device, std::stop_token stop)
{
    try {
        if (stop.stop_requested())
            return failure(kCanceledText);
        return loadOpened(openRecordingCsv(device, stop), stop);
    } catch (const std::bad_alloc&) {
        return failure(kOutOfMemoryText);
    }
}

QString validateSegment(bool hasTelemetry, const fp::FrameTiming& timing)
{
    // Tested first because a segment without telemetry has no period either, and this message
    // names the actual cause.
    if (!hasTelemetry)
        return QStringLiteral("Playback requires telemetry for this recording");
    if (!timing.valid)
        return QStringLiteral("Playback requires a supported telemetry period in every recording segment");
    return {};
}

void checkLoadedRecording(RecordingLoadResult& result, const std::stop_token& stop)
{
    // A failed result leaves here with no recording and a non-empty error.
    if (result.failed()) {
        result.recording.reset();
        if (result.error.isEmpty())
            result.error = QStringLiteral("Recording loading failed");
        return;
    }
    auto reject = [&result](const QString& text) {
        result.recording.reset();
        result.error = text;
    };
    if (result.recording->frames.empty())
        return reject(QStringLiteral("The recording has no samples"));
    for (const PlaybackFrame& frame : result.recording->frames) {
        if (stop.stop_requested())
            return reject(kCanceledText);
        // valid: the period was locked; isValid: both periods at least 1 ns and the equaliser's
        // upper frequency finite, positive and below the force samples' Nyquist frequency.
        const fp::FrameTiming& timing = frame.input.timing;
        if (!timing.valid || !timing.isValid())
            return reject(QStringLiteral("Recording frame has missing or invalid timing"));
    }
}

} // namespace vantorel::recording
