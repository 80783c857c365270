#pragma once

// The objects mapped into this process (the program, its libraries, the vDSO) as the dynamic
// loader lists them, each with its GNU build id: what names one build of a file, as the debug
// symbols of that build carry it too. Takes the loader's lock, so never on a crashing thread.

#include <cstdint>
#include <string_view>

namespace platform {

struct LoadedImage
{
    // As the loader knows it; the program's own path comes from /proc/self/exe. Valid during
    // the visit only, like buildId.
    std::string_view path;
    uint64_t base = 0; // lowest address of its loadable segments
    uint64_t size = 0; // span of its loadable segments
    const uint8_t* buildId = nullptr; // the build id note's bytes in the image; null when it has none
    uint32_t buildIdSize = 0;
};

// How many objects the loader has mapped and unmapped since the process began: unchanged counts
// mean an unchanged list.
struct LoaderCounts
{
    uint64_t adds = 0;
    uint64_t subs = 0;

    bool operator==(const LoaderCounts&) const = default;
};

using LoadedImageVisitor = void (*)(const LoadedImage& image, void* context);

// Visits every image with loadable segments while the loader holds its lock, so the list cannot
// change meanwhile; returns the counts that belong to that list.
LoaderCounts visitLoadedImages(LoadedImageVisitor visitor, void* context);

// The counts alone, without walking the list.
LoaderCounts loaderCounts();

} // namespace platform
