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
//
// Every change on disk runs under the library lock ".preset-library.lock" in the user root,
// taken once per operation and never waited for: a second writer, in this process or another,
// is refused at once. The lock dies with its holder, so a writer killed, crashed or cut off by
// a power loss never locks the library out. Each file is published by writePresetFile, which
// stages it in a private folder beside its destination, re-checks the destination before every
// step and renames it into place, so a failed write leaves the library as it was. Staging
// folders that a killed writer left behind are cleared by the next write into their folder and
// by listings.

#include "presets/preset_folder_index.h"
#include "presets/preset_issue.h"
#include "presets/preset_records.h"
#include "presets/preset_write_seams.h"

#include "platform/exclusive_file_lock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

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

    // The library lock, held for as long as the returned object lives; null with issue set when
    // another holder has it (code 8) or the lock path is unsafe (6) or unusable (9). issue is
    // left alone on success.
    std::unique_ptr<platform::ScopedFileLock> acquireLibraryLock(PresetIssue& issue);

    // Publishes bytes as the file at relativePath (inside the user library, "/" separators) in
    // one rename. expectedPrevious, when set, is the content the destination must still hold
    // just before it is replaced. The caller holds the library lock.
    PresetIssue writePresetFile(const QString& relativePath, const QByteArray& bytes, PresetWriteMode mode,
                                const std::optional<QByteArray>& expectedPrevious);

    // A new custom preset named as the user typed it (".json" added when missing).
    MutationResult saveAsCustom(PresetKind kind, const QString& fileName, const QJsonObject& json);
    // A new custom "<name> Edited" copy of a factory preset, with json merged over it; for a
    // vehicle preset json may hold only a section, which is merged over that section.
    MutationResult saveEditedCopy(const PresetEntry& selection, const QJsonObject& json);
    // New content for a custom preset, merged over its top-level members.
    MutationResult saveVehiclePreset(const PresetEntry& selection, const QJsonObject& json);
    // New values for the "under_oversteer" (true) or "slew" (false) section of a custom vehicle
    // preset, merged into that section.
    MutationResult saveVehicleSection(const PresetEntry& selection, bool underOversteer, const QJsonObject& values);
    MutationResult deleteCustomPreset(const PresetEntry& selection);
    // The step the two saves share: loaded is resolveForUpdate's answer for selection. The
    // caller holds the library lock.
    MutationResult updateCustomPreset(const PresetEntry& selection, const LoadedPreset& loaded,
                                      const QJsonObject& json);

    // Brings the copies under "factory/" in line with the installed factory presets. The library
    // lock is taken only when a copy is to be written.
    FactoryMirrorResult syncFactoryMirror();

    // Test seam: runs between the size check and the bounded read of readPresetFile, with the
    // path being read, so a test can grow the file in that gap.
    void setReadGapHookForTesting(std::function<void(const QString& path)> hook) { readGapHook_ = std::move(hook); }
    void setWriteSeamsForTesting(PresetWriteSeams seams) { writeSeams_ = std::move(seams); }

private:
    enum class FactoryMirrorPass { CheckOnly, Write };
    // One pass over the installed factory presets: each copy that is not current is written (and
    // counted), the failures collected. CheckOnly writes nothing and answers nullopt as soon as a
    // copy would be written. Write needs the library lock held.
    std::optional<FactoryMirrorResult> mirrorFactoryPresets(FactoryMirrorPass pass);
    // The resolved path of the library lock file, or the refusal of an unsafe one (code 6).
    LibraryPath libraryLockPath() const;
    // Clears the staging folders of writers that are gone from folder, when the library lock is
    // free; a listing calls it (a writer holds the lock and clears its destination folder).
    void removeAbandonedStaging(const QString& folder) const;
    // Runs operation under the library lock, or answers with the lock's refusal.
    MutationResult underLibraryLock(const std::function<MutationResult()>& operation);
    // The bodies of saveEditedCopy and deleteCustomPreset, run under the lock.
    MutationResult editedCopy(const PresetEntry& selection, const QJsonObject& json);
    MutationResult deletion(const PresetEntry& selection);
    // libraryDir joined with a relative path, links not resolved.
    QString namedLibraryPath(const QString& relativePath) const;
    void runWriteStep(PresetWriteStep step, const QString& stagingFolder) const;
    // listPresets, reading only the entry of onlyIdentity when it is given; the listing's other
    // problems (installation, catalogue, folders) are found as a whole listing finds them.
    PresetListing listMatching(PresetKind kind, const QString* onlyIdentity) const;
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
    PresetWriteSeams writeSeams_;
};

// "eq:custom/" or "vehicle:custom/" followed by the case-folded file name.
QString customPresetIdentity(PresetKind kind, const QString& fileName);

// Gives the file `to` the permissions of the file `from` beyond its mode bits: its access ACL.
// Code 0, or code 9 with `from` as subject.
PresetIssue preserveFileAcl(const QString& from, const QString& to);

// base with every top-level member of overlay set to overlay's value; a nested object in the
// overlay replaces the base's whole value.
QJsonObject mergeJsonObjects(QJsonObject base, const QJsonObject& overlay);

} // namespace vantorel::presets
