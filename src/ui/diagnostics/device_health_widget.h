#pragma once

// Least form of the wheel health view of the FFB Device page. It only says that the view is not
// available yet; the status, the oscilloscopes, the failure list and the capture buttons come
// with the diagnostics views, which complete this class in place.

#include <QWidget>

class DeviceHealthWidget : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceHealthWidget(QWidget* parent = nullptr);
};
