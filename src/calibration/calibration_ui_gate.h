#pragma once

// The calibration UI gate: the one place that knows what the wheel, the calibration dialog, the
// force output and the device list are doing, and so which user actions may start. Every
// happening is reported to it as an event. The gate is seven sub-state machines driven by that
// one stream: an event is looked up in all seven transition tables (gate_transition_table.h) and
// applied to all of them, or, when any table refuses it, to none. GUI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vantorel::calibration::ui {

enum class LogLevel : uint8_t
{
    Debug = 0,
    Info = 1,
};

enum class WheelState : uint8_t
{
    NoWheel = 0,
    Activating = 1,
    Ready = 2,
    NotReady = 3,
    LutFailed = 4,
};

enum class CalibrationState : uint8_t
{
    Closed = 0,
    Open = 1,
    Reconnecting = 2,
    Lost = 3,
};

enum class DeviceActivity : uint8_t
{
    Idle = 0,
    TorqueTest = 1,
    Capturing = 2,
};

enum class RefreshState : uint8_t
{
    Idle = 0,
    InProgress = 1,
};

enum class OutputState : uint8_t
{
    Live = 0,
    Suspending = 1,
    Suspended = 2,
    Resuming = 3,
};

enum class PolarityHoldState : uint8_t
{
    None = 0,
    Held = 1,
};

enum class PromptState : uint8_t
{
    None = 0,
    OverrideConfirmation = 1,
    FileChooser = 2,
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

inline constexpr size_t kOutputOwnerCount = 5;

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

inline constexpr size_t kGateEventCount = 31;

// Passed with every event; each event reads only its own fields.
struct GateEventPayload
{
    OutputOwner owner = OutputOwner::Startup; // OwnerAcquired, OwnerReleased
    int64_t testId = 0;                       // TestAccepted, TestFinished
    int32_t attempt = 0;                      // ReconnectAttempt
    uint8_t holdOrigin = 0;                   // PolarityHeld
    int64_t promptToken = 0;                  // OverrideConfirmationShown, FileChooserShown
};

// The gate's whole state.
struct GateState
{
    WheelState wheel = WheelState::NoWheel;
    int64_t wheelGeneration = 0; // raised by every accepted wheel selection or change
    CalibrationState calibration = CalibrationState::Closed;
    int32_t reconnectAttempt = 0;
    DeviceActivity activity = DeviceActivity::Idle;
    int64_t acceptedTestId = 0;
    RefreshState refresh = RefreshState::Idle;
    OutputState output = OutputState::Suspended;
    std::array<bool, kOutputOwnerCount> owners{}; // who wants the game force suspended
    PolarityHoldState polarityHold = PolarityHoldState::None;
    uint8_t holdOrigin = 0; // origin code of the inversion kept from an earlier game read
    PromptState prompt = PromptState::None;
    int64_t promptToken = 0;

    bool owns(OutputOwner owner) const { return owners[static_cast<size_t>(owner)]; }
};

// The enumerators' names, as log lines and describe() write them.
const char* gateEventName(GateEvent event);
const char* outputOwnerName(OutputOwner owner);
const char* stateName(WheelState state);
const char* stateName(CalibrationState state);
const char* stateName(DeviceActivity state);
const char* stateName(RefreshState state);
const char* stateName(OutputState state);
const char* stateName(PolarityHoldState state);
const char* stateName(PromptState state);

// The state in one line: wheel=Ready(gen 2) calibration=Open activity=Idle refresh=Idle
// output=Suspended[CalibrationDialog] hold=None prompt=None
std::string describeGateState(const GateState& state);

struct GateInputs;
struct RefusalReasons;

class CalibrationUiGate
{
public:
    // True when the event was accepted. A refused event changes nothing and logs one Debug line;
    // an accepted one logs an Info line for each sub-state it moves.
    bool handleEvent(GateEvent event, const GateEventPayload& payload);

    std::string describe() const { return describeGateState(state_); }
    const GateState& state() const { return state_; }

    // Which gated actions may start now (calibration_gate_decisions.h).
    RefusalReasons refusalReasons(const GateInputs& inputs) const;

    // Debug log of the gate; nothing is logged while it is empty.
    std::function<void(LogLevel level, const std::string& message)> log;

private:
    void logLine(LogLevel level, const std::string& message) const;

    GateState state_;
};

} // namespace vantorel::calibration::ui
