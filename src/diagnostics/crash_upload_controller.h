#pragma once

// Turns crash-report states into what the user sees and keeps the retry timer that brings the
// telemetry service back to pending reports. GUI thread only.
//
// Least form: it carries the signals and the link to the telemetry controller that the main
// window wires, remembers the start-up validation flag, passes the support details on and
// forwards dispatch and profile-context requests. The crash-report notices and the retry timer
// come with the diagnostics subsystem: report states and retry work are only taken note of.

#include <QDateTime>
#include <QObject>
#include <QString>

class TelemetryController;

class CrashUploadController : public QObject
{
    Q_OBJECT

public:
    explicit CrashUploadController(QObject* parent = nullptr);

    // Not owned; null until set. Crash-report retries go through it.
    void setTelemetryController(TelemetryController* controller) { telemetryController_ = controller; }
    TelemetryController* telemetryController() const { return telemetryController_; }

    bool startupValidationPending() const { return startupValidationPending_; }

    // To the attached telemetry controller; without one the request is signalled instead.
    void dispatchPendingCrashReports();
    // To the attached telemetry controller; nothing without one.
    void refreshProfileContext();

public slots:
    // While set, the reports found at start-up are still being checked.
    void handleRetryWorkChanged(bool pending, const QDateTime& due);
    void handleCrashReportStateChanged(int state);
    void setStartupValidationPending(bool pending) { startupValidationPending_ = pending; }
    // Keeps the pair and passes it on.
    void handleSupportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);

signals:
    void statusMessageRequested(const QString& text, int timeoutMs);
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void toastRequested(const QString& title, const QString& body);
    void dispatchPendingCrashReportsRequested();

private:
    TelemetryController* telemetryController_ = nullptr;
    bool startupValidationPending_ = false;
};
