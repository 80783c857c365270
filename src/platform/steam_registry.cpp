#include "platform/steam_registry.h"

#include "platform/final_path_name.h"

#include <QDir>
#include <QFileInfo>

namespace platform {

namespace {

// The registry keeps UTF-16 text; a value's size is counted as it would be there.
bool withinRegistryBounds(const QString& value)
{
    const qsizetype bytes = value.size() * 2;
    return bytes >= 1 && bytes <= kSteamRegistryValueMaxBytes;
}

} // namespace

SteamRegistryValues readSteamRegistryValues(const QString& home, const QString& xdgDataHome)
{
    SteamRegistryValues values;
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return values;
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    const QString dataHome = QDir::isAbsolutePath(xdgDataHome) ? xdgDataHome : home + "/.local/share";
    for (const QString& candidate : {home + "/.steam/root", home + "/.steam/steam", dataHome + "/Steam"}) {
        const QString folder = finalPathName(candidate);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            if (withinRegistryBounds(folder))
                values[0] = folder;
            break;
        }
    }
    return values;
}

SteamRegistryValues readSteamRegistryValues()
{
    return readSteamRegistryValues(qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_DATA_HOME"));
}

} // namespace platform
