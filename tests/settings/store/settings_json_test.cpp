/*
 * Checks the JSON form of stored settings in both directions. Flat slash-separated keys are nested
 * into an object, wrapped in an envelope with a payload and a version, written within a byte
 * limit, then parsed by SettingsBroker and flattened again. Refusal shows as an empty byte array
 * on the writing side and as an empty optional on the reading side. The later tests cover the
 * optional content hash, which is compared with a digest of a canonical payload text and not of
 * the document's own bytes. Tests share the captured log, so the fixture drains it around each
 * one.
 */
#include "settings/store/settings_json.h"

#include "settings/store/settings_broker.h"

#include "support/log_lines.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

namespace {

using testsupport::countLines;
using testsupport::takeLogLines;

// The envelope around a payload {"k": "<n characters>"} is 32 bytes of compact text; its indented
// form adds 28 bytes and a final newline.
constexpr qsizetype kCompactOverhead = 32;
constexpr qsizetype kIndentedExtra = 29;

QJsonObject payloadOfLength(qsizetype textLength)
{
    return QJsonObject{{QStringLiteral("k"), QString(textLength, QLatin1Char('x'))}};
}

QByteArray documentWith(const QByteArray& members)
{
    return "{" + members + "}";
}

// Joins numbered segments into one flat key, so nestedKey(3) is "s0/s1/s2". Each segment becomes
// one level of objects, which lets a test choose the depth of the written payload exactly.
QString nestedKey(int segments)
{
    QStringList parts;
    for (int i = 0; i < segments; ++i)
        parts.append(QStringLiteral("s%1").arg(i));
    return parts.join(QLatin1Char('/'));
}

// The log capture outlives a single test, and takeLogLines hands over what has gathered and leaves
// it empty. Draining it before and after each test keeps the tests that count lines or expect none
// from seeing another test's output.
class SettingsJsonTest : public ::testing::Test
{
protected:
    void SetUp() override { takeLogLines(); }
    void TearDown() override { takeLogLines(); }
};

TEST_F(SettingsJsonTest, TheCompactEnvelopeMayFillTheLimitAndNotOneByteMore)
{
    // With a text of this length the compact envelope is exactly kSettingsJsonMaxBytes long. The
    // indented form would be 29 bytes over, so both values of compactOnly must give the same
    // compact bytes. One more character leaves no form that fits, and the writer returns nothing
    // instead of a cut document.
    const qsizetype fits = kSettingsJsonMaxBytes - kCompactOverhead;
    for (const bool compactOnly : {true, false}) {
        SCOPED_TRACE(compactOnly);
        const QByteArray written = writeSettingsJson(payloadOfLength(fits), compactOnly);
        ASSERT_EQ(written.size(), kSettingsJsonMaxBytes);
        EXPECT_TRUE(written.startsWith("{\"payload\":{\"k\":\"xxx"));
        EXPECT_TRUE(written.endsWith("\"},\"version\":1}"));
        // The reader must accept a document of the very size the writer may produce. If the two
        // limits differed by a byte, an export could succeed and then fail to import.
        EXPECT_TRUE(SettingsBroker::parseSettingsJson(written).has_value());

        EXPECT_TRUE(writeSettingsJson(payloadOfLength(fits + 1), compactOnly).isEmpty());
    }
}

TEST_F(SettingsJsonTest, IndentedOnlyWhenTheIndentedTextWithItsNewlineFits)
{
    const QByteArray small = writeSettingsJson(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}, false);
    EXPECT_EQ(small, QByteArray("{\n    \"payload\": {\n        \"k\": \"v\"\n    },\n    \"version\": 1\n}\n"));

    // The longest text whose indented form still fits: the limit less 32 bytes of envelope and 29
    // of indentation and final newline. One character more makes the writer fall back to the
    // compact form without an error, at 28 bytes below the limit.
    const qsizetype lastIndented = kSettingsJsonMaxBytes - kCompactOverhead - kIndentedExtra;
    const QByteArray indented = writeSettingsJson(payloadOfLength(lastIndented), false);
    EXPECT_EQ(indented.size(), kSettingsJsonMaxBytes);
    EXPECT_TRUE(indented.startsWith("{\n    \"payload\": {\n"));
    EXPECT_TRUE(indented.endsWith("}\n"));

