/*
 * Converts between a Guid and its braced text, with each field at a fixed character position.
 * Parsing checks the 38-character frame first, then reads each field through readHex; formatting
 * writes the same layout back.
 */
#include "platform/guid.h"

namespace platform {

namespace {

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // Negative marks a non-digit, since 0 is itself a digit's value.
    return -1;
}

// Reads digits hex digits at pos into value; false on a non-digit.
bool readHex(std::u16string_view text, std::size_t pos, int digits, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hexValue(text[pos + static_cast<std::size_t>(i)]);
        if (v < 0)
            return false;
        // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

} // namespace

std::optional<Guid> iidFromString(std::u16string_view text)
{
    // The size test must come first: it guards the fixed indexes here and keeps every later
    // readHex position inside the text.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}' || text[9] != u'-' || text[14] != u'-'
        || text[19] != u'-' || text[24] != u'-') {
        return std::nullopt;
    }
    Guid guid;
    uint64_t v = 0;
    if (!readHex(text, 1, 8, v))
        return std::nullopt;
    // Eight digits fill at most 32 bits, so the narrowing loses nothing.
    guid.data1 = static_cast<uint32_t>(v);
    if (!readHex(text, 10, 4, v))
        return std::nullopt;
    guid.data2 = static_cast<uint16_t>(v);
    if (!readHex(text, 15, 4, v))
        return std::nullopt;
    guid.data3 = static_cast<uint16_t>(v);
    // Bytes 0-1 of data4 before the last hyphen, bytes 2-7 after it.
    static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!readHex(text, kBytePos[i], 2, v))
            return std::nullopt;
        guid.data4[i] = static_cast<uint8_t>(v);
    }
    return guid;
}

std::u16string stringFromClsid(const Guid& guid)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    text.reserve(38);
    auto put = [&text](uint64_t value, int digits) {
        // Highest digit first, leading zeros kept: put(0x1F, 4) shifts by 12, 8, 4 and 0, writing
        // 001F.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            text.push_back(kDigits[(value >> shift) & 0xF]);
    };
    text.push_back(u'{');
    put(guid.data1, 8);
    text.push_back(u'-');
    put(guid.data2, 4);
    text.push_back(u'-');
    put(guid.data3, 4);
    text.push_back(u'-');
    put(guid.data4[0], 2);
    put(guid.data4[1], 2);
    text.push_back(u'-');
    for (std::size_t i = 2; i < 8; ++i)
        put(guid.data4[i], 2);
    text.push_back(u'}');
    return text;
}

} // namespace platform
