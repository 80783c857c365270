/*
 * Turns the JSON body of an update policy into a checked record and judges an installed version
 * against it. Parsing stops at the first bad field with an error code and a detail, except for the
 * installer entry, which can be unusable without spoiling the rest. The record then serves two
 * separate questions: evaluatePolicy gives the availability status, and publishedInstallerFor
 * decides whether there is something to download. Neither keeps state, so a caller can ask them in
 * either order.
 */
#include "updates/client_version_policy.h"

#include "updates/installer_signature.h"
#include "updates/semantic_version.h"
#include "updates/update_service_url.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <charconv>

namespace vantorel::updates {
namespace {

constexpr const char* kTranslationContext = "ClientVersionPolicy";
constexpr qsizetype kPolicySignatureBytes = 64;

// The anchors \A and \z bind the whole text, where $ would let a trailing newline through. One
// leading letter or digit plus 2 to 63 further characters gives the length of 3 to 64, so "a1"
// fails and "a1b" passes.
const QRegularExpression& skuPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9][a-z0-9-]{2,63}\\z"));
    return pattern;
}

// Demands a Z or a numeric offset, because Qt reads an ISO time without one as local time and the
// result would depend on the machine. The pattern checks the shape only: month 13 passes here and
// is caught by the isValid() test on the parsed date.
const QRegularExpression& updatedAtPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]+)?(?:Z|[+-][0-9]{2}:[0-9]{2})\\z"));
    return pattern;
}

PolicyError policyError(PolicyErrorCode code, const QString& detail)
{
    return {code, QCoreApplication::translate(kTranslationContext, "Invalid update policy: %1").arg(detail)};
}

bool hasSpaceOrControl(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// A strict https address written without blanks or control characters.
std::optional<QUrl> safeHttpsUrlFrom(const QString& text)
{
    if (hasSpaceOrControl(text))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!isSafeHttpsUrl(url))
        return std::nullopt;
    return url;
}

// Sizes come as decimal strings without leading zeros, never as JSON numbers.
std::optional<qint64> sizeFrom(const QString& text)
{
    // The first character must be 1 to 9, which turns away "007", a plus sign and also "-5", which
    // from_chars would otherwise accept.
    if (text.isEmpty() || text[0] < QLatin1Char('1') || text[0] > QLatin1Char('9'))
        return std::nullopt;
    const QByteArray digits = text.toLatin1();
    qint64 value = 0;
    const auto [end, error] = std::from_chars(digits.constData(), digits.constData() + digits.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "12x" yields 12 with
    // end short of the text and is refused here. 9223372036854775808, one above the qint64 range,
    // comes back as an error instead.
    if (error != std::errc() || end != digits.constData() + digits.size() || value <= 0
        || digits.size() != text.size())
        return std::nullopt;
    return value;
}

std::optional<PolicyInstaller> installerFrom(const QJsonValue& entry, const ClientVersionPolicy& policy)
{
    // Relies on latestVersion being filled in already: an installer without a version to belong to
    // is unusable.
    if (!entry.isObject() || !policy.latestVersion)
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const QJsonValue url = object.value(QLatin1String("url"));
    const QJsonValue size = object.value(QLatin1String("sizeBytes"));
    const QJsonValue signature = object.value(QLatin1String("edSignature"));
    if (!url.isString() || !size.isString() || !signature.isString())
        return std::nullopt;
    const std::optional<QUrl> address = safeHttpsUrlFrom(url.toString());
    if (!address || address->hasQuery() || address->hasFragment())
        return std::nullopt;
    const std::optional<qint64> sizeBytes = sizeFrom(size.toString());
    if (!sizeBytes)
        return std::nullopt;
    const std::optional<QByteArray> edSignature = decodeBase64Exact(signature.toString().toLatin1(), kPolicySignatureBytes);
    if (!edSignature)
        return std::nullopt;
    return PolicyInstaller{*address, *sizeBytes, *edSignature};
}

// The comparison yields an optional, and an empty one equals no order, so versions that cannot be
// compared count as not lower.
bool isLower(const QString& a, const QString& b, bool includeBuild)
{
    return compareSemanticVersions(a, b, includeBuild) == VersionOrder::Lower;
}

} // namespace

bool isValidProductSku(const QString& sku)
{
    return skuPattern().match(sku).hasMatch();
}

