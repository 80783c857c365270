#include "app/core/secret_redaction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kRedacted = QStringLiteral("<redacted>");

QString plain(const QString& text)
{
    return redactSecrets(text, QJsonValue());
}

QString nestedArrays(int depth)
{
    return QString(depth, QLatin1Char('[')) + QStringLiteral("\"leaf\"") + QString(depth, QLatin1Char(']'));
}

struct PlainCase
{
    std::string text;
    bool redacted;
};

TEST(SecretRedactionTest, PlainLinesPassUnchangedOrAreReplacedWhole)
{
    const std::string hex128(128, 'a');
    const PlainCase cases[] = {
        {"Engine started at 400 Hz on core 3 (period 2500000 ns)", false},
        {"", false},
        {"Authorization: Bearer abc.def", true},
        {"sent BEARER xyz", true},
        {"bearer", false},
        {"bearertoken", false},
        {"path C:%2FGames", true},
        {"50% done", false},
        {"100%Z", false},
        {"unicode \\u00e9 escape", true},
        {"unicode \\U00E9", true},
        {"not an escape \\u00g9", false},
        {"jwt eyJhbGciOiJIUzI1NiJ9.payload", true},
        {"short eyJhbGciOiJI", false},
        {"run " + std::string(86, 'x') + " end", true},
        {"run " + std::string(85, 'x'), false},
        {"run " + std::string(87, 'x'), false},
        {"hash " + hex128, true},
        {"hash " + std::string(127, 'a') + "g", false},
        {"hash " + std::string(129, 'a'), false},
        {"see https://example.test/cb#access=1", true},
        {"see HTTP://example.test/a#b", true},
        {"see https://example.test/a then #tag", false},
        {"see https://example.test/a\"#quoted", false},
        {"token=abc", true},
        {"clientSecret : \"xyz\"", true},
        {"X-Signature=1", true},
        {"token=<redacted>", false},
        {"token=<redacted>, next", false},
        {"token = \"<redacted>\" and more", false},
        {"{token=<redacted>}", false},
        {"token=<redacted>&x=1", true},
        {"token=<redac", true},
        {"the token", false},
        {"a token here and a secret there", false},
        {"signature_algorithm=ed25519", false},
        {"token-hash: 1f2e", false},
        {std::string(129, 'k') + "=value", true},
        // Keys that name passwords, API keys, credentials and cookies are secrets too.
        {"password=hunter2", true},
        {"db passwd: hunter2", true},
        {"api_key=abc", true},
        {"ApiKey: abc", true},
        {"credentials=abc", true},
        {"Set-Cookie: sid=1", true},
        {"password reset requested", false},
        // Non-ASCII text: the shapes are judged on the UTF-8 bytes.
        {"caf\xc3\xa9 token=<redacted> \xc3\xa9t\xc3\xa9", false},
        {"token=<redacted>\xc3\xa9", true},
        {"token=\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
        {"\xc3\xa9" + std::string(86, 'x') + "\xc3\xa9", true},
        {"x\xe2\x80\x8b" "bearer y", true},
        // JSON with a repeated member: the value that the later member hides is judged too
        // (more such lines below).
        {R"({"note":"Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.p","note":"ok"})", true},
    };
    for (const PlainCase& c : cases) {
        const QString text = QString::fromStdString(c.text);
        EXPECT_EQ(plain(text), c.redacted ? kRedacted : text) << c.text;
        EXPECT_EQ(containsSensitiveText(c.text.data(), c.text.size()), c.redacted) << c.text;
    }
}

TEST(SecretRedactionTest, EveryMemberOfARepeatedNameIsRedacted)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"token":"eyJhbGciOiJIUzI1NiJ9.p","token":"<redacted>"})", R"({"token":"<redacted>","token":"<redacted>"})"},
        {R"({"token":"<redacted>","token":"tk-123"})", R"({"token":"<redacted>","token":"<redacted>"})"},
        // Found below the repeat, and wherever else the hidden value occurs.
        {R"([{"a":{"password":"pw-1","password":"pw-2"}},"pw-1 used"])",
         R"([{"a":{"password":"<redacted>","password":"<redacted>"}},"<redacted> used"])"},
        {R"({"a":{"k":"v"},"a":{"apiKey":"ak-5"},"log":"ak-5"})", R"({"a":{"k":"v"},"a":{"apiKey":"<redacted>"},"log":"<redacted>"})"},
        // The same name written another way is still the same name.
        {R"({"token":"tk-1","t\u006fken":"tk-2"})", "<redacted>"},
        // A repeat with nothing secret stays as it was.
        {R"({"a":1,"a":2, "b" : ["x", {}]})", R"({"a":1,"a":2, "b" : ["x", {}]})"},
        // What the JSON rules hide and the text rules cannot see: a secret written with an escaped
        // slash under a key that is not one word, a value that is no string, a canonical payload,
        // and all of these inside a string that is JSON.
        {R"({"Token Value":"ab\/cd-tv-1","Token Value":"x"})", "<redacted>"},
        {R"({"n":1,"n":2,"log":"sent ab\/cd-tv-2","token":"ab/cd-tv-2"})", "<redacted>"},
        {R"({"Secret Key":123456789,"Secret Key":"x"})", "<redacted>"},
        {R"({"Secret Key":true,"n":1,"n":2})", "<redacted>"},
        {R"({"Secret Key":{"a":"in-1","b":2},"n":1,"n":2})", "<redacted>"},
        {R"({"payload Canonical":{"a":"pc-1"},"n":1,"n":2})", "<redacted>"},
        {R"({"n":1,"n":2,"body":"{\"Token Value\":\"ab\\\/cd-tv-3\"}"})", "<redacted>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plain(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;

    // Inside a JSON value: the hidden member of a string that is JSON is found, also elsewhere.
    const QJsonObject value{
        {QStringLiteral("body"), QStringLiteral(R"({"secret":"s-41","secret":"s-42"})")},
        {QStringLiteral("log"), QStringLiteral("sent s-41")},
    };
    const QJsonObject expected{
        {QStringLiteral("body"), QStringLiteral(R"({"secret":"<redacted>","secret":"<redacted>"})")},
        {QStringLiteral("log"), QStringLiteral("sent <redacted>")},
    };
    EXPECT_EQ(redactSecrets(QJsonValue(value), QJsonValue()), QJsonValue(expected));
    // And as context for another text.
    EXPECT_EQ(redactSecrets(QStringLiteral("s-41 and s-42"), value), QStringLiteral("<redacted> and <redacted>"));
    // A secret object below a repeat is also found as the program writes that object elsewhere.
    const QJsonObject payloadContext{
        {QStringLiteral("body"), QStringLiteral(R"({"payloadCanonical":{"a":"pc-2","b":3},"n":1,"n":2})")}};
    EXPECT_EQ(redactSecrets(QStringLiteral(R"(signed {"a":"pc-2","b":3})"), payloadContext),
              QStringLiteral("signed <redacted>"));
}

