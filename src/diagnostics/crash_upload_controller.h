#pragma once

// Turns crash-report states into what the user sees (status messages and toasts) and keeps the
// retry timer that brings the telemetry service back to pending reports. While start-up
// validation runs, the notice that upload credentials are unavailable is held back. GUI thread only.

#include "diagnostics/telemetry_service.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

class TelemetryController;

class CrashUploadController : public QObject
{
    Q_OBJECT

public:
    static constexpr int64_t kMaxRetryDelayMs = 30000;
    static constexpr int kUploadedMessageMs = 6000;
    static constexpr int kNoticeMessageMs = 8000;

    explicit CrashUploadController(QObject* parent = nullptr);

    // Not owned; null until set. Crash-report retries go through it.
    void setTelemetryController(TelemetryController* controller) { telemetryController_ = controller; }
    TelemetryController* telemetryController() const { return telemetryController_; }

    bool startupValidationPending() const { return startupValidationPending_; }
    const QTimer& retryTimer() const { return retryTimer_; }

    // To the attached telemetry controller; without one the request is signalled instead.
    void dispatchPendingCrashReports();
    // To the attached telemetry controller; nothing without one.
    void refreshProfileContext();
    // Arms the retry timer for the due time, at most 30 s ahead; stops it when nothing is pending.
    void scheduleRetryTimer();

    // The notice for a report waiting for this reason.
    static QString waitNotice(int32_t waitReason);

public slots:
    void handleRetryWorkChanged(bool pending, const QDateTime& due);
    void handleCrashReportStateChanged(const TelemetryService::CrashReportState& state);
    // While set, the reports found at start-up are still being checked; clearing it gives the
    // notices held back meanwhile.
    void setStartupValidationPending(bool pending);
    // Keeps the pair and passes it on.
    void handleSupportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);

signals:
    void statusMessageRequested(const QString& text, int timeoutMs);
    void crashReportQueued();
    void crashReportUploaded();
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void toastRequested(const QString& title, const QString& body);
    void dispatchPendingCrashReportsRequested();

private:
    QDateTime lastHeartbeat_;
    QDateTime lastCrash_;
    QTimer retryTimer_;
    bool retryPending_ = false;
    bool startupValidationPending_ = false;
    QDateTime retryDue_;
    QHash<QString, TelemetryService::CrashReportState> reports_;
    QHash<QString, int32_t> notifiedWaitReasons_;
    TelemetryController* telemetryController_ = nullptr;
};
