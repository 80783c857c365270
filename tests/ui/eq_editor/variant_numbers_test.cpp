/*
 * Pins down how QVariant values turn into doubles. Single values go through a strict path that
 * sorts them by meta type and refuses what is not a finite number, while whole lists go through a
 * lenient one that keeps every element's place.
 */
#include "ui/eq_editor/variant_numbers.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct NumberCase
{
    const char* name;
    QVariant value;
    // As the table has it: 0 for signed integers, 1 for unsigned, 2 for floating point, 3 for the
    // rest, including bool and short.
    int numericClass;
    bool finite;
};

TEST(VariantNumbers, OnlyTheSixNumericTypesReadAsFiniteNumbers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const NumberCase cases[] = {
        {"int", QVariant(-3), 0, true},
        {"qlonglong", QVariant(qlonglong(1) << 40), 0, true},
        {"uint", QVariant(3u), 1, true},
        {"qulonglong", QVariant(qulonglong(7)), 1, true},
        {"double", QVariant(1.5), 2, true},
        {"float", QVariant(1.5f), 2, true},
        {"NaN", QVariant(nan), 2, false},
        {"infinity", QVariant(-inf), 2, false},
        {"float infinity", QVariant(std::numeric_limits<float>::infinity()), 2, false},
        {"bool", QVariant(true), 3, false},
        {"numeric text", QVariant(QStringLiteral("1.5")), 3, false},
        {"short", QVariant::fromValue<short>(2), 3, false},
        {"invalid", QVariant(), 3, false},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metaTypeNumericClass(c.value.metaType()), c.numericClass);
        // No case holds 42, so a write on refusal would show.
        double out = 42.0;
        EXPECT_EQ(variantToFiniteDouble(c.value, out), c.finite);
        if (c.finite)
            EXPECT_EQ(out, c.value.toDouble());
        else
            EXPECT_EQ(out, 42.0) << "a refused value leaves the output alone";
    }
}

TEST(VariantNumbers, ListsConvertElementByElement)
{
    // Unlike the single conversion, text that is no number becomes 0.0 and true becomes 1.0, so
    // indices still match.
    const QVariantList mixed{1, 2.5, QStringLiteral("x"), true};
    EXPECT_EQ(variantListToDoubles(mixed), (QList<double>{1.0, 2.5, 0.0, 1.0}));
    const QVariantList back = doublesToVariantList({0.5, 2.0});
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[1].typeId(), QMetaType::Double);
    EXPECT_EQ(back[1].toDouble(), 2.0);
}

} // namespace
