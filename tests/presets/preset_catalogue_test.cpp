// The factory catalogue, the listing and resolving, over a copy of the fixture installation and
// a separate user library.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace vantorel::presets;
using presettest::compact;
using presettest::PresetFolders;
using presettest::writeBytes;

// The texts are written out here, not taken from the library, so a change of wording shows up as a
// failing test.
const char* kInvalidCatalogPath = "The factory catalog contains an invalid preset path.";
const char* kAmbiguousCatalog = "The factory catalog contains an ambiguous identity or filename.";
const char* kUnavailable = "This preset is unavailable. Refresh the library and retry.";

// Keeps the listing's own order, so comparing the result with a list checks the sorting too.
QStringList identities(const PresetListing& listing)
{
    QStringList result;
    for (const PresetEntry& entry : listing.entries)
        result.append(entry.identity);
    return result;
}

QStringList messages(const QList<PresetIssue>& issues)
{
    QStringList result;
    for (const PresetIssue& issue : issues)
        result.append(issue.message);
    return result;
}

// Hashes the file as it is on disk at the moment of the call, so a test that rewrites a file has
// to call this after the write.
QByteArray fileSha(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// An issue message is the fixed text, a line break and the subject it concerns, here mostly the
// profile as written in the catalogue.
QString issueText(const char* text, const QString& subject)
{
    return QString::fromUtf8(text) + QLatin1Char('\n') + subject;
}

// Covers the records before any mirroring, so their paths, bytes and names can come from the
// installed files alone.
TEST(PresetCatalogueTest, FactoryRecordsComeFromTheInstallation)
{
    PresetFolders folders;
    const PresetLibrary library = folders.makeLibrary();
    // Both calls below are given this list, which is checked once at the end.
    QList<PresetIssue> issues;

    const QList<FactoryPresetRecord> eq = library.collectFactoryPresets(PresetKind::Eq, issues);
    ASSERT_EQ(eq.size(), 5);
    // The three names of a record differ on purpose. "Flat Linear.json" keeps its case in the
    // path, is lowered in the identity, and shows its label "Flat (linear)". Road Feel has no
    // label, so its file name without the extension is shown.
    const struct
    {
        const char* identity;
        const char* relativePath;
        const char* displayName;
    } expectedEq[] = {
        {"eq:factory/comfort.json", "profiles/eq/Comfort.json", "Comfort"},
        {"eq:factory/detail.json", "profiles/eq/Detail.json", "Detail"},
        {"eq:factory/flat linear.json", "profiles/eq/Flat Linear.json", "Flat (linear)"},
        {"eq:factory/flat log.json", "profiles/eq/Flat Log.json", "Flat (log)"},
        {"eq:factory/road feel.json", "profiles/eq/Road Feel.json", "Road Feel"}, // no label
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(eq[i].identity, expectedEq[i].identity);
        EXPECT_EQ(eq[i].relativePath, expectedEq[i].relativePath);
        EXPECT_EQ(eq[i].displayName, expectedEq[i].displayName);
        // The record holds the path in the form finalPathName gives, so the expected path has to
        // go through it as well or the strings could differ for the same file.
        const QString installed = finalPathName(folders.install() + "/db/" + eq[i].relativePath);
        EXPECT_EQ(eq[i].installedPath, installed);
        // The record carries the content itself, and its hash must match that of the installed
        // file.
        EXPECT_EQ(QCryptographicHash::hash(eq[i].bytes, QCryptographicHash::Sha256), fileSha(installed));
        EXPECT_TRUE(eq[i].status.isOk()) << eq[i].status.message.toStdString();
        EXPECT_EQ(eq[i].kind, PresetKind::Eq);
    }

    const QList<FactoryPresetRecord> vehicle = library.collectFactoryPresets(PresetKind::Vehicle, issues);
    QStringList rows;
    for (const FactoryPresetRecord& record : vehicle) {
        rows.append(record.identity + "|" + record.relativePath + "|" + record.displayName);
        EXPECT_TRUE(record.status.isOk());
    }
    // Records keep the order of the catalogue, with lmp2 before lmhypercar. A listing sorts them
    // the other way round, as the next test shows.
    EXPECT_EQ(rows, (QStringList{"lmgt3|vehicle-class-profiles/lmgt3.json|LMGT3",
                                 "lmgte|vehicle-class-profiles/lmgte.json|LMGTE",
                                 "lmp2|vehicle-class-profiles/lmp2.json|LMP2",
                                 "lmhypercar|vehicle-class-profiles/lmhypercar.json|LMHypercar"}));
    EXPECT_TRUE(issues.isEmpty()) << messages(issues).join("; ").toStdString();
}

TEST(PresetCatalogueTest, UnmirroredFactoryPresetsAreAbsentWithoutAnIssueAndListedOnceMirrored)
{
    PresetFolders folders;
    const PresetLibrary library = folders.makeLibrary();
    // Nothing has been mirrored yet. That is the normal state of a new user library and must not
    // be reported as a fault.
    for (PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const PresetListing listing = library.listPresets(kind);
        EXPECT_TRUE(listing.entries.isEmpty());
        EXPECT_TRUE(listing.issues.isEmpty());
    }

    folders.mirror(PresetKind::Eq);
    folders.mirror(PresetKind::Vehicle);
    // The mirrored copy's label names a factory EQ preset.
    QJsonObject renamed = presettest::validEqDocument();
    // Only the copy in the user library gets this label; the installed Detail.json keeps its own.
    // The name expected below therefore shows which of the two files the listing reads.
    renamed.insert("label", "Mirrored label");
    writeBytes(folders.libraryFolder() + "/factory/profiles/eq/Detail.json", compact(renamed));

    const PresetListing eq = library.listPresets(PresetKind::Eq);
    EXPECT_TRUE(eq.issues.isEmpty()) << messages(eq.issues).join("; ").toStdString();
    ASSERT_EQ(eq.entries.size(), 5);
    // Entries are sorted by identity, which puts Detail second, after Comfort.
    const PresetEntry& detail = eq.entries[1];
    EXPECT_EQ(detail.identity, "eq:factory/detail.json");
    EXPECT_EQ(detail.relativePath, "factory/profiles/eq/Detail.json");
    EXPECT_EQ(detail.displayName, "Mirrored label");
    EXPECT_EQ(detail.origin, PresetOrigin::Factory);
    // The hash, too, belongs to the mirrored copy with its changed label, not to the installed
    // file.
    EXPECT_EQ(detail.sha256, fileSha(folders.libraryFolder() + "/factory/profiles/eq/Detail.json"));

    const PresetListing vehicle = library.listPresets(PresetKind::Vehicle);
    EXPECT_TRUE(vehicle.issues.isEmpty());
    // Sorted by identity, so "lmhypercar" comes before "lmp2".
    EXPECT_EQ(identities(vehicle), (QStringList{"lmgt3", "lmgte", "lmhypercar", "lmp2"}));
    EXPECT_EQ(vehicle.entries[0].relativePath, "factory/vehicle-class-profiles/lmgt3.json");
    EXPECT_EQ(vehicle.entries[0].displayName, "LMGT3");
}

// Runs the listing over made-up catalogues. A row that breaks a path or identity rule gives an
// issue and no preset, while the sound rows beside it still list.
TEST(PresetCatalogueTest, CatalogueRowsThatCannotBecomePresetsGiveTheirIssues)
{
    const QString gt3 = "db/vehicle-class-profiles/lmgt3.json";
    const QString gte = "db/vehicle-class-profiles/lmgte.json";
    const QString lmp2 = "db/vehicle-class-profiles/lmp2.json";
    // When two rows clash, neither wins: with "GT" and "gt" both give an issue and only lmp2 is
    // left. A missing installed file and an empty profile drop out without an issue. A profile
    // written in another case than the installed file is still found.
    const struct
    {
        const char* name;
        // The fields of a row are the id, the display name and the profile path.
        QList<VehicleClass> classes;
        QStringList expectedIssues;
        QStringList expectedIdentities;
    } cases[] = {
        {"outside the class folder",
         {{"gt3", "GT3", "profiles/lmgt3.json"}, {"lmp2", "LMP2", lmp2}},
         {issueText(kInvalidCatalogPath, "profiles/lmgt3.json")},
         {"lmp2"}},
        {"in a sub-folder", {{"gt3", "GT3", "db/vehicle-class-profiles/sub/lmgt3.json"}},
         {issueText(kInvalidCatalogPath, "db/vehicle-class-profiles/sub/lmgt3.json")}, {}},
        {"prefix in another case", {{"gt3", "GT3", "DB/vehicle-class-profiles/lmgt3.json"}},
         {issueText(kInvalidCatalogPath, "DB/vehicle-class-profiles/lmgt3.json")}, {}},
        {"not a JSON file", {{"gt3", "GT3", "db/vehicle-class-profiles/lmgt3.txt"}},
         {issueText(kInvalidCatalogPath, "db/vehicle-class-profiles/lmgt3.txt")}, {}},
        {"reserved file name", {{"gt3", "GT3", "db/vehicle-class-profiles/aux.json"}},
         {issueText(kInvalidCatalogPath, "db/vehicle-class-profiles/aux.json")}, {}},
        {"the id Custom", {{"Custom", "Custom", gt3}}, {issueText(kAmbiguousCatalog, gt3)}, {}},
        {"an id beginning with vehicle:", {{"vehicle:custom/x.json", "X", gt3}}, {issueText(kAmbiguousCatalog, gt3)},
         {}},
        {"an empty id", {{"", "X", gt3}}, {issueText(kAmbiguousCatalog, gt3)}, {}},
        {"ids equal but for case",
         {{"GT", "GT3", gt3}, {"gt", "GTE", gte}, {"lmp2", "LMP2", lmp2}},
         {issueText(kAmbiguousCatalog, gt3), issueText(kAmbiguousCatalog, gte)},
         {"lmp2"}},
        {"profiles equal but for case",
         {{"a", "A", gt3}, {"b", "B", "db/vehicle-class-profiles/LMGT3.json"}},
         {issueText(kAmbiguousCatalog, gt3), issueText(kAmbiguousCatalog, "db/vehicle-class-profiles/LMGT3.json")},
         {}},
        {"empty profiles are passed over", {{"custom", "Custom", ""}, {"other", "Other", ""}}, {}, {}},
        {"installed file missing", {{"gone", "Gone", "db/vehicle-class-profiles/gone.json"}, {"lmp2", "LMP2", lmp2}},
         {}, {"lmp2"}},
        {"profile in another case than the installed file", {{"gt3", "GT3", "db/vehicle-class-profiles/LMGT3.json"}},
         {}, {"gt3"}},
    };
    for (const auto& c : cases) {
        PresetFolders folders;
        // Puts the fixture's own vehicle presets in the user library first. A preset that is
        // absent from the listing is then absent because of its catalogue row, not for want of a
        // mirrored copy.
        folders.mirror(PresetKind::Vehicle);
        const PresetListing listing = folders.makeLibrary(c.classes).listPresets(PresetKind::Vehicle);
        // Compares the whole list in order, so a clash must give one issue per row involved, in
        // catalogue order.
        EXPECT_EQ(messages(listing.issues), c.expectedIssues) << c.name;
        EXPECT_EQ(identities(listing), c.expectedIdentities) << c.name;
    }
}

// Looks at the records behind the listing. A missing file, which the listing passes over, still
// has a record here that says what is wrong with it.
TEST(PresetCatalogueTest, CatalogueRecordsNameTheFilesAsInstalled)
{
    PresetFolders folders;
    QList<PresetIssue> issues;
    const QList<FactoryPresetRecord> records =
        folders
            .makeLibrary({{"gt3", "GT3", "db/vehicle-class-profiles/LMGT3.json"},
                          {"gone", "Gone", "db/vehicle-class-profiles/gone.json"}})
            .collectFactoryPresets(PresetKind::Vehicle, issues);
    ASSERT_EQ(records.size(), 2);
    // The catalogue says LMGT3.json, the disk says lmgt3.json, and the record takes the name from
    // the disk.
    EXPECT_EQ(records[0].relativePath, "vehicle-class-profiles/lmgt3.json");
    EXPECT_TRUE(records[0].status.isOk());
    // The record keeps its place in the result but carries a failed status, so a caller has to
    // look at the status before using the bytes, which are empty here.
    EXPECT_EQ(records[1].status.code, PresetIssueCode::Unavailable);
    EXPECT_EQ(records[1].status.message,
              "The installed factory preset is unavailable or outside its root.\ndb/vehicle-class-profiles/gone.json");
    EXPECT_TRUE(records[1].bytes.isEmpty());
    // The failure is reported in the record's status only and not a second time in this list,
    // which is for rows that give no record at all.
    EXPECT_TRUE(issues.isEmpty());
}

TEST(PresetCatalogueTest, InstalledEqNamesThatDifferOnlyByCaseGiveOneIssueAndNoRecord)
{
    PresetFolders folders;
    const QString installed = folders.install() + "/db/profiles/eq";
    // Needs a file system that tells the two names apart. On one that ignores case the target
    // already exists, and QFile::copy does not overwrite.
    QFile::copy(installed + "/Comfort.json", installed + "/COMFORT.json");
    QList<PresetIssue> issues;
    const QList<FactoryPresetRecord> records = folders.makeLibrary().collectFactoryPresets(PresetKind::Eq, issues);
    // Five files are installed and the copy makes six. Both files of the clashing pair are left
    // out, since they share the identity "eq:factory/comfort.json" and neither is preferred.
    EXPECT_EQ(records.size(), 4);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                             [](const FactoryPresetRecord& r) { return r.identity == "eq:factory/comfort.json"; }));
    ASSERT_EQ(issues.size(), 1);
    EXPECT_EQ(issues.front().code, PresetIssueCode::Conflict);
    // The single issue names both files, so that a user can see which two to sort out.
    EXPECT_TRUE(issues.front().message.contains("COMFORT.json") && issues.front().message.contains("Comfort.json"));
}

