/*
 * Checks the helpers that build and compare settings keys: which texts are a valid segment or
 * slash-separated path, how free text becomes a single segment through percent escapes, and
 * whether one key lies under another. Just two characters are ever escaped, the percent sign as
 * %25 and the slash as %2F. The containment helpers differ in letter case and in how they treat an
 * empty prefix, so they are checked side by side on the same rows.
 */
#include "settings/store/key_paths.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

struct ValidityCase
{
    const char* text;
    bool validSegment;
    bool validPath;
};

TEST(KeyPaths, SegmentAndPathValidity)
{
    // A path is valid when each of its segments is: "x/50%25/%2f" passes as a path of three
    // segments but not as one segment, because of its slashes. A percent sign may only start %25
    // or %2F, the latter in either case, so "%%25" fails at its first percent. White space is
    // refused at the ends of each segment but allowed inside.
    const ValidityCase cases[] = {
        {"", false, false},
        {"a", true, true},
        {"a/b", false, true},
        {"a//b", false, false},
        {"/a", false, false},
        {"a/", false, false},
        {"a/./b", false, false},
        {".", false, false},
        {"..", false, false},
        {"...", true, true},
        {" gain", false, false},
        {"gain ", false, false},
        {"a/ b", false, false},
        {"wheel gain", true, true},
        {"a\\b", false, false},
        {"a\tb", false, false},
        {"50%25", true, true},
        {"50%", false, false},
        {"50%4", false, false},
        {"%2F", true, true},
        {"%2f", true, true},
        {"%2Fx", true, true},
        {"%41", false, false},
        {"%%25", false, false},
        {"x/50%25/%2f", false, true},
    };
    for (const ValidityCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidKeySegment(text), c.validSegment);
        EXPECT_EQ(isValidKeyPath(text), c.validPath);
    }
    // These texts are put together from single characters because a null character would end a
    // table text early: fromUtf8 reads a const char* only up to it.
    EXPECT_FALSE(isValidKeySegment(QStringLiteral("a") + QChar(0x7f) + QStringLiteral("b")));
    EXPECT_FALSE(isValidKeySegment(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    EXPECT_FALSE(isValidKeySegment(QStringLiteral("a") + QChar(0x2003))) << "an em space is outer white space";
}

struct EscapeCase
{
    const char* text;
    const char* escaped;
    // Made from text itself, not from escaped, so a text that already holds an escape loses it
    // here.
    const char* unescaped;
    const char* normalised;
};

TEST(KeyPaths, EscapingUnescapingAndNormalising)
{
    // Escaping takes each percent sign literally, so "50%25" becomes "50%2525". Normalising keeps
    // a well-formed escape, writes it in upper case and escapes only stray percents and slashes:
    // "%2f" becomes "%2F", but "%41" becomes "%2541". Unescaping makes a single pass, so "%252F"
    // gives "%2F" and not a slash.
    const EscapeCase cases[] = {
        {"plain", "plain", "plain", "plain"},
        {"a/b", "a%2Fb", "a/b", "a%2Fb"},
        {"50%", "50%25", "50%", "50%25"},
        {"%", "%25", "%", "%25"},
        {"%41", "%2541", "%41", "%2541"},
        {"%2f", "%252f", "/", "%2F"},
        {"%2F", "%252F", "/", "%2F"},
        {"50%25", "50%2525", "50%", "50%25"},
        {"%2", "%252", "%2", "%252"},
        {"x%2", "x%252", "x%2", "x%252"},
        {"%252F", "%25252F", "%2F", "%252F"},
    };
    for (const EscapeCase& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapeKeySegment(text), QString::fromUtf8(c.escaped));
        EXPECT_EQ(unescapeKeySegment(text), QString::fromUtf8(c.unescaped));
        EXPECT_EQ(normaliseKeySegment(text), QString::fromUtf8(c.normalised));
        EXPECT_EQ(unescapeKeySegment(escapeKeySegment(text)), text) << "escaping round-trips";
        // Outer white space is the one reason for which a normalised text may stay invalid. No row
        // has any, so here each normalised text must be a valid segment.
        EXPECT_TRUE(isValidKeySegment(normaliseKeySegment(text)) || text.trimmed() != text);
    }
}

