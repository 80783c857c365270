/*
 * Checks how a typed parameter value is converted to double or float, and when that conversion
 * logs a warning. Tables of cases go through one helper, which converts each value and compares
 * both the result and the log text. A value already of the target type passes through unchanged,
 * even infinity or NaN; one that the conversion cannot carry over is replaced by a finite value
 * and logged.
 */
#include "runtime/core/param_value.h"

#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using fp::ParamValue;
using testsupport::takeLogMessages;

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const float kNaNF = std::numeric_limits<float>::quiet_NaN();

// Expected NaN is written as NaN; an empty log means no line is expected.
template <typename T>
struct Conversion
{
    const char* name;
    ParamValue value;
    T expected;
    std::string log;
};

// Runs each case against a log that the previous one left empty. NaN needs its own branch because
// it compares unequal to itself. A wrong number of log lines ends the helper at that case, since
// ASSERT_EQ returns from the function and messages[0] must not be read from an empty list.
template <typename T>
void checkConversions(const std::vector<Conversion<T>>& cases)
{
    takeLogMessages();
    for (const Conversion<T>& c : cases) {
        SCOPED_TRACE(c.name);
        const T result = fp::paramValueAs<T>(c.value);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(result)) << result;
        else
            EXPECT_EQ(result, c.expected);
        const auto messages = takeLogMessages();
        if (c.log.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.log);
        }
    }
}

TEST(ParamValue, ToDoubleWidensAndSaturatesNonFiniteFloats)
{
    // Integers may round without a log line. 2^53 + 1 lies halfway between two doubles and goes to
    // the even one, 9007199254740992; the largest uint64, 2^64 - 1, rounds up to 2^64.
    checkConversions<double>({
        {"bool", ParamValue(true), 1.0, ""},
        {"int16", ParamValue(int16_t{-3}), -3.0, ""},
        {"uint16", ParamValue(uint16_t{65535}), 65535.0, ""},
        {"int32", ParamValue(int32_t{-150}), -150.0, ""},
        {"uint32", ParamValue(uint32_t{4000000000u}), 4e9, ""},
        {"int64 nearest", ParamValue(int64_t{(int64_t{1} << 53) + 1}), 9007199254740992.0, ""},
        {"uint64 max", ParamValue(std::numeric_limits<uint64_t>::max()), 18446744073709551616.0, ""},
        {"finite float exact", ParamValue(0.1f), static_cast<double>(0.1f), ""},
        {"float +inf", ParamValue(kInfF), kMaxDouble, "paramValueAs clamped float -> double (value inf)"},
        {"float -inf", ParamValue(-kInfF), -kMaxDouble, "paramValueAs clamped float -> double (value -inf)"},
        {"float NaN", ParamValue(kNaNF), 0.0, "paramValueAs clamped float -> double (value nan)"},
        {"double unchanged", ParamValue(-2.5), -2.5, ""},
        {"double +inf unchanged", ParamValue(kInf), kInf, ""},
        {"double NaN unchanged", ParamValue(kNaN), kNaN, ""},
    });
}

TEST(ParamValue, ToFloatRoundsAndSaturatesWhatFloatCannotHold)
{
    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to 16777216 silently. 1e39 is
    // beyond the largest float, about 3.4e38, so it is clamped and logged.
    checkConversions<float>({
        {"bool", ParamValue(false), 0.0f, ""},
        {"int32 nearest", ParamValue(int32_t{16777217}), 16777216.0f, ""},
        {"uint64", ParamValue(uint64_t{3}), 3.0f, ""},
        {"float +inf unchanged", ParamValue(kInfF), kInfF, ""},
        {"float NaN unchanged", ParamValue(kNaNF), kNaNF, ""},
        {"double rounded", ParamValue(0.1), 0.1f, ""},
        {"double largest float", ParamValue(static_cast<double>(kMaxFloat)), kMaxFloat, ""},
        {"double above range", ParamValue(1e39), kMaxFloat, "paramValueAs clamped double -> float (value 1e+39)"},
        {"double below range", ParamValue(-1e39), -kMaxFloat, "paramValueAs clamped double -> float (value -1e+39)"},
        {"double -inf", ParamValue(-kInf), -kMaxFloat, "paramValueAs clamped double -> float (value -inf)"},
        {"double NaN", ParamValue(kNaN), 0.0f, "paramValueAs clamped double -> float (value nan)"},
    });
}

TEST(ParamValue, TypeIndexAndFiniteness)
{
    EXPECT_EQ(fp::paramType(ParamValue(int64_t{1})), fp::ParamType::Int64);
    EXPECT_EQ(fp::paramType(ParamValue(2.0)), fp::ParamType::Double);
    EXPECT_EQ(fp::paramTypeName(fp::ParamType::UInt32), "uint32");
    // Integer types count as finite over their whole range; the check can fail just for float and
    // double.
    EXPECT_TRUE(fp::paramValueIsFinite(ParamValue(std::numeric_limits<int64_t>::min())));
    EXPECT_TRUE(fp::paramValueIsFinite(ParamValue(kMaxFloat)));
    EXPECT_FALSE(fp::paramValueIsFinite(ParamValue(kNaNF)));
    EXPECT_FALSE(fp::paramValueIsFinite(ParamValue(-kInf)));
}

} // namespace
