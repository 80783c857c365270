/*
 * Asks a wheel through DirectInput for its axes and effects and writes the answers to the log as
 * text. Both log functions collect the enumeration into a local vector, passed to the callback as
 * its context, and format the lines after the enumeration has ended. A failed enumeration gives
 * one warning and no list, while a property that cannot be read just shows as "n/a" within its
 * axis line.
 */
#include "runtime/device/wheel_capability_log.h"

#include "app/core/logger.h"
#include "platform/text_conversion.h"
#include "runtime/device/direct_input_error.h"

#include <fmt/format.h>

#include <vector>

namespace fp {

namespace {

using namespace platform;

// object is the type value that the enumeration gave for the axis; with kPropHowById it picks out
// that one axis instead of the whole device.
std::string rangeText(DirectInputDevice8& device, DiProperty property, uint32_t object)
{
    DiRange range;
    if (failed(device.getProperty(property, kPropHowById, object, range)))
        return "n/a";
    return fmt::format("{}..{}", range.min, range.max);
}

std::string valueText(DirectInputDevice8& device, DiProperty property, uint32_t object)
{
    uint32_t value = 0;
    if (failed(device.getProperty(property, kPropHowById, object, value)))
        return "n/a";
    return fmt::format("{}", value);
}

const char* aspectText(uint32_t flags)
{
    // The aspect is one value held in several bits, so the masked field is compared as a whole.
    // Null means no known aspect, and describeAxis() then leaves the word out.
    switch (flags & kObjFlagAspectMask) {
    case kObjFlagAspectPosition:
        return "position";
    case kObjFlagAspectVelocity:
        return "velocity";
    case kObjFlagAspectAcceleration:
        return "acceleration";
    case kObjFlagAspectForce:
        return "force";
    default:
        return nullptr;
    }
}

std::string describeAxis(DirectInputDevice8& device, const DiDeviceObjectInstance& object)
{
    std::string text = fmt::format("{}: ", axisNameForOffset(object.offset));
    text += '"';
    text += utf16ToUtf8(object.name);
    text += '"';
    // The width of 4 includes the 0x prefix, so usage page 1 prints as 0x01.
    text += fmt::format(", HID {:#04x}/{:#04x}, instance {}, {}", object.usagePage, object.usage,
                        objectInstance(object.type), (object.type & kObjAbsoluteAxis) != 0 ? "absolute" : "relative");
    if (const char* aspect = aspectText(object.flags))
        text += fmt::format(", {}", aspect);
    if ((object.flags & kObjFlagPolled) != 0)
        text += ", polled";
    // The force limits are printed just for axes that carry an actuator; the same flag selects the
    // names in logWheelAxes().
    if ((object.flags & kObjFlagFfActuator) != 0)
        text += fmt::format(", force feedback (max force {}, resolution {})", object.ffMaxForce, object.ffForceResolution);
    text += fmt::format(", range {}, logical {}, physical {}, dead zone {}, saturation {}, granularity {}",
                        rangeText(device, DiProperty::Range, object.type),
                        rangeText(device, DiProperty::LogicalRange, object.type),
                        rangeText(device, DiProperty::PhysicalRange, object.type),
                        valueText(device, DiProperty::DeadZone, object.type),
                        valueText(device, DiProperty::Saturation, object.type),
                        valueText(device, DiProperty::Granularity, object.type));
    return text;
}

std::string joinedOrNone(const std::vector<std::string>& items)
{
    if (items.empty())
        return "none";
    std::string text = items.front();
    for (std::size_t i = 1; i < items.size(); ++i)
        text += ", " + items[i];
    return text;
}

} // namespace

std::string axisNameForOffset(uint32_t offset)
{
    switch (offset) {
    case kOffsetX:
        return "X";
    case kOffsetY:
        return "Y";
    case kOffsetZ:
        return "Z";
    case kOffsetRx:
        return "RX";
    case kOffsetRy:
        return "RY";
    case kOffsetRz:
        return "RZ";
    case kOffsetSlider0:
        return "S0";
    case kOffsetSlider1:
        return "S1";
    default:
        return fmt::format("offset {}", offset);
    }
}

void logWheelAxes(DirectInputDevice8& device, const std::string& productName, const std::string& productGuidText)
{
    std::vector<DiDeviceObjectInstance> axes;
    const HResult result = device.enumObjects(
        [](const DiDeviceObjectInstance& object, void* context) {
            // The entry is copied into the vector, so the property reads later on do not depend on
            // the reference passed to the callback. Returning true asks for the next axis.
            static_cast<std::vector<DiDeviceObjectInstance>*>(context)->push_back(object);
            return true;
        },
        &axes, kObjAxis);
    if (failed(result)) {
        logWarning("Could not list the axes of {}: {}", productName, directInputErrorText(result));
        return;
    }
    std::vector<std::string> actuators;
    for (const auto& axis : axes) {
        if ((axis.flags & kObjFlagFfActuator) != 0)
            actuators.push_back(axisNameForOffset(axis.offset));
    }
    // The names cover the actuator axes, the count covers all axes: a wheel with three axes and a
    // motor on X logs "X (3 axes reported)", and one without actuators logs "none".
    logInfo("Force feedback axes of {} {}: {} ({} axes reported)", productName, productGuidText,
            joinedOrNone(actuators), axes.size());
    for (const auto& axis : axes)
        logInfo("Axis {}", describeAxis(device, axis));
}

void logWheelEffects(DirectInputDevice8& device, const std::string& productName, const std::string& productGuidText)
{
    std::vector<std::string> names;
    const HResult result = device.enumEffects(
        [](const DiEffectInfo& effect, void* context) {
            // Names are converted to UTF-8 here, so the vector already holds the text that is
            // joined for the log.
            static_cast<std::vector<std::string>*>(context)->push_back(utf16ToUtf8(effect.name));
            return true;
        },
        &names, kEffectTypeAll);
    if (failed(result)) {
        logWarning("Could not list the force feedback effects of {}: {}", productName, directInputErrorText(result));
        return;
    }
    logInfo("Force feedback effects of {} {}: {}", productName, productGuidText, joinedOrNone(names));
}

} // namespace fp
