#pragma once

// Reports on its owner's thread that a descriptor has become readable, from a thread of its own
// that blocks on it. A descriptor that is rarely readable (a signal pipe, a listening socket) then
// stays out of the owner's event loop, which would otherwise poll it at every wake-up, a thousand
// times a second on the GUI thread. After each report the watch waits until the handlers have run
// and taken what made it readable, so a descriptor that stays readable is reported once per
// handling, as a socket notifier reports it. The owner keeps the descriptor open while the watch
// lives.

#include <QObject>

#include <atomic>
#include <thread>

#include "platform/descriptor_wait.h"

class DescriptorWatch : public QObject
{
    Q_OBJECT

public:
    // Watches at once; isWatching() tells whether the thread could be set up.
    explicit DescriptorWatch(int descriptor, QObject* parent = nullptr);
    ~DescriptorWatch() override; // stops the thread; no report arrives after it

    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    bool isWatching() const { return thread_.joinable(); }

signals:
    void activated();

private:
    void watch(int descriptor);

    platform::DescriptorWait wait_; // rung when the handlers have run, or the watch ends
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