TEST(KeyPaths, JoiningEscapesEachSegment)
{
    EXPECT_EQ(joinKeyPath(QStringList{QStringLiteral("FFB Settings"), QStringLiteral("Global"),
                                      QStringLiteral("Gain/Boost 50%")}),
              QStringLiteral("FFB Settings/Global/Gain%2FBoost 50%25"));
    EXPECT_EQ(joinKeyPath({QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("a/b"));
    // Unlike joinKeyPath, this join escapes nothing: the slashes inside both parts and even the
    // stray percent come through as they are.
    EXPECT_EQ(joinGroupAndKey({QStringLiteral("G/x"), QStringLiteral("50%/k")}), QStringLiteral("G/x/50%/k"));
}

struct ContainmentCase
{
    const char* key;
    const char* prefix;
    bool within;      // case-sensitive
    bool underPrefix; // ignoring case
};

TEST(KeyPaths, WithinIsCaseSensitiveAndUnderPrefixIgnoresCase)
{
    // A prefix must end where the key ends or at a slash, which keeps "ab/c" out of "a". With an
    // empty prefix the helpers part ways: isKeyWithin takes every key, while keyUnderPrefix still
    // wants the key to end or a slash to follow, so "anything" fails and "/a" passes.
    const ContainmentCase cases[] = {
        {"a/c", "a", true, true},
        {"ab/c", "a", false, false},
        {"a", "a", true, true},
        {"A/B", "a", false, true},
        {"a/b", "A/B", false, true},
        {"a", "a/b", false, false},
        {"anything", "", true, false},
        {"", "", true, true},
        {"/a", "", true, true},
        {"a/", "a", true, true},
    };
    for (const ContainmentCase& c : cases) {
        const QString key = QString::fromUtf8(c.key);
        const QString prefix = QString::fromUtf8(c.prefix);
        SCOPED_TRACE(std::string(c.key) + " under " + c.prefix);
        EXPECT_EQ(isKeyWithin(key, prefix), c.within);
        EXPECT_EQ(keyUnderPrefix(key, prefix), c.underPrefix);
    }

    // Letters whose case folds outside ASCII, and beyond the basic plane: the unit-by-unit reading
    // must give the whole case-blind comparison's answer.
    const char16_t* const names[] = {u"G\u00c4", u"g\u00e4", u"\u03a3", u"\u03c2", u"\u03c3", u"x\U00010400",
                                     u"x\U00010428", u"x\U00010401", u"\u0130", u"i", u"\u212a", u"k",
                                     u"\u017f", u"s", u"\u2126", u"\u03c9", u"\u00df", u"\u1e9e"};
    // All 18 names are paired with each other in both orders, 324 pairs, with Qt's own case-blind
    // comparison as the reference instead of a written-out answer.
    for (const char16_t* name : names) {
        for (const char16_t* other : names) {
            const QString prefix = QString::fromUtf16(name);
            const QString same = QString::fromUtf16(other);
            SCOPED_TRACE(prefix.toStdString() + " / " + same.toStdString());
            const bool equal = same.compare(prefix, Qt::CaseInsensitive) == 0;
            EXPECT_EQ(keyUnderPrefix(same, prefix), equal);
            // With more text after it, the prefix ends inside the key, so the match must also find
            // the right place for the slash.
            EXPECT_EQ(keyUnderPrefix(same + QStringLiteral("/v"), prefix), equal);
        }
    }

    // Nesting holds whichever of the two keys is the outer one.
    EXPECT_TRUE(keysNest(QStringLiteral("Eq"), QStringLiteral("eq/Bands")));
    EXPECT_TRUE(keysNest(QStringLiteral("eq/Bands"), QStringLiteral("EQ")));
    EXPECT_FALSE(keysNest(QStringLiteral("Eq"), QStringLiteral("Eqx/Bands")));

    const QStringList prefixes{QStringLiteral("x"), QStringLiteral("Global")};
    EXPECT_TRUE(isKeyWithinAny(prefixes, QStringLiteral("Global/Port")));
    EXPECT_FALSE(isKeyWithinAny(prefixes, QStringLiteral("global/Port")));
    // An empty list contains no key, whereas a single empty prefix contains every key.
    EXPECT_FALSE(isKeyWithinAny({}, QStringLiteral("Global/Port")));
}

} // namespace
