/*
 * Picks the conversion by the type the variant stores, so that QVariant's own lenient conversions,
 * such as a bool to 1, never decide what counts as an integer. Signed types pass straight through;
 * unsigned, floating and text values each go through a helper that refuses what a qint64 cannot
 * hold exactly.
 */
#include "app/core/variant_integers.h"

#include <QString>

#include <cmath>
#include <limits>

namespace {

// 2^63 as a double, exactly representable.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<qint64> fromUnsigned(quint64 value)
{
    if (value > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<qint64> fromDouble(double value)
{
    // 2^63 is excluded because the largest qint64 is one less, while -2^63 fits; casting a double
    // outside that range is undefined. 3.0 passes, 2.5 does not.
    if (!std::isfinite(value) || std::trunc(value) != value || value < -kTwoTo63 || value >= kTwoTo63)
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<qint64> fromDigits(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        // toLongLong alone would also accept a sign or surrounding spaces, so "+5" and " 5" are
        // stopped here.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits alone can still overflow: 9223372036854775808 ends here.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<qint64> exactIntegerFromVariant(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return fromUnsigned(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(value.toDouble());
    case QMetaType::QString:
        return fromDigits(value.toString());
    default:
        return std::nullopt;
    }
}
