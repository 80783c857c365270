#pragma once

// What a stretch of GUI work costs beside its own thread: the CPU of Qt's pooled threads (the
// raster engine hands long span lists to them and waits) read from /proc, the paints a widget
// received, and the widget's page brought to the front so it is shown.

#include "support/thread_counter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QStackedWidget>
#include <QWidget>

#include <cstdint>
#include <fstream>
#include <string>

namespace benchsupport {

// Calls fn(the thread's /proc folder) for each of Qt's pooled threads, found by the name Qt gives
// them.
template <typename Fn>
void forEachPooledThread(Fn&& fn)
{
    forEachThread("self", [&](long, const std::string& folder) {
        std::ifstream comm(folder + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Thread (pooled)", 0) == 0)
            fn(folder);
    });
}

// Nanoseconds on the CPU of Qt's pooled threads, now.
inline int64_t pooledThreadsCpuNs()
{
    int64_t total = 0;
    forEachPooledThread([&](const std::string& folder) {
        std::ifstream schedstat(folder + "/schedstat");
        int64_t onCpuNs = 0;
        if (schedstat >> onCpuNs)
            total += onCpuNs;
    });
    return total;
}

// How many times Qt's pooled threads went to sleep, now: each wait for work handed to them (a
// span list, say) and run is one.
inline int64_t pooledThreadsWaits()
{
    int64_t total = 0;
    forEachPooledThread([&](const std::string& folder) {
        std::ifstream status(folder + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        }
    });
    return total;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* watched)
    {
        if (watched != nullptr)
            watched->installEventFilter(this);
    }
    int paints() const { return paints_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints_;
        return false;
    }

private:
    int paints_ = 0;
};

// What a screen frame does for a shown window: the queued updates are posted (a graphics scene
// reports its changes this way), then the window paints what is dirty, as the platform's update
// request makes it.
inline void screenFrame(QWidget& window)
{
    QCoreApplication::processEvents();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(&window, &request);
}

// Every stacked page (a tab's page among them) that holds the widget becomes the current one.
inline void bringToFront(QWidget* widget)
{
    for (QWidget* child = widget; child != nullptr; child = child->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget()))
            stack->setCurrentWidget(child);
    }
}

} // namespace benchsupport
