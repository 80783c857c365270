#pragma once

// Where each calibration value applied to a wheel comes from. The sources are tried in a fixed
// order: the user's saved calibration, the game's controller file now, a game value the main
// window kept from an earlier read, the wheel hints database, a built-in default. The result
// names the source beside each value so the dialog can show it. Pure functions.

#include "calibration/device_calibration.h"
#include "calibration/device_hint_database.h"
#include "calibration/lmu_control_snapshot.h"

#include <cstdint>
#include <optional>

namespace fp {
struct FfbDeviceList;
}

namespace vantorel::calibration {

// The game's controls matched to one wheel; every field absent without a match.
struct LmuSteeringMatch
{
    std::optional<double> rangeDeg;
    std::optional<bool> invert;
    std::optional<int32_t> steeringSign;
    std::optional<double> centerSample; // on the axis scale -1..1
};

enum class CalibrationSource : uint8_t
{
    User = 0,
    Lmu = 1,
    LmuLastRead = 2,
    Hint = 3,
    Default = 4,
    Unavailable = 5,
};

struct KeptLmuInvert
{
    bool invert = false;
    uint8_t origin = 0; // the main window's reason for keeping it, passed through unchanged
};

struct CalibrationSources
{
    std::optional<DeviceCalibration> stored;
    LmuSteeringMatch lmu;
    std::optional<DeviceHint> hint;
    std::optional<KeptLmuInvert> keptLmuInvert;
};

struct ResolvedCalibration
{
    std::optional<double> rangeDeg;
    CalibrationSource rangeSource = CalibrationSource::Unavailable;
    std::optional<int32_t> steeringSign;
    CalibrationSource steeringSignSource = CalibrationSource::Default;
    std::optional<double> centerSample;
    CalibrationSource centerSource = CalibrationSource::Default;
    bool invert = true;
    CalibrationSource invertSource = CalibrationSource::Default;
    // The hint's inversion when the hint matched by name only and the inversion fell back to the
    // default.
    std::optional<bool> unappliedHintInvert;
    std::optional<uint8_t> keptInvertOrigin; // only with invertSource LmuLastRead
    std::optional<SteeringGeometry> storedGeometry;
    std::optional<LutReference> storedLut;
};

// The game device that is this wheel, and its values. Only a wheel that is unambiguous among the
// attached devices (a complete list) can match: the game's file names devices by product alone.
LmuSteeringMatch matchLmuSteering(const LmuControlSnapshot& snapshot, const DeviceIdentity& identity,
                                  const fp::FfbDeviceList& devices);

ResolvedCalibration resolveCalibrationSources(const CalibrationSources& sources);

} // namespace vantorel::calibration
