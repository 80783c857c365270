/*
 * Appends entries to a fixed-size message without merging: a key added twice takes two entries, in
 * the order of the calls.
 */
#include "runtime/core/msg_set_params.h"

#include "app/core/logger.h"

namespace fp {

MsgSetParams& MsgSetParams::add(uint16_t key, ParamValue value)
{
    if (count >= kMsgSetParamsCapacity) {
        logWarning("MsgSetParams overflow (key {}): dropping update", key);
        return *this;
    }
    if (count == 0)
        type = 1;
    entries[count] = Entry{key, value};
    ++count;
    return *this;
}

} // namespace fp
