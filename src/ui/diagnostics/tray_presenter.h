#pragma once

// Gives the main window its system tray icon: the icon with its four-entry menu, tray notices,
// the one-time notice on closing to the tray, the start-minimised behaviour and the two-way link
// between the window's always-on-top box and the tray menu. Made only when a system tray exists.
// GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QCheckBox;
class QEvent;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class SettingsBroker;

class TrayPresenter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBalloonMs = 10000;

    // settings and the two boxes may be null. Stores them only.
    TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                  QCheckBox* startMinimizedBox);
    ~TrayPresenter() override;

    // Builds and shows the icon and its menu; with start minimised checked, the window is hidden
    // one event-loop turn after it is shown.
    void createTrayIcon();
    bool hasTrayIcon() const { return icon_ != nullptr; }
    QSystemTrayIcon* trayIcon() const { return icon_; }
    QMenu* menu() const { return menu_; }

    // Once per user, the notice that the program keeps running in the tray.
    void handleCloseToTray();
    void notify(const QString& message);
    // The menu entry follows the state (checked exactly for Qt::Checked) without emitting.
    void setAlwaysOnTopChecked(Qt::CheckState state);
    // While the stored always-on-top state still waits for the window's first show.
    bool alwaysOnTopPending() const { return alwaysOnTopPending_; }
    bool hidePending() const { return hidePending_; }

    static QString closeToTrayNotice();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void toggleAlwaysOnTopRequested(Qt::CheckState state);
    void quitRequested();
    void notificationRequested(const QString& title, const QString& message);

private:
    void scheduleHideWindow();

    QWidget* window_;
    QPointer<SettingsBroker> settings_;
    QPointer<QCheckBox> alwaysOnTopBox_;
    QPointer<QCheckBox> startMinimizedBox_;
    QMenu* menu_ = nullptr;           // a child of the window
    QAction* alwaysOnTopAction_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr; // a child of the window
    bool hidePending_ = false;
    bool alwaysOnTopPending_ = false;
    bool filterInstalled_ = false;
};
