/*
 * Defines the interface and effect ids and the joystick data format, and creates DirectInput
 * objects by forwarding to the shared VirtualWheelSystem instance, whose result code is returned
 * unchanged.
 */
#include "platform/direct_input.h"

#include "platform/virtual_wheel.h"

namespace platform {

const Guid kIidDirectInput8W{0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const Guid kGuidConstantForce{0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const DiDataFormat kDataFormatJoystick2{sizeof(DiJoyState2), true};

HResult directInput8Create(void*, uint32_t version, const Guid& interfaceId, std::unique_ptr<DirectInput8>& out)
{
    return VirtualWheelSystem::instance().createDirectInput(version, interfaceId, out);
}

} // namespace platform
