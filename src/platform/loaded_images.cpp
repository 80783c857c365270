/*
 * Walks the dynamic loader's list with dl_iterate_phdr and hands the visitor one LoadedImage per
 * object, worked out from its program headers. A Visit on the caller's stack carries the visitor,
 * the counts and the program's path through the C callback. Counting alone uses the same callback
 * but stops at the first object.
 */
#include "platform/loaded_images.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include <elf.h>
#include <link.h>
#include <unistd.h>

namespace platform {
namespace {

struct Visit
{
    LoadedImageVisitor visitor = nullptr;
    void* context = nullptr;
    LoaderCounts counts;
    bool countsOnly = false;
    bool first = true; // the loader lists the program first, under an empty name
    char programPath[PATH_MAX] = {};
    std::size_t programPathSize = 0;
    bool programPathRead = false;
};

uint64_t alignUp(uint64_t value, uint64_t alignment)
{
    // Works only for powers of two: 5 aligned to 4 is (5 + 3) & ~3 = 8.
    return (value + alignment - 1) & ~(alignment - 1);
}

// The GNU build id among the notes of one note segment; every read stays inside the segment.
void findBuildId(const uint8_t* notes, uint64_t size, uint64_t alignment, LoadedImage& image)
{
    uint64_t offset = 0;
    // offset never passes size, so the subtraction cannot wrap.
    while (size - offset >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + offset, sizeof header);
        const uint64_t nameAt = offset + sizeof header;
        const uint64_t descriptorAt = nameAt + alignUp(header.n_namesz, alignment);
        const uint64_t next = descriptorAt + alignUp(header.n_descsz, alignment);
        // Subtracting instead of adding keeps a huge descriptor size from overflowing the test.
        // With alignment 4, a note at 0 with a 4-byte name and a 20-byte descriptor has its name
        // at 12, its descriptor at 16 and the next note at 36.
        if (descriptorAt > size || header.n_descsz > size - descriptorAt)
            return;
        constexpr char kGnu[] = "GNU"; // with its terminating zero, as the note's name holds it
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == sizeof kGnu &&
            std::memcmp(notes + nameAt, kGnu, sizeof kGnu) == 0) {
            image.buildId = notes + descriptorAt;
            image.buildIdSize = header.n_descsz;
            return;
        }
        if (next <= offset || next > size)
            return;
        offset = next;
    }
}

std::string_view programPath(Visit& visit)
{
    if (!visit.programPathRead) {
        // Set before the attempt, so a failed readlink is not repeated and the path stays empty.
        visit.programPathRead = true;
        const ssize_t read = ::readlink("/proc/self/exe", visit.programPath, sizeof visit.programPath - 1);
        visit.programPathSize = read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    return {visit.programPath, visit.programPathSize};
}

int onImage(dl_phdr_info* info, std::size_t infoSize, void* data)
{
    auto& visit = *static_cast<Visit*>(data);
    // A C library with a shorter dl_phdr_info does not supply the counts; they then stay 0.
    if (infoSize >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs)
        visit.counts = {info->dlpi_adds, info->dlpi_subs};
    // A nonzero answer ends the walk. The counts belong to the whole loader, so the first entry is
    // enough.
    if (visit.countsOnly)
        return 1;
    const bool first = visit.first;
    // Cleared before the early return below, so that a later unnamed object is never taken for the
    // program.
    visit.first = false;

    uint64_t low = UINT64_MAX;
    uint64_t high = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || segment.p_memsz == 0)
            continue;
        // The span includes gaps: segments at 0x0 (0x1000 long) and 0x3000 (0x500 long) give low 0
        // and high 0x3500.
        low = std::min<uint64_t>(low, segment.p_vaddr);
        high = std::max<uint64_t>(high, segment.p_vaddr + segment.p_memsz);
    }
    // Without a loadable segment low is still the maximum and high 0, so the object is skipped.
    if (high <= low)
        return 0;

    LoadedImage image;
    image.base = info->dlpi_addr + low;
    image.size = high - low;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && image.buildId == nullptr; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_NOTE)
            findBuildId(reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                        segment.p_align == 8 ? 8 : 4, image);
    }
    const char* name = info->dlpi_name;
    if (name != nullptr && name[0] != '\0')
        image.path = name;
    else if (first)
        image.path = programPath(visit);
    visit.visitor(image, visit.context);
    return 0;
}

} // namespace

LoaderCounts visitLoadedImages(LoadedImageVisitor visitor, void* context)
{
    Visit visit;
    visit.visitor = visitor;
    visit.context = context;
    ::dl_iterate_phdr(&onImage, &visit);
    return visit.counts;
}

LoaderCounts loaderCounts()
{
    Visit visit;
    visit.countsOnly = true;
    ::dl_iterate_phdr(&onImage, &visit);
    return visit.counts;
}

} // namespace platform
