#pragma once

// How the program gets a wheel on a machine without a device layer: with VANTOREL_VIRTUAL_WHEEL
// set (to anything but "" or "0") start-up attaches one virtual wheel before the wheel device
// looks for controllers, so the program enumerates, binds and drives it like a real one. The
// wheel keeps one instance GUID from run to run, so a saved wheel choice finds it again.

#include "platform/guid.h"
#include "platform/virtual_wheel.h"

#include <optional>

namespace platform {

inline constexpr const char* kVirtualWheelEnvironmentVariable = "VANTOREL_VIRTUAL_WHEEL";

// The instance GUID of the wheel attached from the environment.
inline constexpr Guid kEnvironmentWheelInstanceGuid{
    0x5A17E0C4, 0x2B6D, 0x4F3E, {0x9A, 0x51, 0x7C, 0x0D, 0x36, 0xE2, 0x84, 0xB9}};

// Attaches the wheel when the variable asks for one; the wheel's id, or nothing.
std::optional<VirtualWheelSystem::WheelId> attachVirtualWheelFromEnvironment();

} // namespace platform
