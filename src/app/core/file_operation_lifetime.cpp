#include "app/core/file_operation_lifetime.h"

#include <atomic>

namespace vantorel::fileio {
namespace {

// Constant-initialised and trivially destructible: still valid while static destructors run.
constinit std::atomic<int32_t> gLiveFileOperations{0};

} // namespace

FileOperationLifetime::FileOperationLifetime() noexcept
{
    gLiveFileOperations.fetch_add(1, std::memory_order_relaxed);
}

FileOperationLifetime::~FileOperationLifetime()
{
    gLiveFileOperations.fetch_sub(1, std::memory_order_release);
}

int32_t liveFileOperationCount() noexcept
{
    return gLiveFileOperations.load(std::memory_order_acquire);
}

} // namespace vantorel::fileio
