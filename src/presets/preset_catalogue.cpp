// The factory catalogue, the listing and resolving of PresetLibrary.

#include "presets/eq_preset_state.h"
#include "presets/preset_file_names.h"
#include "presets/preset_library.h"

#include "app/core/path_helpers.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace vantorel::presets {

namespace {

// A record's relative path is the same in both places: behind this prefix it names the installed
// file, behind kFactoryMirror the copy in the user library.
const QLatin1String kInstalledPrefix("db/");
const QLatin1String kCataloguePrefix("db/vehicle-class-profiles/");
const QLatin1String kFactoryMirror("factory/");

// Section -1 is the part after the last slash, or the whole text when there is none.
QString fileNameOf(const QString& relativePath)
{
    return relativePath.section(QLatin1Char('/'), -1);
}

PresetIssue unavailable(const QString& subject)
{
    return makePresetIssue(PresetIssueCode::Unavailable, subject,
                           presetText("This preset is unavailable. Refresh the library and retry."));
}

// Only the issue is filled in, so a caller has to look at it before using any other field.
LoadedPreset failed(const PresetIssue& issue)
{
    LoadedPreset loaded;
    loaded.issue = issue;
    return loaded;
}

} // namespace

// EQ presets are whatever files the installed folder holds, whereas vehicle presets are the rows
// of the vehicle class catalogue. The returned records carry the file's bytes and a status, and a
// record with a failed status is still returned for the caller to judge.
QList<FactoryPresetRecord> PresetLibrary::collectFactoryPresets(PresetKind kind, QList<PresetIssue>& issues) const
{
    PresetFolderIndex index;
    const QString installedFolder = resolveAgainstBaseDirs(kInstalledPrefix + presetKindFolder(kind), factoryRoots_);
    if (!installedFolder.isEmpty())
        index = indexPresetFolder(installedFolder, issues);

    QList<FactoryPresetRecord> records;
    // Vehicles go on even without an index, so that a catalogue row whose file is not installed
    // still gets a record, marked Unavailable.
    if (kind == PresetKind::Vehicle) {
        collectVehicleRecords(records, index, issues);
        return records;
    }
    if (!index)
        return records;
    for (auto it = index->cbegin(); it != index->cend(); ++it) {
        if (it->size() != 1)
            continue; // the index reported the clash
        const QString& name = it->front();
        // The identity uses the case-folded key and the path the real spelling: "Bass.JSON" gives
        // "eq:factory/bass.json", which survives a change of case in the file name.
        addFactoryRecord(records, index, kind, QLatin1String("eq:factory/") + it.key(),
                         presetKindFolder(kind) + QLatin1Char('/') + name, presetNameWithoutSuffix(name));
    }
    return records;
}

// Counts identities and profiles in a first pass and builds records in a second. Every row of a
// duplicate is therefore refused, where a single pass would let the first one through.
void PresetLibrary::collectVehicleRecords(QList<FactoryPresetRecord>& records, const PresetFolderIndex& index,
                                          QList<PresetIssue>& issues) const
{
    QHash<QString, int> idCount;
    QHash<QString, int> profileCount;
    for (const VehicleClass& row : vehicleClasses_) {
        if (row.profile.isEmpty())
            continue;
        // Counting folded text makes "Van" and "van" the same id with a count of 2, so both rows
        // end as conflicts.
        ++idCount[row.id.toCaseFolded()];
        ++profileCount[row.profile.toCaseFolded()];
    }

    for (const VehicleClass& row : vehicleClasses_) {
        if (row.profile.isEmpty())
            continue; // the Custom class keeps the user's own values
        // Cut before the prefix is checked, which does no harm: the condition below tests the
        // prefix first and drops the row if it is absent.
        const QString fileName = row.profile.mid(kCataloguePrefix.size());
        // The name check refuses slashes, so a profile in a subfolder, leaving "a/b.json" here, is
        // invalid as well.
        if (!row.profile.startsWith(kCataloguePrefix) || !isValidPresetFileName(fileName) || !hasJsonSuffix(fileName)) {
            issues.append(makePresetIssue(PresetIssueCode::InvalidName, row.profile,
                                          presetText("The factory catalog contains an invalid preset path.")));
            continue;
        }
        const QString id = row.id.toCaseFolded();
        if (id.isEmpty() || id.startsWith(QLatin1String("vehicle:")) || id == QLatin1String("custom")
            || idCount.value(id) != 1 || profileCount.value(row.profile.toCaseFolded()) != 1) {
            issues.append(
                makePresetIssue(PresetIssueCode::Conflict, row.profile,
                                presetText("The factory catalog contains an ambiguous identity or filename.")));
            continue;
        }
        // The spelling found on disk wins over the catalogue's, since a case-sensitive file system
        // would not open the file under another one. With no match or several, the catalogue's
        // spelling goes on and addFactoryRecord settles the case.
        const QStringList installed = folderIndexLookup(index, fileName.toCaseFolded());
        const QString name = installed.size() == 1 ? installed.front() : fileName;
        addFactoryRecord(records, index, PresetKind::Vehicle, row.id,
                         presetKindFolder(PresetKind::Vehicle) + QLatin1Char('/') + name, row.label);
    }
}

