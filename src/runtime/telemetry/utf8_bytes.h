#pragma once

// The byte rules of strict UTF-8, for code that checks or cuts the game's text fields in place.

#include <cstdint>

namespace fp {

constexpr bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The sequence length of a lead byte, 1 for ASCII and 0 for a byte that cannot start one.
constexpr int sequenceLength(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead <= 0xF4)
        return 4;
    return 0;
}

// The second byte of a sequence, which also rules out overlong and surrogate forms.
constexpr bool validSecondByte(uint8_t lead, uint8_t second)
{
    if (!isContinuation(second))
        return false;
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
    }
}

} // namespace fp
