#pragma once

// The one way into the math processor's command ring. That ring has a single producer, yet two
// parts of the program send math commands: the runtime controller and the math processor's own
// LUT submission. Both must therefore run on one thread, the UI thread, and both push through
// one sender, which is bound to the thread that builds it (the main thread, while the runtime
// is assembled). A push from any other thread is refused with a Critical log line and never
// touches the ring, so a call from the wrong thread shows up in the log and looks like a full
// ring to its caller, instead of silently corrupting the ring's producer side. Refusals are
// logged at the 1st, 2nd, 4th, 8th... occurrence, as a pending command is retried every tick.

#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/core/run_time_buffers.h"

namespace fp {

class MathCommandSender
{
public:
    explicit MathCommandSender(RunTimeBuffers& buffers);
    MathCommandSender(const MathCommandSender&) = delete;
    MathCommandSender& operator=(const MathCommandSender&) = delete;

    // Pushes a copy of command into mathCommands and, when it was queued, rings mathDoorbell.
    // False when the ring was full or the caller is not on the owner thread.
    bool trySend(const RuntimeCommand& command);

    bool onOwnerThread() const { return std::this_thread::get_id() == owner_; }

private:
    decltype(RunTimeBuffers::mathCommands)& ring_;
    Doorbell& doorbell_;
    const std::thread::id owner_;
    std::atomic<uint64_t> refused_{0}; // pushes refused so far, from any thread
};

} // namespace fp
