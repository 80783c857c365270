#pragma once

// What the calibration UI gate's state means for the controls: for each of sixteen gated actions
// whether it may start, and if not which reason the user is shown; how such a decision is put
// onto a widget without losing the widget's own tooltip; and how the runtime's report on the force
// output becomes the gate's SuspendConfirmed or ResumeConfirmed. GUI thread only.

#include "calibration/calibration_ui_gate.h"
#include "calibration/device_calibration.h"

#include <QString>

#include <array>
#include <cstdint>

class QWidget;

namespace vantorel::calibration::ui {

enum class GateAction : uint8_t
{
    SelectWheel = 0,    // main window
    RefreshWheels = 1,
    TestWheel = 2,
    Calibrate = 3,
    LutToggle = 4,
    RetryWheel = 5,
    TestPulse = 6,      // calibration dialog
    Capture = 7,
    Apply = 8,
    Delete = 9,
    Polarity = 10,
    FollowRange = 11,
    FollowPolarity = 12,
    LutLoad = 13,
    LutClear = 14,
    LutEnable = 15,
};

inline constexpr size_t kGateActionCount = 16;

// The caller's facts; the main window and the dialog's presenter each fill their own.
struct GateInputs
{
    CalibrationGroups storedGroups; // groups in the wheel's stored calibration
    CalibrationGroups draftGroups;  // groups with an unsaved change in the dialog
    bool draftsValid = true;
    bool lutFileSelected = false;     // the LUT reference in effect has a path
    bool lutReferenced = false;       // a LUT reference exists, stored or changed
    bool storedLutReferenced = false; // the selected wheel's stored calibration has one
    bool deviceRetryable = false;
    bool gameDrivesWheel = false;
    bool outputPaused = true; // the runtime reports the force output paused
    bool captureActive = false;
};

// One reason code per action; 0 means allowed.
struct RefusalReasons
{
    std::array<uint8_t, kGateActionCount> codes{};

    uint8_t operator[](GateAction action) const { return codes[static_cast<size_t>(action)]; }
    bool allows(GateAction action) const { return (*this)[action] == 0; }
};

RefusalReasons refusalReasons(const GateState& state, const GateInputs& inputs);

// The translated sentence of a reason code; empty for 0 and unknown codes.
QString refusalText(uint8_t code);

// Disables a refused control and shows its reason as the tooltip; enables an allowed one (unless
// forceDisabled) and gives it back its own tooltip, also one set while the reason showed.
void applyRefusalToWidget(QWidget* widget, const RefusalReasons& reasons, GateAction action, bool forceDisabled);

// What the main window gathers from the runtime about the force output.
struct OutputStateReport
{
    uint8_t requested = 0; // 0 no request, 1 suspend, 2 resume
    int64_t requestGeneration = 0;
    uint8_t applied = 0; // 0 live, 1 changing, 2 suspended
    int64_t appliedGeneration = 0;
    bool resumeVerified = false; // the main window's own checks of the runtime passed
};

struct OutputConfirmation
{
    uint8_t reissue = 0; // 0 nothing, 1 ask to suspend again, 2 ask to resume again
    GateEvent event = GateEvent::SuspendConfirmed;
    bool hasEvent = false;
};

OutputConfirmation outputConfirmationEvent(OutputState output, const OutputStateReport& report);

} // namespace vantorel::calibration::ui