    const QByteArray compact = writeSettingsJson(payloadOfLength(lastIndented + 1), false);
    EXPECT_EQ(compact.size(), lastIndented + 1 + kCompactOverhead);
    EXPECT_TRUE(compact.startsWith("{\"payload\":{"));
}

TEST_F(SettingsJsonTest, TheIndentEstimateMatchesTheIndentedText)
{
    // Empty containers, arrays of objects, objects in arrays in objects: the estimate must be the
    // exact difference, or documents near the limit would come out in the wrong form.
    const QJsonObject payloads[] = {
        QJsonObject{{QStringLiteral("a"), 1}},
        QJsonObject{{QStringLiteral("empty"), QJsonObject()}, {QStringLiteral("none"), QJsonArray()}},
        QJsonObject{{QStringLiteral("list"), QJsonArray{1, QJsonObject{{QStringLiteral("x"), QJsonArray{true}}}, "s"}},
                    {QStringLiteral("deep"), QJsonObject{{QStringLiteral("b"), QJsonObject{{QStringLiteral("c"), 2.5}}}}}},
    };
    for (const QJsonObject& payload : payloads) {
        const QJsonObject envelope{{QStringLiteral("payload"), payload}, {QStringLiteral("version"), 1}};
        const QJsonDocument document(envelope);
        // The budget is the number of bytes that indentation adds within the document. The 1 taken
        // off is the final newline, which toJson appends to indented text and which the estimate
        // leaves out. For {"k":"v"} in the envelope that gives 62 - 1 - 33 = 28.
        const int64_t added = document.toJson(QJsonDocument::Indented).size() - 1
            - document.toJson(QJsonDocument::Compact).size();
        // The budget is passed by reference and used up as the tree is walked, so it needs a
        // variable of its own for each call. Ending at 0 proves the estimate exact, and starting
        // one byte lower must fail, which rules out an estimate that is too small.
        int64_t exact = added;
        EXPECT_TRUE(fitsIndentedBudget(envelope, 0, exact));
        EXPECT_EQ(exact, 0);
        int64_t short1 = added - 1;
        EXPECT_FALSE(fitsIndentedBudget(envelope, 0, short1));
    }
}

TEST_F(SettingsJsonTest, WritingRefusesWhatCannotBeReadBack)
{
    // Writing is stricter than reading here: an empty payload is refused on export, while
    // ReadingRefusesEveryMalformedEnvelope accepts one on import.
    EXPECT_TRUE(writeSettingsJson(QJsonObject(), false).isEmpty());
    EXPECT_TRUE(writeSettingsJson(QJsonObject{{QStringLiteral(" a"), 1}}, false).isEmpty());

    // Each entry is a flat map with no place in the nested form. In the second, "a" would have to
    // be both the number 1 and an object holding "b". The list fails by depth: its key takes all
    // 32 levels, so its element would stand on level 33. NaN and the infinities have no JSON
    // number, and a QPoint has no JSON value.
    const struct
    {
        const char* label;
        QVariantMap values;
    } refused[] = {
        {"empty map", {}},
        {"a value and a group", {{QStringLiteral("a"), 1}, {QStringLiteral("a/b"), 2}}},
        {"33 segments", {{nestedKey(33), 1}}},
        {"a list below 32 segments", {{nestedKey(32), QVariantList{1}}}},
        {"not a number", {{QStringLiteral("a"), std::numeric_limits<double>::quiet_NaN()}}},
        {"an infinity", {{QStringLiteral("a"), std::numeric_limits<double>::infinity()}}},
        {"invalid", {{QStringLiteral("a"), QVariant()}}},
        {"no JSON form", {{QStringLiteral("a"), QPoint(1, 2)}}},
        {"empty segment", {{QStringLiteral("a//b"), 1}}},
        {"a lone dot", {{QStringLiteral("a/./b"), 1}}},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(settingsJsonFromValues(c.values, {}, false).isEmpty()) << c.label;

    // The other side of the depth limit: a plain value under 32 segments stands on level 32 itself
    // and is written.
    EXPECT_FALSE(settingsJsonFromValues({{nestedKey(32), 1}}, {}, true).isEmpty());
}

TEST_F(SettingsJsonTest, FlatKeysNestBySegmentAndComeBackFlat)
{
    // The keys probe the splitting rule. The slash alone separates segments, so "a-b" stays a
    // top-level member beside the group "a", and the %2F in "Bands%2FGain" is kept as it stands;
    // decoding it would add a level and change the key on the way back.
    const QVariantMap values{
        {QStringLiteral("a/b"), 1},
        {QStringLiteral("a/c"), QStringLiteral("two")},
        {QStringLiteral("a-b"), true},
        {QStringLiteral("Eq/Bands%2FGain/list"), QVariantList{1.5, QStringLiteral("x")}},
    };
    const std::optional<QJsonObject> nested = nestSettingsValues(values);
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested,
              (QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("c"), "two"}}},
                           {QStringLiteral("a-b"), true},
                           {QStringLiteral("Eq"), QJsonObject{{QStringLiteral("Bands%2FGain"),
                                                               QJsonObject{{QStringLiteral("list"), QJsonArray{1.5, "x"}}}}}}}));

    const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(settingsJsonFromValues(values, {}, false));
    ASSERT_TRUE(payload.has_value());
    const QVariantMap flat = flattenSettingsJson(*payload);
    EXPECT_EQ(flat.keys(), values.keys());
    // Compared by value through toInt, since JSON has a single number type and the variant need
    // not come back holding an int.
    EXPECT_EQ(flat.value(QStringLiteral("a/b")).toInt(), 1);
    EXPECT_EQ(flat.value(QStringLiteral("a-b")), QVariant(true));
    EXPECT_EQ(flat.value(QStringLiteral("Eq/Bands%2FGain/list")), QVariant(QVariantList{1.5, QStringLiteral("x")}));

    // A JSON null is left out; an array stays one value, even one holding null.
    const QJsonObject withNull{{QStringLiteral("gone"), QJsonValue::Null},
                               {QStringLiteral("list"), QJsonArray{1, QJsonValue::Null}}};
    const QVariantMap read = flattenSettingsJson(withNull);
    EXPECT_EQ(read.keys(), QStringList{QStringLiteral("list")});
    EXPECT_EQ(read.value(QStringLiteral("list")).toList().size(), 2);
}

