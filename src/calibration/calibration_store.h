#pragma once

// The calibration of each wheel on this computer, apart from profiles, in the settings group
// "DeviceCalibrations/<device key>". The device key is the wheel's instance GUID text, unchanged
// but escaped as one settings segment. All values of a wheel lie directly in its group:
//
//   Range     "rangeDeg"                                             double, 90..3000
//   Geometry  "steeringSign", "centerSample", "plusSample",
//             "minusSample", "asymmetryWarning"                      int -1/+1, 3 doubles -1..1, bool
//   Polarity  "invert"                                               bool
//   LUT       "lutFilePath", "lutEnabled"                            string, bool
//   (wheel)   "version" (always 1), "timestampUtc" (s since 1970)    int, int64
//
// A stored value may come back as text (after a restart the INI file gives every value as a
// string), so every reader takes the text form too. Writing is two steps: prepareSave or
// prepareDelete builds the wheel's complete new contents without touching the settings, commit
// replaces the wheel's group with them in one transaction of the settings store.
//
// UI thread only; keeps no state beyond the broker it reads and writes through.

#include "calibration/device_calibration.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <string>

class SettingsBroker;

namespace vantorel::calibration {

inline constexpr const char* kDeviceCalibrationsGroup = "DeviceCalibrations";

// "Range", "Geometry", "Polarity" or "LUT".
QString calibrationGroupName(CalibrationGroup group);
// base + "/" + the group's name.
QString calibrationGroupPath(const QString& basePath, CalibrationGroup group);

// The groups whose optional holds a value.
CalibrationGroups presentGroups(const DeviceCalibration& calibration);

// The device key as one escaped, valid settings segment; nothing for an empty or unusable text.
std::optional<QString> deviceKeySegment(const std::string& deviceKey);

// A wheel's stored values (keys relative to its group) as a calibration; the identity is left
// empty. Nothing without "version" 1 or without a single valid group.
std::optional<DeviceCalibration> parseDeviceCalibration(const QVariantMap& values);

struct CalibrationWrite
{
    QString topGroup; // "DeviceCalibrations"
    QString deviceKey;
    QVariantMap values; // the wheel's complete new contents; empty removes them all
    CalibrationGroups groups;

    // topGroup/deviceKey/<group name> for each group of the write, in group order.
    QStringList groupPaths() const;
};

class CalibrationStore
{
public:
    explicit CalibrationStore(SettingsBroker* broker) : broker_(broker) {}

    // Nothing without a broker, with a dead store, or for a wheel without a usable instance GUID.
    std::optional<QString> deviceKey(const DeviceIdentity& identity) const;

    // The stored calibration with identity set to the given one; nothing when none is valid.
    std::optional<DeviceCalibration> load(const DeviceIdentity& identity) const;

    // The groups' new values from calibration (an absent group is removed), the other groups'
    // stored keys kept as they are. Nothing without a key, for an empty group set, or when a value
    // to save breaks its rule.
    std::optional<CalibrationWrite> prepareSave(const DeviceIdentity& identity, const DeviceCalibration& calibration,
                                                CalibrationGroups groups) const;
    // Removes everything stored for the wheel.
    std::optional<CalibrationWrite> prepareDelete(const DeviceIdentity& identity) const;

    // Whether the settings store wrote the change; refused writes and failed ones leave the
    // settings as they were.
    bool commit(const CalibrationWrite& write) const;

    // "DeviceCalibrations/<device key>/<group name>".
    std::optional<QString> groupPath(const DeviceIdentity& identity, CalibrationGroup group) const;

private:
    QString wheelGroup(const QString& key) const;

    SettingsBroker* broker_ = nullptr;
};

} // namespace vantorel::calibration
