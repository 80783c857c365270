#pragma once

// How far a value the game publishes may plausibly go. A value beyond its bound is not a reading
// but garbage (a torn or faulty write, or another program writing under the game's names): it
// never enters a stage, since a stage that smooths, integrates or differentiates it would carry
// it on long after the frame. The force pipeline also keeps its stages' outputs within these
// ranges, so that no state ever holds a value that takes seconds to drain.

#include <cmath>

namespace fp {

// The game's force is a fraction of full scale, and the game clips it at ±1. Four times full
// scale is far above anything it sends, leaves room for a build that reports its unclipped force
// in a heavy impact, and a single frame at the bound has left the smoothing within about 0.1 s.
inline constexpr double kMaxGameForce = 4.0;

// Finite and within ±kMaxGameForce.
inline bool isUsableGameForce(double force)
{
    return std::isfinite(force) && std::fabs(force) <= kMaxGameForce;
}

} // namespace fp
