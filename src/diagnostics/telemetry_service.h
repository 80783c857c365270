#pragma once

// The diagnostics service between the telemetry controller and the uploader. So far only the
// snapshot callbacks that crash reports are built from exist; uploads come with the diagnostics
// subsystem.

#include <QJsonObject>

#include <functional>

class TelemetryService
{
public:
    // Either may be empty.
    struct SnapshotProviders
    {
        std::function<QJsonObject()> ffbSnapshot;
        std::function<QJsonObject()> profileSnapshot;
    };
};
