#pragma once

// Which build of which file a code address belongs to, answered on a crashing thread: the
// process-wide registry of loaded modules keeps each one's address range and GNU build id in
// fixed slots, so a lookup neither allocates nor takes a lock.
//
// Writers (the fill at installation and every refresh) serialise on a spin lock; a refresh runs
// where it may take the loader's lock: at installation and on the crash JSON worker before it
// composes a record. A slot is written whole before the count that publishes it is stored with
// release order, and never changes afterwards except its present flag, so a reader that loads the
// count with acquire order sees complete entries only, even while a writer holds the lock.

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/loaded_images.h"

namespace crash {

inline constexpr std::size_t kModuleNameBytes = 128; // at most 127 bytes of UTF-8 and a zero
inline constexpr std::size_t kBuildGuidBytes = 33;   // 32 upper-case hex digits and a zero

// What identifies one mapped module. The build id's first 16 bytes stand where a Windows
// module's debug GUID would; timestamp and pdbAge have no counterpart here and stay 0.
struct ModuleIdentity
{
    uint64_t base = 0;
    uint32_t imageSize = 0;
    uint32_t timestamp = 0;
    char name[kModuleNameBytes] = {}; // base file name
    char pdbGuid[kBuildGuidBytes] = {}; // empty when the module has no build id
    uint32_t pdbAge = 0;
};

struct ModuleEntry
{
    ModuleIdentity identity;
    uint64_t generation = 0; // 1, 2, 3... in the order entries were added
    std::atomic<bool> present{false};
};

// The result of a lookup, and a crash record's fault location. Unmapped: all module fields zero.
struct ModuleLookup
{
    char name[kModuleNameBytes] = {};
    uint32_t imageSize = 0;
    uint32_t timestamp = 0;
    char pdbGuid[kBuildGuidBytes] = {};
    uint32_t pdbAge = 0;
    uint64_t address = 0;
    uint64_t rva = 0; // address minus the module's base
    bool mapped = false;
};

class ModuleRegistry
{
public:
    static constexpr uint32_t kCapacity = 512;

    ModuleRegistry() = default;
    ModuleRegistry(const ModuleRegistry&) = delete;
    ModuleRegistry& operator=(const ModuleRegistry&) = delete;

    // The first fill; later calls return at once.
    void initialize();
    // When the loader mapped or unmapped anything since the last look: modules new since then
    // are added (at a higher generation), modules gone are marked not present.
    void refresh();

    // Adds one module unless a present entry has the same identity; a full registry counts it in
    // missedLoads instead. False when nothing was added. Under the spin lock.
    bool add(const ModuleIdentity& identity);

    uint32_t count() const { return count_.load(std::memory_order_acquire); }
    const ModuleEntry& entry(uint32_t index) const { return entries_[index]; }
    uint32_t missedLoads() const { return missedLoads_.load(std::memory_order_relaxed); }
    uint64_t unloadCount() const { return unloadCounter_.load(std::memory_order_relaxed); }

private:
    class SpinLock;
    bool addLocked(const ModuleIdentity& identity);

    ModuleEntry entries_[kCapacity];
    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> lock_{0};
    std::atomic<uint64_t> generationCounter_{0};
    std::atomic<uint64_t> unloadCounter_{0};
    std::atomic<uint32_t> missedLoads_{0};
    std::atomic<bool> initialized_{false};
    std::mutex refreshMutex_;            // one refresh at a time; never taken on a crashing thread
    platform::LoaderCounts seenCounts_;  // guarded by refreshMutex_
    bool refreshed_ = false;             // guarded by refreshMutex_
};

// The process-wide registry; never freed.
ModuleRegistry& moduleRegistry();

// The identity of one loaded image: base name cut to whole characters within 127 bytes, the
// first 16 bytes of its build id. False for an image without a name or beyond 4 GiB.
bool moduleIdentityOf(const platform::LoadedImage& image, ModuleIdentity& identity);

// Among present entries whose range holds the address, the one added last. No lock, no heap.
ModuleLookup lookupModule(const ModuleRegistry& registry, uint64_t address) noexcept;

// libc, libm, libstdc++, libgcc_s, the dynamic loader and the vDSO: modules where a fault is
// rarely the cause, skipped when the record names the frame that threw.
bool isSystemModule(std::string_view name);

// "name+0x1a2b" for a mapped lookup, "unmapped 0x7f..." otherwise. JSON worker only.
QByteArray frameText(const ModuleLookup& lookup);

} // namespace crash
