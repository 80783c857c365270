// Semantic versions: what parses, and the precedence of releases, pre-releases and builds.

#include "updates/semantic_version.h"

#include <gtest/gtest.h>

namespace {

using vantorel::updates::compareSemanticVersions;
using vantorel::updates::comparePrereleaseIdentifiers;
using vantorel::updates::parseSemanticVersion;
using vantorel::updates::VersionOrder;

// The rows pin the edges of the grammar. A leading zero is accepted in a pre-release identifier
// that holds a letter (0a) and in a build identifier (007), but refused in a core number (01) and
// in an all-digit pre-release identifier (-01). Core numbers are limited to 64 unsigned bits, so
// 18446744073709551615 parses and the number one above it fails.
TEST(SemanticVersionTest, ParsesTheGrammarWithinLengthAndSixtyFourBits)
{
    const QString longest = QStringLiteral("1.0.0-") + QString(58, QLatin1Char('a')); // 64 characters
    const struct
    {
        // A QString, so that the rows built from longest at run time can stand beside the
        // literals.
        QString text;
        bool valid;
    } cases[] = {
        {"1.2.3", true},
        {"1.2.3-0a", true},
        {"1.2.3+007", true},
        {"0.0.0-alpha.0.x-y+build.01", true},
        {"01.2.3", false},
        {"1.2", false},
        {"1.2.3-01", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"1.2.3-a..b", false},
        {" 1.2.3", false},
        {"v1.2.3", false},
        {"18446744073709551615.0.0", true},
        {"18446744073709551616.0.0", false},
        {"0.0.99999999999999999999", false},
        {longest, true},
        {longest + QLatin1Char('a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseSemanticVersion(c.text).has_value(), c.valid) << c.text.toStdString();

    // The largest major shows that its digits are kept whole, not merely accepted. The first
    // hyphen ends the core, the plus ends the pre-release, and both tails are split at their dots.
    const auto version = parseSemanticVersion(QStringLiteral("18446744073709551615.2.3-rc.1+exp.sha.5114f85"));
    // Fatal on failure, because the checks below dereference the result.
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 18446744073709551615ULL);
    EXPECT_EQ(version->minor, 2u);
    EXPECT_EQ(version->patch, 3u);
    EXPECT_EQ(version->prerelease, QStringList({"rc", "1"}));
    EXPECT_EQ(version->build, QStringList({"exp", "sha", "5114f85"}));
}

TEST(SemanticVersionTest, PrecedenceFollowsTheOrderedChain)
{
    // Must stay strictly ascending, as the expected order is taken from the positions alone.
    // beta.2 before beta.11 needs a numeric comparison (as text, 11 would come first), and so does
    // 2.0.0 before 10.0.0.
    const QStringList chain = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.1.0",         "2.0.0",            "10.0.0"};
    // Compares every pair both ways and each entry with itself, 12 x 12 = 144 comparisons, so an
    // order that holds only between neighbours or in one direction fails.
    for (qsizetype i = 0; i < chain.size(); ++i) {
        for (qsizetype j = 0; j < chain.size(); ++j) {
            const VersionOrder expected =
                i < j ? VersionOrder::Lower : (i == j ? VersionOrder::Equal : VersionOrder::Higher);
            EXPECT_EQ(compareSemanticVersions(chain[i], chain[j], false), expected)
                << chain[i].toStdString() << " against " << chain[j].toStdString();
        }
    }
    // A side that does not parse yields no order at all: 1.0 lacks its patch number.
    EXPECT_FALSE(compareSemanticVersions(QStringLiteral("1.0"), QStringLiteral("1.0.0"), false));
}

TEST(SemanticVersionTest, BuildsCountOnlyWhenAskedAndLengthBreaksNumericTies)
{
    // With builds counted, 5 sorts below 10 by value, 1 below 01 by length as the values tie, and
    // a missing build below a present one. The last row shows that the pre-release decides first:
    // rc.1 stays lower although its build b is above a.
    const struct
    {
        const char* a;
        const char* b;
        VersionOrder withoutBuild;
        VersionOrder withBuild;
    } cases[] = {
        {"1.0.0+a", "1.0.0+b", VersionOrder::Equal, VersionOrder::Lower},
        {"1.0.0+5", "1.0.0+10", VersionOrder::Equal, VersionOrder::Lower},
        {"1.0.0+1", "1.0.0+01", VersionOrder::Equal, VersionOrder::Lower},
        {"1.0.0", "1.0.0+abc", VersionOrder::Equal, VersionOrder::Lower},
        {"1.0.0+99999999999999999999999", "1.0.0+100000000000000000000000", VersionOrder::Equal, VersionOrder::Lower},
        {"1.0.0-rc.1+b", "1.0.0+a", VersionOrder::Lower, VersionOrder::Lower},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        EXPECT_EQ(compareSemanticVersions(c.a, c.b, false), c.withoutBuild);
        EXPECT_EQ(compareSemanticVersions(c.a, c.b, true), c.withBuild);
    }
    // Numbers are unbounded, and a numeric identifier sorts below a word.
    EXPECT_EQ(comparePrereleaseIdentifiers({"18446744073709551616"}, {"18446744073709551615"}, false), 1);
    EXPECT_EQ(comparePrereleaseIdentifiers({"999"}, {"a"}, false), -1);
    // Letters compare by character code, B (66) before a (97); an order that ignored case would
    // give 1.
    EXPECT_EQ(comparePrereleaseIdentifiers({"B"}, {"a"}, false), -1);
    // Only a direct call can bring 007 here, since the parser refuses leading zeros in numeric
    // pre-release identifiers.
    EXPECT_EQ(comparePrereleaseIdentifiers({"007"}, {"7"}, false), 0);
}

} // namespace
