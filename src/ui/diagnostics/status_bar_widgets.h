#pragma once

// The main window's status-bar strip: a dot for the data state, a red dot for the FFB crash
// suppression, the live status text, the notice and unsaved-settings labels, a dot and a text
// for the PC's internet status, and the updates button. GUI thread only.

#include <QPixmap>

class ElidedLabel;
class LiveStatusLine;
class QLabel;
class QStatusBar;
class QToolButton;
class QWidget;

// Points to the strip's widgets (their Qt parents own them) and holds the four dot pictures.
struct StatusBarWidgets
{
    QWidget* container = nullptr;
    QLabel* dataStateIconLabel = nullptr;
    QLabel* crashSuppressionIconLabel = nullptr;
    LiveStatusLine* liveStatusLabel = nullptr;
    ElidedLabel* statusNoticeLabel = nullptr;
    ElidedLabel* settingsSaveFailureLabel = nullptr;
    QLabel* internetStatusIconLabel = nullptr;
    QLabel* internetStatusLabel = nullptr;
    QToolButton* updatesStatusButton = nullptr;
    QPixmap yellowDot;
    QPixmap redDot;
    QPixmap greenDot;
    QPixmap greyDot;
};

// Creates the strip in a container that is a child of statusBar (the caller adds it to the
// bar). The notice label mirrors the bar's temporary message: same text and tooltip, visible
// exactly while there is one.
StatusBarWidgets buildStatusBarWidgets(QStatusBar* statusBar);
