#pragma once

// The client description that every diagnostics upload carries.

#include <QString>
#include <QUrl>

struct TelemetryClientInfo
{
    QUrl endpoint; // the diagnostics service base URL
    QString userAgent;
    QString environment;
    QString releaseChannel;
    QString platform;
    QString locale;
    QString region;
    QString appVersion;
    QString sessionId;
};

// Operating system product type, "-" and its version, "/" and the CPU architecture (the parts
// that are known), for example "windows-11/x86_64".
QString telemetryPlatformString();
