#include "calibration/calibration_ui_gate.h"

namespace vantorel::calibration::ui {

bool CalibrationUiGate::handleEvent(GateEvent event, const GateEventPayload&)
{
    if (log) {
        log(LogLevel::Debug, "Calibration gate refused event " + std::to_string(static_cast<int>(event)) +
                                 ": the calibration gate is not available in this version");
    }
    return false;
}

std::string CalibrationUiGate::describe() const
{
    return "unavailable";
}

} // namespace vantorel::calibration::ui
