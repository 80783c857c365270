// Canonical service URLs and the reduction of the service's error answers to their safe parts.

#include "app/core/canonical_api_url.h"
#include "app/core/server_error_sanitizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

TEST(CanonicalApiUrlTest, ReducesEverySpellingToOne)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"https://user:secret@api.example.com:443/api/v1/?q=1#frag", "https://api.example.com/api/v1"},
        {"http://api.example.com:80/", "http://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://api.example.com:8443/a/b/../c", "https://api.example.com:8443/a/c"},
        {"https://api.example.com:8443/a/b/..", "https://api.example.com:8443/a"},
        {"http://api.example.com:443/x", "http://api.example.com:443/x"},
        {"https://api.example.com:80/x", "https://api.example.com:80/x"},
        {"https://api.example.com/a/./b//", "https://api.example.com/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const QUrl result = canonicalApiUrl(QUrl(QString::fromLatin1(c.input)));
        EXPECT_EQ(result.toString().toStdString(), c.expected);
        EXPECT_TRUE(result.userInfo().isEmpty());
    }
}

TEST(ServerErrorCodeTest, AcceptsOnlyUpperCaseCodesUpTo64Characters)
{
    const QString longest = QStringLiteral("A") + QString(63, QLatin1Char('Z'));
    struct Case
    {
        QString code;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("RATE_LIMITED"), true},
        {QStringLiteral("E"), true},
        {QStringLiteral("E2_X"), true},
        {longest, true},
        {longest + QLatin1Char('Z'), false},
        {QStringLiteral("rate_limited"), false},
        {QStringLiteral("2FAST"), false},
        {QStringLiteral("_X"), false},
        {QString(), false},
        {QStringLiteral("BAD CODE"), false},
        {QStringLiteral("CODE\n"), false},
        {QStringLiteral("ÄRGER"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isServerErrorCode(c.code), c.accepted) << c.code.toStdString();
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject issue(const QString& path, const QString& code)
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("code"), code}};
}

TEST(SanitizeServerErrorBodyTest, KeepsOnlyTightlyShapedMembers)
{
    const QJsonObject body = parse(R"({
        "code": "VALIDATION_FAILED",
        "message": "user jane@example.com sent token abc",
        "requestId": "req-42/x",
        "details": {
            "hint": "free text",
            "issues": [
                {"path": "$", "code": "REQUIRED"},
                {"path": "events[3].payload.name", "code": "TOO_LONG", "message": "secret"},
                {"path": "has space", "code": "REQUIRED"},
                {"path": "3d", "code": "REQUIRED"},
                {"path": "valid", "code": "lower"},
                {"path": 7, "code": "REQUIRED"},
                "not an object"
            ]
        }
    })");
    const QJsonObject expected{
        {QStringLiteral("code"), QStringLiteral("VALIDATION_FAILED")},
        {QStringLiteral("requestId"), QStringLiteral("req-42/x")},
        {QStringLiteral("issues"), QJsonArray{issue(QStringLiteral("$"), QStringLiteral("REQUIRED")),
                                              issue(QStringLiteral("events[3].payload.name"),
                                                    QStringLiteral("TOO_LONG"))}},
    };
    EXPECT_EQ(sanitizeServerErrorBody(body), expected)
        << QJsonDocument(sanitizeServerErrorBody(body)).toJson().toStdString();
}

TEST(SanitizeServerErrorBodyTest, IssuePathLengthLimit)
{
    const QString longest = QStringLiteral("p") + QString(127, QLatin1Char('x'));
    QJsonObject body{{QStringLiteral("details"),
                      QJsonObject{{QStringLiteral("issues"),
                                   QJsonArray{issue(longest, QStringLiteral("X")),
                                              issue(longest + QLatin1Char('x'), QStringLiteral("Y"))}}}}};
    const QJsonObject result = sanitizeServerErrorBody(body);
    EXPECT_EQ(result.value(QStringLiteral("issues")).toArray(), QJsonArray{issue(longest, QStringLiteral("X"))});
}

TEST(SanitizeServerErrorBodyTest, DropsWhatDoesNotFitWithoutLeavingEmptyMembers)
{
    const QString id128(128, QLatin1Char('~'));
    struct Case
    {
        const char* name;
        QJsonObject body;
        QJsonObject expected;
    };
    const Case cases[] = {
        {"requestId of 128 printable characters is kept",
         QJsonObject{{QStringLiteral("requestId"), id128}},
         QJsonObject{{QStringLiteral("requestId"), id128}}},
        {"requestId of 129 characters", QJsonObject{{QStringLiteral("requestId"), id128 + QLatin1Char('~')}}, {}},
        {"requestId with a space", QJsonObject{{QStringLiteral("requestId"), QStringLiteral("req 1")}}, {}},
        {"numeric members count as empty texts",
         QJsonObject{{QStringLiteral("code"), 500}, {QStringLiteral("requestId"), 42}}, {}},
        {"no valid issue gives no issues member",
         parse(R"({"details":{"issues":[{"path":"a b","code":"X"}]}})"), {}},
        {"issues outside details are ignored", parse(R"({"issues":[{"path":"a","code":"X"}]})"), {}},
        {"mistyped details", parse(R"({"details":[{"issues":[]}],"error":"boom"})"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizeServerErrorBody(c.body), c.expected) << c.name;
}

} // namespace
