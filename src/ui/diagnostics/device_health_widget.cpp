#include "ui/diagnostics/device_health_widget.h"

#include "app/core/least_form.h"

#include <QLabel>
#include <QVBoxLayout>

DeviceHealthWidget::DeviceHealthWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* notice = new QLabel(tr("Wheel health is not available in this version."), this);
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);
}

void DeviceHealthWidget::attachCaptureButtons(QAbstractButton*, QAbstractButton*, QAbstractButton*)
{
    logNotAvailable("DeviceHealthWidget::attachCaptureButtons");
}

void DeviceHealthWidget::appendWheelUpdates(const QList<fp::FfbWriteRecord>& records, bool inverted)
{
    if (records.isEmpty())
        return;
    inverted_ = inverted;
    recordsTaken_ += static_cast<uint64_t>(records.size());
}
