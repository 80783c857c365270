#pragma once

// Turning a recording file into a PlaybackRecording. A loader runs on the loader thread of one
// load and notices a stop request between rows.

#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

#include "recording/playback_recording.h"
#include "runtime/core/input_frame.h"

class QIODevice;

namespace vantorel::recording {

// The loaded recording, or the one error text of a failed load.
struct RecordingLoadResult
{
    std::shared_ptr<const PlaybackRecording> recording;
    QString error;

    bool failed() const { return !recording || !error.isEmpty(); }
};

using RecordingLoader = std::function<RecordingLoadResult(const QString& path, std::stop_token stop)>;

// The player's default loader: the recording CSV at an absolute path, every row a frame with its
// segment's period found from the recorded telemetry as the live input finds it.
RecordingLoadResult loadRecordingCsv(const QString& path, std::stop_token stop);
// The same over a device the loader does not own and never closes; messages name it "CSV".
RecordingLoadResult loadRecordingCsvFrom(QIODevice& device, std::stop_token stop);

// Whether a finished segment can be played: empty, or why not.
QString validateSegment(bool hasTelemetry, const fp::FrameTiming& timing);

// The last check of a load before the player may use it: a result that cannot be played becomes
// a failure with its text; a failure without a text gets one.
void checkLoadedRecording(RecordingLoadResult& result, const std::stop_token& stop);

} // namespace vantorel::recording
