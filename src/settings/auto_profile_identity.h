#pragma once

// What the automatic profile choice knows of a reported car: its identity (sim id, model and
// circuit bytes exactly as the game sent them), the display texts made from it, the stored key of
// its assignment, and the mode as stored. Pure functions; the controller
// (auto_profile_controller.h) names these types as its own.

#include "app/core/sim_id.h"
#include "app/core/variant_integers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

// Compared byte for byte; a model assignment's identity has an empty circuit.
struct AutoProfileCarIdentity
{
    SimId simId = 0;
    QByteArray model;
    QByteArray circuit;

    bool operator==(const AutoProfileCarIdentity& other) const = default;

    // The same car without its circuit.
    AutoProfileCarIdentity modelIdentity() const { return {simId, model, QByteArray()}; }
};

enum class AutoProfileMode : quint8
{
    Manual = 0,
    SavedOnly = 1,
    SavedAndNew = 2,
    SavedAndNewForCircuits = 3,
};

inline constexpr AutoProfileMode kDefaultAutoProfileMode = AutoProfileMode::SavedAndNew;

struct AutoProfileIdentityText
{
    QString model;
    QString circuit;
    QString simName;
};

// Longest circuit text the game's fixed field holds; a UTF-8 sequence cut at this length is the
// field's end, not a fault.
inline constexpr qint64 kCircuitTextCapacity = 63;

// Cut at the first NUL byte, then trimmed of ASCII white space.
QByteArray trimmedTelemetryBytes(QByteArrayView field);

// The identity of one telemetry context; none without a known game (sim ids other than 1 and 2
// included) or without a model.
std::optional<AutoProfileCarIdentity> identityFromTelemetry(quint16 simId, QByteArrayView model, QByteArrayView circuit);

// Strict UTF-8, or Windows-1252 byte by byte when any sequence is invalid. With a capacity, a last
// sequence cut off exactly at the capacity is dropped instead. Never fails.
QString decodeTelemetryText(QByteArrayView bytes, std::optional<qint64> capacity = std::nullopt);

AutoProfileIdentityText identityText(const AutoProfileCarIdentity& identity);
// Sim name, model and circuit (when there is one) joined with " / ", for log lines.
QString identitySummary(const AutoProfileCarIdentity& identity);

// The stored mode when it is exactly 0 to 3 (exactIntegerFromVariant); the default otherwise, a
// missing value included.
AutoProfileMode autoProfileModeFromVariant(const QVariant& value);

// Each assignment is one group under kAutoProfileAssignmentsGroup, named by assignmentKey and
// holding these keys; a model assignment has no track.
inline constexpr QLatin1String kAutoProfileAssignmentsGroup("AutoProfiles/Assignments");
inline constexpr QLatin1String kAssignmentSimKey("sim");
inline constexpr QLatin1String kAssignmentModelKey("model");
inline constexpr QLatin1String kAssignmentTrackKey("track");
inline constexpr QLatin1String kAssignmentProfileKey("profile");

// Lower-case hexadecimal SHA-256 of the sim id (2 bytes), the model's length (8 bytes), the model,
// the circuit's length (8 bytes) and the circuit, all little-endian.
QString assignmentKey(const AutoProfileCarIdentity& identity);
// The identity's assignment group path.
QString assignmentGroup(const AutoProfileCarIdentity& identity);
// The values of an assignment's group stand for exactly this identity.
bool storedAssignmentMatches(const QMap<QString, QVariant>& values, const AutoProfileCarIdentity& identity);

// "%", "/", "\" and control characters become "_"; trimmed; "_" when nothing is left.
QString sanitizeProfileNamePart(const QString& part);
// "<model>[ @ <circuit>] (<sim>)", each part sanitized.
QString autoProfileBaseName(const AutoProfileIdentityText& text);
