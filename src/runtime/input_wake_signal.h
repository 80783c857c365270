#pragma once

// How the runtime controller wakes the game-input worker after it queued an input-control
// command, so that the command is taken at once rather than after the worker's current wait.

namespace fp {

class IInputWakeSignal
{
public:
    virtual ~IInputWakeSignal() = default;
    // Any thread.
    virtual void wake() = 0;
};

} // namespace fp
