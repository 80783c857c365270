#include "platform/virtual_wheel_environment.h"

#include <cstdlib>
#include <string_view>

namespace platform {

std::optional<VirtualWheelSystem::WheelId> attachVirtualWheelFromEnvironment()
{
    const char* value = std::getenv(kVirtualWheelEnvironmentVariable);
    if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "0")
        return std::nullopt;
    VirtualWheelSpec spec;
    spec.instanceGuid = kEnvironmentWheelInstanceGuid;
    spec.productGuid = Guid{0x0B6E1A2F, 0x0000, 0x0000, {0x00, 0x00, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
    spec.name = u"Vantorel Virtual Wheel";
    return VirtualWheelSystem::instance().attach(std::move(spec));
}

} // namespace platform
