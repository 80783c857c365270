#pragma once

// A Steam installation in a temporary home, as the game-file code finds it: ~/.steam/root links
// to the Steam folder, which is also the first library, with the library file, the game's
// manifest, the game folder with its executable, and the player folder with the two game files.

#include "platform/steam_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class FakeSteamTree
{
public:
    static constexpr int kDefaultPluginMask = 4;

    FakeSteamTree()
    {
        QDir().mkpath(home() + "/.steam");
        QDir().mkpath(playerFolder());
        QFile::link(steamFolder(), home() + "/.steam/root");
        writeFile(gameFolder() + "/Le Mans Ultimate.exe", "MZ");
        writeFile(manifestPath(), manifest());
        writeFile(libraryListPath(), libraryList({steamFolder()}));
        writeFile(settingsPath(), settingsJson(kDefaultPluginMask));
        writeFile(playerFolder() + "/direct input.json", "{\n  \"Steering Wheel\": {}\n}\n");
    }

    QString root() const { return dir_.path(); }
    QString home() const { return root() + "/home"; }
    QString steamFolder() const { return root() + "/Steam"; }
    QString gameFolder() const { return libraryGameFolder(steamFolder()); }
    QString playerFolder() const { return gameFolder() + "/UserData/player"; }
    QString settingsPath() const { return playerFolder() + "/Settings.JSON"; }
    QString manifestPath() const { return libraryManifestPath(steamFolder()); }
    QString libraryListPath() const { return steamFolder() + "/steamapps/libraryfolders.vdf"; }

    static QString libraryGameFolder(const QString& library) { return library + "/steamapps/common/Le Mans Ultimate"; }
    static QString libraryManifestPath(const QString& library) { return library + "/steamapps/appmanifest_2399420.acf"; }

    // Steam's folder as this home shows it, for SteamGameDetector::libraryLocator.
    platform::SteamRegistryReader registry() const
    {
        return [home = home()] { return platform::readSteamRegistryValues(home, QString()); };
    }

    // A further library under the root holding its own copy of the game; its path.
    QString addLibraryWithGame(const QString& name)
    {
        const QString library = root() + "/" + name;
        QDir().mkpath(libraryGameFolder(library) + "/UserData/player");
        writeFile(libraryGameFolder(library) + "/Le Mans Ultimate.exe", "MZ");
        writeFile(libraryManifestPath(library), manifest());
        return library;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray manifest(const QByteArray& installdir = "Le Mans Ultimate", const QByteArray& appid = "2399420")
    {
        return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"Le Mans Ultimate\"\n"
               "\t\"installdir\"\t\t\"" + installdir + "\"\n\t\"buildid\"\t\t\"16823456\"\n"
               "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
    }

    // Steam's library file listing these folders, with its doubled backslashes for any backslash.
    static QByteArray libraryList(const QStringList& libraries)
    {
        QByteArray text = "\"libraryfolders\"\n{\n";
        for (int i = 0; i < libraries.size(); ++i) {
            QByteArray path = libraries[i].toUtf8();
            path.replace("\\", "\\\\");
            text += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + path
                    + "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"2399420\"\t\t\"123\"\n\t\t}\n\t}\n";
        }
        return text + "}\n";
    }

    static QByteArray settingsJson(int pluginMask)
    {
        return "{\n  \"Graphic Options\":{\n    \"Vsync\":1\n  },\n  \"Miscellaneous\":{\n    \"Plugin Mask\":"
               + QByteArray::number(pluginMask) + ",\n    \"Player Name\":\"Driver\"\n  }\n}\n";
    }

private:
    QTemporaryDir dir_;
};
