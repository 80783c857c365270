/*
 * Rebuilds the wheel banner from stored inputs whenever one of them changes. The input setters
 * only store their value and call refresh, which picks one message and passes it to show, so the
 * order in which inputs arrive does not affect the final banner. Only the recovering message
 * starts the dots timer, whose ticks then rewrite the text alone.
 */
#include "ui/diagnostics/device_banner_presenter.h"

#include <QAbstractButton>
#include <QLabel>

namespace {

QString recoveringText(int dots)
{
    // The dots are added after translation, so one translated string serves every step of the
    // animation.
    return DeviceBannerPresenter::tr("Device recovering") + QString(dots, QLatin1Char('.'));
}

} // namespace

DeviceBannerPresenter::DeviceBannerPresenter(QObject* parent, QLabel* iconLabel, QLabel* textLabel,
                                             QAbstractButton* retryButton, QPixmap errorIcon, QPixmap warningIcon,
                                             QPixmap readyIcon)
    : QObject(parent)
    , iconLabel_(iconLabel)
    , textLabel_(textLabel)
    , retryButton_(retryButton)
    , errorIcon_(std::move(errorIcon))
    , warningIcon_(std::move(warningIcon))
    , readyIcon_(std::move(readyIcon))
{
    dotsTimer_.setInterval(kDotIntervalMs);
    connect(&dotsTimer_, &QTimer::timeout, this, &DeviceBannerPresenter::advanceRecoveringDots);
    if (retryButton_ != nullptr) {
        // The handler is looked up at click time, so it may be set or replaced after construction;
        // while it is empty a click does nothing.
        connect(retryButton_, &QAbstractButton::clicked, this, [this] {
            if (retryHandler_)
                retryHandler_();
        });
    }
}

DeviceBannerPresenter::~DeviceBannerPresenter() = default;

void DeviceBannerPresenter::setSelectionProblem(int problem, const QString& savedWheelName)
{
    selectionProblem_ = problem;
    savedWheelName_ = savedWheelName;
    refresh();
}

void DeviceBannerPresenter::setLutActivationFailure(const std::optional<QString>& path)
{
    lutFailurePath_ = path;
    refresh();
}

void DeviceBannerPresenter::setDeviceState(int state)
{
    deviceState_ = state;
    refresh();
}

void DeviceBannerPresenter::setRetryHandler(std::function<void()> handler)
{
    retryHandler_ = std::move(handler);
}

void DeviceBannerPresenter::show(const QPixmap& icon, const QString& text, bool retryVisible)
{
    if (iconLabel_ != nullptr)
        iconLabel_->setPixmap(icon);
    if (textLabel_ != nullptr)
        textLabel_->setText(text);
    if (retryButton_ != nullptr)
        retryButton_->setVisible(retryVisible);
}

void DeviceBannerPresenter::refresh()
{
    // Stopping first matters: a timer left running would overwrite the next message with the
    // recovering text. Resetting the index makes each refresh begin without dots.
    dotsTimer_.stop();
    dotIndex_ = 0;
    if (selectionProblem_ != NoProblem) {
        QString text;
        if (selectionProblem_ == NoWheelSelected) {
            text = tr("No wheel selected: choose your wheel, or press Refresh if it is missing");
        } else {
            // The name goes into its own phrase first and that phrase into the sentence, so
            // translators can word the case without a name separately.
            const QString what = savedWheelName_.isEmpty() ? tr("Saved wheel not connected")
                                                           : tr("Saved wheel not connected: %1").arg(savedWheelName_);
            text = tr("%1. Connect it and press Refresh, or choose another wheel.").arg(what);
        }
        show(warningIcon_, text, false);
        return;
    }
    // Being set is what counts: an empty path still shows the failure.
    if (lutFailurePath_) {
        show(errorIcon_,
             tr("LUT could not be activated from %1. Fix the file and press Retry, or change it in Calibration.")
                 .arg(*lutFailurePath_),
             true);
        return;
    }
    // State 0, the initial value, falls to the default, so clearing the other inputs before any
    // device state arrives shows the starting message.
    switch (deviceState_) {
    case 1: show(readyIcon_, tr("Device ready"), false); break;
    case 2:
        show(warningIcon_, recoveringText(0), false);
        if (textLabel_ != nullptr)
            dotsTimer_.start();
        break;
    case 3: show(errorIcon_, tr("Device error - check connection"), true); break;
    default: show(warningIcon_, tr("Starting the wheel"), false); break;
    }
}

void DeviceBannerPresenter::advanceRecoveringDots()
{
    if (textLabel_ == nullptr) {
        dotsTimer_.stop();
        return;
    }
    // Runs through 0, 1, 2, 3 dots and back to 0, a full turn every 2 s at the 500 ms interval.
    dotIndex_ = (dotIndex_ + 1) % 4;
    textLabel_->setText(recoveringText(dotIndex_));
}
