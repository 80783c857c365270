#pragma once

// Exact comparison and conversion of numbers held in QVariant values, across the signed, unsigned
// and floating types: 3 equals 3.0, 3 does not equal 3.0000001, -1 never equals an unsigned value,
// and a NaN or infinity equals nothing. A stored number is only ever converted when no bit of its
// value is lost. Pure functions.

#include <QMetaType>
#include <QVariant>

#include <optional>

// False when either value is not one of the six numeric types.
bool variantsNumericallyEqual(const QVariant& a, const QVariant& b);

// Equality of a stored value, already in its property's form, with a live one: numbers by value
// (variantsNumericallyEqual), an enumeration with its number, lists element by element under the
// same rule, anything else by QVariant equality.
bool storedValueEquals(const QVariant& stored, const QVariant& live);

// The stored number in the target type when the conversion keeps its value exactly; nothing for a
// non-number, a target that is not numeric, a fraction for an integer type or a value out of range.
std::optional<QVariant> convertNumericExactly(const QVariant& stored, QMetaType target);
