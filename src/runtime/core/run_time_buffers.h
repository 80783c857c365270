#pragma once

// Every ring, doorbell and snapshot between the real-time workers and the UI thread, and the
// only thing they share. Built once at start-up before any worker exists and destroyed only
// after every worker was stopped and destroyed.
//
// Each ring has one producer thread and one consumer thread:
//   inputFrames                          game-input worker -> math processor   (rings mathDoorbell)
//   mathCommands, eqUpdates              RuntimeController -> math processor   (rings mathDoorbell)
//   deviceForceFrames                    math processor -> device worker       (rings deviceDoorbell)
//   deviceCommands                       RuntimeController -> device worker    (rings deviceDoorbell)
//   uiForceFrames                        math processor -> RuntimeController   (the one deviceDoorbell
//                                        ring after both force pushes covers it)
//   mathStatus, underOversteer           math processor -> RuntimeController
//   uiTelemetry                          game-input worker -> RuntimeController
//   wheelSamples                         device worker -> RuntimeController
//   inputControl                         RuntimeController -> game-input worker (its own wake signal)
// The snapshots have one writer each: inputStats the game-input worker, deviceStatus the device
// worker, lutApplyState the math processor. The RuntimeController drains its rings on a 1 ms
// timer, so the UI side has no doorbell.

#include "runtime/core/buffer_adapter.h"
#include "runtime/core/device_status.h"
#include "runtime/core/doorbell.h"
#include "runtime/core/eq_update.h"
#include "runtime/core/force_frame.h"
#include "runtime/core/input_control_cmd.h"
#include "runtime/core/input_frame.h"
#include "runtime/core/lut_apply_state.h"
#include "runtime/core/math_status.h"
#include "runtime/core/runtime_command.h"
#include "runtime/core/to_ui_telemetry.h"
#include "runtime/core/ui_input_stats.h"
#include "runtime/core/ui_snapshot.h"
#include "runtime/core/under_oversteer_record.h"
#include "runtime/core/wheel_sample.h"

namespace fp {

// Members are built in this order and destroyed in reverse; a failed allocation destroys what
// was already built and propagates. Elements still queued are destroyed with their ring, which
// releases the strings of queued commands.
struct RunTimeBuffers
{
    RunTimeBuffers();
    ~RunTimeBuffers();
    RunTimeBuffers(const RunTimeBuffers&) = delete;
    RunTimeBuffers& operator=(const RunTimeBuffers&) = delete;

    // Apart so that waking one worker never touches the other's line.
    alignas(kCacheLineBytes) Doorbell mathDoorbell;
    alignas(kCacheLineBytes) Doorbell deviceDoorbell;

    detail::BufferAdapter<InputFrame, 1024> inputFrames;
    detail::BufferAdapter<RuntimeCommand, 128> mathCommands;
    detail::BufferAdapter<EqUpdate, 64> eqUpdates;
    detail::BufferAdapter<ForceFrame, 1024> deviceForceFrames;
    detail::BufferAdapter<RuntimeCommand, 128> deviceCommands;
    detail::BufferAdapter<ForceFrame, 128> uiForceFrames;
    detail::BufferAdapter<MathStatus, 64> mathStatus;
    detail::BufferAdapter<UnderOversteerRecord, 512> underOversteer;
    detail::BufferAdapter<ToUiTelemetry, 1> uiTelemetry;
    UiSnapshot<UiInputStats> inputStats;
    UiSnapshot<DeviceStatus> deviceStatus; // starts with the output held at zero, unconfirmed
    UiSnapshot<LutApplyState> lutApplyState;
    detail::BufferAdapter<WheelSample, 8> wheelSamples;
    detail::BufferAdapter<InputControlCmd, 64> inputControl;
};

} // namespace fp
