/*
 * Replaces the global allocation operators with versions built on malloc and aligned_alloc that
 * count calls while a scope is open. Every form of new ends in one of two helpers, and every
 * delete ends in free. The flag and the counter are thread-local, so scopes on different threads
 * do not disturb each other.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool tCounting = false;
thread_local std::size_t tAllocations = 0;

void* allocate(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (tCounting)
        ++tAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment: 20 bytes at 16 become 35 / 16 * 16 = 32. Zero
    // stays zero and is replaced by one alignment unit below.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}

} // namespace

AllocationScope::AllocationScope()
{
    // Each opening restarts this thread's count from zero.
    tAllocations = 0;
    tCounting = true;
}

AllocationScope::~AllocationScope()
{
    tCounting = false;
}

std::size_t AllocationScope::count() const
{
    return tAllocations;
}

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The helper reports failure by throwing, which this noexcept form must turn into null.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
