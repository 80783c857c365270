#pragma once

// STAND-IN, to be dropped when the automatic profile controller is merged: the window then
// includes "settings/auto_profile_controller.h" instead. It has only the one call the window's
// telemetry hook makes, and it keeps the last call so that tests can see it; it chooses nothing.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <optional>

class AutoProfileController : public QObject
{
public:
    using QObject::QObject;

    struct TelemetryCall
    {
        quint16 simId = 0;
        QByteArray modelField;
        QByteArray circuitField;
    };

    void onTelemetry(quint16 simId, QByteArrayView modelField, QByteArrayView circuitField)
    {
        lastTelemetryCall = TelemetryCall{simId, modelField.toByteArray(), circuitField.toByteArray()};
    }

    std::optional<TelemetryCall> lastTelemetryCall;
};
