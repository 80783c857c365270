#pragma once

// Gives the main window its system tray icon with its menu, tray notices, the one-time notice on
// closing to the tray, the start-minimised behaviour and the link between the window's
// always-on-top box and the tray menu. Made only when a system tray exists. GUI thread only.
//
// Least form: the icon, its "Always on &Top" and "&Quit" actions, the notices and the close
// notice work; the start-minimised behaviour and the wait for the stored always-on-top state are
// not there yet (alwaysOnTopPending stays false). The live diagnostics views complete it in place.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class SettingsBroker;

class TrayPresenter : public QObject
{
    Q_OBJECT

public:
    // settings and the two boxes may be null.
    TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                  QCheckBox* startMinimizedBox);
    ~TrayPresenter() override;

    void createTrayIcon();
    bool hasTrayIcon() const { return icon_ != nullptr; }

    // Once per user, the notice that the program keeps running in the tray.
    void handleCloseToTray();
    void notify(const QString& message);
    // The menu action follows the state (checked exactly for 2) without emitting.
    void setAlwaysOnTopChecked(Qt::CheckState state);
    // While the stored always-on-top state still waits for the window's first show.
    bool alwaysOnTopPending() const { return alwaysOnTopPending_; }

    static QString closeToTrayNotice();

signals:
    void toggleAlwaysOnTopRequested(Qt::CheckState state);
    void quitRequested();
    void notificationRequested(const QString& title, const QString& message);

private:
    QWidget* window_;
    QPointer<SettingsBroker> settings_;
    QCheckBox* alwaysOnTopBox_;
    QCheckBox* startMinimizedBox_;
    std::unique_ptr<QMenu> menu_;
    QAction* alwaysOnTopAction_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr; // a child of the presenter
    bool alwaysOnTopPending_ = false;
};
