#include "ui/diagnostics/status_bar_presenter.h"

#include "ui/widgets/elided_label.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("StatusBarPresenter", source);
}

void showDot(QLabel* label, const QPixmap& dot, const QString& toolTip, const QString& accessibleName)
{
    if (label == nullptr)
        return;
    label->setPixmap(dot);
    label->setToolTip(toolTip);
    label->setAccessibleName(accessibleName);
}

} // namespace

StatusBarPresenter::StatusBarPresenter(const StatusBarWidgets& widgets)
    : dataStateIconLabel_(widgets.dataStateIconLabel)
    , crashSuppressionIconLabel_(widgets.crashSuppressionIconLabel)
    , liveStatusLabel_(widgets.liveStatusLabel)
    , internetStatusIconLabel_(widgets.internetStatusIconLabel)
    , internetStatusLabel_(widgets.internetStatusLabel)
    , yellowDot_(widgets.yellowDot)
    , redDot_(widgets.redDot)
    , greenDot_(widgets.greenDot)
    , greyDot_(widgets.greyDot)
{
    if (crashSuppressionIconLabel_ != nullptr)
        crashSuppressionIconLabel_->setPixmap(redDot_);

    const QString noData = text("No Data");
    showDot(dataStateIconLabel_, yellowDot_, noData, noData);
    if (liveStatusLabel_ != nullptr) {
        const QString waiting = text("Waiting");
        liveStatusLabel_->setText(waiting);
        liveStatusLabel_->setAccessibleName(waiting);
        liveStatusLabel_->setToolTip(noData);
        liveStatusLabel_->setAccessibleDescription(noData);
    }

    const QString unavailable = text("Network status unavailable");
    const QString unavailableToolTip = text("PC internet status unavailable");
    showDot(internetStatusIconLabel_, greyDot_, unavailableToolTip, unavailable);
    if (internetStatusLabel_ != nullptr) {
        internetStatusLabel_->setText(unavailable);
        internetStatusLabel_->setToolTip(unavailableToolTip);
        internetStatusLabel_->setAccessibleName(unavailable);
    }
}
