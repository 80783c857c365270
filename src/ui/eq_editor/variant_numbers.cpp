/*
 * Converts between QVariant values and doubles: the strict readers let a value through only if
 * metaTypeNumericClass knows its type and the result is finite, while the two plain list
 * converters test nothing.
 */
#include "ui/eq_editor/variant_numbers.h"

#include <cmath>

int metaTypeNumericClass(QMetaType type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return kNumericClassSigned;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return kNumericClassUnsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return kNumericClassFloating;
    default:
        return kNumericClassNone;
    }
}

bool variantToFiniteDouble(const QVariant& value, double& out)
{
    // QVariant turns a bool or a text such as "12" into a double and reports success, so the type
    // has to be tested before converting.
    if (metaTypeNumericClass(value.metaType()) == kNumericClassNone)
        return false;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    out = number;
    return true;
}

std::optional<QList<double>> variantListToFiniteDoubles(const QVariantList& values)
{
    QList<double> numbers;
    numbers.reserve(values.size());
    for (const QVariant& value : values) {
        double number = 0.0;
        // One bad element discards the numbers read so far, so a returned list matches the input
        // index for index. An empty input gives an empty list, not nullopt.
        if (!variantToFiniteDouble(value, number))
            return std::nullopt;
        numbers.append(number);
    }
    return numbers;
}

QList<double> variantListToDoubles(const QVariantList& values)
{
    QList<double> numbers;
    numbers.reserve(values.size());
    for (const QVariant& value : values)
        numbers.append(value.toDouble());
    return numbers;
}

QVariantList doublesToVariantList(const QList<double>& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (double value : values)
        list.append(value);
    return list;
}