TEST_F(SettingsJsonTest, ExportRulesReplaceOnlyPresentKeys)
{
    // Four outcomes of a rule. "a" is replaced by the rule's result, 2 * 10 = 20. "b" has a rule
    // that returns nullopt, so the stored 3 stays. "absent" has a rule but no stored value, and
    // the rule must not create the key. "c" has a default-constructed rule with no function in it,
    // which must count as no rule and leave 4 alone.
    SettingsExportRules rules;
    rules.insert(QStringLiteral("a"), [](const QVariant& stored) -> std::optional<QVariant> { return stored.toInt() * 10; });
    rules.insert(QStringLiteral("b"), [](const QVariant&) -> std::optional<QVariant> { return std::nullopt; });
    rules.insert(QStringLiteral("absent"), [](const QVariant&) -> std::optional<QVariant> { return 1; });
    rules.insert(QStringLiteral("c"), SettingsExportRule());

    const QByteArray written = settingsJsonFromValues(
        {{QStringLiteral("a"), 2}, {QStringLiteral("b"), 3}, {QStringLiteral("c"), 4}}, rules, true);
    EXPECT_EQ(written, QByteArray(R"({"payload":{"a":20,"b":3,"c":4},"version":1})"));
}

TEST_F(SettingsJsonTest, ReadingRefusesEveryMalformedEnvelope)
{
    // The shared payload lets the version cases differ in that one member. Version is compared as
    // a JSON number, so 1.0 equals 1 while the string "1" does not. A member name with a slash is
    // refused because {"a/b":1} would flatten to the same key as {"a":{"b":1}}. Names inside an
    // array are exempt: an array stays one value, so they never become key segments.
    const QByteArray payload = R"("payload":{"a":1})";
    const struct
    {
        const char* label;
        QByteArray document;
        bool accepted;
    } cases[] = {
        {"version 1", documentWith(R"("version":1,)" + payload), true},
        {"version 1.0", documentWith(R"("version":1.0,)" + payload), true},
        {"version as a string", documentWith(R"("version":"1",)" + payload), false},
        {"version 2", documentWith(R"("version":2,)" + payload), false},
        {"version 1.5", documentWith(R"("version":1.5,)" + payload), false},
        {"no version", documentWith(payload), false},
        {"no payload", documentWith(R"("version":1)"), false},
        {"payload an array", R"({"version":1,"payload":[1]})", false},
        {"empty payload", R"({"version":1,"payload":{}})", true},
        {"top level an array", R"([{"version":1,"payload":{}}])", false},
        {"not JSON", R"({"version":1,"payload":{)", false},
        {"member with a leading space", R"({"version":1,"payload":{" a":1}})", false},
        {"member with a trailing space", R"({"version":1,"payload":{"a ":1}})", false},
        {"member a lone dot", R"({"version":1,"payload":{".":1}})", false},
        {"nested member a lone dot", R"({"version":1,"payload":{"a":{".":1}}})", false},
        {"member with a slash", R"({"version":1,"payload":{"a/b":1}})", false},
        {"such names inside an array", R"({"version":1,"payload":{"a":[{" a":1,".":{"..":2}}]}})", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsBroker::parseSettingsJson(c.document).has_value(), c.accepted) << c.label;

    // An accepted empty payload must be told apart from a refusal: the optional holds a value, and
    // that value is an object without members.
    const std::optional<QJsonObject> empty = SettingsBroker::parseSettingsJson(R"({"version":1,"payload":{}})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(SettingsJsonTest, ReadingLimitsSizeAndDepth)
{
    const QByteArray document = R"({"version":1,"payload":{"a":1}})";
    // Trailing spaces are legal JSON, so padding changes the length and nothing else. The limit
    // therefore applies to the raw bytes received, white space included, and the last space alone
    // turns acceptance into refusal.
    QByteArray padded = document + QByteArray(kSettingsJsonMaxBytes - document.size(), ' ');
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(padded).has_value());
    padded.append(' ');
    EXPECT_FALSE(SettingsBroker::parseSettingsJson(padded).has_value());

    // Depth counts every member and element below the payload; 32 is the deepest allowed.
    const auto nestedArrays = [](int depth) {
        return "{\"version\":1,\"payload\":{\"a\":" + QByteArray(depth - 1, '[') + "1" + QByteArray(depth - 1, ']')
            + "}}";
    };
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(nestedArrays(32)).has_value());
    EXPECT_FALSE(SettingsBroker::parseSettingsJson(nestedArrays(33)).has_value());
}

TEST_F(SettingsJsonTest, ASha256DigestIsCheckedOverTheCanonicalPayload)
{
    // The canonical text, written by hand and hashed with sha256sum:
    //   {"a":{"c":"é","d":2.5},"b":[true,"x",null,{"y":2,"z":1}],"n":9007199254740992}
    // Members sorted, no white space, every number a double (so 2^53 + 1 reads as 2^53).
    const QByteArray digest = "11634c270a7dca9267a7d61da1b98cc378d71707581bdd49fea3f952e4241ac2";
    // Spelled as far from the canonical text as possible: members out of order, extra white space,
    // an escaped letter and an integer that a double cannot hold. The digest can match only if all
    // of these are normalised before hashing.
    const QByteArray payload = R"("payload": {"n": 9007199254740993, "b": [true, "x", null, {"z": 1, "y": 2}],
                                  "a": {"d": 2.5, "c": "\u00e9"}})";
    const auto document = [&payload](const QByteArray& algorithm, const QByteArray& hash) {
        return "{\"version\": 1, " + payload + ", \"hashAlg\": \"" + algorithm + "\", \"contentHash\": \"" + hash
            + "\"}";
    };
    // Swaps one hex digit for another that is sure to differ, so the digest keeps its length and
    // its alphabet and must fail on comparison alone.
    QByteArray wrong = digest;
    wrong[10] = wrong[10] == '0' ? '1' : '0';

    // Algorithm name and digest are matched without regard to case or surrounding white space. A
    // digest one character short is a mismatch, not a missing one, whereas an empty digest means
    // there is nothing to verify and the document is accepted. None of the six cases may log a
    // line.
    const struct
    {
        const char* label;
        QByteArray document;
        bool accepted;
    } cases[] = {
        {"sha256", document("sha256", digest), true},
        {"capitals", document("SHA256", digest.toUpper()), true},
        {"white space around", document(" Sha256 ", " " + digest + " "), true},
        {"a wrong digest", document("sha256", wrong), false},
        {"a short digest", document("sha256", digest.left(63)), false},
        {"no digest", document("sha256", ""), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsBroker::parseSettingsJson(c.document).has_value(), c.accepted) << c.label;
    EXPECT_TRUE(takeLogLines().empty());

    const std::optional<QJsonObject> read = SettingsBroker::parseSettingsJson(document("sha256", digest));
    ASSERT_TRUE(read.has_value());
    // The payload itself keeps what the document said.
    EXPECT_EQ(read->value(QStringLiteral("n")).toInteger(), 9007199254740993LL);

    // An empty payload has the canonical text {}. Hashing that first confirms the literal, so a
    // failure of the parse below points at the reader and not at the digest.
    EXPECT_EQ(QCryptographicHash::hash(R"({})", QCryptographicHash::Sha256).toHex(),
              QByteArray("44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"));
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(
                    R"({"version":1,"payload":{},"hashAlg":"sha256","contentHash":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"})")
                    .has_value());
}

