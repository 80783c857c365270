/*
 * Counts heap allocations through one process-wide total that grows only while at least one scope
 * is open. Each scope remembers the total at its start and reports the difference, so scopes may
 * overlap. The allocation functions or sanitizer hooks feed the total, and frees are not counted.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

namespace {

// Both counters are constant-initialised, so they are ready for allocations made before other
// static objects are constructed.
std::atomic<uint64_t> gAllocations{0};
std::atomic<int> gOpenScopes{0};

void countAllocation()
{
    if (gOpenScopes.load(std::memory_order_relaxed) > 0)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizer runtime's allocation hooks (GCC ships no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t)
{
    countAllocation();
}

void onFree(const volatile void*) {}

// Initialising this otherwise unused value is what installs the hooks, during static
// initialisation.
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);

} // namespace

#else

extern "C" {
// These are glibc's own entry points; calling malloc from its replacement would recurse without
// end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) noexcept
{
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept
{
    countAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    countAllocation();
    // The alignment must be a power of two no smaller than a pointer: 24 is refused because 24 &
    // 23 is 16. Errors are returned, not put in errno, and the result stays untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return 12; // ENOMEM
    *result = pointer;
    return 0;
}

void free(void* pointer) noexcept
{
    __libc_free(pointer);
}
}

#endif

namespace crash_test {

AllocationCount::AllocationCount()
    : start_(gAllocations.load(std::memory_order_relaxed))
{
    gOpenScopes.fetch_add(1, std::memory_order_seq_cst);
}

AllocationCount::~AllocationCount()
{
    gOpenScopes.fetch_sub(1, std::memory_order_seq_cst);
}

uint64_t AllocationCount::allocations() const
{
    return gAllocations.load(std::memory_order_seq_cst) - start_;
}

} // namespace crash_test
