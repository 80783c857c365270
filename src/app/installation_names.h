#pragma once

// The names of the kernel objects that the program shares with its installer. The GUID is fixed
// and must stay identical in the program and in setup.

#include <QString>

inline constexpr const char* kInstallationGuid = "6F1E2B7C-3D94-4A58-9C0E-8B2F71D4A6E3";

// "Global\Vantorel-<GUID>": present while any copy of this installation runs.
inline QString installationMutexName()
{
    return QStringLiteral("Global\\Vantorel-") + QLatin1String(kInstallationGuid);
}

// "Local\Vantorel-SetupClose-<GUID>": set by setup to ask the running copy to close.
inline QString setupCloseEventName()
{
    return QStringLiteral("Local\\Vantorel-SetupClose-") + QLatin1String(kInstallationGuid);
}
