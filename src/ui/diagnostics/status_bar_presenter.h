#pragma once

// Keeps the status-bar strip's live status text, data-state dot and internet status up to date.
// Not a QObject; owned by the main window. GUI thread only.
//
// Least form: it shows the state at start ("Waiting", no data, network status unavailable) and
// takes no input yet; the data state, input status, crash suppression, profile, lap and internet
// updates come with the live diagnostics views, which complete this class in place.

#include "ui/diagnostics/status_bar_widgets.h"

#include <QPixmap>

class QLabel;

class StatusBarPresenter
{
public:
    explicit StatusBarPresenter(const StatusBarWidgets& widgets);

private:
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