TEST_F(SettingsJsonTest, LargeNumbersAreHashedAsDoubles)
{
    // Up to 2^53 an integer prints alike as a double; from there on the canonical text differs from
    // the document's (10000000000000000 hashes as 1e+16). The digest comes from the canonical form
    // spelled out: the variant tree of the payload, turned back into compact JSON.
    for (const QByteArray number : {"9007199254740991", "-9007199254740992", "9007199254740993", "1000000000000000",
                                    "10000000000000000", "-123456789012345678", "9223372036854775807", "0.1", "1e300",
                                    "2.5e-7", "12"}) {
        SCOPED_TRACE(number.toStdString());
        // The number appears both as a member and as an array element, so the conversion to double
        // has to reach into arrays too. "n" is written before "l", while the canonical text has
        // them sorted.
        const QByteArray payloadText = "{\"n\":" + number + ",\"l\":[" + number + "]}";
        const QJsonObject payload = QJsonDocument::fromJson(payloadText).object();
        const QByteArray canonical =
            QJsonDocument::fromVariant(jsonValueToVariant(payload)).toJson(QJsonDocument::Compact);
        const QByteArray digest = QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
        const auto document = [&payloadText](const QByteArray& hash) {
            return R"({"version":1,"hashAlg":"sha256","contentHash":")" + hash + R"(","payload":)" + payloadText + "}";
        };
        EXPECT_TRUE(SettingsBroker::parseSettingsJson(document(digest)).has_value());
        // The payload's own text keeps integers digit for digit. For 9007199254740993 it differs
        // from the canonical text, which has 9007199254740992, and a digest over it must be
        // refused. Where the two texts agree, as for 12, there is no second digest to try.
        const QByteArray ownText = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        if (ownText != canonical) {
            EXPECT_FALSE(SettingsBroker::parseSettingsJson(
                             document(QCryptographicHash::hash(ownText, QCryptographicHash::Sha256).toHex()))
                             .has_value());
        }
    }
}

