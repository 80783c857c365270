#pragma once

// Wakes the game-input worker so that it reads its input-control ring at once rather than at its
// next data wait. The runtime controller calls it on the UI thread after every input-control
// command it queued; the worker sets its capture session's wake event.

namespace fp {

class IInputWakeSignal
{
public:
    virtual ~IInputWakeSignal() = default;
    virtual void wake() = 0;
};

} // namespace fp
