/*
 * Compares and converts numbers in QVariant values without letting a rounding pass as equality.
 * variantsNumericallyEqual picks a comparison by the numeric class of each side, and the other two
 * public functions build on it: convertNumericExactly checks its own result with it, and
 * storedValueEquals uses it for plain numbers, also inside lists.
 */
#include "settings/store/exact_numbers.h"

#include "ui/eq_editor/variant_numbers.h"

#include <cmath>
#include <cstdint>

namespace {

// Powers of two are exact as doubles, while 2^63 - 1 would round up to 2^63. That is why the upper
// bounds below are tested with "<" against the power itself.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

bool isIntegerClass(int numericClass)
{
    return numericClass == kNumericClassSigned || numericClass == kNumericClassUnsigned;
}

// x is finite with no fractional part.
bool readIntegralDouble(const QVariant& value, double& x)
{
    return variantToFiniteDouble(value, x) && std::trunc(x) == x;
}

bool floatingEqualsInteger(const QVariant& floating, const QVariant& integer, int integerClass)
{
    double x = 0.0;
    if (!readIntegralDouble(floating, x))
        return false;
    // The range test must come before the cast, which is undefined for a double out of range.
    // Comparing as integers keeps every digit: 9007199254740993 turned into a double would become
    // 9007199254740992 and match the wrong number.
    if (integerClass == kNumericClassUnsigned)
        return x >= 0.0 && x < kTwoPow64 && integer.toULongLong() == static_cast<qulonglong>(x);
    return x >= -kTwoPow63 && x < kTwoPow63 && integer.toLongLong() == static_cast<qlonglong>(x);
}

// Qt rounds a double on its way to an integer type and leaves values out of range undefined, so a
// whole number in range is converted here and anything else is refused.
std::optional<QVariant> integerFromFloating(const QVariant& stored, QMetaType target)
{
    double x = 0.0;
    if (!readIntegralDouble(stored, x))
        return std::nullopt;
    switch (target.id()) {
    case QMetaType::Int:
        // The lower bound belongs to the range and the upper does not: 2147483647.0 converts,
        // 2147483648.0 yields nothing.
        if (x >= -2147483648.0 && x < 2147483648.0)
            return QVariant(static_cast<int>(x));
        break;
    case QMetaType::UInt:
        if (x >= 0.0 && x < 4294967296.0)
            return QVariant(static_cast<uint>(x));
        break;
    case QMetaType::LongLong:
        if (x >= -kTwoPow63 && x < kTwoPow63)
            return QVariant(static_cast<qlonglong>(x));
        break;
    case QMetaType::ULongLong:
        if (x >= 0.0 && x < kTwoPow64)
            return QVariant(static_cast<qulonglong>(x));
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

bool variantsNumericallyEqual(const QVariant& a, const QVariant& b)
{
    const int classA = metaTypeNumericClass(a.metaType());
    const int classB = metaTypeNumericClass(b.metaType());
    if (classA == kNumericClassNone || classB == kNumericClassNone)
        return false;

    if (classA == kNumericClassFloating && classB == kNumericClassFloating) {
        double x = 0.0;
        double y = 0.0;
        return variantToFiniteDouble(a, x) && variantToFiniteDouble(b, y) && x == y;
    }
    if (classA == kNumericClassFloating)
        return floatingEqualsInteger(a, b, classB);
    if (classB == kNumericClassFloating)
        return floatingEqualsInteger(b, a, classA);

    if (classA == classB) {
        return classA == kNumericClassSigned ? a.toLongLong() == b.toLongLong()
                                             : a.toULongLong() == b.toULongLong();
    }
    // Mixed signs: the test for s >= 0 has to precede the cast, or -1 would become
    // 18446744073709551615 and equal the largest unsigned value.
    const QVariant& signedValue = classA == kNumericClassSigned ? a : b;
    const QVariant& unsignedValue = classA == kNumericClassSigned ? b : a;
    const qlonglong s = signedValue.toLongLong();
    return s >= 0 && static_cast<qulonglong>(s) == unsignedValue.toULongLong();
}

std::optional<QVariant> convertNumericExactly(const QVariant& stored, QMetaType target)
{
    const int storedClass = metaTypeNumericClass(stored.metaType());
    if (storedClass == kNumericClassNone)
        return std::nullopt;

    std::optional<QVariant> converted;
    if (storedClass == kNumericClassFloating && isIntegerClass(metaTypeNumericClass(target))) {
        converted = integerFromFloating(stored, target);
    } else {
        // QVariant::convert changes the value in place, so it works on a copy and the stored value
        // remains for the comparison below.
        QVariant copy = stored;
        if (copy.convert(target))
            converted = std::move(copy);
    }
    // A conversion that succeeds can still lose value: the integer 16777217 becomes 16777216 as a
    // float and is refused here. A result that is not a number, such as a string, fails the same
    // comparison.
    if (!converted || !variantsNumericallyEqual(stored, *converted))
        return std::nullopt;
    return converted;
}

bool storedValueEquals(const QVariant& stored, const QVariant& live)
{
    // An enumeration property reads back as its enum type, while its stored form may be the number.
    const auto isEnum = [](const QVariant& value) { return value.metaType().flags().testFlag(QMetaType::IsEnumeration); };
    // Enumerations go first, because an enum paired with its number would otherwise reach the
    // numeric comparison, which is meant for plain numbers.
    if (isEnum(stored) || isEnum(live)) {
        bool storedOk = false;
        bool liveOk = false;
        const qlonglong a = stored.toLongLong(&storedOk);
        const qlonglong b = live.toLongLong(&liveOk);
        // toLongLong also parses text, so "2" would pass as 2. Each side must therefore be an
        // enumeration or a number by type as well.
        return storedOk && liveOk && a == b && (isEnum(stored) || metaTypeNumericClass(stored.metaType()) != kNumericClassNone)
            && (isEnum(live) || metaTypeNumericClass(live.metaType()) != kNumericClassNone);
    }
    const bool storedNumber = metaTypeNumericClass(stored.metaType()) != kNumericClassNone;
    const bool liveNumber = metaTypeNumericClass(live.metaType()) != kNumericClassNone;
    // One number is enough to enter here, so a number against a text is unequal whatever the text
    // says.
    if (storedNumber || liveNumber)
        return variantsNumericallyEqual(stored, live);
    if (stored.typeId() == QMetaType::QVariantList && live.typeId() == QMetaType::QVariantList) {
        const QVariantList a = stored.toList();
        const QVariantList b = live.toList();
        // Equal sizes keep b[i] in range below; two empty lists are equal.
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            // The recursion applies the enumeration and number rules to each element, nested lists
            // included.
            if (!storedValueEquals(a[i], b[i]))
                return false;
        }
        return true;
    }
    return stored == live;
}
