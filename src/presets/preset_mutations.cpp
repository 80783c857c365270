// Saving, copying, updating and deleting presets: the writers the main window calls. Each takes
// the library lock for the whole operation, re-checks under it what the user selected from an
// earlier listing, and publishes through writePresetFile.

#include "presets/preset_library.h"

#include "presets/preset_file_names.h"
#include "presets/preset_paths.h"
#include "presets/preset_validation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace vantorel::presets {

namespace {

// Both section keys name nested objects in a vehicle preset, which editedCopy and
// saveVehicleSection merge key by key instead of replacing whole.
const QLatin1String kSlewSection("slew");
const QLatin1String kUnderOversteerSection("under_oversteer");
// The same key that readPresetSimId and stampPresetSimId spell out themselves, so the spellings
// must stay equal.
const QLatin1String kSimIdKey("sim_id");

// Leaves entry empty, which is how a caller tells that nothing was changed.
MutationResult failed(PresetIssue issue)
{
    return MutationResult{std::nullopt, std::move(issue)};
}

// For fixed texts only; a message with an argument to fill in is built with makePresetIssue
// directly, as deletion does for a failed remove.
MutationResult failed(PresetIssueCode code, const QString& subject, const char* text)
{
    return failed(makePresetIssue(code, subject, presetText(text)));
}

// Must stay the raw digest that PresetEntry::sha256 holds, because checkUnchanged compares the two
// byte for byte.
QByteArray digest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Takes what follows the last slash: "profiles/eq/custom/a.json" gives "a.json", and a name
// without a slash comes back whole.
QString mutationFileNameOf(const QString& relativePath)
{
    return relativePath.section(QLatin1Char('/'), -1);
}

// Written files are indented where that fits the limit; a document validation admits (its
// compact form fits) is written compact otherwise, so a preset that can be read can be saved.
std::optional<QByteArray> serialiseWithinLimit(PresetKind kind, const QJsonObject& document)
{
    const QJsonDocument json(document);
    QByteArray bytes = json.toJson(QJsonDocument::Indented);
    // An EQ document of 11000 bytes indented and 9000 compact fails this test against 10240, is
    // written compact and passes the next one.
    if (bytes.size() > presetSizeLimit(kind))
        bytes = json.toJson(QJsonDocument::Compact);
    if (bytes.size() > presetSizeLimit(kind))
        return std::nullopt;
    return bytes;
}

// Describes a preset just written, from the bytes handed to the writer and not by reading the file
// back. The digest of those bytes lets the caller use the entry as its next selection without
// being told that the preset changed.
PresetEntry customEntry(PresetKind kind, const QString& folder, const QString& fileName, const QByteArray& bytes)
{
    return PresetEntry{kind,
                       PresetOrigin::Custom,
                       customPresetIdentity(kind, fileName),
                       folder + QLatin1Char('/') + fileName,
                       presetNameWithoutSuffix(fileName),
                       digest(bytes)};
}

// The first of "<base> Edited.json", "<base> Edited2.json" ... "<base> Edited512.json" that the
// folder does not hold in any case; empty when all are taken.
QString editedCopyName(const QString& displayName, const QString& fileName, const PresetFolderIndex& index)
{
    for (int i = 1; i <= kMaxPresetFolderEntries; ++i) {
        // The first try carries no number, so i = 1 gives " Edited.json" and i = 2 gives "
        // Edited2.json".
        const QString suffix = QLatin1String(" Edited") + (i >= 2 ? QString::number(i) : QString())
                               + QLatin1String(".json");
        // A display name is free text and may not be usable as a file name; the factory file's own
        // name then takes its place. The base is worked out anew in each round because the suffix
        // grows with the number.
        QString base = isValidPresetFileName(displayName + suffix) ? displayName : presetNameWithoutSuffix(fileName);
        if (base.isEmpty())
            base = QStringLiteral("preset");
        // Makes room for the whole suffix: " Edited.json" takes 12 characters and " Edited12.json"
        // takes 14, so a long base loses two more by the twelfth try.
        base.truncate(kMaxPresetFileNameLength - suffix.size());
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1); // never half a character
        // Cutting the base can leave a name that breaks the rules again, so the finished name is
        // tested once more before "preset" is used.
        if (!isValidPresetFileName(base + suffix))
            base = QStringLiteral("preset");
        const QString candidate = base + suffix;
        // The index is looked up by case-folded name, so "gt3 edited.json" in the folder also
        // blocks "GT3 Edited.json".
        if (folderIndexLookup(index, candidate.toCaseFolded()).isEmpty())
            return candidate;
    }
    // editedCopy reports the empty name as a full folder.
    return QString();
}

} // namespace

