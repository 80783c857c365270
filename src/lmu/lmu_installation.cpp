/*
 * Tests folder texts and turns those that pass into an LMUInstallation. The folder tests reject an
 * unusable text first and then clean it, so the disk checks and comparisons see one slash form,
 * and makeLmuInstallation goes back to native separators at the end. probeLmuGameFolder looks for
 * the executable, while lmuInstallationFromFolder asks for the Steam path ending and the manifest;
 * lmuInstallationFromSteam applies the latter to a locator's libraries.
 */
#include "lmu/lmu_installation.h"

#include <QDir>

namespace vantorel {

QString lmuAppManifestPath()
{
    return QStringLiteral("steamapps/appmanifest_%1.acf").arg(kLmuSteamAppId);
}

bool isUsableAbsoluteFolder(const QString& folder)
{
    // A NUL inside the text would end the name early in C-style file calls.
    return !folder.isEmpty() && !folder.contains(QChar(u'\0')) && QDir::isAbsolutePath(folder);
}

QString cleanFolderPath(const QString& folder)
{
    // fromNativeSeparators leaves backslashes alone where they are not the native separator.
    QString slashed = folder;
    slashed.replace(u'\\', u'/');
    return QDir::cleanPath(slashed);
}

LMUInstallation makeLmuInstallation(const QString& cleanedFolder)
{
    LMUInstallation installation;
    installation.gameFolder = QDir::toNativeSeparators(cleanedFolder);
    installation.playerFolder = QDir::toNativeSeparators(cleanedFolder + u'/' + QLatin1String(kLmuPlayerFolder));
    installation.valid = true;
    return installation;
}

std::optional<LMUInstallation> probeLmuGameFolder(const QString& folder, const SteamGameDetector::FileAccess& access)
{
    if (!isUsableAbsoluteFolder(folder))
        return std::nullopt;
    const QString cleaned = cleanFolderPath(folder);
    if (!access.directoryExists(cleaned) || !access.isFile(cleaned + u'/' + QLatin1String(kLmuExecutableName)))
        return std::nullopt;
    return makeLmuInstallation(cleaned);
}

std::optional<LMUInstallation> probeLmuGameFolder(const QString& folder)
{
    return probeLmuGameFolder(folder, SteamGameDetector::defaultFileAccess());
}

std::optional<LMUInstallation> lmuInstallationFromFolder(const QString& folder,
                                                         const SteamGameDetector::FileAccess& access)
{
    if (!isUsableAbsoluteFolder(folder))
        return std::nullopt;
    const QString cleaned = cleanFolderPath(folder);
    // The leading slash makes the match start at a whole path component, so
    // /games/xsteamapps/common/Le Mans Ultimate does not pass.
    const QString ending = u'/' + QLatin1String(kLmuSteamGameFolder);
    if (!cleaned.endsWith(ending, Qt::CaseInsensitive))
        return std::nullopt;
    if (!access.directoryExists(cleaned))
        return std::nullopt;
    // For /games/steamapps/common/Le Mans Ultimate this cuts off the ending with its slash and
    // leaves /games, so the manifest is looked for at /games/steamapps/appmanifest_2399420.acf.
    const QString library = cleaned.left(cleaned.size() - ending.size());
    if (!access.isFile(library + u'/' + lmuAppManifestPath()))
        return std::nullopt;
    return makeLmuInstallation(cleaned);
}

std::optional<LMUInstallation> lmuInstallationFromSteam(const SteamGameDetector::LibraryLocator& locator)
{
    if (!locator)
        return std::nullopt;
    const SteamGameDetector::FileAccess access = SteamGameDetector::defaultFileAccess();
    for (const SteamLibrary& library : locator()) {
        if (auto installation = lmuInstallationFromFolder(library.path + u'/' + QLatin1String(kLmuSteamGameFolder), access))
            return installation;
    }
    return std::nullopt;
}

} // namespace vantorel
