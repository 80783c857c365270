#pragma once

// Turns crash-report states into what the user sees and keeps the retry timer that brings the
// telemetry service back to pending reports. This first form carries the toast signal and the
// link to the telemetry controller; the notices and retries come with the diagnostics
// subsystem. GUI thread only.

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

signals:
    void toastRequested(const QString& title, const QString& body);

private:
    TelemetryController* telemetryController_ = nullptr;
};
