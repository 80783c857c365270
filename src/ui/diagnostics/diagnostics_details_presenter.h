#pragma once

// Fills the Support page's diagnostics value labels (consent, FFB details, session, last
// heartbeat, last crash report) from the telemetry controller's summary. Not a QObject; owned by
// the main window. GUI thread only.
//
#include <QDateTime>
#include <QString>

class QLabel;

class DiagnosticsDetailsPresenter
{
public:
    DiagnosticsDetailsPresenter(QLabel* optInValueLabel, QLabel* ffbOptInValueLabel, QLabel* sessionValueLabel,
                                QLabel* lastHeartbeatValueLabel, QLabel* lastCrashValueLabel);

    // The telemetry side of the support details, as the telemetry controller summarises it.
    struct SupportDetails
    {
        bool crashReportsEnabled = false;
        bool routineDiagnosticsEnabled = false;
        bool includeDeviceDetails = false;
        bool includeProfileData = false;
        QString sessionText; // "N/A" when empty
        QDateTime lastHeartbeat;
        QDateTime lastCrash;
    };

    // Rewrites all five labels from the details.
    void update(const SupportDetails& details);

private:
    QLabel* optInValueLabel_;
    QLabel* ffbOptInValueLabel_;
    QLabel* sessionValueLabel_;
    QLabel* lastHeartbeatValueLabel_;
    QLabel* lastCrashValueLabel_;
};

// Local time in the system locale's short format; "N/A" for an invalid time.
QString localDateTimeText(const QDateTime& time);
