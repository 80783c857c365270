/*
 * Registers the thread for multimedia scheduling and raises its priority as one step, so a
 * registration either holds both or counts as absent. The injected operations do the system calls,
 * while the registration keeps the handle and task index between calls. The system ties a
 * registration to its thread, so registering and reverting belong on the same one.
 */
#include "runtime/threads/mmcss_registration.h"

#include <string_view>
#include <utility>

namespace fp {
namespace {

constexpr std::string_view kInputMmcssTask = "Pro Audio";

} // namespace

MmcssOps defaultMmcssOps()
{
    MmcssOps ops;
    ops.registerThread = [](uint32_t& taskIndex, uint32_t& error) {
        return platform::avSetMmThreadCharacteristics(kInputMmcssTask, &taskIndex, &error);
    };
    ops.setPriority = [](platform::MmcssHandle handle, uint32_t& error) {
        return platform::avSetMmThreadPriority(handle, platform::kAvrtPriorityCritical, &error);
    };
    ops.revert = [](platform::MmcssHandle handle, uint32_t& error) {
        return platform::avRevertMmThreadCharacteristics(handle, &error);
    };
    ops.available = true;
    return ops;
}

std::optional<uint32_t> MmcssRegistration::taskIndex() const
{
    // The stored index outlives a revert, so without a handle it is not reported.
    if (handle_ == nullptr)
        return std::nullopt;
    return taskIndex_;
}

std::optional<MmcssFailure> registerMmcss(MmcssRegistration& registration, const MmcssOps& ops)
{
    if (registration.handle_ != nullptr)
        return std::nullopt;

    uint32_t error = 0;
    // A copy, so that a failed call leaves the stored index alone. An earlier index is passed in
    // again when registering anew.
    uint32_t taskIndex = registration.taskIndex_;
    const platform::MmcssHandle handle = ops.registerThread ? ops.registerThread(taskIndex, error) : nullptr;
    if (handle == nullptr)
        return MmcssFailure{kMmcssStageRegistration, error, std::nullopt};
    registration.handle_ = handle;
    registration.taskIndex_ = taskIndex;

    uint32_t priorityError = 0;
    if (ops.setPriority && ops.setPriority(handle, priorityError))
        return std::nullopt;

    // Cleared before the revert, so even a failed revert leaves the object unregistered and a
    // later call can try again.
    registration.handle_ = nullptr;
    uint32_t revertError = 0;
    const bool reverted = ops.revert && ops.revert(handle, revertError);
    return MmcssFailure{kMmcssStagePriority, priorityError,
                        reverted ? std::nullopt : std::optional<uint32_t>(revertError)};
}

std::optional<uint32_t> revertMmcss(MmcssRegistration& registration, const MmcssOps& ops)
{
    // Emptied whatever the revert returns, so a second call does nothing.
    const platform::MmcssHandle handle = std::exchange(registration.handle_, nullptr);
    if (handle == nullptr)
        return std::nullopt;
    uint32_t error = 0;
    if (ops.revert && ops.revert(handle, error))
        return std::nullopt;
    return error;
}

} // namespace fp
