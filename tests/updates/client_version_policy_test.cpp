// The update policy reader, the judgement of the installed version and the installer offer.

#include "updates/client_version_policy.h"
#include "updates/update_service_url.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vantorel::updates;

const QByteArray kSignature = QByteArray(64, '\x2a');
const QString kInstallerMessage = QStringLiteral("Installer metadata is invalid or incomplete. Check for updates again.");

QJsonObject validInstaller()
{
    return {{"url", "https://cdn.kavro.example/vantorel-1.3.0.exe"},
            {"sizeBytes", "123456"},
            {"edSignature", QString::fromLatin1(kSignature.toBase64())}};
}

QJsonObject validPolicy()
{
    return {{"productSku", "vantorel1"},
            {"minClientVersion", "1.0.0"},
            {"latestVersion", "1.3.0"},
            {"updateUrl", "https://kavro.example/download"},
            {"releaseNotesUrl", "https://kavro.example/notes/1.3.0"},
            {"updatedAt", "2026-03-01T12:00:00.250+02:00"},
            {"installer", validInstaller()}};
}

QByteArray bodyOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

PolicyReadResult read(const QByteArray& body, const QString& product = QStringLiteral("vantorel1"))
{
    return parseClientVersionPolicy(body, product);
}

TEST(ClientVersionPolicyTest, AValidPolicyIsReadWhole)
{
    const PolicyReadResult result = read(bodyOf(validPolicy()));
    const auto* policy = std::get_if<ClientVersionPolicy>(&result);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->productSku, "vantorel1");
    EXPECT_EQ(policy->minClientVersion, "1.0.0");
    EXPECT_EQ(policy->latestVersion, QString("1.3.0"));
    EXPECT_EQ(policy->updateUrl, QUrl("https://kavro.example/download"));
    EXPECT_EQ(policy->releaseNotesUrl, QUrl("https://kavro.example/notes/1.3.0"));
    EXPECT_EQ(policy->updatedAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(policy->updatedAt.timeSpec(), Qt::UTC);
    ASSERT_TRUE(policy->installer);
    EXPECT_EQ(policy->installer->url, QUrl("https://cdn.kavro.example/vantorel-1.3.0.exe"));
    EXPECT_EQ(policy->installer->sizeBytes, 123456);
    EXPECT_EQ(policy->installer->edSignature, kSignature);
    EXPECT_TRUE(policy->installerMessage.isEmpty());
}

