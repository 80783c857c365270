#include "ui/diagnostics/device_banner_presenter.h"

#include <QAbstractButton>
#include <QLabel>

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
    if (retryButton_ != nullptr) {
        connect(retryButton_, &QAbstractButton::clicked, this, [this] {
            if (retryHandler_)
                retryHandler_();
        });
    }
}

void DeviceBannerPresenter::setRetryHandler(std::function<void()> handler)
{
    retryHandler_ = std::move(handler);
}
