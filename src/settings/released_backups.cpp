#include "settings/released_backups.h"

#include "app/core/path_helpers.h"
#include "platform/checked_file_writer.h"
#include "platform/file_move.h"
#include "presets/preset_file_names.h"
#include "settings/store/settings_json.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <system_error>

namespace {

const QString kBackupMarker = QStringLiteral("_0.1.0_backup");
// A file name must stay below this many UTF-8 bytes in normalisation form D, the strictest
// common limit of the file systems a profiles folder may live on.
constexpr qsizetype kFileNameByteLimit = 256;
constexpr qsizetype kWindowsPathLimit = 260;
const QString kExtendedLengthPrefix = QStringLiteral("\\\\?\\");

// Windows opens a reserved device name whatever extension follows it ("con.x" is the console).
bool hasReservedDeviceStem(const QString& name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString stem = name.left(dot).trimmed();
    if (vantorel::presets::isReservedDeviceName(stem))
        return true;
    const QString upper = stem.toUpper();
    return upper == QLatin1String("CONIN$") || upper == QLatin1String("CONOUT$");
}

bool isForbiddenInFileName(QChar c)
{
    static const QString kForbidden = QStringLiteral("<>:\"/\\|?*%");
    return c.unicode() < 0x20 || kForbidden.contains(c);
}

QString escapedProfileName(const QString& name)
{
    const bool reserved = hasReservedDeviceStem(name);
    QString escaped;
    escaped.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isForbiddenInFileName(c) || (reserved && i == 0))
            escaped += QLatin1Char('%') + QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

bool fitsFileNameLimit(const QString& fileName)
{
    return fileName.normalized(QString::NormalizationForm_D).toUtf8().size() < kFileNameByteLimit;
}

std::filesystem::path fileSystemPath(const QString& path)
{
    return std::filesystem::path(longPathForFileInfo(QFileInfo(path)).toStdU16String());
}

// Something, even a link to nothing, is at the path.
bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The backup at path is this one: the same bytes, or a regular file sameBackup accepts.
bool holdsSameBackup(const QString& path, const QByteArray& bytes, const SameBackup& sameBackup)
{
    const QFileInfo info(path);
    if (fileHasContent(bytes, info))
        return true;
    if (!sameBackup || info.isSymLink() || !info.isFile() || info.size() > kSettingsJsonMaxBytes)
        return false;
    QFile file(longPathForFileInfo(info));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray existing = file.read(kSettingsJsonMaxBytes + 1);
    return file.error() == QFileDevice::NoError && existing.size() <= kSettingsJsonMaxBytes && sameBackup(existing);
}

} // namespace

QString releasedBackupFileStem(const QString& profileName)
{
    QString stem = escapedProfileName(profileName);
    if (!fitsFileNameLimit(stem + kBackupMarker + backupFileSuffix(kReleasedBackupCandidates))) {
        const QByteArray digest = QCryptographicHash::hash(profileName.toUtf8(), QCryptographicHash::Sha256);
        stem = QStringLiteral("Profile-") + QString::fromLatin1(digest.toHex().left(16));
    }
    return stem + kBackupMarker;
}

QString backupFileSuffix(int candidate)
{
    if (candidate < 2)
        return QStringLiteral(".json");
    return QStringLiteral(" (%1).json").arg(candidate);
}

QString releasedBackupFileName(const QString& profileName, int candidate)
{
    return releasedBackupFileStem(profileName) + backupFileSuffix(candidate);
}

bool fileHasContent(const QByteArray& expected, const QFileInfo& info)
{
    QFileInfo current(info);
    current.refresh();
    if (current.isSymLink() || !current.isFile() || current.size() != expected.size())
        return false;
    QFile file(longPathForFileInfo(current));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // One byte more than expected catches a file that grew since its size was read.
    return file.read(expected.size() + 1) == expected;
}

QString longPathForFileInfo(const QFileInfo& info)
{
#ifdef Q_OS_WIN
    return detail::longPathForWindowsPath(info.filePath(), QDir::toNativeSeparators(info.absoluteFilePath()));
#else
    return info.filePath();
#endif
}

namespace detail {

QString longPathForWindowsPath(const QString& ownPath, const QString& nativeAbsolutePath)
{
    if (nativeAbsolutePath.size() < kWindowsPathLimit || nativeAbsolutePath.startsWith(kExtendedLengthPrefix))
        return ownPath;
    const QString extended = toExtendedLengthPath(nativeAbsolutePath);
    return extended.isEmpty() ? ownPath : extended;
}

} // namespace detail

bool saveReleasedBackupFile(const QDir& folder, const QString& profileName, const QByteArray& bytes,
                            const SameBackup& sameBackup)
{
    if (bytes.isEmpty())
        return false;
    // Removed with its staged file on every way out; the hard link keeps the backup's data.
    std::unique_ptr<QTemporaryDir> staging;
    QString staged;
    const QString stem = releasedBackupFileStem(profileName);
    for (int candidate = 1; candidate <= kReleasedBackupCandidates; ++candidate) {
        const QString path = folder.absoluteFilePath(stem + backupFileSuffix(candidate));
        if (somethingAt(path)) {
            if (holdsSameBackup(path, bytes, sameBackup))
                return true;
            continue;
        }
        if (!staging) {
            staging = std::make_unique<QTemporaryDir>(folder.absoluteFilePath(QStringLiteral(".profile-backup-XXXXXX")));
            if (!staging->isValid())
                return false;
            staged = staging->filePath(QStringLiteral("profile.json"));
            if (platform::writeWholeFile(staged, bytes).has_value())
                return false;
        }
        // A link never replaces an existing name, so a writer that got there first is not
        // overwritten; the file appears whole or not at all.
        std::error_code error;
        std::filesystem::create_hard_link(fileSystemPath(staged), fileSystemPath(path), error);
        if (!error)
            return platform::syncFolderOf(path);
        if (!somethingAt(path))
            return false;
        if (holdsSameBackup(path, bytes, sameBackup))
            return true;
    }
    return false;
}
