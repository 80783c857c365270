/*
 * Finds the entry in the game's controller file that belongs to one attached wheel, then merges
 * its values with the saved calibration, a kept game value and the hints database. The matching
 * refuses whenever the wheel or the game's entry is ambiguous, and an empty match simply lets the
 * later sources decide. The merge chooses range, geometry and inversion independently, so one
 * wheel can draw its values from several sources.
 */
#include "calibration/calibration_sources.h"

#include "calibration/device_name.h"
#include "runtime/device/ffb_device_list.h"

#include <cmath>

namespace vantorel::calibration {
namespace {

// The returned pointer refers into the document's device list and is valid only as long as the
// document. Null means no candidate, or several that steering could not tell apart.
const LmuControlDevice* chooseGameDevice(const LmuControlDocument& document, const std::string& normalizedGuid,
                                         const std::string& normalizedName)
{
    std::vector<const LmuControlDevice*> candidates;
    for (const LmuControlDevice& device : document.devices) {
        if (identityMatches(device.productGuid, device.productName, normalizedGuid, normalizedName))
            candidates.push_back(&device);
    }
    if (candidates.size() == 1)
        return candidates.front();
    // Steering can settle a tie only when left and right are both bound, and to the same device.
    if (candidates.empty() || !document.steerRight || !document.steerLeft
        || document.steerRight->device != document.steerLeft->device)
        return nullptr;
    // Several devices of this model: the one that steers decides.
    for (const LmuControlDevice* device : candidates) {
        if (device->name == document.steerRight->device)
            return device;
    }
    return nullptr;
}

} // namespace

LmuSteeringMatch matchLmuSteering(const LmuControlSnapshot& snapshot, const DeviceIdentity& identity,
                                  const fp::FfbDeviceList& devices)
{
    const std::string normalizedName = normalizeDeviceName(identity.productName);
    // An incomplete device list is rejected because a second wheel of the same model could be
    // absent from it, which would make the count below meaningless.
    if (devices.incomplete || !identity.instanceGuid || !identity.productGuid || identity.productGuid->empty()
        || normalizedName.empty() || !snapshot.document)
        return {};
    const std::string normalizedGuid = normalizeGuidText(*identity.productGuid);

    const fp::FfbDeviceInfo* attached = nullptr;
    int sameModel = 0;
    for (const fp::FfbDeviceInfo& entry : devices.devices) {
        if (!entry.productGuid.empty() && normalizeGuidText(entry.productGuid) == normalizedGuid
            && normalizeDeviceName(entry.name) == normalizedName) {
            attached = &entry;
            ++sameModel;
        }
    }
    // With exactly one wheel of this model attached, it must also be the very unit asked about.
    // The count is tested first, so the pointer is not read when nothing matched.
    if (sameModel != 1 || normalizeGuidText(attached->guid) != normalizeGuidText(*identity.instanceGuid))
        return {};

    const LmuControlDocument& document = *snapshot.document;
    const LmuControlDevice* device = chooseGameDevice(document, normalizedGuid, normalizedName);
    if (device == nullptr)
        return {};

    LmuSteeringMatch match;
    // Range and inversion depend on the device match alone; they are kept even when the bindings
    // below do not yield a sign.
    match.rangeDeg = device->maxRotationDeg;
    match.invert = device->invertForceFeedback;
    const std::optional<LmuControlBinding>& right = document.steerRight;
    const std::optional<LmuControlBinding>& left = document.steerLeft;
    // A sign can be derived only if both directions use axis 0 of this device with opposite
    // direction bits. Buttons, split axes or another axis leave sign and centre absent.
    if (right && left && right->device == device->name && left->device == device->name && right->control
        && left->control && right->control->axisIndex == left->control->axisIndex
        && right->control->directionBit != left->control->directionBit && right->control->axisIndex == 0) {
        match.steeringSign = right->control->directionBit == 1 ? -1 : 1;
        // Maps the file's 0..1 scale to -1..1: a centre of 0.5 becomes 0.0, and 0.75 becomes 0.5.
        if (device->axisCentres[0])
            match.centerSample = *device->axisCentres[0] * 2.0 - 1.0;
    }
    return match;
}

// With nothing to go on, the range stays empty and Unavailable, while sign 1, centre 0 and
// inversion true serve as defaults.
ResolvedCalibration resolveCalibrationSources(const CalibrationSources& sources)
{
    ResolvedCalibration resolved;
    const std::optional<DeviceCalibration>& stored = sources.stored;
    const std::optional<DeviceHint>& hint = sources.hint;

    // A hint matched by partial name is too weak for a range, and a hinted value must also pass
    // isValidRange.
    if (stored && stored->rangeDeg) {
        resolved.rangeDeg = stored->rangeDeg;
        resolved.rangeSource = CalibrationSource::User;
    } else if (sources.lmu.rangeDeg) {
        resolved.rangeDeg = sources.lmu.rangeDeg;
        resolved.rangeSource = CalibrationSource::Lmu;
    } else if (hint && hint->matchKind != HintMatch::PartialName && hint->nominalRangeDeg
               && isValidRange(*hint->nominalRangeDeg)) {
        resolved.rangeDeg = hint->nominalRangeDeg;
        resolved.rangeSource = CalibrationSource::Hint;
    }

    // Saved geometry supplies sign and centre together. Without it each falls back separately, so
    // a game sign can stand beside a default centre.
    if (stored && stored->geometry) {
        resolved.steeringSign = stored->geometry->steeringSign;
        resolved.steeringSignSource = CalibrationSource::User;
        resolved.centerSample = stored->geometry->centerSample;
        resolved.centerSource = CalibrationSource::User;
    } else {
        resolved.steeringSign = sources.lmu.steeringSign.value_or(1);
        resolved.steeringSignSource =
            sources.lmu.steeringSign ? CalibrationSource::Lmu : CalibrationSource::Default;
        resolved.centerSample = sources.lmu.centerSample.value_or(0.0);
        resolved.centerSource = sources.lmu.centerSample ? CalibrationSource::Lmu : CalibrationSource::Default;
    }

    // These tests ask whether a value exists, not whether it is true: a saved false wins over a
    // game value of true.
    if (stored && stored->invert) {
        resolved.invert = *stored->invert;
        resolved.invertSource = CalibrationSource::User;
    } else if (sources.lmu.invert) {
        resolved.invert = *sources.lmu.invert;
        resolved.invertSource = CalibrationSource::Lmu;
    } else if (sources.keptLmuInvert) {
        resolved.invert = sources.keptLmuInvert->invert;
        resolved.invertSource = CalibrationSource::LmuLastRead;
        resolved.keptInvertOrigin = sources.keptLmuInvert->origin;
    } else if (hint && hint->invertHint && hint->matchKind == HintMatch::Guid) {
        resolved.invert = *hint->invertHint;
        resolved.invertSource = CalibrationSource::Hint;
    } else {
        resolved.invert = true;
        resolved.invertSource = CalibrationSource::Default;
        // Inversion from a hint is applied only for a GUID match. A name match that says false
        // leaves the result at true and reports false here.
        if (hint && hint->invertHint)
            resolved.unappliedHintInvert = hint->invertHint;
    }

    if (stored) {
        resolved.storedGeometry = stored->geometry;
        resolved.storedLut = stored->lut;
    }
    return resolved;
}

} // namespace vantorel::calibration
