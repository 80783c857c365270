#pragma once

// The UI thread's only gateway to the real-time workers. Towards the workers it builds commands
// and puts them into the runtime buffers' rings; a command that meets a full ring waits in a
// one-deep pending slot of its family (a newer one replaces it) and is retried on every drain
// tick, while a parameter message is rebuilt from the bindings and retried by the 50 ms flush
// timer. Towards the UI it drains every return ring and snapshot once a millisecond and emits
// what it found.
//
// Every operation runs on the UI thread: the controller is the single producer of eqUpdates,
// deviceCommands and inputControl and the single consumer of the return rings. Math commands go
// through the shared fp::MathCommandSender, which refuses pushes from any other thread.

#include <QList>
#include <QMetaType>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/core/eq_update.h"
#include "runtime/core/ffb_write_record.h"
#include "runtime/core/playback_control.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/engine/controller_timer.h"
#include "runtime/engine/math_command_sender.h"
#include "runtime/input/input_wake_signal.h"

class RuntimeController : public QObject
{
    Q_OBJECT

public:
    // What one drain collects.
    struct RuntimeDrainResult
    {
        QList<fp::ForceFrame> forceFrames; // oldest first, at most 128
        std::optional<fp::ForceFrame> latestForceFrame;
        // The newest status taken, with eqApplied and promptStatus ORed over all taken.
        std::optional<fp::MathStatus> mathStatus;
        QList<fp::UnderOversteerRecord> underOversteer; // oldest first, at most 512
        std::optional<fp::UnderOversteerRecord> latestUnderOversteer;
        std::optional<fp::ToUiTelemetry> telemetry;
        std::optional<fp::UiInputStats> inputStats; // only when published anew since last delivered
        QList<fp::FfbWriteRecord> writeRecords;
        std::optional<fp::WheelSample> averagedWheelSample; // answer to key 43
        std::optional<fp::WheelSample> wheelPosition;       // answer to key 44
        fp::DeviceStatus deviceStatus;
        // False only when deviceStatus is the one the drain before delivered: a receiver that
        // keeps the last one may skip comparing it.
        bool deviceStatusNew = true;
        fp::LutApplyState lutApplyState;
    };

    struct RuntimeUiSummary
    {
        QList<fp::FfbWriteRecord> writeRecords;  // the drain result's
        std::optional<int32_t> latestDeviceState; // fp::FfbDeviceState of the newest record
    };

    struct DeviceCommandState
    {
        bool deviceSettingsPending = false;
        uint64_t lastDeviceSettingsStamp = 0;
        std::optional<bool> pendingOutputEnabled;
        std::optional<bool> lastOutputEnabled;
        uint64_t lastOutputEnabledStamp = 0;
        bool deviceListRefreshPending = false;
    };

    // A device command's number and whether it was queued. A command refused by a full ring
    // carries the number it would have had; the number is not used up.
    struct DeviceCommandResult
    {
        uint64_t stamp = 0;
        bool queued = false;
    };

    // Writes its entries into the parameter message of a flush.
    using ParamBinding = std::function<void(fp::MsgSetParams&)>;

    static constexpr int64_t kFlushIntervalMs = 50;
    static constexpr int64_t kDrainIntervalMs = 1;
    static constexpr int kForceFrameDrainLimit = 128;
    static constexpr int kMathStatusDrainLimit = 64;
    static constexpr int kUnderOversteerDrainLimit = 512;
    static constexpr int kWheelSampleDrainLimit = 8;

    // inputWake and writeRecords may be null. mathCommands must be the sender of buffers' math
    // ring. Tests pass a timer factory; the program leaves it empty for Qt timers. Neither timer
    // runs yet.
    RuntimeController(fp::RunTimeBuffers& buffers, fp::MathCommandSender& mathCommands,
                      fp::IInputWakeSignal* inputWake, fp::FfbWriteRecordRing* writeRecords,
                      QObject* parent = nullptr, fp::ControllerTimer::Factory timers = {});
    ~RuntimeController() override;

    // Parameters.
    void setParamBindings(std::vector<ParamBinding> bindings);
    void scheduleParamsFlush();
    bool flushParamsNow();
    bool flushParams();

    // Math commands.
    void applyStageBits(fp::StageBits bits);
    void discardPendingStages();
    bool setStaleDataPolicy(fp::StaleDataPolicy policy);
    bool pushEqUpdate(const fp::EqUpdate& update);

    // Device commands. While device settings are pending, sendDeviceCommand, trySendDeviceCommand
    // and the wheel-sample requests are refused ({0, false}) and the device-list refresh waits.
    void applyDeviceSettings(fp::DeviceSettings settings);
    void setOutputEnabled(bool enabled);
    void requestDeviceListRefresh();
    void setCooperativeWindow(uint64_t nativeWindow);
    void setDeviceCheckEnabled(bool enabled);
    DeviceCommandResult sendDeviceCommand(const fp::RuntimeCommand& command);
    bool trySendDeviceCommand(const fp::RuntimeCommand& command);
    DeviceCommandResult requestAveragedWheelSample();
    DeviceCommandResult requestWheelPosition();
    DeviceCommandState deviceCommandState() const;

