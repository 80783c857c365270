#pragma once

// The EQ's limits, for the engine that checks every layout it is sent, the preset and profile
// readers, the EQ editor and the main window's EQ panel: a layout one of them accepts, the others
// accept too.

#include <cstdint>

namespace fp {

// Bands an EQ layout can hold, and the crossovers between them.
inline constexpr int32_t kEqMinBands = 2;
inline constexpr int32_t kEqMaxBands = 16;
inline constexpr int32_t kEqMaxCrossovers = kEqMaxBands - 1;

inline constexpr double kEqMinGainDb = -12.0;
inline constexpr double kEqMaxGainDb = 14.0;

// A band's Q, and the Q of a band that has none of its own (a default layout's, a new band's).
inline constexpr double kEqMinQ = 0.2;
inline constexpr double kEqMaxQ = 8.0;
inline constexpr double kEqDefaultQ = 0.707;

// Band centres lie from kEqMinCentreHz up to the top of the editing range at the game's lowest
// rate for a default layout, and up to its top at the highest rate for any layout, so a change
// of rate keeps a layout.
inline constexpr double kEqMinCentreHz = 0.5;
inline constexpr double kEqDefaultLayoutTopHz = 48.0;
inline constexpr double kEqLayoutTopHz = 192.0;
// Neighbouring centres lie at least this far apart.
inline constexpr double kEqMinCentreSpacingHz = 0.1;

} // namespace fp
