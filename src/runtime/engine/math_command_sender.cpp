#include "runtime/engine/math_command_sender.h"

#include "app/core/logger.h"

namespace fp {

MathCommandSender::MathCommandSender(RunTimeBuffers& buffers)
    : ring_(buffers.mathCommands)
    , doorbell_(buffers.mathDoorbell)
    , owner_(std::this_thread::get_id())
{
}

bool MathCommandSender::trySend(const RuntimeCommand& command)
{
    if (!onOwnerThread()) {
        // A caller that retries every drain tick must not flood the log: the 1st, 2nd, 4th, 8th...
        const uint64_t refused = refused_.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((refused & (refused - 1)) == 0)
            logCritical("Refused a math command of kind {} from a thread other than the UI thread ({} so far): "
                        "the math command ring takes commands from the UI thread only",
                        static_cast<unsigned>(command.kind()), refused);
        return false;
    }
    if (!ring_.tryPush(command))
        return false;
    doorbell_.ring();
    return true;
}

} // namespace fp
