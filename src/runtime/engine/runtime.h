#pragma once

// The real-time side as one unit: the game-input worker, the math processor and the device-driver
// worker, the per-period kernel tables they share, and the one sender of math commands.
// startRuntime builds the tables (or waits for buildKernelTablesAhead's helper thread) and starts
// the workers device first, then math, then input; they stop in the reverse order (input, math,
// device), so no worker ever pushes into a ring whose consumer has already gone.
//
// Threads: construction, buildKernelTablesAhead, startRuntime, stopWorkers and destruction run on
// the thread that owns the runtime (the main thread), which is also the thread the math-command
// sender is bound to. No worker runs before the tables are whole: startRuntime waits for the
// helper thread before it starts one.
// The buffers outlive the runtime.

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>

#include "lmu/lmu_capture_session.h"
#include "platform/cpu_topology.h"
#include "runtime/core/run_time_buffers.h"
#include "runtime/device/device_driver_worker.h"
#include "runtime/device/ffb_device.h"
#include "runtime/engine/math_command_sender.h"
#include "runtime/engine/math_processor.h"
#include "runtime/input/game_input_worker.h"
#include "runtime/input/lmu_shared_memory_source.h"
#include "runtime/pipeline/kernel_block.h"

namespace fp {

class Runtime
{
public:
    static constexpr double kInitialRateHz = 400.0;

    // source is the game-input worker; the program's comes from makeGameInputWorker. Null: no
    // game-input worker runs and the owner feeds inputFrames itself (the engine demo, tests and
    // benchmarks). waitWithoutTimeout makes the math processor and the device-driver worker sleep
    // on their doorbells without the 50 ms re-check.
    Runtime(RunTimeBuffers& buffers, std::unique_ptr<FfbDevice> device, std::unique_ptr<GameInputWorker> source,
            bool waitWithoutTimeout = false);
    // Stops the workers (input, math, device), then destroys the device-driver worker (and with
    // it the wheel device), the math processor, the game-input worker and the kernel tables.
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The game-input worker, the math processor and the device-driver worker, in that order.
    // Stopping a stopped worker does nothing.
    void stopWorkers();

    RunTimeBuffers& buffers() { return buffers_; }
    // The one producer of the math command ring, for the runtime controller.
    MathCommandSender& mathCommandSender() { return mathCommands_; }
    // The game-input worker's wake signal for the runtime controller; null without one.
    IInputWakeSignal* inputWakeSignal() { return source_.get(); }
    GameInputWorker* source() { return source_.get(); }
    MathProcessor& math() { return math_; }
    DeviceDriverWorker& device() { return device_; }
    // kKernelBlockCount blocks, or null when the memory could not be obtained. Waits for a
    // build started by buildKernelTablesAhead, so the caller never sees a half-built table.
    KernelBlock* kernelTables();

    // Starts building the kernel tables, and reading the processor cores the workers are planned
    // on, on a helper thread while the owner does other work (the program builds its window
    // meanwhile); startRuntime then waits for it and reports its outcome. Without it startRuntime
    // does both itself. A call while a build runs does nothing; a thread that cannot be created
    // leaves the build to startRuntime.
    void buildKernelTablesAhead();

private:
    friend bool startRuntime(Runtime& runtime);

    // Joins the helper thread; true when there was one (its outcome is then in tablesAheadOk_).
    bool waitForTablesAhead();

    // The tables come from calloc: zero pages the kernel hands out as they are first written,
    // which is on the thread that builds them, not on the owner's while it builds the window.
    struct FreeKernelTables
    {
        void operator()(KernelBlock* tables) const noexcept;
    };

    RunTimeBuffers& buffers_;
    std::unique_ptr<KernelBlock[], FreeKernelTables> kernelTables_;
    std::thread tablesAhead_;    // joinable from buildKernelTablesAhead until the first wait
    bool tablesAheadOk_ = false; // written by tablesAhead_, read after its join
    // Written by tablesAhead_, taken by the first start after its join.
    std::optional<platform::CpuTopologySnapshot> topologyAhead_;
    MathCommandSender mathCommands_;
    std::unique_ptr<GameInputWorker> source_;
    MathProcessor math_;
    DeviceDriverWorker device_;
};

// The program's game-input worker over buffers: it reads the game through session (null: a capture
// session of the game's own names) and plays no recording until one is asked for.
std::unique_ptr<LmuSharedMemorySource> makeGameInputWorker(RunTimeBuffers& buffers,
                                                           std::unique_ptr<lmu::LmuCaptureSession> session = nullptr);

// Builds the kernel tables that are not built yet and starts the workers. True when all run.
// False, with no worker left running, when the tables are missing or cannot be built or a
// worker does not start. A start that throws (a thread that could not be created) stops that
// worker and those started before it, and the error propagates.
bool startRuntime(Runtime& runtime);

} // namespace fp
