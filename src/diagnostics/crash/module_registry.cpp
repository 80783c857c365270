/*
 * Keeps a slot table of loaded modules that only grows, and resolves code addresses against it. A
 * refresh turns the loader's images into identities, marks the slots of vanished modules as not
 * present, then appends what is new. Writers share one spin lock; lookups take none and rely on
 * the release store of the slot count. A lookup returns copied values, which can then be rendered
 * as frame text.
 */
#include "diagnostics/crash/module_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cpu_pause.h"

namespace crash {
namespace {

// Constant initialisation makes the registry usable before any dynamic initialiser runs, and
// access needs no first-use guard.
constinit ModuleRegistry gRegistry;

// UTF-8 continuation bytes have the form 10xxxxxx: 0x82 & 0xC0 is 0x80, while the lead byte 0xE2
// gives 0xC0.
bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Copies text into a buffer of capacity bytes, zero-terminated; a cut falls before the lead
// byte of a character that would not fit whole.
void copyWholeCharacters(std::string_view text, char* out, std::size_t capacity)
{
    // One byte is kept for the zero, so capacity must be at least 1 or the subtraction wraps.
    std::size_t size = std::min(text.size(), capacity - 1);
    if (size < text.size()) {
        // text[size] is the first byte dropped; if it continues a character, the cut would split
        // that character. With capacity 4 and the bytes 61 62 E2 82 AC, size goes from 3 to 2 and
        // "ab" remains.
        while (size > 0 && isContinuationByte(static_cast<unsigned char>(text[size])))
            --size;
    }
    std::memcpy(out, text.data(), size);
    out[size] = '\0';
}

// Cuts at capacity - 1 bytes without regard to characters. The zero is written even for capacity
// 0, so callers must pass at least 1.
void copyText(char* out, const char* text, std::size_t capacity)
{
    std::size_t size = 0;
    while (size + 1 < capacity && text[size] != '\0') {
        out[size] = text[size];
        ++size;
    }
    out[size] = '\0';
}

// The base takes part, so the same file mapped elsewhere counts as another module. pdbAge is not
// compared.
bool sameIdentity(const ModuleIdentity& a, const ModuleIdentity& b)
{
    return a.base == b.base && a.imageSize == b.imageSize && a.timestamp == b.timestamp &&
           std::strcmp(a.name, b.name) == 0 && std::strcmp(a.pdbGuid, b.pdbGuid) == 0;
}

void appendHex(QByteArray& text, uint64_t value)
{
    text += "0x";
    text += QByteArray::number(static_cast<qulonglong>(value), 16);
}

} // namespace

// Acquire on entry and release on exit let each holder see the slots as the previous one left
// them. The lock is not recursive, which is why refresh calls addLocked and not add.
class ModuleRegistry::SpinLock
{
public:
    explicit SpinLock(std::atomic<uint32_t>& word)
        : word_(word)
    {
        while (word_.exchange(1, std::memory_order_acquire) != 0)
            platform::cpuPause();
    }
    ~SpinLock() { word_.store(0, std::memory_order_release); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

private:
    std::atomic<uint32_t>& word_;
};

void ModuleRegistry::initialize()
{
    // The exchange lets exactly one caller through; a concurrent second caller may return before
    // the first has finished filling.
    if (initialized_.exchange(true, std::memory_order_acq_rel))
        return;
    refresh();
}

void ModuleRegistry::refresh()
{
    const std::lock_guard refreshing(refreshMutex_);
    // refreshed_ forces the first scan whatever value seenCounts_ starts with.
    if (refreshed_ && platform::loaderCounts() == seenCounts_)
        return;

    // Identities are gathered before the spin lock is taken, so that neither the allocation nor
    // the visit makes other writers spin.
    std::vector<ModuleIdentity> current;
    current.reserve(kCapacity);
    // The counts to remember come from the visit itself, since the loader may have changed after
    // the check above. The lambda captures nothing and gets the vector through context.
    const platform::LoaderCounts counts = platform::visitLoadedImages(
        [](const platform::LoadedImage& image, void* context) {
            ModuleIdentity identity;
            if (moduleIdentityOf(image, identity))
                static_cast<std::vector<ModuleIdentity>*>(context)->push_back(identity);
        },
        &current);

    const SpinLock locked(lock_);
    const uint32_t used = count_.load(std::memory_order_relaxed);
    // Departures are marked before arrivals are added, so a module that replaced another at the
    // same base does not find the old one still present.
    for (uint32_t i = 0; i < used; ++i) {
        ModuleEntry& entry = entries_[i];
        if (!entry.present.load(std::memory_order_relaxed))
            continue;
        const bool stillMapped = std::any_of(current.begin(), current.end(), [&](const ModuleIdentity& module) {
            return sameIdentity(module, entry.identity);
        });
        if (!stillMapped) {
            entry.present.store(false, std::memory_order_release);
            unloadCounter_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Modules that are still present are refused as duplicates, so only new ones take a slot.
    for (const ModuleIdentity& module : current)
        addLocked(module);
    seenCounts_ = counts;
    refreshed_ = true;
}

bool ModuleRegistry::add(const ModuleIdentity& identity)
{
    const SpinLock locked(lock_);
    return addLocked(identity);
}

bool ModuleRegistry::addLocked(const ModuleIdentity& identity)
{
    if (identity.base == 0 || identity.imageSize == 0)
        return false;
    const uint32_t used = count_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < used; ++i) {
        // Only present entries count as duplicates: a module unloaded and later mapped again at
        // the same base gets a new slot and a higher generation.
        if (entries_[i].present.load(std::memory_order_relaxed) && sameIdentity(entries_[i].identity, identity))
            return false;
    }
    // Slots of unloaded modules are not reused, so the capacity limits additions over the life of
    // the process. This counts refused attempts: a module that finds no room can be counted again
    // at the next scan.
    if (used == kCapacity) {
        missedLoads_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ModuleEntry& entry = entries_[used];
    entry.identity = identity;
    // fetch_add returns the old value, so the first entry gets generation 1.
    entry.generation = generationCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
    // Relaxed is enough, because readers reach this slot only through the release store that
    // follows.
    entry.present.store(true, std::memory_order_relaxed);
    count_.store(used + 1, std::memory_order_release); // publishes the whole entry
    return true;
}

ModuleRegistry& moduleRegistry()
{
    return gRegistry;
}

bool moduleIdentityOf(const platform::LoadedImage& image, ModuleIdentity& identity)
{
    // Clearing first means a rejected image leaves an empty identity, and the unused tail of both
    // strings stays zero.
    identity = {};
    const std::size_t slash = image.path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? image.path : image.path.substr(slash + 1);
    // A path ending in a slash has an empty name. The size limit keeps the cast to 32 bits below
    // lossless.
    if (name.empty() || image.base == 0 || image.size == 0 || image.size > UINT32_MAX)
        return false;
    identity.base = image.base;
    identity.imageSize = static_cast<uint32_t>(image.size);
    copyWholeCharacters(name, identity.name, sizeof identity.name);
    constexpr std::size_t kGuidBytes = 16;
    // A build id shorter than 16 bytes is not used in part; pdbGuid then stays empty.
    if (image.buildId != nullptr && image.buildIdSize >= kGuidBytes) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < kGuidBytes; ++i) {
            // High half first: 0x3F becomes "3F". Index 32 is never written and remains the
            // terminating zero.
            identity.pdbGuid[2 * i] = kDigits[image.buildId[i] >> 4];
            identity.pdbGuid[2 * i + 1] = kDigits[image.buildId[i] & 0x0F];
        }
    }
    return true;
}

ModuleLookup lookupModule(const ModuleRegistry& registry, uint64_t address) noexcept
{
    ModuleLookup lookup;
    lookup.address = address;
    const ModuleEntry* found = nullptr;
    const uint32_t used = registry.count();
    // The scan does not stop at a first match, since a later slot may cover the same address.
    for (uint32_t i = 0; i < used; ++i) {
        const ModuleEntry& entry = registry.entry(i);
        if (!entry.present.load(std::memory_order_acquire))
            continue;
        const ModuleIdentity& module = entry.identity;
        // Comparing the offset avoids computing base + imageSize, which could wrap. With base
        // 0x1000 and size 0x200, 0x11FF is inside at offset 0x1FF and 0x1200 is outside.
        if (address < module.base || address - module.base >= module.imageSize)
            continue;
        if (found == nullptr || entry.generation > found->generation)
            found = &entry;
    }
    if (found == nullptr)
        return lookup;
    const ModuleIdentity& module = found->identity;
    copyText(lookup.name, module.name, sizeof lookup.name);
    lookup.imageSize = module.imageSize;
    lookup.timestamp = module.timestamp;
    copyText(lookup.pdbGuid, module.pdbGuid, sizeof lookup.pdbGuid);
    lookup.pdbAge = module.pdbAge;
    lookup.rva = address - module.base;
    lookup.mapped = true;
    return lookup;
}

bool isSystemModule(std::string_view name)
{
    std::string_view lowered = name;
    char buffer[kModuleNameBytes];
    // Lowers ASCII letters only, independent of locale. A name that does not fit the buffer is
    // compared in its original case.
    if (name.size() < sizeof buffer) {
        std::transform(name.begin(), name.end(), buffer, [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        lowered = std::string_view(buffer, name.size());
    }
    constexpr std::string_view kLibraries[] = {"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so"};
    for (std::string_view library : kLibraries) {
        // The library name must end there or go on with a dot: "libc.so.6" matches, "libc.so_old"
        // does not. The size test comes first and keeps the index in range.
        if (lowered.starts_with(library) &&
            (lowered.size() == library.size() || lowered[library.size()] == '.'))
            return true;
    }
    return lowered.starts_with("ld-linux") || lowered.starts_with("linux-vdso");
}

QByteArray frameText(const ModuleLookup& lookup)
{
    QByteArray text;
    if (lookup.mapped) {
        text = QByteArray(lookup.name);
        text += '+';
        appendHex(text, lookup.rva);
    } else {
        text = "unmapped ";
        appendHex(text, lookup.address);
    }
    return text;
}

} // namespace crash
