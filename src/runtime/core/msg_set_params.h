#pragma once

// A parameter message: up to 37 entries {key, typed value} in the order they were added, one
// more than the 36 keys the main window writes in one flush. Plain data: the UI thread builds it
// on its stack and the command ring copies it by value.

#include <cstdint>
#include <type_traits>

#include "runtime/core/param_value.h"

namespace fp {

inline constexpr int kMsgSetParamsCapacity = 37;

struct MsgSetParams
{
    struct Entry
    {
        uint16_t key = 0; // fp::GenParamTypes
        ParamValue value;
    };

    uint16_t type = 0;  // 0 while empty, 1 (the SetParams kind) once an entry was added
    uint64_t stamp = 0; // 0 for the math processor; the device-command number of a wheel-sample request
    uint8_t count = 0;  // entries in use
    Entry entries[kMsgSetParamsCapacity]{};

    // Each appends one entry; a 38th is dropped with a Warning naming its key.
    MsgSetParams& setBool(uint16_t key, bool value) { return add(key, ParamValue(value)); }
    MsgSetParams& setInt(uint16_t key, int32_t value) { return add(key, ParamValue(value)); }
    MsgSetParams& setFloat(uint16_t key, float value) { return add(key, ParamValue(value)); }
    MsgSetParams& add(uint16_t key, ParamValue value);
};

static_assert(std::is_trivially_copyable_v<MsgSetParams>);

} // namespace fp
