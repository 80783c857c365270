/*
 * Owns the life of the real-time side: it allocates the filter-kernel tables, fills them, starts
 * the three workers and takes them down again. The constructor hands the tables to the math
 * processor while they are still zero-filled; buildKernelTables fills them later, on the helper
 * thread or inside startRuntime. The helper's results, tablesAheadOk_ and topologyAhead_, have no
 * lock: they may be read only after waitForTablesAhead has joined the thread. A start that fails
 * part-way stops the workers already running before it reports.
 */
#include "runtime/engine/runtime.h"

#include <cstdlib>
#include <system_error>
#include <type_traits>
#include <utility>

#include "app/core/logger.h"
#include "diagnostics/crash/crash_handlers.h"
#include "platform/clock.h"
#include "platform/thread_description.h"
#include "runtime/device/emergency_force_stop.h"
#include "runtime/threads/steady_clock.h"

namespace fp {
namespace {

// std::free runs no destructor, so a member that owned memory would leak; the assert stops the
// build if KernelBlock gains one.
static_assert(std::is_trivially_copyable_v<KernelBlock> && std::is_trivially_destructible_v<KernelBlock>,
              "the kernel tables live in calloc'd storage");

// All-zero bytes are a block's value-initialised state (zero-filled, not built); calloc gives
// them without writing every page first.
KernelBlock* allocateKernelTables()
{
    return static_cast<KernelBlock*>(std::calloc(kKernelBlockCount, sizeof(KernelBlock)));
}

// Writes every page of the tables, so the real-time workers that read them never take a page
// fault: on the builder's thread, before the workers start.
void touchKernelTablePages(KernelBlock* tables)
{
    constexpr std::size_t kPageBytes = 4096;
    // volatile keeps the compiler from dropping a write that stores the value just read. Contents
    // stay as they are, so tables that are already built survive a second pass.
    auto* bytes = reinterpret_cast<volatile unsigned char*>(tables);
    const std::size_t size = kKernelBlockCount * sizeof(KernelBlock);
    for (std::size_t offset = 0; offset < size; offset += kPageBytes)
        bytes[offset] = bytes[offset];
    // The storage need not begin on a page boundary, so the loop can miss the last page. With a
    // start 16 bytes into a page and a size of 8192, offsets 0 and 4096 touch the first two pages,
    // while the last byte lies in a third.
    bytes[size - 1] = bytes[size - 1];
}

MathProcessorTiming mathTiming(const KernelBlock* tables)
{
    MathProcessorTiming timing;
    timing.initialRateHz = Runtime::kInitialRateHz;
    timing.clock = &steadyNowNs;
    timing.kernelBlocks = tables;
    // A failed allocation gives a null pointer with a count of 0, so the two agree; the failure
    // itself is reported by buildKernelTables.
    timing.kernelBlockCount = tables != nullptr ? kKernelBlockCount : 0;
    return timing;
}

// Can run again on the same tables: blocks marked built are checked and skipped, so a later start
// mostly pays for the page pass.
bool buildKernelTables(KernelBlock* tables)
{
    if (tables == nullptr) {
        logCritical("The runtime has no filter-kernel tables: their memory could not be obtained");
        return false;
    }
    touchKernelTablePages(tables);
    for (std::size_t i = 0; i < kKernelBlockCount; ++i) {
        KernelBlock& block = tables[i];
        const int64_t periodNs = kKernelBlockPeriodsNs[i];
        if (block.built) {
            // A block belongs to the period at its own index. A mismatch fails the whole build and
            // leaves the block as it was.
            if (!block.hasPeriod || block.periodNs != periodNs) {
                logCritical("Filter-kernel table {} was built for {} ns instead of {} ns", i, block.periodNs, periodNs);
                return false;
            }
            continue;
        }
        if (!buildKernelBlock(block, periodNs)) {
            logCritical("Could not build the filter-kernel table for a period of {} ns", periodNs);
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<LmuSharedMemorySource> makeGameInputWorker(RunTimeBuffers& buffers,
                                                           std::unique_ptr<lmu::LmuCaptureSession> session)
{
    return std::make_unique<LmuSharedMemorySource>(buffers.mathDoorbell, buffers.inputFrames, buffers.uiTelemetry,
                                                   buffers.inputStats, buffers.inputControl, std::move(session));
}

// Members are initialised in the order the class declares them, so kernelTables_ and mathCommands_
// must stay declared ahead of math_, which takes both.
Runtime::Runtime(RunTimeBuffers& buffers, std::unique_ptr<FfbDevice> device, std::unique_ptr<GameInputWorker> source,
                 bool waitWithoutTimeout)
    : buffers_(buffers)
    , kernelTables_(allocateKernelTables())
    , mathCommands_(buffers)
    , source_(std::move(source))
    , math_(buffers, mathCommands_, mathTiming(kernelTables_.get()), waitWithoutTimeout)
    , device_(buffers.deviceForceFrames, buffers.deviceCommands, buffers.wheelSamples, buffers.deviceStatus,
              emergencyForceStop(), std::move(device), buffers.deviceDoorbell, platform::steadyClock(),
              waitWithoutTimeout)
{
}

void Runtime::FreeKernelTables::operator()(KernelBlock* tables) const noexcept
{
    std::free(tables);
}

Runtime::~Runtime()
{
    stopWorkers();
    waitForTablesAhead(); // the helper writes into the tables freed below
}

KernelBlock* Runtime::kernelTables()
{
    waitForTablesAhead();
    return kernelTables_.get();
}

void Runtime::buildKernelTablesAhead()
{
    // Still true after the helper has finished, until someone joins it, so a second call before
    // the start does nothing.
    if (tablesAhead_.joinable())
        return;
    try {
        tablesAhead_ = std::thread([this] {
            crash::installThreadHandlers();
            platform::setCurrentThreadDescription("Kernel tables");
            tablesAheadOk_ = buildKernelTables(kernelTables_.get());
            topologyAhead_.emplace(platform::systemCpuTopology());
        });
    } catch (const std::system_error& error) {
        // tablesAhead_ stays unjoinable here, which sends startRuntime down its own build path.
        logWarning("The filter-kernel tables are built at start instead of ahead: {}", error.what());
    }
}

bool Runtime::waitForTablesAhead()
{
    // Gives true once per helper. If kernelTables() has already joined it, startRuntime gets false
    // and calls buildKernelTables itself, which skips the blocks that are built.
    if (!tablesAhead_.joinable())
        return false;
    tablesAhead_.join();
    return true;
}

void Runtime::stopWorkers()
{
    if (source_)
        source_->stop();
    math_.stop();
    device_.stop();
}

bool startRuntime(Runtime& runtime)
{
    const bool built = runtime.waitForTablesAhead() ? runtime.tablesAheadOk_
                                                    : buildKernelTables(runtime.kernelTables_.get());
    if (!built)
        return false;
    // One reading of the cores for the three workers' plans; a later start reads them afresh.
    std::optional<platform::CpuTopologySnapshot> ahead = std::exchange(runtime.topologyAhead_, std::nullopt);
    const platform::CpuTopologySnapshot topology =
        ahead ? std::move(*ahead) : platform::CpuTopologySnapshot(platform::systemCpuTopology());

    GameInputWorker* source = runtime.source_.get();
    MathProcessor& math = runtime.math_;
    DeviceDriverWorker& device = runtime.device_;

    try {
        if (!device.start(-1, nullptr, topology)) {
            logCritical("The device driver worker did not start");
            return false;
        }
    } catch (...) {
        device.stop();
        throw;
    }

    // From here a failure has to undo earlier starts, newest first. A worker whose start returned
    // false is not stopped itself; one whose start threw is, before those started ahead of it.
    try {
        if (!math.start(-1, topology)) {
            logCritical("The math processor worker did not start");
            device.stop();
            return false;
        }
    } catch (...) {
        math.stop();
        device.stop();
        throw;
    }

    if (source == nullptr)
        return true;
    try {
        if (!source->start(-1, topology)) {
            logCritical("The game input worker did not start");
            math.stop();
            device.stop();
            return false;
        }
    } catch (...) {
        source->stop();
        math.stop();
        device.stop();
        throw;
    }
    return true;
}

} // namespace fp
