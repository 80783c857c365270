#pragma once

// What the upload tests share about a posted batch: the consent kinds its events carry and how a
// body's events are read.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1String>

#include <cstdint>

namespace telemetrytest {

inline constexpr int32_t kCrash = 1;
inline constexpr int32_t kRoutine = 2;
inline constexpr int32_t kDevice = 4;
inline constexpr int32_t kProfile = 8;
// Generous: CI machines are loaded.
inline constexpr int kWaitMs = 30000;

inline QJsonArray eventsOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("events")).toArray();
}

} // namespace telemetrytest