// Adds one record, whether or not the file could be read; only names that clash by case add
// nothing. The bytes are kept so that the factory mirror can compare its copy and write them out.
void PresetLibrary::addFactoryRecord(QList<FactoryPresetRecord>& records, const PresetFolderIndex& index,
                                     PresetKind kind, const QString& identity, const QString& relativePath,
                                     const QString& displayName) const
{
    if (folderIndexLookup(index, fileNameOf(relativePath).toCaseFolded()).size() > 1)
        return;

    FactoryPresetRecord record{kind, identity, relativePath, displayName, QString(), QByteArray(), PresetIssue{}};
    const QString installedRelative = kInstalledPrefix + relativePath;
    record.installedPath = resolveAgainstBaseDirs(installedRelative, factoryRoots_);
    if (record.installedPath.isEmpty()) {
        record.status = makePresetIssue(PresetIssueCode::Unavailable, installedRelative,
                                        presetText("The installed factory preset is unavailable or outside its root."));
    } else {
        LoadedPreset read = readPresetFile(kind, record.installedPath);
        // Moving the bytes and the issue out leaves read.json intact for the label below.
        record.bytes = std::move(read.bytes);
        record.status = std::move(read.issue);
        // A valid EQ file may name itself through its label; a vehicle keeps the label of its
        // catalogue row.
        if (kind == PresetKind::Eq && record.status.isOk()) {
            const QString label = presetLabel(read.json);
            if (!label.isEmpty())
                record.displayName = label;
        }
    }
    records.append(std::move(record));
}

PresetListing PresetLibrary::listPresets(PresetKind kind) const
{
    return listMatching(kind, nullptr);
}

// Builds the listing from the mirrored factory copies and the custom folder. A null onlyIdentity
// lists everything. Otherwise the filter spares reading the library files of other presets, but
// the installed factory files are still read while their records are collected.
PresetListing PresetLibrary::listMatching(PresetKind kind, const QString* onlyIdentity) const
{
    const auto wanted = [onlyIdentity](const QString& identity) {
        return onlyIdentity == nullptr || identity == *onlyIdentity;
    };
    PresetListing listing;
    const LibraryPath library = resolveLibraryPath(QString());
    // Without a usable library root nothing can be listed. A bad custom folder further down costs
    // only the custom presets, and the factory ones are still shown.
    if (!library.issue.isOk()) {
        listing.issues.append(library.issue);
        return listing;
    }

    const QList<FactoryPresetRecord> factory = collectFactoryPresets(kind, listing.issues);

    PresetFolderIndex customIndex;
    const QString customRelative = presetCustomFolder(kind);
    const LibraryPath custom = resolveLibraryPath(customRelative);
    if (!custom.issue.isOk())
        listing.issues.append(custom.issue);
    else {
        // Comes before the index, which then sees the folder as the clean-up left it.
        removeAbandonedStaging(custom.absolutePath);
        customIndex = indexPresetFolder(custom.absolutePath, listing.issues);
    }

    for (const FactoryPresetRecord& record : factory) {
        if (record.status.code == PresetIssueCode::Unavailable)
            continue; // the installation lacks the file
        // A damaged installed file is reported and hides its preset, even if a good copy is in the
        // mirror.
        if (!record.status.isOk()) {
            listing.issues.append(record.status);
            continue;
        }
        if (wanted(record.identity))
            listOne(listing, kind, PresetOrigin::Factory, record.identity, kFactoryMirror + record.relativePath,
                record.displayName);
    }
    if (customIndex) {
        for (auto it = customIndex->cbegin(); it != customIndex->cend(); ++it) {
            // Names that differ only by case share one key. None of them is listed, because
            // choosing one would be a guess.
            if (it->size() != 1)
                continue;
            const QString& name = it->front();
            const QString identity = customPresetIdentity(kind, name);
            if (wanted(identity))
                listOne(listing, kind, PresetOrigin::Custom, identity, customRelative + QLatin1Char('/') + name,
                        presetNameWithoutSuffix(name));
        }
    }

    // Code-unit order, so "eq:custom/..." comes before "eq:factory/...".
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const PresetEntry& a, const PresetEntry& b) { return a.identity < b.identity; });
    return listing;
}