    // Game-input worker. pushInputControl, like pushEqUpdate, keeps nothing pending.
    void sendPlaybackControl(const vantorel::recording::PlaybackControl& control);
    bool pushInputControl(const fp::InputControlCmd& command);
    fp::UiInputStats inputStats();

    // Draining.
    void setDrainInterval(int64_t intervalMs);
    void startDrainTimer();
    void onDrainTick();
    RuntimeDrainResult drain();
    void flushPending();
    DeviceCommandResult enqueueDeviceCommand(fp::RuntimeCommand command);

signals:
    void runtimeParamsFlushed(bool enqueued);
    void runtimeDataReady(const RuntimeController::RuntimeDrainResult& data);
    void runtimeUiReady(const RuntimeController::RuntimeUiSummary& summary);

private:
    struct DeviceCheck
    {
        uint64_t stamp = 0;
        bool queued = false;
    };

    DeviceCommandResult requestWheelSample(uint16_t key);
    void drainInto(RuntimeDrainResult& result);
    void deliverTick(RuntimeDrainResult& result);
    bool pushInputControlSlot(std::optional<fp::InputControlCmd>& slot);
    void pushMathSlot(std::optional<fp::RuntimeCommand>& slot);

    fp::Doorbell& mathDoorbell_;
    fp::Doorbell& deviceDoorbell_;
    fp::MathCommandSender& mathCommands_;
    decltype(fp::RunTimeBuffers::eqUpdates)& eqUpdates_;
    decltype(fp::RunTimeBuffers::deviceCommands)& deviceCommands_;
    decltype(fp::RunTimeBuffers::uiForceFrames)& uiForceFrames_;
    decltype(fp::RunTimeBuffers::mathStatus)& mathStatus_;
    decltype(fp::RunTimeBuffers::underOversteer)& underOversteer_;
    decltype(fp::RunTimeBuffers::uiTelemetry)& uiTelemetry_;
    decltype(fp::RunTimeBuffers::inputStats)& inputStats_;
    decltype(fp::RunTimeBuffers::deviceStatus)& deviceStatus_;
    decltype(fp::RunTimeBuffers::lutApplyState)& lutApplyState_;
    decltype(fp::RunTimeBuffers::wheelSamples)& wheelSamples_;
    decltype(fp::RunTimeBuffers::inputControl)& inputControl_;
    fp::IInputWakeSignal* inputWake_;
    fp::FfbWriteRecordRing* writeRecords_;

    std::vector<ParamBinding> bindings_;

    std::unique_ptr<fp::ControllerTimer> flushTimer_;
    std::unique_ptr<fp::ControllerTimer> drainTimer_;
    int64_t flushIntervalMs_ = kFlushIntervalMs;
    int64_t drainIntervalMs_ = kDrainIntervalMs;

    bool paramsDirty_ = false;
    std::optional<int64_t> lastInputStatsId_;

    // The snapshots as last copied: a drain without news copies none of them again.
    fp::UiInputStats inputStatsCopy_;
    uint64_t inputStatsSeen_ = 0;
    RuntimeDrainResult tickResult_;
    bool inDrainTick_ = false;
    bool nestedTickRan_ = false;
    bool deviceStatusResend_ = false;
    fp::DeviceStatus deviceStatusCopy_;
    uint64_t deviceStatusSeen_ = 0;
    uint64_t deliveredDeviceStatusSeen_ = 0;
    fp::LutApplyState lutApplyStateCopy_;
    uint64_t lutApplyStateSeen_ = 0;

    // Pending slots, each one deep.
    std::optional<fp::RuntimeCommand> pendingStages_;
    std::optional<fp::RuntimeCommand> pendingStaleDataPolicy_;
    std::optional<fp::RuntimeCommand> pendingDeviceSettings_;
    uint64_t pendingCooperativeWindow_ = 0;
    bool cooperativeWindowPending_ = false;
    bool pendingOutputEnabled_ = false;
    bool outputEnabledPending_ = false;
    bool deviceListRefreshPending_ = false;
    std::optional<fp::InputControlCmd> pendingInputPolicy_;
    std::optional<fp::InputControlCmd> pendingPlayback_;
    std::optional<fp::InputControlCmd> pendingLoopChange_;

    // Device-command bookkeeping.
    uint64_t nextDeviceSequence_ = 1;
    uint64_t lastDeviceSettingsStamp_ = 0;
    std::optional<bool> lastOutputEnabled_;
    uint64_t lastOutputEnabledStamp_ = 0;
    bool deviceCheckEnabled_ = false;
    DeviceCheck lastDeviceCheck_;
};

Q_DECLARE_METATYPE(RuntimeController::RuntimeDrainResult)
Q_DECLARE_METATYPE(RuntimeController::RuntimeUiSummary)
