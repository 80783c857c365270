#pragma once

// Reading numbers out of QVariant values the way the EQ graph and the settings store agree on:
// only the six numeric types count as numbers (a bool or a text never does). Pure functions.

#include <QMetaType>
#include <QList>
#include <QVariant>
#include <QVariantList>

#include <optional>

inline constexpr int kNumericClassSigned = 0;
inline constexpr int kNumericClassUnsigned = 1;
inline constexpr int kNumericClassFloating = 2;
inline constexpr int kNumericClassNone = 3;

// 0 for int and qlonglong, 1 for uint and qulonglong, 2 for double and float, 3 for any other type.
int metaTypeNumericClass(QMetaType type);

// True, with out set, when the value has a numeric type, converts to double and is finite; out is
// left untouched otherwise.
bool variantToFiniteDouble(const QVariant& value, double& out);

// Every element as a finite double, or nothing when one is not a finite number.
std::optional<QList<double>> variantListToFiniteDoubles(const QVariantList& values);

// Each element's double value without a test; a non-number gives 0.
QList<double> variantListToDoubles(const QVariantList& values);

QVariantList doublesToVariantList(const QList<double>& values);