// Members are hashed in ascending order of their UTF-16 code units, whether a document spells a
// key in raw UTF-8 or as \u escapes (the order of a parsed object depends on that spelling).
// U+1F600 is the surrogate pair D83D DE00, so it sorts before U+E000, although its code point is
// higher.
TEST_F(SettingsJsonTest, KeysAreHashedInUtf16OrderHoweverTheDocumentSpellsThem)
{
    // The two texts hold the same members and differ in order. In UTF-16 the emoji starts with
    // D83D, below E000, so it comes second; by code point, or by UTF-8 bytes (F0 against EE), it
    // would come last. Sorting keys as UTF-8 would therefore give the wrong text.
    const QByteArray canonical = "{\"a\":1,\"\xF0\x9F\x98\x80\":2,\"\xEE\x80\x80\":3}";
    const QByteArray codePointOrder = "{\"a\":1,\"\xEE\x80\x80\":3,\"\xF0\x9F\x98\x80\":2}";
    const auto document = [](const QByteArray& payloadText, const QByteArray& hashed) {
        return R"({"version":1,"hashAlg":"sha256","contentHash":")"
            + QCryptographicHash::hash(hashed, QCryptographicHash::Sha256).toHex() + R"(","payload":)" + payloadText
            + "}";
    };
    const QByteArray spellings[] = {
        canonical,
        codePointOrder,
        R"({"\ue000":3,"\ud83d\ude00":2,"a":1})",
        R"({"a":1,"\ud83d\ude00":2,"\ue000":3})",
        "{\"\xEE\x80\x80\":3,\"\\ud83d\\ude00\":2,\"a\":1}",
    };
    for (const QByteArray& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        const QJsonObject payload = QJsonDocument::fromJson(spelling).object();
        EXPECT_EQ(canonicalPayloadText(payload), canonical);
        EXPECT_TRUE(SettingsBroker::parseSettingsJson(document(spelling, canonical)).has_value());
        // A digest over code point order is refused even for the spelling that lists its members
        // in that order, so the document's own order has no influence on the hash.
        EXPECT_FALSE(SettingsBroker::parseSettingsJson(document(spelling, codePointOrder)).has_value());
    }
}

