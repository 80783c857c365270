#pragma once

// The records the preset library exchanges with its callers: kinds and origins, one listed
// preset, a listing, a preset as read, a factory catalogue row, a resolved library path, and the
// outcomes of the writers.

#include "presets/preset_issue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vantorel::presets {

enum class PresetKind : int
{
    Eq = 0,
    Vehicle = 1,
};

enum class PresetOrigin : int
{
    Factory = 0,
    Custom = 1,
};

// Identities are unique within a kind and compared exactly:
//   factory EQ       "eq:factory/<case-folded file name>"
//   custom EQ        "eq:custom/<case-folded file name>"
//   custom vehicle   "vehicle:custom/<case-folded file name>"
//   factory vehicle  the vehicle class id as the catalogue writes it
struct PresetEntry
{
    PresetKind kind = PresetKind::Eq;
    PresetOrigin origin = PresetOrigin::Factory;
    QString identity;
    QString relativePath; // inside the user library, forward slashes
    QString displayName;
    QByteArray sha256; // raw 32-byte digest of the file's bytes
};

struct PresetListing
{
    QList<PresetEntry> entries; // ordered by identity
    QList<PresetIssue> issues;  // in the order met
};

// A non-zero issue code means failure; the other fields may then be empty.
struct LoadedPreset
{
    PresetKind kind = PresetKind::Eq;
    PresetOrigin origin = PresetOrigin::Factory;
    QString identity;
    QString relativePath;
    QString displayName;
    QByteArray sha256;
    QJsonObject json; // as read, with older vehicle keys migrated
    QByteArray bytes; // the file's bytes
    PresetIssue issue;
};

// The entry of a preset as read (its digest that of the bytes read).
PresetEntry entryOf(const LoadedPreset& loaded);

struct FactoryPresetRecord
{
    PresetKind kind = PresetKind::Eq;
    QString identity;
    QString relativePath; // below the installation's "db/": kind folder, "/", file name
    QString displayName;
    QString installedPath; // resolved absolute path of the installed file
    QByteArray bytes;
    PresetIssue status;
};

struct LibraryPath
{
    QString absolutePath;
    PresetIssue issue;
};

// One row of the vehicle class catalogue; rows with an empty profile have no preset.
struct VehicleClass
{
    QString id;
    QString label;
    QString profile; // relative to the installation, e.g. "db/vehicle-class-profiles/lmgt3.json"
};

// How a preset file is published.
enum class PresetWriteMode : int
{
    Replace = 0,   // the destination may exist and is replaced
    CreateNew = 1, // the destination must not exist, before or after the write
};

// The outcome of saving, copying or deleting a preset.
struct MutationResult
{
    // Present exactly when the change happened: the preset as it now is on disk (for a
    // deletion, as it was), with the digest of its new bytes.
    std::optional<PresetEntry> entry;
    PresetIssue issue; // code 0 with empty strings on success
};

struct FactoryMirrorResult
{
    int written = 0;                  // copies written by this run
    QList<PresetIssue> failures; // in the order met
};

// "profiles/eq" or "vehicle-class-profiles".
QString presetKindFolder(PresetKind kind);

// The kind folder's "custom" sub-folder, relative to the user library.
QString presetCustomFolder(PresetKind kind);

// The file size limit of a kind: 10240 bytes for EQ, 16384 for vehicle presets.
qint64 presetSizeLimit(PresetKind kind);

} // namespace vantorel::presets
