#pragma once

// Fills the Support page's diagnostics value labels (consent, FFB details, session, last
// heartbeat, last crash report) from the telemetry controller's summary. Not a QObject; owned by
// the main window. GUI thread only.
//
// Least form: it keeps the five labels and writes nothing into them yet; the diagnostics details
// work adds the update from the summary.

class QLabel;

class DiagnosticsDetailsPresenter
{
public:
    DiagnosticsDetailsPresenter(QLabel* optInValueLabel, QLabel* ffbOptInValueLabel, QLabel* sessionValueLabel,
                                QLabel* lastHeartbeatValueLabel, QLabel* lastCrashValueLabel);

private:
    QLabel* optInValueLabel_;
    QLabel* ffbOptInValueLabel_;
    QLabel* sessionValueLabel_;
    QLabel* lastHeartbeatValueLabel_;
    QLabel* lastCrashValueLabel_;
};
