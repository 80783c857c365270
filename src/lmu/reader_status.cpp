/*
 * Turns a reader code into fixed text by using the code as an index into a constant table.
 */
#include "lmu/reader_status.h"

#include <array>

namespace lmu {

const char* readerStatusName(int32_t code)
{
    // Position is meaning: entry n must describe the ReaderCode of value n, from 0 to 26. A new
    // code needs its text here and a larger size, and a line inserted in the middle would shift
    // the texts after it.
    static constexpr std::array<const char*, 27> kNames = {
        "ready",
        "native input unavailable",
        "invalid object or image name",
        "publisher discovery failed",
        "publisher not running",
        "multiple publisher candidates",
        "cannot open publisher process",
        "publisher identity mismatch",
        "publisher exited",
        "cannot open read-only game mapping",
        "cannot map read-only game data",
        "unreadable game mapping bounds",
        "cannot open Hold event",
        "cannot open Data event",
        "cannot open lock mapping",
        "cannot map lock state",
        "unreadable lock mapping bounds",
        "cannot open lock release event",
        "cannot create capture wake events",
        "reader detached",
        "lock contention",
        "incompatible game layout",
        "shared memory copy fault",
        "native capture stopped after fatal admission",
        "another native reader is attached",
        "native update wait failed",
        "cannot release LMU capture scheduling",
    };
    // Both -1 and 27 end here; the sign is tested before the cast to an unsigned index.
    if (code < 0 || code >= static_cast<int32_t>(kNames.size()))
        return "unknown reader error";
    return kNames[static_cast<std::size_t>(code)];
}

} // namespace lmu