// Fills the custom folder with sound, broken, clashing and misnamed files at once, to show that
// one bad file does not keep the others from being listed.
TEST(PresetCatalogueTest, CustomPresetsListBesideFactoryOnesAndBrokenFilesBecomeIssues)
{
    PresetFolders folders;
    folders.mirror(PresetKind::Eq);
    QJsonObject labelled = presettest::validEqDocument();
    // Uses the name of a factory preset on purpose: if labels counted for custom presets, this one
    // would show up as a second "Comfort".
    labelled.insert("label", "Comfort");
    writeBytes(folders.customEq() + "/Comfort Edited.json", compact(labelled));
    writeBytes(folders.customEq() + "/zeta.json", compact(presettest::validEqDocument()));
    writeBytes(folders.customEq() + "/Broken.json", "{ not json");
    // These two files share one identity once it is lowered to "eq:custom/a.json", so neither is
    // listed and the pair gives one conflict. This needs a file system that tells the names apart.
    writeBytes(folders.customEq() + "/A.json", compact(presettest::validEqDocument()));
    writeBytes(folders.customEq() + "/a.json", compact(presettest::validEqDocument()));
    // CON is a device name on Windows. The content is valid, so the issue can come only from the
    // name.
    writeBytes(folders.customEq() + "/CON.json", compact(presettest::validEqDocument()));
    writeBytes(folders.customEq() + "/notes.txt", "ignored");

    const PresetListing listing = folders.makeLibrary().listPresets(PresetKind::Eq);
    // All custom entries stand before the factory ones because "eq:custom/" sorts before
    // "eq:factory/". The text file is missing from both the entries and the issues.
    EXPECT_EQ(identities(listing),
              (QStringList{"eq:custom/comfort edited.json", "eq:custom/zeta.json", "eq:factory/comfort.json",
                           "eq:factory/detail.json", "eq:factory/flat linear.json", "eq:factory/flat log.json",
                           "eq:factory/road feel.json"}));
    const PresetEntry& edited = listing.entries.front();
    EXPECT_EQ(edited.displayName, "Comfort Edited"); // a custom preset's label is not its name
    EXPECT_EQ(edited.origin, PresetOrigin::Custom);
    EXPECT_EQ(edited.relativePath, "profiles/eq/custom/Comfort Edited.json");

    QList<PresetIssueCode> codes;
    for (const PresetIssue& issue : listing.issues)
        codes.append(issue.code);
    // The order is part of the check: the bad name first, then the clash, then the content that
    // does not parse. The files were written in a different order, so this does not simply follow
    // their creation.
    EXPECT_EQ(codes, (QList<PresetIssueCode>{PresetIssueCode::InvalidName, PresetIssueCode::Conflict,
                                             PresetIssueCode::InvalidContent}));
    const QString custom = finalPathName(folders.customEq());
    EXPECT_EQ(listing.issues[2].message, "The preset is not a valid JSON object.\n" + custom + "/Broken.json");
    EXPECT_TRUE(listing.issues[1].message.contains("A.json") && listing.issues[1].message.contains("a.json"));
}

