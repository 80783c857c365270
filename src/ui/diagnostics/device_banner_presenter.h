#pragma once

// Drives the wheel banner of the main window (status icon, one line of text, retry button) from
// three inputs: the wheel selection problem, a LUT activation failure and the device state. The
// selection problem outranks the LUT failure, which outranks the device state; all three are kept,
// so clearing one brings back the message of the next. "Device recovering" is animated with dots.
// GUI thread only.

#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

class DeviceBannerPresenter : public QObject
{
    Q_OBJECT

public:
    enum SelectionProblem { NoProblem = 0, NoWheelSelected = 1, SavedWheelNotConnected = 2 };
    static constexpr int kDotIntervalMs = 500;

    // Any widget may be null. The icons are the error, warning and ready pictures. Shows nothing
    // until the first input arrives.
    DeviceBannerPresenter(QObject* parent, QLabel* iconLabel, QLabel* textLabel, QAbstractButton* retryButton,
                          QPixmap errorIcon, QPixmap warningIcon, QPixmap readyIcon);
    ~DeviceBannerPresenter() override;

    // 0 the selected wheel is present, 1 no wheel selected, 2 the saved wheel (named) is absent.
    void setSelectionProblem(int problem, const QString& savedWheelName);
    // The LUT file that could not be activated, or none.
    void setLutActivationFailure(const std::optional<QString>& path);
    // The device driver's state: 1 ready, 2 recovering, 3 failed, else starting.
    void setDeviceState(int state);
    void setRetryHandler(std::function<void()> handler);

    const QPixmap& errorIcon() const { return errorIcon_; }
    const QPixmap& warningIcon() const { return warningIcon_; }
    const QPixmap& readyIcon() const { return readyIcon_; }
    bool isAnimating() const { return dotsTimer_.isActive(); }

private:
    void refresh();
    void advanceRecoveringDots();
    void show(const QPixmap& icon, const QString& text, bool retryVisible);

    QLabel* iconLabel_;
    QLabel* textLabel_;
    QAbstractButton* retryButton_;
    QPixmap errorIcon_;
    QPixmap warningIcon_;
    QPixmap readyIcon_;
    QTimer dotsTimer_;
    int dotIndex_ = 0;
    std::function<void()> retryHandler_;
    int deviceState_ = 0;
    int selectionProblem_ = NoProblem;
    QString savedWheelName_;
    std::optional<QString> lutFailurePath_;
};
