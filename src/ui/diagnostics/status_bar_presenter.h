#pragma once

// Keeps the status-bar strip's live status text, data-state dot and internet status up to date.
// Not a QObject; owned by the main window. GUI thread only.
//
// Least form: it shows the state at start ("Waiting", no data, network status unavailable), the
// lap text and the internet status; the data state, input status, crash suppression and profile
// updates come with the live diagnostics views, which complete this class in place.

#include "runtime/core/to_ui_telemetry.h"
#include "ui/diagnostics/status_bar_widgets.h"

#include <QPixmap>
#include <QString>

class QLabel;

class StatusBarPresenter
{
public:
    explicit StatusBarPresenter(const StatusBarWidgets& widgets);

    // The lap slot of the live status (the text of lapTimeText), with no tooltip.
    void setLapInfo(const QString& text);
    // 0 unavailable, 1 unknown, 2 online, 3 offline; detail is the reachability's name.
    void setInternetStatus(int status, const QString& detail);

private:
    struct Slot
    {
        QString text;
        QString toolTip;
    };
    // Joins the non-empty slots and touches the label only when the result changed.
    void refreshLiveStatus();

    Slot dataState_;
    Slot lap_;
    QLabel* dataStateIconLabel_;
    QLabel* crashSuppressionIconLabel_;
    QLabel* liveStatusLabel_;
    QLabel* internetStatusIconLabel_;
    QLabel* internetStatusLabel_;
    QPixmap yellowDot_;
    QPixmap redDot_;
    QPixmap greenDot_;
    QPixmap greyDot_;
};

// "Lap %1 %2" with the lap number and the time into the lap, then first and second where they are
// not empty, joined by " | ".
QString lapTimeText(const fp::ToUiTelemetry& summary, const QString& first, const QString& second);
