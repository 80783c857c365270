#pragma once

// What a reset of all settings does with the stored wheel calibrations. The profile editor's
// "Clear All Settings" asks it with its "Also delete wheel calibrations and LUTs" box; the
// settings controller keeps the calibration group through the reset for Keep.

#include <QMetaType>

namespace vantorel::calibration {

enum class CalibrationReset : int
{
    Keep = 0,   // the device calibrations stay
    Delete = 1, // they go with the settings
};

} // namespace vantorel::calibration

Q_DECLARE_METATYPE(vantorel::calibration::CalibrationReset)
