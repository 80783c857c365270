/*
 * Decides which crash-report states reach the user and when the next retry comes.
 * handleCrashReportStateChanged() keeps each state by report ID and compares it with what was kept
 * or announced before, so an immediate repeat stays quiet. Ending start-up validation plays the
 * kept states through the same slot again, which is how a notice held back meanwhile still
 * appears. Retry work takes a separate path: handleRetryWorkChanged() keeps the due time, and
 * scheduleRetryTimer() turns it into a delay.
 */
#include "diagnostics/crash_upload_controller.h"

#include "diagnostics/telemetry_controller.h"

#include <algorithm>
#include <limits>

CrashUploadController::CrashUploadController(QObject* parent)
    : QObject(parent)
{
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(int(kMaxRetryDelayMs));
    connect(&retryTimer_, &QTimer::timeout, this, [this] {
        emit dispatchPendingCrashReportsRequested();
        // A single-shot timer is already inactive when it times out, so pending work needs it
        // started again; a due time beyond the cap is reached in several such steps.
        scheduleRetryTimer();
    });
}

void CrashUploadController::dispatchPendingCrashReports()
{
    if (telemetryController_ != nullptr)
        telemetryController_->dispatchPendingCrashReports();
    else
        emit dispatchPendingCrashReportsRequested();
}

void CrashUploadController::refreshProfileContext()
{
    if (telemetryController_ != nullptr)
        telemetryController_->refreshProfileContext();
}

QString CrashUploadController::waitNotice(int32_t waitReason)
{
    switch (waitReason) {
    case TelemetryService::CrashUploadsDisabled:
        return tr("A crash report is saved on this device. Crash report uploads are off. To help improve Vantorel, "
                  "you can consent by enabling \"Upload crash reports\" in Settings.");
    case TelemetryService::OnlineCredentialsUnavailable:
        return tr("A crash report is saved on this device. Crash report uploads are on, but no upload credentials "
                  "are available right now, so the report stays local. Check that Vantorel can reach the internet "
                  "and that this computer's clock is right; a build that carries no credentials keeps every "
                  "report local.");
    case TelemetryService::ReporterUnavailable:
        return tr("A crash report is saved on this device, but the diagnostics uploader is unavailable. Restart "
                  "Vantorel to retry.");
    default:
        return tr("A crash report is saved on this device. The server refused the current upload credentials; the "
                  "upload is retried once new credentials are supplied.");
    }
}

void CrashUploadController::handleCrashReportStateChanged(const TelemetryService::CrashReportState& state)
{
    if (state.reportId.isEmpty())
        return;
    const auto held = reports_.constFind(state.reportId);
    // Worked out before the insert, which overwrites the old state and can invalidate the
    // iterator.
    const bool changed = held == reports_.constEnd() || !(*held == state);
    reports_.insert(state.reportId, state);

    switch (state.status) {
    case TelemetryService::Waiting: {
        // Leaves before the reason is noted as notified, so the replay after validation still
        // finds it unannounced.
        if (startupValidationPending_ && state.waitReason == TelemetryService::OnlineCredentialsUnavailable)
            return;
        // Tests the last announced reason and not changed: a held-back report comes through the
        // replay with an equal state and must still give its notice. Only the latest reason is
        // kept, so going to another reason and back announces again.
        const auto notified = notifiedWaitReasons_.constFind(state.reportId);
        if (notified != notifiedWaitReasons_.constEnd() && *notified == state.waitReason)
            return;
        notifiedWaitReasons_.insert(state.reportId, state.waitReason);
        const QString notice = waitNotice(state.waitReason);
        emit crashReportQueued();
        emit statusMessageRequested(notice, kNoticeMessageMs);
        emit toastRequested(tr("Crash report pending"), notice);
        return;
    }
    case TelemetryService::Uploaded:
        if (!changed)
            return;
        emit crashReportUploaded();
        emit statusMessageRequested(tr("Crash report uploaded successfully."), kUploadedMessageMs);
        emit toastRequested(tr("Crash report uploaded"), tr("Diagnostics were delivered successfully."));
        return;
    case TelemetryService::Rejected: {
        if (!changed)
            return;
        const QString text = tr("The server rejected this crash report. Its local copy is retained for support.");
        emit statusMessageRequested(text, kNoticeMessageMs);
        emit toastRequested(tr("Crash report retained"), text);
        return;
    }
    case TelemetryService::WaitingForStorage:
        if (changed)
            emit statusMessageRequested(
                tr("Crash report processing is waiting for local storage. Vantorel will retry automatically."),
                kNoticeMessageMs);
        return;
    default:
        return;
    }
}

void CrashUploadController::handleRetryWorkChanged(bool pending, const QDateTime& due)
{
    retryPending_ = pending;
    retryDue_ = due;
    scheduleRetryTimer();
}

void CrashUploadController::scheduleRetryTimer()
{
    if (!retryPending_) {
        retryTimer_.stop();
        return;
    }
    // Without a valid due time the full 30 s apply. A due time 5 s ahead gives 5000 ms, one 10
    // minutes ahead 30000, one already past 1.
    int64_t delay = kMaxRetryDelayMs;
    if (retryDue_.isValid()) {
        const int64_t d = std::max<int64_t>(1, QDateTime::currentDateTimeUtc().msecsTo(retryDue_));
        delay = std::min(d, delay);
    }
    delay = std::clamp<int64_t>(delay, 1, std::numeric_limits<int>::max());
    // A running timer is only brought forward: with 4000 ms left, a delay of 20000 changes nothing
    // and one of 500 restarts it.
    if (!retryTimer_.isActive() || retryTimer_.remainingTime() > delay)
        retryTimer_.start(int(delay));
}

void CrashUploadController::setStartupValidationPending(bool pending)
{
    // Stored before the replay below, or the credentials notices would be held back again.
    startupValidationPending_ = pending;
    if (pending)
        return;
    // The slot inserts into reports_ during the loop; walking a copy keeps the iterators valid.
    // Uploaded, rejected and storage states come back unchanged and stay silent.
    const QHash<QString, TelemetryService::CrashReportState> held = reports_;
    for (const TelemetryService::CrashReportState& state : held)
        handleCrashReportStateChanged(state);
}

void CrashUploadController::handleSupportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash)
{
    lastHeartbeat_ = lastHeartbeat;
    lastCrash_ = lastCrash;
    emit supportInfoChanged(lastHeartbeat, lastCrash);
}
