#include "ui/diagnostics/device_health_widget.h"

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
