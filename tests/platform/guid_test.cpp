/*
 * Checks the conversion of Guid values to and from their braced text, and of UTF-16 to UTF-8.
 * Malformed GUID text gives an empty optional, while malformed UTF-16 gives an empty string.
 */
#include "platform/guid.h"
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Guid, RegistryTextRoundTripsInUpperCase)
{
    const Guid guid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    EXPECT_EQ(stringFromClsid(guid), u"{4D1E55B2-F16F-11CF-88CB-001111000030}");
    EXPECT_EQ(iidFromString(u"{4d1e55b2-f16f-11cf-88cb-001111000030}"), guid);
    // The all-zero GUID is a valid parse result, distinct from the empty optional of a failure.
    EXPECT_TRUE(iidFromString(u"{00000000-0000-0000-0000-000000000000}")->isZero());
}

TEST(Guid, MalformedTextsAreRejected)
{
    for (const char16_t* text : {u"", u"4D1E55B2-F16F-11CF-88CB-001111000030", u"{4D1E55B2-F16F-11CF-88CB-00111100003}",
                                 u"{4D1E55B2-F16F-11CF-88CB-0011110000300}", u"{4D1E55B2+F16F-11CF-88CB-001111000030}",
                                 u"{4D1E55B2-F16F-11CF-88CB-00111100003X}", u"(4D1E55B2-F16F-11CF-88CB-001111000030)"}) {
        EXPECT_FALSE(iidFromString(text).has_value()) << utf16ToUtf8(text);
    }
}

TEST(TextConversion, Utf16BecomesUtf8OrNothing)
{
    EXPECT_EQ(utf16ToUtf8(u"Wheel"), "Wheel");
    // The literal is split before "e" because a hex escape takes every hex digit that follows, so
    // \x9f and "e" would merge.
    EXPECT_EQ(utf16ToUtf8(u"Gr\u00f6\u00dfe \u20ac"), "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac");
    // This character is the surrogate pair D83C DFCE in UTF-16; the next case keeps only its first
    // half.
    EXPECT_EQ(utf16ToUtf8(u"\U0001F3CE"), "\xf0\x9f\x8f\x8e");
    EXPECT_EQ(utf16ToUtf8(u"a\xD83C"), "") << "a high surrogate at the end";
    EXPECT_EQ(utf16ToUtf8(u"\xDC00z"), "") << "a lone low surrogate";
}

} // namespace
} // namespace platform