// Merges the top level only, and the overlay wins: {a:1, s:{x:1}} with {s:{y:2}} gives {a:1,
// s:{y:2}}, so x is lost. Callers that must keep the inner keys of a section merge that section
// separately. The base is taken by value, so the caller's object stays as it was.
QJsonObject mergeJsonObjects(QJsonObject base, const QJsonObject& overlay)
{
    for (auto it = overlay.constBegin(); it != overlay.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// Runs the operation only when the lock was obtained, and otherwise passes on the issue
// acquireLibraryLock filled in. editedCopy, updateCustomPreset and deletion take no lock
// themselves and rely on being called from inside here.
MutationResult PresetLibrary::underLibraryLock(const std::function<MutationResult()>& operation)
{
    PresetIssue issue;
    const std::unique_ptr<platform::ScopedFileLock> lock = acquireLibraryLock(issue);
    if (!lock)
        return failed(std::move(issue));
    return operation(); // the lock goes when the operation returns
}

// Checks the name and the content before taking the lock, since neither depends on the disk, and
// holds the lock only for the look at the folder and the write.
MutationResult PresetLibrary::saveAsCustom(PresetKind kind, const QString& fileName, const QJsonObject& json)
{
    if (!isValidPresetFileName(fileName))
        return failed(PresetIssueCode::InvalidName, fileName, "Choose a single valid preset filename without a path.");
    const QString name = hasJsonSuffix(fileName) ? fileName : fileName + QLatin1String(".json");
    // The added suffix makes the name five characters longer, so a name that passed the first test
    // can fail this one.
    if (!isValidPresetFileName(name))
        return failed(PresetIssueCode::InvalidName, name, "The preset filename is too long or invalid.");
    const QString folder = presetCustomFolder(kind);

    QJsonObject document = json;
    // Comes before validation, which rejects a document without a readable sim id.
    stampPresetSimId(document);
    if (PresetIssue issue = validatePresetJson(kind, document, name); !issue.isOk())
        return failed(std::move(issue));
    // Validation has already refused a document whose compact form is over the limit, so an empty
    // result here is only a backstop.
    const std::optional<QByteArray> bytes = serialiseWithinLimit(kind, document);
    if (!bytes)
        return failed(PresetIssueCode::LimitExceeded, name, "The complete preset exceeds its size limit.");

    return underLibraryLock([&] {
        const LibraryPath folderPath = resolveLibraryPath(folder);
        if (!folderPath.issue.isOk())
            return failed(folderPath.issue);
        QList<PresetIssue> issues;
        const PresetFolderIndex index = indexPresetFolder(folderPath.absolutePath, issues);
        // If the folder could not be indexed without issues, a name absent from the index would
        // not prove that it is free.
        if (!issues.isEmpty())
            return failed(issues.front());
        // Catches names that differ only by case, which a file system that tells case apart would
        // let stand side by side.
        if (!folderIndexLookup(index, name.toCaseFolded()).isEmpty()) {
            return failed(PresetIssueCode::Conflict, name,
                          "A custom preset already has this name. Choose another name.");
        }
        // CreateNew repeats the test for an existing file at the moment of writing, as a program
        // that ignores the library lock could have added one since the index was made.
        PresetIssue issue =
            writePresetFile(folder + QLatin1Char('/') + name, *bytes, PresetWriteMode::CreateNew, std::nullopt);
        if (!issue.isOk())
            return failed(std::move(issue));
        return MutationResult{customEntry(kind, folder, name, *bytes), {}};
    });
}

MutationResult PresetLibrary::saveEditedCopy(const PresetEntry& selection, const QJsonObject& json)
{
    return underLibraryLock([&] { return editedCopy(selection, json); });
}

// Copies a factory preset into the custom folder with the caller's edits on top, leaving the
// factory file alone. Needs the library lock held by saveEditedCopy, because the name it picks is
// free only as long as no other writer runs.
MutationResult PresetLibrary::editedCopy(const PresetEntry& selection, const QJsonObject& json)
{
    const LoadedPreset resolved = resolve(selection);
    if (!resolved.issue.isOk())
        return failed(resolved.issue);
    // The digest is part of this comparison, so edits made against older factory content are
    // refused and not mixed with the newer one.
    PresetIssue issue = checkUnchanged(selection, resolved);
    if (!issue.isOk())
        return failed(std::move(issue));
    if (selection.origin != PresetOrigin::Factory || resolved.origin != PresetOrigin::Factory)
        return failed(PresetIssueCode::Conflict, selection.identity, "Only a factory preset can make an Edited copy.");

    const QString folder = presetCustomFolder(selection.kind);
    const LibraryPath folderPath = resolveLibraryPath(folder);
    if (!folderPath.issue.isOk())
        return failed(folderPath.issue);
    // The custom folder need not exist before the first copy, and it is indexed next.
    if (!QDir().mkpath(folderPath.absolutePath))
        return failed(PresetIssueCode::IoError, folderPath.absolutePath, "Cannot create the custom preset folder.");
    QList<PresetIssue> issues;
    int entries = 0;
    const PresetFolderIndex index = indexPresetFolder(folderPath.absolutePath, issues, &entries);
    if (!issues.isEmpty())
        return failed(issues.front());
    // At the entry limit no name is searched for; the empty name leads to the same "full" answer
    // as running out of numbers.
    const QString name = entries >= kMaxPresetFolderEntries
                             ? QString()
                             : editedCopyName(resolved.displayName, mutationFileNameOf(resolved.relativePath), index);
    if (name.isEmpty())
        return failed(PresetIssueCode::LimitExceeded, folderPath.absolutePath, "The custom preset folder is full.");

    // On its own this would replace a section by the edited keys alone, which the vehicle branch
    // below puts right.
    QJsonObject document = mergeJsonObjects(resolved.json, json);
    if (selection.kind == PresetKind::Vehicle) {
        // A section edit keeps the factory preset's other keys of that section.
        for (const QLatin1String& section : {kSlewSection, kUnderOversteerSection}) {
            if (json.value(section).isObject()) {
                // With a factory section {a:1, b:2} and an edit {b:3}, the copy gets {a:1, b:3}. A
                // section absent from the edit already came over whole from the factory preset.
                document.insert(section, mergeJsonObjects(resolved.json.value(section).toObject(),
                                                          json.value(section).toObject()));
            }
        }
    }
    // An undefined value removes the key: a copy of a preset without one has none either.
    document.insert(kSimIdKey, resolved.json.value(kSimIdKey));
    // Overrides the title from the factory preset or the edit, so that the document and the
    // displayName in customEntry both follow the new file name.
    document.insert(selection.kind == PresetKind::Eq ? QLatin1String("label") : QLatin1String("class"),
                    presetNameWithoutSuffix(name));
    // Runs after the factory sim_id is put back, so a sim_id in the edit has no effect; where none
    // can be read, the default is filled in here.
    stampPresetSimId(document);
    if (issue = validatePresetJson(selection.kind, document, name); !issue.isOk())
        return failed(std::move(issue));
    const std::optional<QByteArray> bytes = serialiseWithinLimit(selection.kind, document);
    if (!bytes)
        return failed(PresetIssueCode::LimitExceeded, name, "The complete preset exceeds its size limit.");

    issue = writePresetFile(folder + QLatin1Char('/') + name, *bytes, PresetWriteMode::CreateNew, std::nullopt);
    if (!issue.isOk())
        return failed(std::move(issue));
    return MutationResult{customEntry(selection.kind, folder, name, *bytes), {}};
}

// Shared by saveVehiclePreset and saveVehicleSection, which both pass a preset resolved under the
// lock they hold. Keys missing from json keep their loaded values, so a caller can change values
// this way but not remove a key.
MutationResult PresetLibrary::updateCustomPreset(const PresetEntry& selection, const LoadedPreset& loaded,
                                                 const QJsonObject& json)
{
    if (!loaded.issue.isOk())
        return failed(loaded.issue);
    if (loaded.origin == PresetOrigin::Factory) {
        return failed(PresetIssueCode::Conflict, selection.identity,
                      "Factory presets are immutable. Save an Edited copy instead.");
    }
    if (PresetIssue issue = checkUnchanged(selection, loaded); !issue.isOk())
        return failed(std::move(issue));

    QJsonObject document = mergeJsonObjects(loaded.json, json);
    stampPresetSimId(document);
    if (PresetIssue issue = validatePresetJson(selection.kind, document, selection.identity); !issue.isOk())
        return failed(std::move(issue));
    const std::optional<QByteArray> bytes = serialiseWithinLimit(selection.kind, document);
    if (!bytes) {
        return failed(PresetIssueCode::LimitExceeded, selection.identity,
                      "The complete preset exceeds its size limit.");
    }

    // Replaced only while the file still holds exactly what was resolved under this lock.
    if (PresetIssue issue = writePresetFile(loaded.relativePath, *bytes, PresetWriteMode::Replace, loaded.bytes);
        !issue.isOk()) {
        return failed(std::move(issue));
    }
    // entryOf brings the digest of the old bytes; without the new one, the next save from this
    // entry would be refused as changed.
    PresetEntry entry = entryOf(loaded);
    entry.sha256 = digest(*bytes);
    return MutationResult{std::move(entry), {}};
}

MutationResult PresetLibrary::saveVehiclePreset(const PresetEntry& selection, const QJsonObject& json)
{
    return underLibraryLock([&] { return updateCustomPreset(selection, resolveForUpdate(selection), json); });
}

MutationResult PresetLibrary::saveVehicleSection(const PresetEntry& selection, bool underOversteer,
                                                 const QJsonObject& values)
{
    if (selection.kind != PresetKind::Vehicle)
        return failed(PresetIssueCode::InvalidContent, selection.identity, "This is not a vehicle preset.");
    return underLibraryLock([&] {
        const LoadedPreset loaded = resolveForUpdate(selection);
        // A failed load may have no json, and merging into that would build a document from the
        // edited section alone.
        if (!loaded.issue.isOk())
            return failed(loaded.issue);
        const QLatin1String key = underOversteer ? kUnderOversteerSection : kSlewSection;
        QJsonObject document = loaded.json;
        // The section is merged here because updateCustomPreset replaces top-level values whole.
        // With {a:1, b:2} loaded and values {b:3}, it receives {a:1, b:3}, and the other section
        // passes through unchanged.
        document.insert(key, mergeJsonObjects(loaded.json.value(key).toObject(), values));
        return updateCustomPreset(selection, loaded, document);
    });
}

MutationResult PresetLibrary::deleteCustomPreset(const PresetEntry& selection)
{
    return underLibraryLock([&] { return deletion(selection); });
}

// Needs the library lock held by deleteCustomPreset. It first proves that the selection is still
// the same custom preset, then that its file lies in the custom folder, and repeats the path
// checks just before removing it.
MutationResult PresetLibrary::deletion(const PresetEntry& selection)
{
    const LoadedPreset resolved = resolve(selection);
    if (!resolved.issue.isOk())
        return failed(resolved.issue);
    if (selection.origin != PresetOrigin::Custom || resolved.origin != PresetOrigin::Custom)
        return failed(PresetIssueCode::Conflict, selection.identity, "Only custom presets can be deleted.");

    const QString folder = presetCustomFolder(selection.kind);
    const QString prefix = folder + QLatin1Char('/');
    const QString namedFile = namedLibraryPath(resolved.relativePath);
    const QString namedFolder = namedLibraryPath(folder);
    // The prefix ends in a slash, so a sibling such as "profiles/eq/customs/a.json" does not match
    // "profiles/eq/custom/".
    if (!selection.relativePath.startsWith(prefix) || !resolved.relativePath.startsWith(prefix))
        return failed(PresetIssueCode::UnsafePath, namedFile, "The preset is outside the custom preset folder.");
    if (PresetIssue issue = checkUnchanged(selection, resolved); !issue.isOk())
        return failed(std::move(issue));
    if (QFileInfo(namedFile).isSymLink())
        return failed(PresetIssueCode::UnsafePath, namedFile, "Cannot delete a linked preset file.");

    const LibraryPath folderPath = resolveLibraryPath(folder);
    if (!folderPath.issue.isOk())
        return failed(folderPath.issue);
    const LibraryPath filePath = resolveLibraryPath(resolved.relativePath);
    if (!filePath.issue.isOk())
        return failed(filePath.issue);
    // The prefix test above compares only the text of relative paths; this one compares resolved
    // paths and so notices a link that leads out of the folder.
    if (!isPathInside(folderPath.absolutePath, filePath.absolutePath))
        return failed(PresetIssueCode::UnsafePath, namedFile, "The preset is outside the custom preset folder.");
    const LoadedPreset current = readPresetFile(selection.kind, filePath.absolutePath);
    if (!current.issue.isOk())
        return failed(current.issue);
    // Compares the content itself with what was resolved at the start, so a file rewritten in
    // between is kept.
    if (current.bytes != resolved.bytes) {
        return failed(PresetIssueCode::Changed, filePath.absolutePath,
                      "The preset changed while deleting it. Refresh and review it first.");
    }

    runWriteStep(PresetWriteStep::DeleteVerified, QString());
    // Resolves both paths a second time and compares them with the first results, since a folder
    // swapped for a link after the checks would make the remove hit another file.
    const LibraryPath folderAgain = resolveLibraryPath(folder);
    const LibraryPath fileAgain = resolveLibraryPath(resolved.relativePath);
    if (!folderAgain.issue.isOk() || !fileAgain.issue.isOk()
        || !sameFinalPath(folderAgain.absolutePath, folderPath.absolutePath)
        || !sameFinalPath(fileAgain.absolutePath, filePath.absolutePath) || QFileInfo(namedFolder).isSymLink()) {
        return failed(PresetIssueCode::UnsafePath, namedFile, "The preset folder changed while deleting it.");
    }

    QFile file(namedFile);
    if (!file.remove()) {
        return failed(makePresetIssue(PresetIssueCode::IoError, namedFile,
                                      presetText("Cannot delete the preset: %1").arg(file.errorString())));
    }
    // The file is gone, so the entry describes the preset as it was before the deletion.
    return MutationResult{entryOf(resolved), {}};
}

} // namespace vantorel::presets
