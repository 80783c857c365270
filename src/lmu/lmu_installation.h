#pragma once

// A game installation: a folder that holds the game, and its player folder with the game files
// the program reads and edits; and the tests that tell whether a folder is one.

#include "lmu/steam_game_detector.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace vantorel {

inline constexpr uint32_t kLmuSteamAppId = 2399420;
inline constexpr char kLmuExecutableName[] = "Le Mans Ultimate.exe";
inline constexpr char kLmuPlayerFolder[] = "UserData/player";
inline constexpr char kLmuSteamGameFolder[] = "steamapps/common/Le Mans Ultimate";
inline constexpr char kSteamLibraryListFile[] = "/steamapps/libraryfolders.vdf";

// "steamapps/appmanifest_2399420.acf": the game's manifest, relative to a library folder.
QString lmuAppManifestPath();

struct LMUInstallation
{
    QString gameFolder;   // native separators
    QString playerFolder; // gameFolder joined with the player folder, native separators
    bool valid = false;   // refused wherever an installation is accepted unless set

    bool operator==(const LMUInstallation&) const = default;
};

struct LmuFolderChoice
{
    static constexpr uint8_t kAutomatic = 0;
    static constexpr uint8_t kChosenFolder = 1;

    uint8_t kind = kAutomatic;
    QString folder; // used only for a chosen folder
};

// From a folder already tested and cleaned.
LMUInstallation makeLmuInstallation(const QString& cleanedFolder);

// A folder holds the game when it is absolute, exists and holds the game's executable.
std::optional<LMUInstallation> probeLmuGameFolder(const QString& folder, const SteamGameDetector::FileAccess& access);
std::optional<LMUInstallation> probeLmuGameFolder(const QString& folder); // the default file access

// A Steam library's game folder: it ends in the library's game folder path (any letter case), it
// exists, and its library holds the game's manifest.
std::optional<LMUInstallation> lmuInstallationFromFolder(const QString& folder,
                                                         const SteamGameDetector::FileAccess& access);

// The first library of locator, in order, whose game folder passes lmuInstallationFromFolder with
// the default file access.
std::optional<LMUInstallation> lmuInstallationFromSteam(const SteamGameDetector::LibraryLocator& locator);

// Non-empty, free of NUL and absolute (a drive path is relative here).
bool isUsableAbsoluteFolder(const QString& folder);

// Native separators (either kind) turned into slashes, then cleaned.
QString cleanFolderPath(const QString& folder);

} // namespace vantorel
