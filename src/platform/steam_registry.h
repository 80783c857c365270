#pragma once

// The stand-in for Steam's three registry values that name its installation folder, in the order
// they are tried: the user's "SteamPath", then the two machine-wide "InstallPath" values. On this
// system Steam records its folder as links in the home folder, or installs into the data folder:
// value 1 is the first of ~/.steam/root and ~/.steam/steam (resolved) and
// $XDG_DATA_HOME/Steam (~/.local/share/Steam by default) that is an existing folder; values 2
// and 3 are always empty. A value is empty, never an error, when nothing is found, and so is a
// value outside the registry's bounds of 1 to 32768 bytes.

#include <QString>

#include <array>
#include <functional>

namespace platform {

inline constexpr int kSteamRegistryValueCount = 3;
inline constexpr qsizetype kSteamRegistryValueMaxBytes = 32768;

using SteamRegistryValues = std::array<QString, kSteamRegistryValueCount>;
using SteamRegistryReader = std::function<SteamRegistryValues()>;

// home and xdgDataHome as the environment gives them (an empty xdgDataHome means the default).
SteamRegistryValues readSteamRegistryValues(const QString& home, const QString& xdgDataHome);
// The same for this user: $HOME and $XDG_DATA_HOME, read on every call.
SteamRegistryValues readSteamRegistryValues();

} // namespace platform