TEST(PresetCatalogueTest, AnUnsafeCustomFolderIsAnIssueAndTheFactoryPresetsStillList)
{
    PresetFolders folders;
    folders.mirror(PresetKind::Vehicle);
    QDir().mkpath(folders.root() + "/outside");
    // A valid preset, so it would be listed if the library followed the link out of its own
    // folder.
    writeBytes(folders.root() + "/outside/stray.json", compact(presettest::validVehicleDocument()));
    // The custom vehicle folder itself becomes a link to the folder outside.
    presettest::makeLink(folders.root() + "/outside", folders.customVehicle());

    const PresetListing listing = folders.makeLibrary().listPresets(PresetKind::Vehicle);
    EXPECT_EQ(identities(listing), (QStringList{"lmgt3", "lmgte", "lmhypercar", "lmp2"}));
    // The folder is refused as a whole with one issue, and the file behind the link is not
    // mentioned separately.
    ASSERT_EQ(listing.issues.size(), 1);
    EXPECT_EQ(listing.issues.front().code, PresetIssueCode::UnsafePath);
}

// A listing is only a snapshot. The test changes the files after listing them and checks that
// resolve reports what is on disk now.
TEST(PresetCatalogueTest, ResolvingFollowsTheFileAsItIsNow)
{
    PresetFolders folders;
    folders.mirror(PresetKind::Vehicle);
    QJsonObject older = presettest::validVehicleDocument();
    // Uses an older key name, which the reader replaces by "oversteer_countersteer_cue", as the
    // result for Keep.json shows.
    older.insert("under_oversteer", QJsonObject{{"oversteer_countersteer_assist", true}});
    const QString keep = folders.customVehicle() + "/Keep.json";
    const QString gone = folders.customVehicle() + "/Gone.json";
    const QString spoilt = folders.customVehicle() + "/Spoilt.json";
    for (const QString& path : {keep, gone, spoilt})
        writeBytes(path, compact(older));
    const PresetLibrary library = folders.makeLibrary();
    const PresetListing listing = library.listPresets(PresetKind::Vehicle);
    // Four mirrored factory presets and the three custom files written above.
    ASSERT_EQ(listing.entries.size(), 7);
    // Returns a copy of the listed entry, so a test may alter it. The identity has to be in the
    // listing, as the search result is used without a check.
    const auto selection = [&](const char* identity) {
        return *std::find_if(listing.entries.begin(), listing.entries.end(),
                             [&](const PresetEntry& e) { return e.identity == identity; });
    };

    const LoadedPreset kept = library.resolve(selection("vehicle:custom/keep.json"));
    EXPECT_TRUE(kept.issue.isOk());
    EXPECT_EQ(kept.relativePath, "vehicle-class-profiles/custom/Keep.json");
    EXPECT_EQ(kept.displayName, "Keep");
    EXPECT_EQ(kept.origin, PresetOrigin::Custom);
    EXPECT_EQ(kept.kind, PresetKind::Vehicle);
    // The hash is that of the bytes on disk, although the JSON beside it has its key renamed.
    // Hashing the returned JSON would therefore give another value.
    EXPECT_EQ(kept.sha256, fileSha(keep));
    // Comparing the whole object shows that the old key is gone and that its value was carried
    // over.
    EXPECT_EQ(kept.json.value("under_oversteer").toObject(), (QJsonObject{{"oversteer_countersteer_cue", true}}));

    const LoadedPreset factory = library.resolve(selection("lmp2"));
    EXPECT_TRUE(factory.issue.isOk());
    EXPECT_EQ(factory.relativePath, "factory/vehicle-class-profiles/lmp2.json");
    EXPECT_EQ(factory.displayName, "LMP2");
    EXPECT_EQ(factory.origin, PresetOrigin::Factory);

    QFile::remove(gone);
    // The entry is still in the old listing, so the selection itself succeeds; it is resolving
    // that finds the file missing.
    const LoadedPreset deleted = library.resolve(selection("vehicle:custom/gone.json"));
    EXPECT_EQ(deleted.issue.code, PresetIssueCode::Unavailable);
    EXPECT_EQ(deleted.issue.message, issueText(kUnavailable, "vehicle:custom/gone.json"));

    // Well-formed JSON, but an array where an object is required, so the same message appears as
    // for text that does not parse.
    writeBytes(spoilt, "[]");
    const LoadedPreset invalid = library.resolve(selection("vehicle:custom/spoilt.json"));
    EXPECT_EQ(invalid.issue.code, PresetIssueCode::InvalidContent);
    EXPECT_EQ(invalid.issue.message,
              "The preset is not a valid JSON object.\n" + finalPathName(folders.customVehicle()) + "/Spoilt.json");

    PresetEntry escaping = selection("vehicle:custom/gone.json");
    // Starts from the entry whose file is already deleted. The answer is UnsafePath and not
    // Unavailable, so a path leading out of the library is refused whether or not a file is there.
    escaping.relativePath = "../elsewhere.json";
    EXPECT_EQ(library.resolve(escaping).issue.code, PresetIssueCode::UnsafePath);
}

