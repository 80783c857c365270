#include "app/core/variant_integers.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(VariantIntegersTest, OnlyExactIntegersRead)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* label;
        QVariant value;
        std::optional<qint64> expected;
    } cases[] = {
        {"int", QVariant(-42), -42},
        {"long long", QVariant(qint64(-9223372036854775807LL - 1)), std::numeric_limits<qint64>::min()},
        {"short", QVariant::fromValue(short(-7)), -7},
        {"signed char", QVariant::fromValue(static_cast<signed char>(-3)), -3},
        {"unsigned", QVariant(5u), 5},
        {"unsigned 2^63 - 1", QVariant(quint64(9223372036854775807ULL)), std::numeric_limits<qint64>::max()},
        {"unsigned 2^63", QVariant(quint64(9223372036854775808ULL)), std::nullopt},
        {"unsigned char", QVariant::fromValue(static_cast<unsigned char>(200)), 200},
        {"double 1.0", QVariant(1.0), 1},
        {"double -2^63", QVariant(-9223372036854775808.0), std::numeric_limits<qint64>::min()},
        {"double 2^63", QVariant(9223372036854775808.0), std::nullopt},
        {"double 1.5", QVariant(1.5), std::nullopt},
        {"double NaN", QVariant(nan), std::nullopt},
        {"float 3", QVariant(3.0f), 3},
        {"text 02", QVariant(QStringLiteral("02")), 2},
        {"text of 19 digits", QVariant(QStringLiteral("9223372036854775807")), std::numeric_limits<qint64>::max()},
        {"text past the range", QVariant(QStringLiteral("9223372036854775808")), std::nullopt},
        {"text with a sign", QVariant(QStringLiteral("-1")), std::nullopt},
        {"text with a plus", QVariant(QStringLiteral("+1")), std::nullopt},
        {"text with a point", QVariant(QStringLiteral("1.0")), std::nullopt},
        {"text with a blank", QVariant(QStringLiteral(" 1")), std::nullopt},
        {"text with Arabic-Indic digits", QVariant(QStringLiteral("\u0661")), std::nullopt},
        {"empty text", QVariant(QString()), std::nullopt},
        {"bool", QVariant(true), std::nullopt},
        {"char", QVariant::fromValue('1'), std::nullopt},
        {"byte array", QVariant(QByteArray("1")), std::nullopt},
        {"invalid", QVariant(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exactIntegerFromVariant(c.value), c.expected) << c.label;
}

} // namespace
