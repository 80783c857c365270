#pragma once

// Where Steam keeps its libraries and from which folder it launches the game: the Steam folder
// (platform/steam_registry.h), the library list file beside it and the game's application
// manifest. Everything here reads, nothing writes or logs, and every failure is an empty result
// or an error text. Steam's files are outside input: each read is bounded to 1 MiB.

#include "platform/steam_registry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace vantorel {

struct LMUInstallation;

struct SteamLibrary
{
    QString path;               // forward slashes, cleaned
    bool isSteamFolder = false; // the Steam folder itself, not a folder of the library file

    bool operator==(const SteamLibrary&) const = default;
};

// The manifest's top-level values; empty when the manifest has no such key.
struct AppManifestFields
{
    QString appid;
    QString installdir;
    QString buildid;
};

// The fields, or one of the reader's error texts.
using AppManifestRead = std::variant<AppManifestFields, QString>;

class SteamGameDetector
{
public:
    struct FileAccess
    {
        std::function<QString(const QString&)> readText;     // whole file as UTF-8, or empty
        std::function<bool(const QString&)> directoryExists;
        std::function<bool(const QString&)> isFile;          // an existing regular file
    };

    enum class LibraryPathMatch : uint8_t { CaseInsensitive = 0, CaseSensitive = 1 };

    using LibraryLocator = std::function<std::vector<SteamLibrary>()>;

    static constexpr qsizetype kMaxFileBytes = 1048576;

    // A locator that reads the Steam folder and the library file again on every call; duplicates
    // (as match compares them) are listed once. registry is asked on every call too.
    static LibraryLocator libraryLocator(LibraryPathMatch match,
                                         platform::SteamRegistryReader registry = [] {
                                             return platform::readSteamRegistryValues();
                                         });

    static AppManifestRead readAppManifest(const QString& path);

    // The final path of the game folder Steam launches, or empty when that cannot be told for
    // sure (no library holds the game, a manifest is unreadable, two libraries disagree).
    static QString installedGameFolder(const LibraryLocator& locator);

    // The real file system: QDir::exists, QFileInfo::isFile and the bounded text reader.
    static FileAccess defaultFileAccess();
};

} // namespace vantorel