TEST(ClientVersionPolicyTest, BodiesGiveTheirCodeAndDetail)
{
    using Edit = std::function<void(QJsonObject&)>;
    const auto set = [](const char* key, QJsonValue value) -> Edit {
        return [key, value](QJsonObject& o) { o[QLatin1String(key)] = value; };
    };
    const auto remove = [](const char* key) -> Edit { return [key](QJsonObject& o) { o.remove(QLatin1String(key)); }; };
    const struct
    {
        const char* name;
        QByteArray body;  // used when edit is empty
        Edit edit;
        QString product;
        int code; // 0: accepted
        const char* detail;
    } cases[] = {
        {"not JSON", "{", {}, "vantorel1", 1, "expected a JSON object"},
        {"an array", "[{}]", {}, "vantorel1", 1, "expected a JSON object"},
        {"no releaseNotesUrl", {}, remove("releaseNotesUrl"), "vantorel1", 2, "releaseNotesUrl"},
        {"no productSku, no updatedAt", {},
         [](QJsonObject& o) {
             o.remove("productSku");
             o.remove("updatedAt");
         },
         "vantorel1", 2, "productSku"},
        {"upper-case productSku", {}, set("productSku", "Vantorel1"), "vantorel1", 3, "productSku"},
        {"numeric productSku", {}, set("productSku", 1), "vantorel1", 3, "productSku"},
        {"requested product too short", {}, set("productSku", "v2"), "v2", 3, "productSku"},
        {"another product", {}, set("productSku", "other-product"), "vantorel1", 4, "productSku"},
        {"null minClientVersion", {}, set("minClientVersion", QJsonValue::Null), "vantorel1", 3, "minClientVersion"},
        {"minClientVersion 1.2", {}, set("minClientVersion", "1.2"), "vantorel1", 3, "minClientVersion"},
        {"empty latestVersion", {}, set("latestVersion", ""), "vantorel1", 3, "latestVersion"},
        {"numeric latestVersion", {}, set("latestVersion", 130), "vantorel1", 3, "latestVersion"},
        {"http updateUrl", {}, set("updateUrl", "http://kavro.example/download"), "vantorel1", 3, "updateUrl"},
        {"updateUrl with a user", {}, set("updateUrl", "https://me@kavro.example/"), "vantorel1", 3, "updateUrl"},
        {"relative updateUrl", {}, set("updateUrl", "/download"), "vantorel1", 3, "updateUrl"},
        {"releaseNotesUrl with a blank", {}, set("releaseNotesUrl", "https://kavro.example/notes 1"), "vantorel1", 3,
         "releaseNotesUrl"},
        {"releaseNotesUrl with a control", {}, set("releaseNotesUrl", "https://kavro.example/\x01notes"), "vantorel1",
         3, "releaseNotesUrl"},
        {"numeric releaseNotesUrl", {}, set("releaseNotesUrl", 5), "vantorel1", 3, "releaseNotesUrl"},
        {"updatedAt with a blank", {}, set("updatedAt", "2026-03-01 12:00:00Z"), "vantorel1", 3, "updatedAt"},
        {"updatedAt on 30 February", {}, set("updatedAt", "2026-02-30T12:00:00Z"), "vantorel1", 3, "updatedAt"},
        {"updatedAt without a zone", {}, set("updatedAt", "2026-03-01T12:00:00"), "vantorel1", 3, "updatedAt"},
        {"empty minClientVersion", {}, set("minClientVersion", ""), "vantorel1", 0, ""},
        {"null releaseNotesUrl and updateUrl", {},
         [](QJsonObject& o) {
             o["releaseNotesUrl"] = QJsonValue::Null;
             o["updateUrl"] = QJsonValue::Null;
         },
         "vantorel1", 0, ""},
        {"null latestVersion", {}, set("latestVersion", QJsonValue::Null), "vantorel1", 0, ""},
        {"updatedAt in Z without a fraction", {}, set("updatedAt", "2026-03-01T12:00:00Z"), "vantorel1", 0, ""},
        {"updatedAt with a negative offset", {}, set("updatedAt", "2026-03-01T12:00:00.5-05:30"), "vantorel1", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray body = c.body;
        if (c.edit) {
            QJsonObject object = validPolicy();
            c.edit(object);
            body = bodyOf(object);
        }
        const PolicyReadResult result = read(body, c.product);
        if (c.code == 0) {
            EXPECT_TRUE(std::holds_alternative<ClientVersionPolicy>(result));
            continue;
        }
        const auto* error = std::get_if<PolicyError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(static_cast<int>(error->code), c.code);
        EXPECT_EQ(error->message, QStringLiteral("Invalid update policy: %1").arg(QLatin1String(c.detail)));
    }

    const auto noNotes = std::get<ClientVersionPolicy>(read(bodyOf([] {
        QJsonObject o = validPolicy();
        o["releaseNotesUrl"] = QJsonValue::Null;
        o["minClientVersion"] = "";
        return o;
    }())));
    EXPECT_FALSE(noNotes.releaseNotesUrl);
    EXPECT_TRUE(noNotes.minClientVersion.isEmpty());
}

TEST(ClientVersionPolicyTest, UnusableInstallerEntriesAreDroppedWithTheirMessage)
{
    const auto withField = [](const char* key, QJsonValue value) {
        QJsonObject installer = validInstaller();
        installer[QLatin1String(key)] = value;
        return QJsonValue(installer);
    };
    const QString signature = QString::fromLatin1(kSignature.toBase64());
    const struct
    {
        const char* name;
        QJsonValue installer; // undefined: the key is left out
        bool latestVersion;
    } cases[] = {
        {"sizeBytes as a JSON number", withField("sizeBytes", 123456), true},
        {"sizeBytes with a leading zero", withField("sizeBytes", "0123456"), true},
        {"sizeBytes zero", withField("sizeBytes", "0"), true},
        {"sizeBytes empty", withField("sizeBytes", ""), true},
        {"sizeBytes negative", withField("sizeBytes", "-5"), true},
        {"sizeBytes with a letter", withField("sizeBytes", "12a"), true},
        {"sizeBytes beyond 63 bits", withField("sizeBytes", "9223372036854775808"), true},
        {"edSignature of 86 characters", withField("edSignature", signature.left(86)), true},
        {"edSignature of 63 bytes", withField("edSignature", QString::fromLatin1(kSignature.left(63).toBase64())), true},
        {"edSignature not canonical", withField("edSignature", signature.left(85) + "B=="), true},
        {"http url", withField("url", "http://cdn.kavro.example/v.exe"), true},
        {"url with a query", withField("url", "https://cdn.kavro.example/v.exe?token=1"), true},
        {"url with a fragment", withField("url", "https://cdn.kavro.example/v.exe#x"), true},
        {"url with a blank", withField("url", "https://cdn.kavro.example/v 1.exe"), true},
        {"url missing", [] { QJsonObject o = validInstaller(); o.remove("url"); return QJsonValue(o); }(), true},
        {"not an object", QJsonValue("https://cdn.kavro.example/v.exe"), true},
        {"the key left out", QJsonValue(QJsonValue::Undefined), true},
        {"no latestVersion", validInstaller(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = validPolicy();
        object.remove("installer");
        if (!c.installer.isUndefined())
            object["installer"] = c.installer;
        if (!c.latestVersion)
            object["latestVersion"] = QJsonValue::Null;
        const PolicyReadResult result = read(bodyOf(object));
        const auto* policy = std::get_if<ClientVersionPolicy>(&result);
        ASSERT_NE(policy, nullptr);
        EXPECT_FALSE(policy->installer);
        EXPECT_EQ(policy->installerMessage, kInstallerMessage);
    }

    QJsonObject object = validPolicy();
    object["installer"] = QJsonValue::Null;
    const auto none = std::get<ClientVersionPolicy>(read(bodyOf(object)));
    EXPECT_FALSE(none.installer);
    EXPECT_TRUE(none.installerMessage.isEmpty());
}

TEST(ClientVersionPolicyTest, TheInstalledVersionIsJudgedAgainstMinimumAndLatest)
{
    const struct
    {
        const char* installed;
        const char* minimum;
        std::optional<QString> latest;
        UpdateAvailability status;
    } cases[] = {
        {"1.2.3", "1.2.3+1", std::nullopt, UpdateAvailability::BelowMinimum},
        {"1.2.3", "", QString("1.2.3+1"), UpdateAvailability::UpToDate},
        {"1.2.3", "1.3.0", QString("1.0.0"), UpdateAvailability::BelowMinimum},
        {"1.2.3", "1.0.0", QString("1.3.0-rc.1"), UpdateAvailability::UpdateAvailable},
        {"1.3.0", "1.0.0", QString("1.3.0-rc.1"), UpdateAvailability::NewerThanPublished},
        {"1.2.3", "1.0.0", std::nullopt, UpdateAvailability::Unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        ClientVersionPolicy policy;
        policy.minClientVersion = QLatin1String(c.minimum);
        policy.latestVersion = c.latest;
        const PolicyEvaluation evaluation = evaluatePolicy(QLatin1String(c.installed), policy);
        EXPECT_EQ(evaluation.status, c.status);
        EXPECT_TRUE(evaluation.message.isEmpty());
    }
    ClientVersionPolicy policy;
    policy.latestVersion = QStringLiteral("1.0.0");
    const PolicyEvaluation invalid = evaluatePolicy(QStringLiteral("0.2"), policy);
    EXPECT_EQ(invalid.status, UpdateAvailability::Unavailable);
    EXPECT_EQ(invalid.message, "Installed version is not a valid semantic version.");
}

TEST(ClientVersionPolicyTest, AnInstallerIsOfferedOnlyForANewerVersionFromASafeBase)
{
    const auto policy = std::get<ClientVersionPolicy>(read(bodyOf(validPolicy())));
    const QUrl base("https://api.kavro.example:443/v1/../");
    const std::optional<PublishedInstaller> offer = publishedInstallerFor(base, QStringLiteral("1.2.3"), policy);
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, (PublishedInstaller{QUrl("https://api.kavro.example"), "vantorel1", "1.3.0",
                                          QUrl("https://cdn.kavro.example/vantorel-1.3.0.exe"), 123456, kSignature}));

    EXPECT_FALSE(publishedInstallerFor(base, QStringLiteral("1.3.0"), policy));
    EXPECT_FALSE(publishedInstallerFor(base, QStringLiteral("1.3.0+5"), policy));
    EXPECT_FALSE(publishedInstallerFor(QUrl("https://api.kavro.example/?a=1"), QStringLiteral("1.2.3"), policy));
    EXPECT_FALSE(publishedInstallerFor(QUrl("https://api.kavro.example/#a"), QStringLiteral("1.2.3"), policy));
    EXPECT_FALSE(publishedInstallerFor(QUrl("http://api.kavro.example/"), QStringLiteral("1.2.3"), policy));
    ClientVersionPolicy withoutInstaller = policy;
    withoutInstaller.installer.reset();
    EXPECT_FALSE(publishedInstallerFor(base, QStringLiteral("1.2.3"), withoutInstaller));
}

TEST(UpdateServiceUrlTest, SafeHttpsAndNormalisedAddresses)
{
    const struct
    {
        const char* url;
        bool safe;
    } safety[] = {
        {"https://kavro.example/x?q=1#f", true},
        {"https://user@kavro.example/", false},
        {"https://user:secret@kavro.example/", false},
        {"http://kavro.example/", false},
        {"/relative/path", false},
        {"https:///nohost", false},
        {"HTTPS://kavro.example/", true},
    };
    for (const auto& c : safety)
        EXPECT_EQ(isSafeHttpsUrl(QUrl(QLatin1String(c.url))), c.safe) << c.url;

    const struct
    {
        const char* url;
        const char* normalised;
    } normal[] = {
        {"https://kavro.example:443/api/", "https://kavro.example/api"},
        {"https://kavro.example/api/v1/..", "https://kavro.example/api"},
        {"https://kavro.example/", "https://kavro.example"},
        {"https://kavro.example:8443/a/./b/", "https://kavro.example:8443/a/b"},
        {"http://kavro.example:80/a", "http://kavro.example/a"},
        {"http://kavro.example:443/a", "http://kavro.example:443/a"},
    };
    for (const auto& c : normal)
        EXPECT_EQ(normalizeServiceUrl(QUrl(QLatin1String(c.url))), QUrl(QLatin1String(c.normalised))) << c.url;
}

} // namespace
