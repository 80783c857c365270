/*
 * Brings profile documents from the installation's folder into the settings store when their hash
 * differs from the one stored for their key. importInstalledProfiles goes through the files in
 * name order and hands each to prepareInstalledProfile, which either leaves it out or appends to
 * targets and imports in step; the prepared imports are then committed together. The stored hash
 * decides twice: when it equals the file's there is nothing to do, and when it is missing beside
 * an existing profile, that profile is taken to be the user's.
 */
#include "settings/installed_profiles.h"

#include "app/core/logger.h"
#include "app/core/path_helpers.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/stored_profile_name.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

namespace {

const QString kInstalledProfilesFolder = QStringLiteral("db/profiles");

QString storedHashKey(const QString& profileKey)
{
    return QLatin1String(kInstalledProfileHashesGroup) + QLatin1Char('/') + profileKey;
}

QString fileHash(const QByteArray& bytes)
{
    // A declared digest is what gets compared and stored; the hash of the raw bytes, whitespace
    // included, serves only documents that declare none.
    const QString declared = declaredInstalledProfileHash(bytes);
    if (!declared.isEmpty())
        return declared;
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// profileNames: the stored profiles, kept up to date as files are taken (listing them walks every
// key of the store). A file ready to be written goes into imports, its profile beside it in targets.
void prepareInstalledProfile(SettingsBroker& broker, const QFileInfo& file, const std::vector<QWidget*>& boundWidgets,
                             const SettingsOptions& options, const QStringList& dataBaseDirs,
                             const InstalledProfileReport& report, QStringList& profileNames, QStringList& targets,
                             QList<SettingsBroker::PreparedImport>& imports)
{
    // Only the last suffix is cut, so "GT3.v2.json" gives the key "GT3.v2".
    const QString key = file.completeBaseName().trimmed();
    if (!isValidKeySegment(key)) {
        logWarning("Skipping bundled profile '{}': invalid profile key derived from filename", file.fileName());
        return;
    }
    // The file itself must lie inside a base folder too: a link out of it is not the
    // installation's.
    const QString resolved = resolveAgainstBaseDirs(kInstalledProfilesFolder + QLatin1Char('/') + file.fileName(),
                                                    dataBaseDirs);
    if (resolved.isEmpty()) {
        logWarning("Skipping bundled profile outside its asset root: {}", file.filePath());
        return;
    }
    QFile input(resolved);
    if (!input.open(QIODevice::ReadOnly)) {
        logWarning("Failed to open bundled profile '{}': {}", file.filePath(), input.errorString());
        return;
    }
    const QByteArray bytes = input.readAll();
    const QString hash = fileHash(bytes);

    // Lowercase like both results of fileHash, so the case of the digits never causes another
    // import. A missing entry reads as empty, which cannot equal a file's hash because fileHash
    // never returns an empty text.
    const QString stored = broker.value(storedHashKey(key)).toString().trimmed().toLower();
    if (stored == hash)
        return;

    QString target = key;
    const std::optional<QString> existing = storedProfileName(profileNames, key);
    if (existing) {
        if (stored.isEmpty()) {
            logWarning("Skipping bundled profile '{}': the user profile '{}' already uses that name", key, *existing);
            return;
        }
        // The import goes to the name the store already uses, while the hash stays under the key
        // from the file name, where the next run looks for it.
        target = *existing;
        // Replacing it now would lose the released values before their backup exists.
        if (!broker.profilePrefixesWithValues(target, options, QString()).first.isEmpty()) {
            logWarning("Deferring bundled update for profile {} until its released tuning is carried", target);
            // The stored hash is left alone, so the next run still finds the file changed and
            // tries it again.
            return;
        }
    }

    std::optional<SettingsBroker::PreparedImport> prepared = broker.prepareProfileJsonImport(
        target, bytes, boundWidgets, options, RestoreMode::Replace, {{storedHashKey(key), hash}});
    if (!prepared) {
        logWarning("Failed to auto-import bundled profile '{}'", target);
        // Reported here because the file never reaches targets, which is all the loop after the
        // commit reports on. The skips above report nothing.
        if (report)
            report(broker.profileGroup(target), SettingsTreeModel::CommitResult::Refused);
        return;
    }
    // Two files can give one key, as "A.json" and "A .json" both give "A". With the name added,
    // the second finds it taken and, if no hash was stored before this run, is skipped instead of
    // being prepared as another new profile.
    if (!existing)
        profileNames.append(target);
    // Both lists must grow together: the commit's results are matched to the names by index.
    targets.append(target);
    imports.append(std::move(*prepared));
}

} // namespace

QString declaredInstalledProfileHash(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Bytes that are not a JSON object count as declaring nothing, so fileHash falls back to
    // hashing them and it is left to the import to accept or refuse the document.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    const QJsonObject top = document.object();
    const QString alg = top.value(QLatin1String("hashAlg")).toString().trimmed();
    const QString digest = top.value(QLatin1String("contentHash")).toString().trimmed().toLower();
    // The algorithm's name may be in any case, but a digest of another algorithm is ignored as if
    // none were declared.
    if (alg.compare(QLatin1String("sha256"), Qt::CaseInsensitive) != 0 || digest.isEmpty())
        return QString();
    return digest;
}

void importInstalledProfiles(SettingsBroker* broker, const std::vector<QWidget*>& boundWidgets,
                             const SettingsOptions& options, const QStringList& dataBaseDirs,
                             const InstalledProfileReport& report)
{
    if (broker == nullptr || broker->store() == nullptr)
        return;
    const QString folder = resolveAgainstBaseDirs(kInstalledProfilesFolder, dataBaseDirs);
    if (folder.isEmpty())
        return;
    // A name starting with "." is no hidden file where the installation comes from.
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.json")},
                                                           QDir::Files | QDir::Readable | QDir::Hidden, QDir::Name);
    QStringList profileNames = broker->profileNames();
    QStringList targets;
    QList<SettingsBroker::PreparedImport> imports;
    for (const QFileInfo& file : files)
        prepareInstalledProfile(*broker, file, boundWidgets, options, dataBaseDirs, report, profileNames, targets,
                                imports);
    // When every file is unchanged or skipped, the store is not written at all.
    if (imports.isEmpty())
        return;

    // Every commit rewrites the whole store file: the files go in together.
    const QList<bool> written = broker->commitImports(imports);
    // Relies on one result for each import, in the order they were handed over.
    for (qsizetype i = 0; i < targets.size(); ++i) {
        const QString& target = targets.at(i);
        if (!written.at(i))
            logWarning("Failed to auto-import bundled profile '{}'", target);
        if (report)
            report(broker->profileGroup(target), written.at(i) ? SettingsTreeModel::CommitResult::Committed
                                                                 : SettingsTreeModel::CommitResult::Refused);
    }
}
