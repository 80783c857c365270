#pragma once

// A parameter value: one of nine plain types with a one-byte type index. Senders use the type
// the key table names; the math processor reads numbers through paramValueAs, which never throws
// and logs a Warning when a value cannot be represented in the type it reads.

#include <cstdint>
#include <string_view>
#include <variant>

namespace fp {

using ParamValue = std::variant<bool, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t, float, double>;

// The type index of a ParamValue.
enum class ParamType : uint8_t {
    Bool = 0,
    Int16 = 1,
    UInt16 = 2,
    Int32 = 3,
    UInt32 = 4,
    Int64 = 5,
    UInt64 = 6,
    Float = 7,
    Double = 8,
};

static_assert(sizeof(ParamValue) == 16, "an entry's value is 8 bytes and a one-byte index");

inline ParamType paramType(const ParamValue& value)
{
    return static_cast<ParamType>(value.index());
}

// "bool", "int16", ... "double": the type names of log lines.
std::string_view paramTypeName(ParamType type);

// False only for a float or double NaN or infinity.
bool paramValueIsFinite(const ParamValue& value);

// Defined for double and float.
//  - double: bool gives 0 or 1, integers the nearest double, a finite float widens exactly, a
//    non-finite float gives ± the largest finite double (0 for NaN) with the clamp Warning; a
//    double is returned unchanged.
//  - float: bool and integers give the nearest float, a float is returned unchanged; a double
//    beyond the float range, infinite or NaN gives ± the largest finite float (0 for NaN) with
//    the clamp Warning.
template <typename T>
T paramValueAs(const ParamValue& value);

template <>
double paramValueAs<double>(const ParamValue& value);
template <>
float paramValueAs<float>(const ParamValue& value);

} // namespace fp