// Ends in one entry, one issue or, for a file that is not there, neither. The hash in the entry
// belongs to the bytes read at this moment.
void PresetLibrary::listOne(PresetListing& listing, PresetKind kind, PresetOrigin origin, const QString& identity,
                            const QString& relativePath, const QString& displayName) const
{
    const LibraryPath path = resolveLibraryPath(relativePath);
    if (!path.issue.isOk()) {
        listing.issues.append(path.issue);
        return;
    }
    // Also passes over a custom file that was deleted after the folder was indexed.
    if (!QFileInfo::exists(path.absolutePath))
        return; // a factory preset not mirrored yet
    const LoadedPreset read = readPresetFile(kind, path.absolutePath);
    if (!read.issue.isOk()) {
        listing.issues.append(read.issue);
        return;
    }
    // The label of the mirrored copy comes first, then the name handed in, which for a factory
    // preset may already be the installed file's label.
    QString shownName = displayName;
    if (kind == PresetKind::Eq && origin == PresetOrigin::Factory) {
        const QString label = presetLabel(read.json);
        if (!label.isEmpty())
            shownName = label;
    }
    listing.entries.append(PresetEntry{kind, origin, identity, relativePath, shownName, read.sha256});
}

// Trusts only the kind and identity of the selection and looks the rest up in a fresh listing, so
// an entry kept since an earlier listing still leads to the current path. When the identity is no
// longer listed, the remaining code looks for the most telling reason.
LoadedPreset PresetLibrary::resolve(const PresetEntry& selection) const
{
    // Only the selection's own file is read: the other presets' files cannot change what it resolves to.
    const PresetListing listing = listMatching(selection.kind, &selection.identity);
    const auto listed = std::find_if(listing.entries.cbegin(), listing.entries.cend(),
                                     [&](const PresetEntry& entry) { return entry.identity == selection.identity; });
    if (listed != listing.entries.cend()) {
        const LibraryPath path = resolveLibraryPath(listed->relativePath);
        if (!path.issue.isOk())
            return failed(path.issue);
        // This is a second read after the listing's own, so it can still fail or return newer
        // bytes. The caller has to check the issue of the result.
        LoadedPreset loaded = readPresetFile(listed->kind, path.absolutePath);
        loaded.kind = listed->kind;
        loaded.origin = listed->origin;
        loaded.identity = listed->identity;
        loaded.relativePath = listed->relativePath;
        loaded.displayName = listed->displayName;
        return loaded;
    }

    // The selection's old path serves only to find an issue the listing recorded for the same
    // file, which tells the user more than the general "unavailable".
    const LibraryPath path = resolveLibraryPath(selection.relativePath);
    if (!path.issue.isOk())
        return failed(path.issue);
    for (const PresetIssue& issue : listing.issues) {
        if (issue.subject == path.absolutePath)
            return failed(issue);
    }
    return failed(unavailable(selection.identity));
}

// Finds a custom preset through the folder index instead of the listing, so a file with invalid
// content is still located and its read issue returned. A file whose name changed only in case is
// followed to its present spelling. Factory selections take the ordinary way through resolve.
LoadedPreset PresetLibrary::resolveForUpdate(const PresetEntry& selection) const
{
    if (selection.origin != PresetOrigin::Custom)
        return resolve(selection);

    const QString folder = presetCustomFolder(selection.kind);
    const QString name = fileNameOf(selection.relativePath);
    // Rebuilding the path from folder and name and comparing it refuses everything not directly in
    // the custom folder: a selection ending in "/sub/a.json" yields the name "a.json", and the
    // rebuilt path lacks "sub".
    if (!isValidPresetFileName(name) || !hasJsonSuffix(name)
        || selection.relativePath != folder + QLatin1Char('/') + name) {
        return failed(makePresetIssue(PresetIssueCode::UnsafePath, selection.relativePath,
                                      presetText("The preset is outside the custom preset folder.")));
    }

    const LibraryPath folderPath = resolveLibraryPath(folder);
    if (!folderPath.issue.isOk())
        return failed(folderPath.issue);
    QList<PresetIssue> indexIssues;
    const PresetFolderIndex index = indexPresetFolder(folderPath.absolutePath, indexIssues);
    const QStringList names = folderIndexLookup(index, name.toCaseFolded());
    // Two files fit the selection equally well, so neither may be picked for an update.
    if (names.size() > 1) {
        return failed(
            makePresetIssue(PresetIssueCode::Conflict, selection.relativePath,
                            presetText("Preset filenames differ only by case. Refresh and review the library.")));
    }
    // An issue met while indexing may explain the missing name, so the first one is preferred to
    // the general answer.
    if (names.isEmpty())
        return failed(indexIssues.isEmpty() ? unavailable(selection.relativePath) : indexIssues.front());

    const QString& actual = names.front();
    const QString relativePath = folder + QLatin1Char('/') + actual;
    const LibraryPath path = resolveLibraryPath(relativePath);
    if (!path.issue.isOk())
        return failed(path.issue);
    LoadedPreset loaded = readPresetFile(selection.kind, path.absolutePath);
    loaded.kind = selection.kind;
    loaded.origin = PresetOrigin::Custom;
    // Identity, path and display name follow the spelling on disk, so they can differ from the
    // selection's. They are set even if the read failed.
    loaded.identity = customPresetIdentity(selection.kind, actual);
    loaded.relativePath = relativePath;
    loaded.displayName = presetNameWithoutSuffix(actual);
    return loaded;
}

} // namespace vantorel::presets
