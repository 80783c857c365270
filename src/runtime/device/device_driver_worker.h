#pragma once

// The real-time thread that owns the wheel device and, while the runtime runs, is the only thread
// that calls it. Each wake it applies the device commands, then writes the newest force frame of
// the math processor, unless the output is held, the frame was made for another LUT than the
// device settings expect, or it predates the last device change. Every change that could make
// the wheel jump is followed by a fade-in (ForceFadeIn). It answers wheel-position requests into
// wheelSamples and publishes DeviceStatus whenever a field changed.
//
// Threads: the owning thread constructs, starts, stops and destroys the worker and calls the
// set-up functions before the first start; everything else runs on the worker thread. The rings,
// the status snapshot, the doorbell and the emergency record are the lock-free meeting points
// (see their headers); the worker keeps no other shared state.

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/cpu_topology.h"
#include "platform/native_window.h"
#include "runtime/core/buffer_adapter.h"
#include "runtime/core/device_status.h"
#include "runtime/core/doorbell.h"
#include "runtime/core/force_frame.h"
#include "runtime/core/runtime_command.h"
#include "runtime/core/ui_snapshot.h"
#include "runtime/core/wheel_sample.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/device/ffb_device.h"
#include "runtime/device/force_fade_in.h"
#include "runtime/threads/worker_control.h"

namespace fp {

class DeviceDriverWorker
{
public:
    static constexpr std::size_t kCommandsPerWake = 128;
    static constexpr std::size_t kForceFramesPerWake = 1024;
    static constexpr uint32_t kRecheckMs = 50;
    static constexpr int64_t kZeroRefreshNs = 10'000'000; // periodic zero writes while held (CheckDevice)
    static constexpr int kDeviceChangeZeroWrites = 3;
    static constexpr int kAveragedReads = 5;
    static constexpr int64_t kAveragedReadGapNs = 2'000'000;

    using ForceFrameRing = detail::BufferAdapter<ForceFrame, 1024>;
    using CommandRing = detail::BufferAdapter<RuntimeCommand, 128>;
    using WheelSampleRing = detail::BufferAdapter<WheelSample, 8>;

    // waitWithoutTimeout: sleep on the doorbell without the 50 ms re-check. The clock times
    // barriers, fades, counts and samples, and paces the averaged wheel sample.
    DeviceDriverWorker(ForceFrameRing& forceFrames, CommandRing& commands, WheelSampleRing& wheelSamples,
                       UiSnapshot<DeviceStatus>& status, EmergencyForceStop& emergency,
                       std::unique_ptr<FfbDevice> device, Doorbell& doorbell,
                       platform::Clock& clock = platform::steadyClock(), bool waitWithoutTimeout = false);
    // Stops the worker and deletes the device.
    ~DeviceDriverWorker();

    DeviceDriverWorker(const DeviceDriverWorker&) = delete;
    DeviceDriverWorker& operator=(const DeviceDriverWorker&) = delete;

    // cpuIndex < 0 takes the device driver's slot of the automatic plan, made over topology; a
    // null window keeps the stored one. Stops a previous run first. Returns true once the thread
    // runs; a thread that cannot be created throws std::system_error with the worker marked
    // stopped.
    bool start(int cpuIndex, platform::NativeWindow cooperativeWindow,
               const platform::CpuTopologySource& topology = platform::systemCpuTopology());
    // Returns once the thread has ended (or ends the process, see WorkerControl::stop), with zero
    // as the wheel's last force and its effect stopped.
    void stop();

    // Before the first start only.
    void setDeviceListCallback(FfbDevice::DeviceListCallback callback);
    // Used by the device's initialize at the next start.
    void setCooperativeWindow(platform::NativeWindow window);
    FfbWriteRecordRing& writeRecordRing();

    const WorkerControl& control() const { return control_; }

private:
    struct ForceCount
    {
        int64_t startTimeNs = 0;
        uint64_t framesReceived = 0;
        uint64_t framesCoalesced = 0;
        uint64_t framesNotWritten = 0;
        uint64_t writesSkipped = 0;
        uint64_t writesWritten = 0;
        uint64_t writesNotWritten = 0;
    };

    // The outcome of one newest frame, for the force count.
    struct FrameOutcome
    {
        bool written = false;
        ForceWriteResult result = ForceWriteResult::NotWritten;
    };

    void run();
    void resetForThreadStart();
    void emergencyStop();
    void discardQueued();

    void zeroWrite();
    void deviceChanged();
    void checkGeneration(uint64_t before);
    void publishStatus();

    void drainForceFrames();
    FrameOutcome applyFrame(const ForceFrame& frame);
    ForceWriteResult writeForce(const ForceFrame& frame, uint64_t generationBefore);

    void handleCommand(const RuntimeCommand& command);
    void handleParams(const MsgSetParams& message);
    void applySettings(const DeviceSettings& settings);
    void setOutputEnabled(uint8_t enable, uint64_t stamp);
    void checkDevice();
    void runTorqueTest(const MsgTorqueTest& test);
    void setForceCount(uint8_t action);
    void finishCount(ForceCountState state);
    void clearCountBlock();

    void averagedSample(uint64_t requestStamp);
    void singleRead(uint64_t requestStamp);

    WorkerControl control_;
    bool waitWithoutTimeout_;
    ForceFrameRing& forceFrames_;
    CommandRing& commands_;
    WheelSampleRing& wheelSamples_;
    UiSnapshot<DeviceStatus>& status_;
    EmergencyForceStop& emergency_;
    Doorbell& doorbell_;
    platform::NativeWindow cooperativeWindow_ = nullptr;
    std::unique_ptr<FfbDevice> device_;
    platform::Clock& clock_;

    // Worker-thread state from here on.
    uint64_t expectedLutSubmissionId_ = 0;
    uint8_t expectedLutOn_ = 0;
    int64_t barrierTimeNs_ = 0; // frames not later than this are ignored
    DeviceStatus current_;
    DeviceStatus lastPublished_;
    bool published_ = false;
    bool enablePending_ = false; // waits for a confirmed zero write
    uint64_t enablePendingStamp_ = 0;
    uint64_t zeroWriteFailures_ = 0;
    int64_t nextZeroRefreshNs_ = 0;
    ForceFadeIn fade_;
    uint64_t lastEpoch_ = 0;
    ForceCount forceCount_;
    bool counting_ = false;
};

} // namespace fp
