#pragma once

// Stops the runtime's workers when the start-up code leaves its scope by any path, unless it was
// disarmed. Stopping workers that already stopped does nothing, so the guard may follow an
// orderly stop.

#include "runtime/engine/runtime.h"

namespace fp {

class RuntimeStopGuard
{
public:
    explicit RuntimeStopGuard(Runtime& runtime)
        : runtime_(runtime)
    {
    }
    ~RuntimeStopGuard()
    {
        if (armed_) {
            runtime_.stopWorkers();
            armed_ = false;
        }
    }

    RuntimeStopGuard(const RuntimeStopGuard&) = delete;
    RuntimeStopGuard& operator=(const RuntimeStopGuard&) = delete;

    void disarm() { armed_ = false; }
    bool armed() const { return armed_; }

private:
    Runtime& runtime_;
    bool armed_ = true;
};

} // namespace fp
