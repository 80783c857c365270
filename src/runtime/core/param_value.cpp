/*
 * Reads a typed parameter value as double or float. Each conversion tries the bool and integer
 * types first through one shared helper, then handles the two floating types itself. Values that
 * don't fit go through a common clamp that logs, so the caller gets a number and no exception.
 */
#include "runtime/core/param_value.h"

#include <cmath>
#include <limits>

#include "app/core/logger.h"

namespace fp {

std::string_view paramTypeName(ParamType type)
{
    switch (type) {
    case ParamType::Bool: return "bool";
    case ParamType::Int16: return "int16";
    case ParamType::UInt16: return "uint16";
    case ParamType::Int32: return "int32";
    case ParamType::UInt32: return "uint32";
    case ParamType::Int64: return "int64";
    case ParamType::UInt64: return "uint64";
    case ParamType::Float: return "float";
    case ParamType::Double: return "double";
    }
    return "unknown";
}

// Bool and integers fall through to true, because get_if gives null for a type not held.
bool paramValueIsFinite(const ParamValue& value)
{
    if (const float* f = std::get_if<float>(&value))
        return std::isfinite(*f);
    if (const double* d = std::get_if<double>(&value))
        return std::isfinite(*d);
    return true;
}

namespace {

// NaN fails every comparison, so it is tested first and becomes 0; otherwise only the sign of the
// received value decides the result.
template <typename Target, typename Source>
Target saturate(Source received, ParamType from, ParamType to)
{
    constexpr Target largest = std::numeric_limits<Target>::max();
    const Target result = std::isnan(received) ? Target(0) : (received > 0 ? largest : -largest);
    logWarning("paramValueAs clamped {} -> {} (value {})", paramTypeName(from), paramTypeName(to), received);
    return result;
}

// Integers and bool convert to the nearest value of the target type.
template <typename Target>
bool integerAs(const ParamValue& value, Target& out)
{
    // False tells the caller that a float or double is held and out is untouched. Large integers
    // round without a warning: 16777217 read as float gives 16777216.
    switch (paramType(value)) {
    case ParamType::Bool: out = *std::get_if<bool>(&value) ? Target(1) : Target(0); return true;
    case ParamType::Int16: out = static_cast<Target>(*std::get_if<int16_t>(&value)); return true;
    case ParamType::UInt16: out = static_cast<Target>(*std::get_if<uint16_t>(&value)); return true;
    case ParamType::Int32: out = static_cast<Target>(*std::get_if<int32_t>(&value)); return true;
    case ParamType::UInt32: out = static_cast<Target>(*std::get_if<uint32_t>(&value)); return true;
    case ParamType::Int64: out = static_cast<Target>(*std::get_if<int64_t>(&value)); return true;
    case ParamType::UInt64: out = static_cast<Target>(*std::get_if<uint64_t>(&value)); return true;
    case ParamType::Float:
    case ParamType::Double: return false;
    }
    return false;
}

} // namespace

template <>
double paramValueAs<double>(const ParamValue& value)
{
    double out = 0.0;
    if (integerAs(value, out))
        return out;
    if (const float* f = std::get_if<float>(&value)) {
        if (std::isfinite(*f))
            return static_cast<double>(*f);
        // Infinity becomes the largest double, not the largest float.
        return saturate<double>(*f, ParamType::Float, ParamType::Double);
    }
    // NaN and infinity pass through here unlogged, as they do for a float read as float;
    // paramValueIsFinite tells them apart.
    return *std::get_if<double>(&value);
}

template <>
float paramValueAs<float>(const ParamValue& value)
{
    float out = 0.0f;
    if (integerAs(value, out))
        return out;
    if (const float* f = std::get_if<float>(&value))
        return *f;
    const double d = *std::get_if<double>(&value);
    // The range is compared in double before narrowing, because casting an out-of-range double to
    // float is undefined. For example 1e39 exceeds about 3.4e38 and is clamped to the largest
    // float.
    constexpr double largestFloat = std::numeric_limits<float>::max();
    if (std::isfinite(d) && d >= -largestFloat && d <= largestFloat)
        return static_cast<float>(d);
    return saturate<float>(d, ParamType::Double, ParamType::Float);
}

} // namespace fp
