#pragma once

// The calibration UI gate: the one place that knows what the wheel, the calibration dialog, the
// force output and the device list are doing, and so which user actions may start. Every
// happening is reported to it as an event, which it accepts or refuses. GUI thread only.
//
// Least form: it has the gate's events, payload and log hook, and refuses every event (changing
// nothing) with a Debug line through the hook. The state machine comes with the steering
// calibration work, which completes this class in place.

#include <cstdint>
#include <functional>
#include <string>

namespace vantorel::calibration::ui {

enum class LogLevel : uint8_t
{
    Debug = 0,
    Info = 1,
};

// Reasons for keeping the game's force off the wheel.
enum class OutputOwner : uint8_t
{
    Startup = 0,
    CalibrationDialog = 1,
    WheelChange = 2,
    OutputChange = 3,
    Test = 4,
};

enum class GateEvent : uint8_t
{
    UserSelectWheel = 0,
    AutomaticWheelChange = 1,
    WheelCleared = 2,
    WheelReady = 3,
    WheelNotReady = 4,
    LutActivationFailed = 5,
    LutActivated = 6,
    DialogOpened = 7,
    DialogClosed = 8,
    ReconnectAttempt = 9,
    WheelUnreachable = 10,
    TryAgain = 11,
    TestAccepted = 12,
    TestFinished = 13,
    StaleTestFinished = 14,
    CaptureStarted = 15,
    CaptureFinished = 16,
    RefreshRequested = 17,
    DeviceListPublished = 18,
    OwnerAcquired = 19,
    OwnerReleased = 20,
    LastOwnerReleased = 21,
    SuspendConfirmed = 22,
    ResumeConfirmed = 23,
    PolarityHeld = 24,
    PolarityHoldEnded = 25,
    OverrideConfirmationShown = 26,
    FileChooserShown = 27,
    PromptClosed = 28,
    RuntimeStopped = 29,
    RuntimeStarted = 30,
};

// Passed with every event; each event reads only its own fields.
struct GateEventPayload
{
    OutputOwner owner = OutputOwner::Startup;
    int64_t testId = 0;
    int32_t attempt = 0;
    uint8_t holdOrigin = 0;
    int64_t promptToken = 0;
};

class CalibrationUiGate
{
public:
    // True when the event was accepted.
    bool handleEvent(GateEvent event, const GateEventPayload& payload);

    // The gate's state in one line, for diagnostics. Least form: there is no state to describe yet.
    std::string describe() const;

    // Debug log of the gate; nothing is logged while it is empty.
    std::function<void(LogLevel level, const std::string& message)> log;
};

} // namespace vantorel::calibration::ui