TEST(PresetCatalogueTest, ResolvingForUpdateFindsTheCustomFileByNameInAnyCase)
{
    PresetFolders folders;
    // Needed for the factory selection at the end, which is found through the listing and so
    // depends on the mirrored copies.
    folders.mirror(PresetKind::Eq);
    writeBytes(folders.customEq() + "/mypreset.json", compact(presettest::validEqDocument()));
    const PresetLibrary library = folders.makeLibrary();

    // The path says MyPreset.json while the file on disk is mypreset.json. The result has to carry
    // the name on disk, so that a later write goes to the existing file and does not create a
    // second one.
    const PresetEntry selection{PresetKind::Eq, PresetOrigin::Custom, "eq:custom/mypreset.json",
                                "profiles/eq/custom/MyPreset.json", "MyPreset", {}};
    const LoadedPreset loaded = library.resolveForUpdate(selection);
    ASSERT_TRUE(loaded.issue.isOk()) << loaded.issue.message.toStdString();
    EXPECT_EQ(loaded.relativePath, "profiles/eq/custom/mypreset.json");
    EXPECT_EQ(loaded.identity, "eq:custom/mypreset.json");
    // Taken from the file found, not from the display name in the selection.
    EXPECT_EQ(loaded.displayName, "mypreset");
    EXPECT_EQ(loaded.origin, PresetOrigin::Custom);
    EXPECT_EQ(loaded.sha256, fileSha(folders.customEq() + "/mypreset.json"));

    // Varies only the kind and the path. The origin stays Custom, so the path has to lie directly
    // in the custom folder of the given kind.
    const auto withPath = [&](PresetKind kind, const char* path) {
        PresetEntry entry = selection;
        entry.kind = kind;
        entry.relativePath = QString::fromUtf8(path);
        return library.resolveForUpdate(entry).issue;
    };
    // The first and the last path would lead to the existing mypreset.json once tidied up. They
    // are refused all the same, so the path is judged as written. The others name the factory
    // tree, a sub-folder, a reserved name and a file that is not JSON.
    for (const char* path : {"profiles/eq/custom/../custom/mypreset.json", "factory/profiles/eq/Comfort.json",
                             "profiles/eq/custom/sub/mypreset.json", "profiles/eq/custom/CON.json",
                             "profiles/eq/custom/notes.txt", "profiles/eq/custom//mypreset.json"}) {
        const PresetIssue issue = withPath(PresetKind::Eq, path);
        EXPECT_EQ(issue.code, PresetIssueCode::UnsafePath) << path;
        EXPECT_EQ(issue.message, "The preset is outside the custom preset folder.\n" + QString::fromUtf8(path));
    }
    // The path is good for an EQ preset, but a vehicle selection may not reach into the EQ folder.
    EXPECT_EQ(withPath(PresetKind::Vehicle, "profiles/eq/custom/mypreset.json").code, PresetIssueCode::UnsafePath);

    // An allowed path without a file gives the message about an unavailable preset, with the path
    // as subject. After a plain resolve the subject is the identity.
    const PresetIssue missing = withPath(PresetKind::Eq, "profiles/eq/custom/absent.json");
    EXPECT_EQ(missing.message, issueText(kUnavailable, "profiles/eq/custom/absent.json"));

    // From here on two files match MyPreset.json when case is ignored, and neither matches
    // exactly. Choosing one could overwrite the wrong preset, so the answer is a conflict.
    writeBytes(folders.customEq() + "/MYPRESET.json", compact(presettest::validEqDocument()));
    const PresetIssue clash = withPath(PresetKind::Eq, "profiles/eq/custom/MyPreset.json");
    EXPECT_EQ(clash.code, PresetIssueCode::Conflict);
    EXPECT_EQ(clash.message,
              "Preset filenames differ only by case. Refresh and review the library.\nprofiles/eq/custom/MyPreset.json");

    // A factory selection resolves through the listing.
    PresetEntry factory{PresetKind::Eq, PresetOrigin::Factory, "eq:factory/comfort.json",
                        "factory/profiles/eq/Comfort.json", "Comfort", {}};
    // Factory files lie outside the custom folder, and the same path under a Custom origin was
    // refused above. The origin in the selection therefore decides which way is taken.
    const LoadedPreset comfort = library.resolveForUpdate(factory);
    EXPECT_TRUE(comfort.issue.isOk());
    EXPECT_EQ(comfort.displayName, "Comfort");
}

// A folder with too many files is reported as such, before any question of whether the wanted
// preset is in it.
TEST(PresetCatalogueTest, ResolvingForUpdateInAnOverfullFolderGivesTheFoldersIssue)
{
    PresetFolders folders;
    // None of these files is a preset, which shows that the limit counts other files too and not
    // only those ending in .json.
    for (int i = 0; i < 513; ++i)
        writeBytes(folders.customEq() + QStringLiteral("/n%1.txt").arg(i), "x");
    // There is no a.json in the folder. An answer of Unavailable would suggest that the folder had
    // been searched in full, so the folder's own issue has to come first.
    const PresetEntry selection{PresetKind::Eq, PresetOrigin::Custom, "eq:custom/a.json",
                                "profiles/eq/custom/a.json", "a", {}};
    const PresetIssue issue = folders.makeLibrary().resolveForUpdate(selection).issue;
    EXPECT_EQ(issue.code, PresetIssueCode::LimitExceeded);
    // The subject is the folder, since that is what the user has to tidy up, and not the preset
    // that was asked for.
    EXPECT_EQ(issue.subject, finalPathName(folders.customEq()));
}

} // namespace
