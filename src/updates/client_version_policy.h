#pragma once

// The client-version policy that the update service publishes for a product: the reader with its
// field checks, the judgement of the installed version against it, and the installer that may be
// offered for download. Pure and stateless; any thread.

#include "updates/installer_update_records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace vantorel::updates {

// Shared with the update controller, the update dialog and the status bar's updates button.
enum class UpdateAvailability : int {
    Unavailable = 0,        // the installed version is not semantic, or nothing is published
    UpToDate = 1,           // same precedence as the latest version
    NewerThanPublished = 2, // above the latest version
    UpdateAvailable = 3,    // below the latest version
    BelowMinimum = 4,       // below the lowest supported version (wins over the others)
};

struct PolicyInstaller
{
    QUrl url; // safe https, no query, no fragment
    qint64 sizeBytes = 0;
    QByteArray edSignature; // 64 bytes
};

struct ClientVersionPolicy
{
    QString productSku;       // always the product asked for
    QString minClientVersion; // a semantic version, or empty for no minimum
    std::optional<QString> latestVersion;
    std::optional<QUrl> updateUrl;
    std::optional<QUrl> releaseNotesUrl;
    QDateTime updatedAt; // UTC
    std::optional<PolicyInstaller> installer;
    QString installerMessage; // why an installer entry was not usable; else empty
};

enum class PolicyErrorCode : int { NotAnObject = 1, MissingField = 2, InvalidField = 3, ProductMismatch = 4 };

struct PolicyError
{
    PolicyErrorCode code = PolicyErrorCode::NotAnObject;
    QString message; // "Invalid update policy: " and the detail
};

struct PolicyEvaluation
{
    UpdateAvailability status = UpdateAvailability::Unavailable;
    QString message; // set only when the installed version is not semantic
};

using PolicyReadResult = std::variant<ClientVersionPolicy, PolicyError>;

// 3 to 64 characters of lower-case ASCII letters, digits and "-", not starting with "-".
bool isValidProductSku(const QString& sku);

PolicyReadResult parseClientVersionPolicy(const QByteArray& body, const QString& requestedProduct);

PolicyEvaluation evaluatePolicy(const QString& installedVersion, const ClientVersionPolicy& policy);

// The installer to offer, only when the policy publishes one for a version above the installed
// one and the service base is a safe https address without query and fragment.
std::optional<PublishedInstaller> publishedInstallerFor(const QUrl& serviceBase, const QString& installedVersion,
                                                        const ClientVersionPolicy& policy);

} // namespace vantorel::updates
