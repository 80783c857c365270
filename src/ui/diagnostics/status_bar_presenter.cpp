#include "ui/diagnostics/status_bar_presenter.h"

#include "ui/widgets/elided_label.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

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
    dataState_ = {text("Waiting"), noData};
    refreshLiveStatus();
    setInternetStatus(0, QString());
}

void StatusBarPresenter::setLapInfo(const QString& lapText)
{
    if (lap_.text == lapText && lap_.toolTip.isEmpty())
        return;
    lap_ = {lapText, QString()};
    refreshLiveStatus();
}

void StatusBarPresenter::refreshLiveStatus()
{
    if (liveStatusLabel_ == nullptr)
        return;
    QStringList texts;
    QStringList toolTips;
    for (const Slot* slot : {&dataState_, &lap_}) {
        if (!slot->text.isEmpty())
            texts.append(slot->text);
        if (!slot->toolTip.isEmpty())
            toolTips.append(slot->toolTip);
    }
    const QString joinedText = texts.join(QStringLiteral(" | "));
    const QString joinedToolTip = toolTips.join(QStringLiteral("\n\n"));
    if (liveStatusLabel_->text() != joinedText) {
        liveStatusLabel_->setText(joinedText);
        liveStatusLabel_->setAccessibleName(joinedText);
    }
    if (liveStatusLabel_->toolTip() != joinedToolTip) {
        liveStatusLabel_->setToolTip(joinedToolTip);
        liveStatusLabel_->setAccessibleDescription(joinedToolTip);
    }
}

void StatusBarPresenter::setInternetStatus(int status, const QString& detail)
{
    QString label;
    const QPixmap* dot = nullptr;
    switch (status) {
    case 0:
        label = text("Network status unavailable");
        dot = &greyDot_;
        break;
    case 1:
        label = text("Network unknown");
        dot = &yellowDot_;
        break;
    case 2:
        label = text("Online");
        dot = &greenDot_;
        break;
    case 3:
        label = text("Offline");
        dot = &redDot_;
        break;
    default:
        break;
    }
    const QString toolTip =
        status == 0 ? text("PC internet status unavailable") : text("PC internet status: %1").arg(detail);
    if (internetStatusLabel_ != nullptr) {
        internetStatusLabel_->setText(label);
        internetStatusLabel_->setToolTip(toolTip);
        internetStatusLabel_->setAccessibleName(label);
    }
    if (internetStatusIconLabel_ != nullptr) {
        if (dot != nullptr)
            internetStatusIconLabel_->setPixmap(*dot);
        internetStatusIconLabel_->setToolTip(toolTip);
        internetStatusIconLabel_->setAccessibleName(label);
    }
}

QString lapTimeText(const fp::ToUiTelemetry& summary, const QString& first, const QString& second)
{
    double elapsed = summary.elapsedTime - summary.lapStartTime;
    // Not positive, or not a number: no time into the lap yet. A day caps what a lap can show.
    if (!(elapsed > 0.0))
        elapsed = 0.0;
    elapsed = std::min(elapsed, 86400.0);
    const auto whole = static_cast<int64_t>(elapsed);
    const int64_t hours = whole / 3600;
    const int64_t minutes = (whole % 3600) / 60;
    const int64_t seconds = whole % 60;
    const auto milliseconds = static_cast<int64_t>((elapsed - static_cast<double>(whole)) * 1000.0);
    std::string time;
    if (hours >= 1)
        time = fmt::format("{:02}:{:02}:{:02}.{:03}", hours, minutes, seconds, milliseconds);
    else if (minutes > 0)
        time = fmt::format("{:02}:{:02}.{:03}", minutes, seconds, milliseconds);
    else
        time = fmt::format("{:02}.{:03}", seconds, milliseconds);
    QStringList parts{text("Lap %1 %2").arg(summary.lapNumber).arg(QString::fromStdString(time))};
    for (const QString* extra : {&first, &second}) {
        if (!extra->isEmpty())
            parts.append(*extra);
    }
    return parts.join(QStringLiteral(" | "));
}
