#pragma once

// The log lines that describe a wheel once it is opened: its axes with their properties, and the
// force-feedback effects it offers. They let support see from a user's log what the driver reports.

#include <cstdint>
#include <string>

#include "platform/direct_input.h"

namespace fp {

// "X", "Y", ... by data-format offset; "offset N" for any other.
std::string axisNameForOffset(uint32_t offset);

void logWheelAxes(platform::DirectInputDevice8& device, const std::string& productName,
                  const std::string& productGuidText);
void logWheelEffects(platform::DirectInputDevice8& device, const std::string& productName,
                     const std::string& productGuidText);

} // namespace fp
