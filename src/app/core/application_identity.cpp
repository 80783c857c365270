/*
 * Reads the installation identifier from the user's settings, creates it on first need and hashes
 * it into the fingerprint. A new identifier is handed out only after the store has accepted it.
 * When that write fails, the earlier value is put back and the caller gets an empty string, which
 * deviceFingerprint passes on.
 */
#include "app/core/application_identity.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QUuid>

#include <atomic>

namespace {

constexpr char kFingerprintPrefix[] = "qelmorat:hwprof:k2";

std::atomic<QSettings::Format> gSettingsFormat{QSettings::NativeFormat};

QString formatId(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

QString applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QString::fromLatin1(kDefaultApplicationVersion) : version;
}

QString installationId()
{
    // Covers reading and creating as one step: otherwise two threads could each find nothing and
    // return different identifiers. std::mutex is not recursive, so a caller already holding it
    // must not call this or deviceFingerprint.
    const std::lock_guard lock(installationIdentityMutex());

    QSettings settings(gSettingsFormat.load(), QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                       QString::fromLatin1(kSettingsApplication));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QString();

    const QString key = QString::fromLatin1(kInstallationIdKey);
    settings.beginGroup(QString::fromLatin1(kInstallationIdGroup));
    const QVariant stored = settings.value(key);
    // Missing, malformed and all-zero values all give the null id, so each of them leads to a new
    // identifier below.
    const QUuid parsed = QUuid::fromString(stored.toString().trimmed());
    if (!parsed.isNull()) {
        // Returned normalised but never rewritten: the stored spelling is the user's business.
        settings.endGroup();
        return formatId(parsed);
    }

    const QString created = formatId(QUuid::createUuid());
    settings.setValue(key, created);
    settings.endGroup();
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return created;

    // Leave the store as it was, so a later sync of this cached file cannot write our value.
    settings.beginGroup(QString::fromLatin1(kInstallationIdGroup));
    // A valid variant here is a value that did not parse as an identifier; it goes back unchanged.
    if (stored.isValid())
        settings.setValue(key, stored);
    else
        settings.remove(key);
    settings.endGroup();
    settings.sync();
    return QString();
}

QString deviceFingerprint()
{
    const QString id = installationId();
    if (id.isEmpty())
        return QString();
    // The - 1 leaves out the literal's terminating zero byte, which would change the hash.
    QByteArray bytes(kFingerprintPrefix, sizeof kFingerprintPrefix - 1);
    bytes += id.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::mutex& installationIdentityMutex()
{
    // Never destroyed: threads may still ask for the identity while statics are torn down.
    static auto* mutex = new std::mutex;
    return *mutex;
}

void setInstallationSettingsFormat(QSettings::Format format)
{
    gSettingsFormat.store(format);
}
