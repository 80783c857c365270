/*
 * Confines preset paths to the user library and reads preset files under a hard size bound. The
 * constructor settles the library folder; if that fails, it stores rootIssue_, which
 * resolveLibraryPath then returns before looking at a path. A path goes through resolveLibraryPath
 * first and its result to readPresetFile, which checks the file itself but not where it lies. Both
 * report failure through the issue in their result, so callers must look at that before using the
 * rest.
 */
#include "presets/preset_library.h"

#include "app/core/application_paths.h"
#include "app/core/path_helpers.h"
#include "presets/preset_paths.h"
#include "presets/preset_validation.h"
#include "presets/vehicle_preset_json.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vantorel::presets {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PresetLibrary", text);
}

// In the order resolveLibraryPath checks them.
const QLatin1String kStorageAreas[] = {
    QLatin1String("factory"),
    QLatin1String("profiles/eq"),
    QLatin1String("vehicle-class-profiles"),
    QLatin1String("profiles/eq/custom"),
    QLatin1String("vehicle-class-profiles/custom"),
};

// Expects a path already cleaned: cleanPath folds inner "..", so a relative path that climbs out
// shows it at the front. A name such as "..a.json" is not caught, as no slash follows the dots.
bool climbsOut(const QString& cleanedRelative)
{
    return cleanedRelative == QLatin1String("..") || cleanedRelative.startsWith(QLatin1String("../"));
}

QString joinPath(const QString& folder, const QString& relative)
{
    return relative.isEmpty() ? folder : QDir::cleanPath(folder + QLatin1Char('/') + relative);
}

// Something, even a dangling link, stands at the path.
bool somethingExistsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Called after a failed check or open: a folder or dangling link at the path gives IoError,
// nothing there gives Unavailable.
PresetIssueCode missingOrIoError(const QString& path)
{
    return somethingExistsAt(path) ? PresetIssueCode::IoError : PresetIssueCode::Unavailable;
}

enum class BoundedRead
{
    Complete,
    Incomplete,
};

// Reads to the end of the file, but never more than limit + 1 bytes. The file is unbuffered, so
// no read-ahead goes past that either.
BoundedRead readBounded(QFile& file, qint64 limit, QByteArray& bytes)
{
    // The extra byte reveals an oversized file. With a limit of 4, a 4-byte file reads 4 and then
    // 0, so it is Complete; a 6-byte file fills all 5 bytes and is Incomplete.
    bytes.resize(limit + 1);
    qint64 total = 0;
    // One read may deliver less than asked for, so only 0 counts as the end of the file.
    while (total < limit + 1) {
        const qint64 got = file.read(bytes.data() + total, limit + 1 - total);
        if (got < 0)
            return BoundedRead::Incomplete;
        if (got == 0)
            break;
        total += got;
    }
    bytes.resize(total);
    return total > limit ? BoundedRead::Incomplete : BoundedRead::Complete;
}

} // namespace

PresetLibrary::PresetLibrary(QStringList factoryRoots, QString userRoot, QList<VehicleClass> vehicleClasses)
    : factoryRoots_(factoryRoots.isEmpty() ? applicationBaseDirs() : std::move(factoryRoots))
    , userRoot_(std::move(userRoot))
    , vehicleClasses_(std::move(vehicleClasses))
{
    const ApplicationPaths::PathResult folder =
        ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Db, false, userRoot_);
    if (!folder.error.isEmpty() || folder.path.isEmpty()) {
        // libraryDir_ stays empty on this path.
        rootIssue_ = makePresetIssue(PresetIssueCode::RootUnavailable, userRoot_, folder.error);
        return;
    }
    libraryDir_ = folder.path;
    // With no root given, the parent of the library folder becomes the root, so the containment
    // test in resolveLibraryPath has both ends.
    if (userRoot_.isEmpty())
        userRoot_ = QFileInfo(libraryDir_).path();
    userRoot_ = QDir::cleanPath(userRoot_);
}

