#pragma once

// Drives the wheel banner of the main window (status icon, one line of text, retry button) from
// the wheel selection problem, a LUT activation failure and the device state. GUI thread only.
//
// Least form: it keeps the banner's widgets and pictures, runs the retry handler when the retry
// button is clicked, and takes no input yet: the banner keeps what the window put into it. The
// live diagnostics views complete this class in place.

#include <QObject>
#include <QPixmap>

#include <functional>

class QAbstractButton;
class QLabel;

class DeviceBannerPresenter : public QObject
{
    Q_OBJECT

public:
    // Any widget may be null. The icons are the error, warning and ready pictures.
    DeviceBannerPresenter(QObject* parent, QLabel* iconLabel, QLabel* textLabel, QAbstractButton* retryButton,
                          QPixmap errorIcon, QPixmap warningIcon, QPixmap readyIcon);

    void setRetryHandler(std::function<void()> handler);

    const QPixmap& errorIcon() const { return errorIcon_; }
    const QPixmap& warningIcon() const { return warningIcon_; }
    const QPixmap& readyIcon() const { return readyIcon_; }

private:
    QLabel* iconLabel_;
    QLabel* textLabel_;
    QAbstractButton* retryButton_;
    QPixmap errorIcon_;
    QPixmap warningIcon_;
    QPixmap readyIcon_;
    std::function<void()> retryHandler_;
};
