#include "app/core/nul_characters.h"

#include <gtest/gtest.h>

namespace {

TEST(NulCharactersTest, EveryNulBecomesTheReplacementCharacter)
{
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("LMU"), QStringLiteral("LMU")},
        {QString(QChar(u'\0')), QStringLiteral("\uFFFD")},
        {QString::fromUtf16(u"a\0b\0\0", 5), QStringLiteral("a\uFFFDb\uFFFD\uFFFD")},
        // Only U+0000: other control characters and a lone "0" stay.
        {QStringLiteral("\u0001 0 \uFFFD"), QStringLiteral("\u0001 0 \uFFFD")},
    };
    for (const auto& c : cases) {
        const QString result = replaceNulCharacters(c.text);
        EXPECT_EQ(result, c.expected) << c.expected.toStdString();
        EXPECT_EQ(result.size(), c.text.size());
    }
}

} // namespace
