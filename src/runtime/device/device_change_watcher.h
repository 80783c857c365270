#pragma once

// Tells the UI that HID devices came or went, so the wheel list can be refreshed without
// polling. A hidden message-only window receives the HID interface notifications; a burst of them
// yields one devicesChanged() 1 s after its last message. Lives entirely on the creating thread.
// A watcher that could not register logs why once and stays silent.

#include <QObject>
#include <QTimer>

#include <cstdint>

#include "platform/device_notifications.h"

class DeviceChangeWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 1000;

    explicit DeviceChangeWatcher(QObject* parent = nullptr);
    ~DeviceChangeWatcher() override;

signals:
    void devicesChanged();

private:
    static intptr_t windowProcedure(platform::MessageWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void createWindow();

    QTimer debounce_;
    platform::MessageWindow window_ = nullptr;
    platform::DeviceNotification notification_ = nullptr;
};
