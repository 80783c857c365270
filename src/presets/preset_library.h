#pragma once

// The library of EQ and vehicle presets. Factory presets come with the installation (under a
// base folder's "db/profiles/eq" and "db/vehicle-class-profiles") and are mirrored into the
// user library, where custom presets sit beside them:
//
//   <user root>/db/                                  the user library (libraryDir)
//     factory/profiles/eq, factory/vehicle-class-profiles   the mirror
//     profiles/eq/custom, vehicle-class-profiles/custom     custom presets
//
// Every path of the user library goes through resolveLibraryPath, which refuses paths and links
// that leave the library, lead into the installation, or cross between the storage areas.
// Nothing is cached and nothing throws: every operation reads the disk afresh and answers with
// a PresetIssue. UI thread; reads take no lock.

#include "presets/preset_folder_index.h"
#include "presets/preset_issue.h"
#include "presets/preset_records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vantorel::presets {

class PresetLibrary
{
public:
    // An empty factoryRoots means the application's base folders; an empty userRoot the
    // per-user data folder. Touches no disk.
    PresetLibrary(QStringList factoryRoots, QString userRoot, QList<VehicleClass> vehicleClasses);

    const QStringList& factoryRoots() const { return factoryRoots_; }
    const QString& userRoot() const { return userRoot_; }
    const QString& libraryDir() const { return libraryDir_; }
    const PresetIssue& rootIssue() const { return rootIssue_; }
    const QList<VehicleClass>& vehicleClasses() const { return vehicleClasses_; }

    // The final absolute path of a path relative to the user library ("" is the library
    // itself), or the reason it is refused.
    LibraryPath resolveLibraryPath(const QString& relativePath) const;

    // Reads a preset file of an already resolved path, never beyond the kind's limit plus one
    // byte; fills json, bytes, sha256 and issue.
    LoadedPreset readPresetFile(PresetKind kind, const QString& path) const;

    // The kind's installed factory presets: EQ by case-folded file name, vehicle presets in
    // catalogue order. Problems of the installation and the catalogue go into issues.
    QList<FactoryPresetRecord> collectFactoryPresets(PresetKind kind, QList<PresetIssue>& issues) const;

    // The mirrored factory presets and the custom presets of a kind, each read and valid,
    // ordered by identity; every problem met is an issue beside the entries.
    PresetListing listPresets(PresetKind kind) const;

    // What an earlier selection is now, through a fresh listing.
    LoadedPreset resolve(const PresetEntry& selection) const;

    // For writing into a custom preset: its file in the custom folder by name, whatever the case
    // of the selection's name. A factory selection resolves as resolve() does.
    LoadedPreset resolveForUpdate(const PresetEntry& selection) const;

    // Test seam: runs between the size check and the bounded read of readPresetFile, with the
    // path being read, so a test can grow the file in that gap.
    void setReadGapHookForTesting(std::function<void(const QString& path)> hook) { readGapHook_ = std::move(hook); }

private:
    void listOne(PresetListing& listing, PresetKind kind, PresetOrigin origin, const QString& identity,
                 const QString& relativePath, const QString& displayName) const;
    void addFactoryRecord(QList<FactoryPresetRecord>& records, const PresetFolderIndex& index, PresetKind kind,
                          const QString& identity, const QString& relativePath, const QString& displayName) const;
    void collectVehicleRecords(QList<FactoryPresetRecord>& records, const PresetFolderIndex& index,
                               QList<PresetIssue>& issues) const;

    QStringList factoryRoots_;
    QString userRoot_;
    QString libraryDir_;
    PresetIssue rootIssue_;
    QList<VehicleClass> vehicleClasses_;
    std::function<void(const QString&)> readGapHook_;
};

// "eq:custom/" or "vehicle:custom/" followed by the case-folded file name.
QString customPresetIdentity(PresetKind kind, const QString& fileName);

} // namespace vantorel::presets
