#pragma once

// Gives the main window its system tray icon with its menu, tray notices, the one-time notice on
// closing to the tray, the start-minimised behaviour and the link between the window's
// always-on-top box and the tray menu. Made only when a system tray exists. GUI thread only.
//
// Least form: it keeps what it is given and has the signals the window connects, but makes no
// tray icon yet (createTrayIcon says so), so it never emits; the live diagnostics views complete
// it in place.

#include <QObject>
#include <QString>

class QCheckBox;
class QWidget;
class SettingsBroker;

class TrayPresenter : public QObject
{
    Q_OBJECT

public:
    // settings and the two boxes may be null. Stores them only.
    TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                  QCheckBox* startMinimizedBox);

    void createTrayIcon();

signals:
    void toggleAlwaysOnTopRequested(Qt::CheckState state);
    void quitRequested();
    void notificationRequested(const QString& title, const QString& message);

private:
    QWidget* window_;
    SettingsBroker* settings_;
    QCheckBox* alwaysOnTopBox_;
    QCheckBox* startMinimizedBox_;
};