PolicyReadResult parseClientVersionPolicy(const QByteArray& body, const QString& requestedProduct)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return policyError(PolicyErrorCode::NotAnObject, QStringLiteral("expected a JSON object"));
    const QJsonObject object = document.object();

    // contains is true for a key holding null, so this separates a key left out, which is an
    // error, from an explicit null, which some fields below accept as unpublished.
    for (const char* key :
         {"productSku", "minClientVersion", "latestVersion", "updateUrl", "releaseNotesUrl", "updatedAt"}) {
        if (!object.contains(QLatin1String(key)))
            return policyError(PolicyErrorCode::MissingField, QLatin1String(key));
    }

    ClientVersionPolicy policy;
    // toString gives an empty string for any other JSON type, and the SKU pattern then rejects it,
    // so no separate type check is needed.
    policy.productSku = object.value(QLatin1String("productSku")).toString();
    if (!isValidProductSku(policy.productSku) || !isValidProductSku(requestedProduct))
        return policyError(PolicyErrorCode::InvalidField, QStringLiteral("productSku"));
    if (policy.productSku != requestedProduct)
        return policyError(PolicyErrorCode::ProductMismatch, QStringLiteral("productSku"));

    const QJsonValue minimum = object.value(QLatin1String("minClientVersion"));
    if (!minimum.isString() || (!minimum.toString().isEmpty() && !isValidSemanticVersion(minimum.toString())))
        return policyError(PolicyErrorCode::InvalidField, QStringLiteral("minClientVersion"));
    policy.minClientVersion = minimum.toString();

    const QJsonValue latest = object.value(QLatin1String("latestVersion"));
    if (!latest.isNull()) {
        if (!latest.isString() || !isValidSemanticVersion(latest.toString()))
            return policyError(PolicyErrorCode::InvalidField, QStringLiteral("latestVersion"));
        policy.latestVersion = latest.toString();
    }

    for (const auto& [key, field] : {std::pair{"updateUrl", &policy.updateUrl},
                                     std::pair{"releaseNotesUrl", &policy.releaseNotesUrl}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isNull())
            continue;
        const std::optional<QUrl> url = value.isString() ? safeHttpsUrlFrom(value.toString()) : std::nullopt;
        if (!url)
            return policyError(PolicyErrorCode::InvalidField, QLatin1String(key));
        *field = *url;
    }

    const QString updatedAt = object.value(QLatin1String("updatedAt")).toString();
    policy.updatedAt = QDateTime::fromString(updatedAt, Qt::ISODateWithMs);
    if (!updatedAtPattern().match(updatedAt).hasMatch() || !policy.updatedAt.isValid())
        return policyError(PolicyErrorCode::InvalidField, QStringLiteral("updatedAt"));
    policy.updatedAt = policy.updatedAt.toUTC();

    // The installer entry never fails the document: an unusable one only goes unoffered.
    const QJsonValue installer = object.value(QLatin1String("installer"));
    if (!installer.isNull()) { // a missing key is undefined, not null
        policy.installer = installerFrom(installer, policy);
        if (!policy.installer)
            policy.installerMessage = QCoreApplication::translate(
                kTranslationContext, "Installer metadata is invalid or incomplete. Check for updates again.");
    }
    return policy;
}

PolicyEvaluation evaluatePolicy(const QString& installedVersion, const ClientVersionPolicy& policy)
{
    if (!isValidSemanticVersion(installedVersion))
        return {UpdateAvailability::Unavailable,
                QCoreApplication::translate(kTranslationContext, "Installed version is not a valid semantic version.")};
    // The minimum is asked first because it outranks the latest version. It compares with build
    // metadata, while the latest version is compared without: an installed 2.1.0+4 is level with a
    // published 2.1.0+5 and counts as up to date.
    if (!policy.minClientVersion.isEmpty() && isLower(installedVersion, policy.minClientVersion, true))
        return {UpdateAvailability::BelowMinimum, QString()};
    const std::optional<VersionOrder> order =
        policy.latestVersion ? compareSemanticVersions(installedVersion, *policy.latestVersion, false) : std::nullopt;
    if (!order)
        return {UpdateAvailability::Unavailable, QString()};
    switch (*order) {
    case VersionOrder::Lower: return {UpdateAvailability::UpdateAvailable, QString()};
    case VersionOrder::Equal: return {UpdateAvailability::UpToDate, QString()};
    case VersionOrder::Higher: return {UpdateAvailability::NewerThanPublished, QString()};
    }
    return {};
}

std::optional<PublishedInstaller> publishedInstallerFor(const QUrl& serviceBase, const QString& installedVersion,
                                                        const ClientVersionPolicy& policy)
{
    // The published version stands first here, the reverse of evaluatePolicy, so Higher means an
    // upgrade: 1.5.0 published over 1.4.0 installed is offered, 1.4.0 over 1.4.0 is not. A pair
    // that cannot be compared gives an empty order, which differs from Higher and so offers
    // nothing. The minimum plays no part.
    if (!isSafeHttpsUrlWithoutQuery(serviceBase) || !isValidProductSku(policy.productSku) || !policy.latestVersion
        || !policy.installer
        || compareSemanticVersions(*policy.latestVersion, installedVersion, false) != VersionOrder::Higher)
        return std::nullopt;
    return PublishedInstaller{normalizeServiceUrl(serviceBase), policy.productSku, *policy.latestVersion,
                              policy.installer->url,           policy.installer->sizeBytes, policy.installer->edSignature};
}

} // namespace vantorel::updates
