#pragma once

// Which preset file names are acceptable. Names follow Windows' rules on every system, so a
// library copied between machines keeps working: no reserved device names, no characters that
// Windows refuses, no trailing dot or blank.

#include <QString>

namespace vantorel::presets {

inline constexpr qsizetype kMaxPresetFileNameLength = 240; // UTF-16 code units

bool isValidPresetFileName(const QString& name);

// Whether the name ends with ".json" in any case.
bool hasJsonSuffix(const QString& name);

// The name less its ".json" suffix (in any case); unchanged without one.
QString presetNameWithoutSuffix(const QString& name);

} // namespace vantorel::presets
