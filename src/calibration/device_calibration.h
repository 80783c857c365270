#pragma once

// A wheel's identity and the calibration kept for it: steering range, steering geometry, force
// polarity and LUT reference. Each of the four groups may be present or not on its own.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::calibration {

struct DeviceIdentity
{
    std::string productName;                 // UTF-8, as the wheel selector shows it
    std::optional<std::string> instanceGuid; // the device list's text; source of the device key
    std::optional<std::string> productGuid;
};

struct SteeringGeometry
{
    int32_t steeringSign = 1; // -1 or +1
    // Wheel-axis positions on the scale -1..1 captured at the centre, at +90 and at -90 degrees.
    double centerSample = 0.0;
    double plusSample = 0.0;
    double minusSample = 0.0;
    bool asymmetryWarning = false; // the captures were lopsided

    bool operator==(const SteeringGeometry&) const = default;
};

struct LutReference
{
    std::string lutFilePath; // UTF-8, never empty, no NUL byte
    bool lutEnabled = false;

    bool operator==(const LutReference&) const = default;
};

struct DeviceCalibration
{
    DeviceIdentity identity;
    int64_t timestampUtc = 0; // seconds since 1970-01-01 UTC; 0 when none
    std::optional<double> rangeDeg;
    std::optional<SteeringGeometry> geometry;
    std::optional<bool> invert;
    std::optional<LutReference> lut;
};

enum class CalibrationGroup : uint8_t
{
    Range = 0,
    Geometry = 1,
    Polarity = 2,
    Lut = 3,
};

inline constexpr CalibrationGroup kCalibrationGroups[] = {CalibrationGroup::Range, CalibrationGroup::Geometry,
                                                          CalibrationGroup::Polarity, CalibrationGroup::Lut};

// A set of calibration groups, bit (1 << group): 1 Range, 2 Geometry, 4 Polarity, 8 LUT.
struct CalibrationGroups
{
    uint8_t bits = 0;

    static constexpr CalibrationGroups all() { return {0x0F}; }
    static constexpr CalibrationGroups of(CalibrationGroup group) { return {static_cast<uint8_t>(1u << static_cast<int>(group))}; }

    constexpr bool contains(CalibrationGroup group) const { return (bits & of(group).bits) != 0; }
    constexpr bool empty() const { return bits == 0; }
    constexpr CalibrationGroups operator|(CalibrationGroups other) const { return {static_cast<uint8_t>(bits | other.bits)}; }
    constexpr CalibrationGroups operator|(CalibrationGroup group) const { return *this | of(group); }
    constexpr bool operator==(const CalibrationGroups&) const = default;
};

constexpr CalibrationGroups operator|(CalibrationGroup a, CalibrationGroup b)
{
    return CalibrationGroups::of(a) | b;
}

// Validity rules shared by reading and saving.
bool isValidRange(double rangeDeg);
bool isValidGeometry(const SteeringGeometry& geometry);
bool isValidLut(const LutReference& lut);

} // namespace vantorel::calibration
