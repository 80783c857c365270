#pragma once

// Reading a whole number out of a QVariant that came from settings or JSON, where the same value
// may arrive as an integer, a double or a text of digits. Only exact integers count: a fraction,
// a sign or a bool is not one.

#include <QVariant>

#include <optional>

// The value as a signed 64-bit integer when the variant holds a signed integer type; an unsigned
// one below 2^63; a finite, integral double or float in [-2^63, 2^63); or a non-empty text of
// the ASCII digits 0 to 9 alone that fits. Anything else gives nothing.
std::optional<qint64> exactIntegerFromVariant(const QVariant& value);