TEST(SecretRedactionTest, UnchangedTextIsTheSameBytes)
{
    const QString json = QStringLiteral("{ \"b\" : 1,\n  \"a\":[true, \"x\"] }");
    EXPECT_EQ(plain(json), json);
    const QString array = QStringLiteral("  [1,2]  ");
    EXPECT_EQ(plain(array), array);
    const QString notJson = QStringLiteral("{ not json at all");
    EXPECT_EQ(plain(notJson), notJson);
}

TEST(SecretRedactionTest, SensitiveJsonValuesAreReplacedInEveryEncodingWhereverTheyOccur)
{
    const QString secret = QString::fromUtf8("pa<ss \"w\xc3\xb6rd");
    const QByteArray utf8 = secret.toUtf8();
    using Option = QByteArray::Base64Option;
    const QStringList variants = {
        secret,
        QString::fromUtf8("pa&lt;ss &quot;w\xc3\xb6rd"),
        QStringLiteral("pa%3Css%20%22w%C3%B6rd"),
        QString::fromLatin1(utf8.toBase64(Option::Base64Encoding)),
        QString::fromLatin1(utf8.toBase64(Option::Base64Encoding | Option::OmitTrailingEquals)),
        QString::fromLatin1(utf8.toBase64(Option::Base64UrlEncoding)),
        QString::fromLatin1(utf8.toBase64(Option::Base64UrlEncoding | Option::OmitTrailingEquals)),
        QString::fromUtf8("pa<ss \\\"w\xc3\xb6rd"),
    };
    QJsonObject document{{QStringLiteral("clientSecret"), secret}};
    for (int i = 0; i < variants.size(); ++i)
        document.insert(QStringLiteral("note%1").arg(i), QStringLiteral("A %1 B").arg(variants[i]));
    const QString text = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));

    const QString result = plain(text);
    QJsonObject expected{{QStringLiteral("clientSecret"), kRedacted}};
    for (int i = 0; i < variants.size(); ++i)
        expected.insert(QStringLiteral("note%1").arg(i), QStringLiteral("A <redacted> B"));
    EXPECT_EQ(result, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
}

TEST(SecretRedactionTest, CanonicalPayloadsDisappearButTheirSecretsAreStillFound)
{
    const QJsonObject value{
        {QStringLiteral("payloadCanonical"), QStringLiteral("canon-value-1")},
        {QStringLiteral("other"), QStringLiteral("has canon-value-1 inside")},
    };
    const QJsonObject expected{{QStringLiteral("other"), QStringLiteral("has <redacted> inside")}};
    EXPECT_EQ(redactSecrets(QJsonValue(value), QJsonValue()), QJsonValue(expected));

    // Below a canonical payload, members are judged by their own keys.
    const QJsonObject nested{
        {QStringLiteral("x_payload_canonical"), QJsonObject{{QStringLiteral("id"), QStringLiteral("id-77")},
                                                            {QStringLiteral("token"), QStringLiteral("tk-99")}}},
        {QStringLiteral("log"), QStringLiteral("id-77 and tk-99")},
    };
    const QJsonValue nestedResult = redactSecrets(QJsonValue(nested), QJsonValue());
    EXPECT_EQ(nestedResult, QJsonValue(QJsonObject{{QStringLiteral("log"), QStringLiteral("id-77 and <redacted>")}}));
}

