/*
 * Joins what Qt reports about the system into one string, dropping the separator along with an
 * empty version or architecture.
 */
#include "diagnostics/telemetry_client_info.h"

#include <QSysInfo>

QString telemetryPlatformString()
{
    QString text = QSysInfo::productType();
    const QString version = QSysInfo::productVersion();
    if (!version.isEmpty())
        text += QLatin1Char('-') + version;
    const QString architecture = QSysInfo::currentCpuArchitecture();
    if (!architecture.isEmpty())
        text += QLatin1Char('/') + architecture;
    return text;
}
