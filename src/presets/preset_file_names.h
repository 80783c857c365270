#pragma once

// Which preset file names are acceptable. Names follow Windows' rules on every system, so a
// library copied between machines keeps working: no reserved device names, no characters that
// Windows refuses, no trailing dot or blank.

#include <QString>

namespace vantorel::presets {

inline constexpr qsizetype kMaxPresetFileNameLength = 240; // UTF-16 code units

bool isValidPresetFileName(const QString& name);

// CON, PRN, AUX, NUL, and COM or LPT with one digit 1..9 or a superscript 1..3, in any case; the
// stem is taken as it is, untrimmed.
bool isReservedDeviceName(const QString& stem);

// Whether the name ends with ".json" in any case.
bool hasJsonSuffix(const QString& name);

// The name less its ".json" suffix (in any case); unchanged without one.
QString presetNameWithoutSuffix(const QString& name);

} // namespace vantorel::presets
