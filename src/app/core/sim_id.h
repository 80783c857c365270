#pragma once

// Which racing simulator a profile or preset was made for, stored as a small number.

#include <QString>
#include <QVariant>

#include <optional>

using SimId = quint16;

inline constexpr SimId kSimIdLmu = 1;
inline constexpr SimId kSimIdIRacing = 2;

// "LMU" for 1, "iRacing" for 2, empty for anything else.
QString simIdName(SimId id);

// The stored id when the variant holds the exact integer 1 or 2 (a number or a text of digits).
std::optional<SimId> simIdFromVariant(const QVariant& value);
