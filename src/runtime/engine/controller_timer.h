#pragma once

// A timer of the runtime controller: the 50 ms parameter-flush debounce and the 1 ms drain. The
// program uses Qt timers on the UI thread; tests hand in timers they advance by hand, so the
// debounce can be checked without depending on the wall clock.

#include <cstdint>
#include <functional>
#include <memory>

namespace fp {

class ControllerTimer
{
public:
    enum class Mode : uint8_t { SingleShot, Repeating };
    using Factory = std::function<std::unique_ptr<ControllerTimer>(Mode mode, std::function<void()> onTimeout)>;

    virtual ~ControllerTimer() = default;

    virtual void setIntervalMs(int intervalMs) = 0;
    // Starts the timer, or restarts it with a full interval when it runs.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // A precise Qt timer on the calling thread; onTimeout runs from that thread's event loop.
    static std::unique_ptr<ControllerTimer> createQtTimer(Mode mode, std::function<void()> onTimeout);
};

} // namespace fp
