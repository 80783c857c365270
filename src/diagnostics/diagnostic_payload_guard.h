#pragma once

// What a diagnostic event must satisfy before it is queued for upload: the limits the service
// accepts, a known kind with its required fields, and no U+0000. When only a limit is broken,
// optional sections of "data" are removed in a fixed order and named in "data"."omitted".
// Free, stateless and re-entrant: any thread.

#include "app/core/nul_characters.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <cstdint>

enum class DiagnosticPayloadStatus : uint8_t
{
    Ok = 0,
    TooDeep = 1,         // a value deeper than level 16 (the payload object is level 1)
    TooManyMembers = 2,  // an object of more than 100 members
    StringTooLong = 3,   // a string of more than 2048 UTF-8 bytes
    ContainsNul = 4,     // U+0000 in a string or a member name
    PayloadTooLarge = 5, // estimated above 131072 bytes
    UnknownKind = 6,
    MissingField = 7, // a required member of "data" absent or of the wrong type
};

inline constexpr int kMaxDiagnosticDepth = 16;
inline constexpr int kMaxDiagnosticMembers = 100;
inline constexpr int64_t kMaxDiagnosticStringBytes = 2048;
inline constexpr int64_t kMaxDiagnosticPayloadBytes = 131072;

// Limit failures can be cured by trimming; the others are refusals.
bool isDiagnosticLimitFailure(DiagnosticPayloadStatus status);

// The kind (exact, case-sensitive), the required members of "data", then the structure, then the
// estimated size.
DiagnosticPayloadStatus checkDiagnosticEvent(QStringView kind, const QJsonObject& payload);

// The structural walk, from level (1 for the payload object): Ok to ContainsNul only. An object's
// member count is tested before any of its members.
DiagnosticPayloadStatus validateDiagnosticPayload(const QJsonValue& value, int level);

// Checks, and while a limit is broken removes first the profile sections, then the device
// snapshot, listing each group's label once in "data"."omitted". Only "data" changes. Returns the
// final status; a payload that still fails is left trimmed for the caller to drop.
DiagnosticPayloadStatus trimDiagnosticPayload(QStringView kind, QJsonObject& payload);

// An upper estimate of the value's compact JSON text in UTF-8, in one walk without serialising.
int64_t estimateJsonSize(const QJsonValue& value);
// The quoted, escaped string; a lone surrogate counts as U+FFFD.
int64_t estimateJsonStringSize(QStringView text);

// A copy with every U+0000 in member names and strings replaced by U+FFFD, at any depth.
QJsonValue sanitizeDiagnosticJson(const QJsonValue& value);