LibraryPath PresetLibrary::resolveLibraryPath(const QString& relativePath) const
{
    if (!rootIssue_.isOk())
        return {QString(), rootIssue_};

    const QString cleaned = relativePath.isEmpty() ? QString() : QDir::cleanPath(relativePath);
    // "factory/../../x" cleans to "../x" and is refused, while "factory/../profiles/eq" stays
    // inside and passes. Backslashes are looked for in the raw text, because cleanPath may turn
    // them into slashes on Windows.
    if (QDir::isAbsolutePath(relativePath) || climbsOut(cleaned) || relativePath.contains(QLatin1Char('\\'))) {
        return {QString(), makePresetIssue(PresetIssueCode::UnsafePath, relativePath,
                                           tr("The preset path must stay inside the user library."))};
    }

    const QString joined = joinPath(libraryDir_, cleaned);
    const QString root = canonicalPathAllowingMissing(userRoot_);
    const QString library = canonicalPathAllowingMissing(libraryDir_);
    const QString target = canonicalPathAllowingMissing(joined);
    // An empty result leaves nothing to compare, so it is refused before the containment tests.
    if (root.isEmpty() || library.isEmpty() || target.isEmpty()) {
        return {QString(),
                makePresetIssue(PresetIssueCode::IoError, libraryDir_, tr("Cannot resolve the preset folder."))};
    }
    // Both steps are needed: the library folder may itself be a link out of the root, and the
    // target a link out of the library.
    if (!isPathInside(root, library) || !isPathInside(library, target)) {
        return {QString(), makePresetIssue(PresetIssueCode::UnsafePath, joined,
                                           tr("A preset path or directory link escapes the user library."))};
    }
    for (const QString& base : factoryRoots_) {
        // A base folder without a final path name is skipped and does not block the library.
        const QString installed = finalPathName(base);
        if (!installed.isEmpty() && isPathInside(installed, target)) {
            return {QString(), makePresetIssue(PresetIssueCode::UnsafePath, joined,
                                               tr("The user preset folder points into installed assets. Restore a "
                                                  "separate user folder before retrying."))};
        }
    }
    for (const QLatin1String& area : kStorageAreas) {
        const bool inArea = cleaned == area || cleaned.startsWith(area + QLatin1Char('/'));
        // Areas nest, so "profiles/eq/custom/a.json" must pass for both "profiles/eq" and
        // "profiles/eq/custom". A custom folder linked to its parent passes the first and fails
        // the second.
        if (inArea && !isPathInside(library + QLatin1Char('/') + area, target)) {
            return {QString(), makePresetIssue(PresetIssueCode::UnsafePath, joined,
                                               tr("A preset directory link crosses factory or custom storage. "
                                                  "Restore separate folders before retrying."))};
        }
    }
    // Success returns the resolved target, whereas refusals name the joined path the caller asked
    // for.
    return {target, PresetIssue{}};
}

LoadedPreset PresetLibrary::readPresetFile(PresetKind kind, const QString& path) const
{
    LoadedPreset loaded;
    if (!QFileInfo(path).isFile()) {
        loaded.issue = makePresetIssue(missingOrIoError(path), path, tr("The preset must be a regular JSON file."));
        return loaded;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        loaded.issue = makePresetIssue(missingOrIoError(path), path,
                                       tr("Cannot read the preset: %1").arg(file.errorString()));
        return loaded;
    }
    const qint64 limit = presetSizeLimit(kind);
    // Catches files already too large; one that grows after this check is stopped by readBounded
    // and reported as IoError instead.
    if (file.size() > limit) {
        loaded.issue = makePresetIssue(PresetIssueCode::LimitExceeded, path, tr("The preset exceeds its size limit."));
        return loaded;
    }
    if (readGapHook_)
        readGapHook_(path);

    QByteArray bytes;
    if (readBounded(file, limit, bytes) != BoundedRead::Complete) {
        loaded.issue =
            makePresetIssue(PresetIssueCode::IoError, path, tr("Cannot read a complete bounded preset."));
        return loaded;
    }

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        loaded.issue =
            makePresetIssue(PresetIssueCode::InvalidContent, path, tr("The preset is not a valid JSON object."));
        return loaded;
    }
    // Old vehicle keys are migrated before validation, so json can differ from what bytes would
    // parse to.
    loaded.json = kind == PresetKind::Vehicle ? migrateVehiclePresetKeys(document.object()) : document.object();
    loaded.issue = validatePresetJson(kind, loaded.json, path);
    // The hash covers the bytes as read, not the migrated json. Hash and bytes are filled even
    // when validation failed, so their presence does not mean the preset is valid.
    loaded.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    loaded.bytes = std::move(bytes);
    return loaded;
}

// Names differing only by case share one identity: a vehicle preset "Truck.JSON" gives
// "vehicle:custom/truck.json". The folding matches the keys of indexPresetFolder.
QString customPresetIdentity(PresetKind kind, const QString& fileName)
{
    const QLatin1String prefix = kind == PresetKind::Vehicle ? QLatin1String("vehicle:custom/")
                                                             : QLatin1String("eq:custom/");
    return prefix + fileName.toCaseFolded();
}

} // namespace vantorel::presets
