/*
 * Puts a QTimer behind the ControllerTimer interface; timeouts are delivered by the creating
 * thread's event loop, so that loop must run for the callback to be called.
 */
#include "runtime/engine/controller_timer.h"

#include <QTimer>

namespace fp {

namespace {

class QtControllerTimer final : public ControllerTimer
{
public:
    QtControllerTimer(Mode mode, std::function<void()> onTimeout)
    {
        timer_.setSingleShot(mode == Mode::SingleShot);
        // A coarse timer may move the 50 ms debounce by up to 5 %.
        timer_.setTimerType(Qt::PreciseTimer);
        // The connection owns the callback and ends with timer_, so whatever the callback captures
        // must stay valid as long as this object lives.
        QObject::connect(&timer_, &QTimer::timeout, [onTimeout = std::move(onTimeout)] { onTimeout(); });
    }

    void setIntervalMs(int intervalMs) override { timer_.setInterval(intervalMs); }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<ControllerTimer> ControllerTimer::createQtTimer(Mode mode, std::function<void()> onTimeout)
{
    return std::make_unique<QtControllerTimer>(mode, std::move(onTimeout));
}

} // namespace fp
