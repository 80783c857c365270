#include "recording/recording_loader.h"

namespace vantorel::recording {

RecordingLoadResult loadRecordingCsv(const QString& /*path*/, std::stop_token /*stop*/)
{
    // The CSV reader is not part of this build yet; a Play request fails in plain words.
    return {nullptr, QStringLiteral("Recording CSV files cannot be loaded by this version of Vantorel")};
}

void checkLoadedRecording(RecordingLoadResult& result, const std::stop_token& stop)
{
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
            return reject(QStringLiteral("Recording loading canceled"));
        const fp::FrameTiming& timing = frame.input.timing;
        if (!timing.valid || !timing.isValid())
            return reject(QStringLiteral("Recording frame has missing or invalid timing"));
    }
}

} // namespace vantorel::recording
