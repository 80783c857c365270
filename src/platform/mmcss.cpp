#include "platform/mmcss.h"

#include <atomic>
#include <cerrno>

namespace platform {

struct MmcssTask
{
};

namespace {

MmcssTask gTask;
constexpr uint32_t kTaskIndex = 1;
std::atomic<int> gActive{0};
std::atomic<uint32_t> gRegisterFault{0};
std::atomic<uint32_t> gPriorityFault{0};
std::atomic<uint32_t> gRevertFault{0};

bool fail(const std::atomic<uint32_t>& fault, uint32_t* error)
{
    const uint32_t code = fault.load(std::memory_order_relaxed);
    if (error != nullptr)
        *error = code;
    return code != 0;
}

} // namespace

MmcssHandle avSetMmThreadCharacteristics(std::string_view task, uint32_t* taskIndex, uint32_t* error)
{
    if (task.empty() || taskIndex == nullptr) {
        if (error != nullptr)
            *error = EINVAL;
        return nullptr;
    }
    if (fail(gRegisterFault, error))
        return nullptr;
    *taskIndex = kTaskIndex;
    gActive.fetch_add(1, std::memory_order_relaxed);
    return &gTask;
}

bool avSetMmThreadPriority(MmcssHandle handle, int, uint32_t* error)
{
    if (handle == nullptr) {
        if (error != nullptr)
            *error = EINVAL;
        return false;
    }
    return !fail(gPriorityFault, error);
}

bool avRevertMmThreadCharacteristics(MmcssHandle handle, uint32_t* error)
{
    if (handle == nullptr) {
        if (error != nullptr)
            *error = EINVAL;
        return false;
    }
    if (fail(gRevertFault, error))
        return false;
    gActive.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

int mmcssActiveRegistrations()
{
    return gActive.load(std::memory_order_relaxed);
}

void setMmcssFaultsForTesting(const MmcssFaults& faults)
{
    gRegisterFault.store(faults.registerError, std::memory_order_relaxed);
    gPriorityFault.store(faults.priorityError, std::memory_order_relaxed);
    gRevertFault.store(faults.revertError, std::memory_order_relaxed);
}

} // namespace platform
