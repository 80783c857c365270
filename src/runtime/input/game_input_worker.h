#pragma once

// What the runtime needs of its game-input worker: a start on a processor, a stop, and the wake
// signal the runtime controller uses after queuing an input-control command. The worker produces
// the inputFrames ring and rings mathDoorbell; start, stop and the destructor run on the thread
// that owns the runtime.

#include <cstdint>

#include "platform/cpu_topology.h"
#include "runtime/input/input_wake_signal.h"

namespace fp {

class GameInputWorker : public IInputWakeSignal
{
public:
    // cpu < 0 takes the game-input worker's slot of the automatic plan, made over topology. Stops
    // a previous run first; true when the thread runs. A thread that cannot be created leaves the
    // worker stopped and its error (std::system_error) reaches the caller.
    virtual bool start(int32_t cpu, const platform::CpuTopologySource& topology) = 0;
    bool start(int32_t cpu) { return start(cpu, platform::systemCpuTopology()); }
    // Returns once the thread has ended; safe before a start and when repeated.
    virtual void stop() = 0;
};

} // namespace fp