TEST(SecretRedactionTest, DeepNestingHidesEverythingAndModerateNestingIsRedactedNormally)
{
    const QString deep = nestedArrays(40);
    const QJsonValue deepValue = QJsonDocument::fromJson(deep.toUtf8()).array();
    EXPECT_EQ(plain(deep), kRedacted);
    EXPECT_EQ(redactSecrets(deepValue, QJsonValue()), QJsonValue(kRedacted));
    EXPECT_EQ(redactSecrets(QStringLiteral("plain line"), deepValue), kRedacted);
    EXPECT_EQ(redactSecrets(QJsonValue(QJsonObject{{QStringLiteral("a"), 1}}), deepValue), QJsonValue(kRedacted));

    const QString moderate = nestedArrays(10);
    EXPECT_EQ(plain(moderate), moderate);
    EXPECT_EQ(redactSecrets(QStringLiteral("plain line"), QJsonDocument::fromJson(moderate.toUtf8()).array()),
              QStringLiteral("plain line"));
}

TEST(SecretRedactionTest, ContextSecretsAreRemovedFromPlainText)
{
    const QJsonObject context{{QStringLiteral("apiToken"), QStringLiteral("tk-4455")},
                              {QStringLiteral("user"), QStringLiteral("driver")}};
    EXPECT_EQ(redactSecrets(QStringLiteral("driver sent tk-4455 twice: tk-4455"), context),
              QStringLiteral("driver sent <redacted> twice: <redacted>"));

    // Everything below a sensitive key is secret, nested objects as their compact text too.
    const QJsonObject nested{{QStringLiteral("credentials"),
                              QJsonObject{{QStringLiteral("user"), QStringLiteral("u-1")},
                                          {QStringLiteral("list"), QJsonArray{QStringLiteral("l-2")}}}}};
    EXPECT_EQ(redactSecrets(QStringLiteral("u-1 l-2 {\"list\":[\"l-2\"],\"user\":\"u-1\"} end"), nested),
              QStringLiteral("<redacted> <redacted> <redacted> end"));
}

TEST(SecretRedactionTest, EmptyAndPlaceholderSecretsAndNonStringsAreNeverCollected)
{
    const QJsonObject context{{QStringLiteral("token"), kRedacted},
                              {QStringLiteral("secret"), QString()},
                              {QStringLiteral("clientKey"), 12345}};
    const QString text = QStringLiteral("a <redacted> b with id 12345");
    EXPECT_EQ(redactSecrets(text, context), text);

    const QJsonObject value{{QStringLiteral("token"), 12345},
                            {QStringLiteral("enabled_secret"), true},
                            {QStringLiteral("note"), QStringLiteral("id 12345")}};
    const QJsonObject expected{{QStringLiteral("token"), kRedacted},
                               {QStringLiteral("enabled_secret"), kRedacted},
                               {QStringLiteral("note"), QStringLiteral("id 12345")}};
    EXPECT_EQ(redactSecrets(QJsonValue(value), QJsonValue()), QJsonValue(expected));
}

TEST(SecretRedactionTest, LongerSecretsAreReplacedFirst)
{
    const QJsonObject context{{QStringLiteral("secret"), QStringLiteral("abc")},
                              {QStringLiteral("token"), QStringLiteral("abcdef")}};
    EXPECT_EQ(redactSecrets(QStringLiteral("x abcdef y abc"), context), QStringLiteral("x <redacted> y <redacted>"));
}

TEST(SecretRedactionTest, JsonInsideStringsAndKeysIsRedactedToo)
{
    const QJsonObject value{
        {QStringLiteral("data"), QStringLiteral("{\"apiSecret\":\"zz-top-9\"}")},
        {QStringLiteral("log"), QStringLiteral("saw zz-top-9")},
        {QStringLiteral("zz-top-9"), QStringLiteral("as a key")},
    };
    const QJsonObject expected{
        {QStringLiteral("data"), QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("apiSecret"), kRedacted}})
                                                       .toJson(QJsonDocument::Indented))},
        {QStringLiteral("log"), QStringLiteral("saw <redacted>")},
        {kRedacted, QStringLiteral("as a key")},
    };
    EXPECT_EQ(redactSecrets(QJsonValue(value), QJsonValue()), QJsonValue(expected));

    // A text that is itself one of the secrets is replaced whole, even when it is JSON.
    const QJsonObject context{{QStringLiteral("secret"), QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}}}};
    EXPECT_EQ(redactSecrets(QStringLiteral("{\"a\":\"b\"}"), context), kRedacted);
}

TEST(SecretRedactionTest, ContainsSensitiveTextToleratesNullAndShortInput)
{
    EXPECT_FALSE(containsSensitiveText(nullptr, 0));
    EXPECT_FALSE(containsSensitiveText("%4", 2));
    EXPECT_FALSE(containsSensitiveText("\\u12", 4));
    EXPECT_TRUE(containsSensitiveText("token:", 6));
    EXPECT_FALSE(containsSensitiveText("token", 5));
}

} // namespace
