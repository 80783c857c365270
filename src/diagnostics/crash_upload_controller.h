#pragma once

// Turns crash-report states into what the user sees and keeps the retry timer that brings the
// telemetry service back to pending reports. GUI thread only.
//
// Least form: it carries the signals and the link to the telemetry controller that the main
// window wires, and remembers the start-up validation flag; it emits nothing of its own yet.
// The notices, retries and support details come with the diagnostics subsystem.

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

public slots:
    // While set, the reports found at start-up are still being checked.
    void setStartupValidationPending(bool pending) { startupValidationPending_ = pending; }

signals:
    void statusMessageRequested(const QString& text, int timeoutMs);
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void toastRequested(const QString& title, const QString& body);
    void dispatchPendingCrashReportsRequested();

private:
    TelemetryController* telemetryController_ = nullptr;
    bool startupValidationPending_ = false;
};