// Where member order is not in question (ASCII keys), the canonical text is exactly what the
// toolkit writes for the payload's variant tree: strings escaped and numbers printed alike.
TEST_F(SettingsJsonTest, TheCanonicalTextIsTheToolkitsCompactText)
{
    // Half surrogate pairs, a high one and a low one kept apart by a letter, are valid in a
    // QString but have no UTF-8 encoding. They are appended unit by unit, and the canonical writer
    // must treat them just as the toolkit does.
    QString unpaired;
    unpaired.append(QChar(0xD800));
    unpaired.append(QLatin1Char('x'));
    unpaired.append(QChar(0xDC00));
    const QJsonObject payload{
        {QStringLiteral("texts"),
         QJsonArray{QStringLiteral("quote \" backslash \\ slash /"), QStringLiteral("\b\f\n\r\t\x01\x1f\x7f"),
                    QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), unpaired, QString()}},
        {QStringLiteral("numbers"), QJsonArray{0, -0.0, 0.1, 1e15, -1e15, 1e21, 1e-7, 123456789, -2.5,
                                                9007199254740993.0, 12884901888000000.0, 66022705861468288.0,
                                                -9223372036854775808.0, 5e-324}},
        {QStringLiteral("nested"), QJsonObject{{QStringLiteral("z"), true}, {QStringLiteral("a"), QJsonValue::Null},
                                               {QStringLiteral("m"), QJsonArray{QJsonObject{}, QJsonArray{}}}}},
        {QStringLiteral("A key \"quoted\""), false},
    };
    // The expected text is produced by the toolkit during the test, not spelled out, so the
    // canonical writer is held to the escaping and number format of the Qt in use.
    EXPECT_EQ(canonicalPayloadText(payload),
              QJsonDocument::fromVariant(jsonValueToVariant(payload)).toJson(QJsonDocument::Compact));
}

TEST_F(SettingsJsonTest, AnotherHashAlgorithmIsAcceptedWithOneWarning)
{
    // The content hash is plainly no digest, so acceptance shows that it is not compared when the
    // algorithm is unsupported. The line count and the text match together prove that the warning
    // is the sole line logged.
    const QByteArray md5 = R"({"version":1,"payload":{"a":1},"hashAlg":"md5","contentHash":"not checked"})";
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(md5).has_value());
    const std::vector<testsupport::LogLine> lines = takeLogLines();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(countLines(lines, kLogWarning, "Importing settings JSON without supported hash verification: 'md5'"), 1);

    // A digest of spaces counts as none, so there is no skipped verification to warn about, even
    // with an unsupported algorithm. The earlier takeLogLines emptied the capture, so the last
    // check sees this parse alone.
    const QByteArray noDigest = R"({"version":1,"payload":{"a":1},"hashAlg":"md5","contentHash":"  "})";
    EXPECT_TRUE(SettingsBroker::parseSettingsJson(noDigest).has_value());
    EXPECT_TRUE(takeLogLines().empty());
}

TEST_F(SettingsJsonTest, TheHashTreeTurnsEveryNumberIntoADouble)
{
    const QJsonObject payload{{QStringLiteral("i"), 3}, {QStringLiteral("n"), QJsonValue::Null},
                              {QStringLiteral("l"), QJsonArray{QJsonObject{{QStringLiteral("b"), false}}}}};
    const QVariant tree = jsonValueToVariant(payload);
    const QVariantMap map = tree.toMap();
    EXPECT_EQ(map.value(QStringLiteral("i")).typeId(), QMetaType::Double);
    // A null becomes an invalid variant under a key that remains. Since value() also returns an
    // invalid variant for a missing key, contains() is what proves the member is there.
    // flattenSettingsJson drops nulls, but here a dropped one would change the hashed text.
    EXPECT_FALSE(map.value(QStringLiteral("n")).isValid());
    EXPECT_TRUE(map.contains(QStringLiteral("n")));
    EXPECT_EQ(map.value(QStringLiteral("l")).toList().at(0).toMap().value(QStringLiteral("b")), QVariant(false));
}

} // namespace
