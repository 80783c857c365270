#pragma once

// A 128-bit interface or instance identifier and its registry text form, standing in for the
// COM GUID helpers (IIDFromString, StringFromCLSID). Texts are UTF-16, as on the platform.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    constexpr bool isZero() const
    {
        if (data1 != 0 || data2 != 0 || data3 != 0)
            return false;
        for (uint8_t b : data4) {
            if (b != 0)
                return false;
        }
        return true;
    }

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// Parses the braced registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either
// case); anything else gives nothing.
std::optional<Guid> iidFromString(std::u16string_view text);

// The braced registry form with upper-case digits, 38 characters.
std::u16string stringFromClsid(const Guid& guid);

} // namespace platform
