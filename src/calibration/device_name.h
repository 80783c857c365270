#pragma once

// The one normal form of a wheel's product name, shared by the wheel hints database, the game's
// controls and the calibration's matching: a trailing serial suffix ("-" and eight or more hex
// digits) goes, ASCII letters and digits are lower-cased, every other byte becomes a space, runs
// of spaces become one, and the ends are trimmed. "Wheel  X-1 (8 Nm)-1A2B3C4D" gives
// "wheel x 1 8 nm". Pure; any thread.

#include <string>
#include <string_view>

namespace vantorel::calibration {

std::string normalizeDeviceName(std::string_view name);

} // namespace vantorel::calibration
