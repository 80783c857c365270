/*
 * Checks that numbers held in QVariants are compared and converted without rounding. One table
 * feeds pairs to variantsNumericallyEqual in both orders; the other feeds a stored value and a
 * target type to convertNumericExactly, which must return the same value in that type or nothing.
 * The rows sit at the edges of the integer ranges and of floating-point precision, where an
 * ordinary cast or C++ arithmetic conversion would give a wrong answer.
 */
#include "settings/store/exact_numbers.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Powers of two are exact in a double, but 2^63 - 1 and 2^64 - 1 need more than its 53 significant
// bits and round up to 2^63 and 2^64. A comparison that goes through double would therefore call
// these constants equal to the integer maxima below.
const double kTwoPow63 = std::ldexp(1.0, 63);
const double kTwoPow64 = std::ldexp(1.0, 64);
constexpr qlonglong kMaxLongLong = std::numeric_limits<qlonglong>::max();
constexpr qulonglong kMaxULongLong = std::numeric_limits<qulonglong>::max();

struct EqualityCase
{
    const char* name;
    QVariant a;
    QVariant b;
    bool equal;
};

TEST(ExactNumbers, NumericEqualityAcrossTypes)
{
    // Mixed signs matter too: -1 cast to a 64-bit unsigned becomes 2^64 - 1, so a comparison by
    // cast would match the largest unsigned. Two infinities count as unequal here, unlike with the
    // built-in ==, and bools and texts never equal a number.
    const EqualityCase cases[] = {
        {"int and double", QVariant(3), QVariant(3.0), true},
        {"int and a near double", QVariant(3), QVariant(3.0000001), false},
        {"unsigned and int", QVariant(5u), QVariant(5), true},
        {"negative int and the largest unsigned", QVariant(-1), QVariant(kMaxULongLong), false},
        {"2^63 and the largest qlonglong", QVariant(kTwoPow63), QVariant(kMaxLongLong), false},
        {"2^63 and unsigned 2^63", QVariant(kTwoPow63), QVariant(qulonglong(1) << 63), true},
        {"2^64 and the largest unsigned", QVariant(kTwoPow64), QVariant(kMaxULongLong), false},
        {"-2^63 and the smallest qlonglong", QVariant(-kTwoPow63), QVariant(std::numeric_limits<qlonglong>::min()),
         true},
        {"negative double and unsigned", QVariant(-0.0), QVariant(0u), true},
        {"fraction and int", QVariant(2.5), QVariant(2), false},
        {"float and double", QVariant(1.5f), QVariant(1.5), true},
        {"float 0.1 and double 0.1", QVariant(0.1f), QVariant(0.1), false},
        {"NaN and NaN", QVariant(kNaN), QVariant(kNaN), false},
        {"infinity and infinity", QVariant(kInf), QVariant(kInf), false},
        {"qlonglong and int", QVariant(qlonglong(7)), QVariant(7), true},
        {"text and int", QVariant(QStringLiteral("3")), QVariant(3), false},
        {"bool and int", QVariant(true), QVariant(1), false},
        {"invalid and int", QVariant(), QVariant(0), false},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(variantsNumericallyEqual(c.a, c.b), c.equal);
        // The operands often differ in type, so a comparison that picks its method by the left one
        // could answer differently once they are swapped.
        EXPECT_EQ(variantsNumericallyEqual(c.b, c.a), c.equal) << "symmetric";
    }
}

struct ConversionCase
{
    const char* name;
    QVariant stored;
    QMetaType target;
    QVariant expected; // invalid: refused
};

TEST(ExactNumbers, ConversionKeepsTheValueOrRefuses)
{
    const QMetaType intType = QMetaType::fromType<int>();
    const QMetaType uintType = QMetaType::fromType<uint>();
    const QMetaType doubleType = QMetaType::fromType<double>();
    const QMetaType floatType = QMetaType::fromType<float>();
    const QMetaType ulonglongType = QMetaType::fromType<qulonglong>();
    // 2^53 + 1 is 9007199254740993, which a double rounds to 9007199254740992, so it is refused.
    // 0.5 has an exact float and 0.1 does not. Texts, bools and the target types QString and short
    // are refused even where QVariant itself could convert.
    const ConversionCase cases[] = {
        {"2.0 to int", QVariant(2.0), intType, QVariant(2)},
        {"2.5 to int", QVariant(2.5), intType, QVariant()},
        {"1e20 to int", QVariant(1e20), intType, QVariant()},
        {"2^31 to int", QVariant(2147483648.0), intType, QVariant()},
        {"-2^31 to int", QVariant(-2147483648.0), intType, QVariant(std::numeric_limits<int>::min())},
        {"NaN to int", QVariant(kNaN), intType, QVariant()},
        {"-1 to uint", QVariant(-1), uintType, QVariant()},
        {"7 to uint", QVariant(7), uintType, QVariant(7u)},
        {"2^40 to int", QVariant(qlonglong(1) << 40), intType, QVariant()},
        {"2^63 to qulonglong", QVariant(kTwoPow63), ulonglongType, QVariant(qulonglong(1) << 63)},
        {"2^64 to qulonglong", QVariant(kTwoPow64), ulonglongType, QVariant()},
        {"int to double", QVariant(3), doubleType, QVariant(3.0)},
        {"2^53 + 1 to double", QVariant((qlonglong(1) << 53) + 1), doubleType, QVariant()},
        {"0.1 to float", QVariant(0.1), floatType, QVariant()},
        {"0.5 to float", QVariant(0.5), floatType, QVariant(0.5f)},
        {"1e300 to float", QVariant(1e300), floatType, QVariant()},
        {"text to int", QVariant(QStringLiteral("2")), intType, QVariant()},
        {"bool to int", QVariant(true), intType, QVariant()},
        {"int to text", QVariant(2), QMetaType::fromType<QString>(), QVariant()},
        {"int to short", QVariant(2), QMetaType::fromType<short>(), QVariant()},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QVariant> converted = convertNumericExactly(c.stored, c.target);
        // A mismatch ends the test here, so the block below never compares a converted value with
        // an invalid one.
        ASSERT_EQ(converted.has_value(), c.expected.isValid());
        if (converted) {
            // Checked on its own because QVariant's == converts between numeric types: a result
            // left as the double 2.0 would still equal the expected int 2 below.
            EXPECT_EQ(converted->metaType(), c.target);
            EXPECT_EQ(*converted, c.expected);
        }
    }
}

} // namespace
