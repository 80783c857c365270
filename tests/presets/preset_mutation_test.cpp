// Saving, Edited copies, updating and deleting, as one table of cases over a fresh library
// each: what a user does, what must come of it, and that a refused change leaves the library
// exactly as it was.

#include "presets/preset_library.h"

#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace vantorel::presets;
using presettest::makeLink;
using presettest::readBytes;
using presettest::writeBytes;
using presettest::writeJson;

// Content that does not parse gives an empty object, so a damaged file shows up as failed value
// checks and not as a crash.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

// QJsonObject keeps its keys sorted, so the text does not depend on the order in which they were
// inserted. That lets the cases compare whole files byte for byte and measure the indented size.
QByteArray indented(QJsonObject document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Without a label for an empty one: the file name is then the display name.
QJsonObject eqDocumentLabelled(const QString& label)
{
    QJsonObject document = presettest::validEqDocument();
    if (label.isEmpty())
        document.remove("label");
    else
        document.insert("label", label);
    return document;
}

// A fresh library with the fixture installation, its factory presets mirrored.
struct Library
{
    Library() { mirror(); }

    void mirror()
    {
        const FactoryMirrorResult result = library.syncFactoryMirror();
        EXPECT_TRUE(result.failures.isEmpty()) << result.failures.value(0).message.toStdString();
    }
    // A listed preset by display name.
    PresetEntry entry(PresetKind kind, const QString& displayName) const
    {
        // Lists afresh on each call, so the entry carries the digest of the file as it is now. A
        // case that needs an outdated entry has to take it before the file changes.
        for (const PresetEntry& listed : library.listPresets(kind).entries) {
            if (listed.displayName == displayName)
                return listed;
        }
        ADD_FAILURE() << "not listed: " << displayName.toStdString();
        return {};
    }
    PresetEntry saved(PresetKind kind, const QString& name)
    {
        // The document goes in unchanged whatever the name is; custom presets are listed under
        // their file name, which is how entry finds them again.
        const MutationResult result = library.saveAsCustom(
            kind, name, kind == PresetKind::Eq ? presettest::validEqDocument() : presettest::validVehicleDocument());
        EXPECT_TRUE(result.entry.has_value()) << result.issue.message.toStdString();
        return result.entry.value_or(PresetEntry{});
    }
    // A factory EQ preset the installation gains, mirrored at once.
    void install(const QString& fileName, const QJsonObject& document)
    {
        // Writes to the installation and then mirrors, because an Edited copy is made from a
        // listed factory entry and the listing shows the mirrored copies.
        writeJson(folders.installedEq() + '/' + fileName, document);
        mirror();
    }
    QString custom(const QString& name) const { return folders.customEq() + '/' + name; }
    QString customVehicle(const QString& name) const { return folders.customVehicle() + '/' + name; }

    // Has to come before library, which is made from it: members are built in the order of
    // declaration and destroyed in reverse, so the folders also outlast the library.
    presettest::PresetFolders folders;
    PresetLibrary library = folders.makeLibrary();
    // Filled by a case that needs the entry from before a change to the file, since entry would
    // return a newer one.
    PresetEntry selection; // what the user selected while arranging
};

// One row of the table. arrange runs before the state of the library is recorded and act after it,
// so a change that a refused case makes by itself belongs in arrange, or the row must set
// racesTheLibrary. message and check take the library because the expected paths exist only once
// its folders do.
struct MutationCase
{
    const char* name;
    std::function<void(Library&)> arrange; // may be empty
    std::function<MutationResult(Library&)> act;
    PresetIssueCode code;
    // The expected message of a failure; unused for a success.
    std::function<QString(Library&)> message;
    // Further checks of the outcome; a failure is also checked to have changed nothing.
    std::function<void(Library&, const MutationResult&)> check;
    // A row that sets this has to prove in check what became of the files, as the comparison with
    // the state before is skipped.
    bool racesTheLibrary = false; // another writer changes the library while the case runs
};

QString text(const char* text, const QString& subject)
{
    return QString::fromUtf8(text) + '\n' + subject;
}

// With ".json" this makes 241 units, one more than a preset file name may have, while the name
// with 235 makes 240 and can be installed. An Edited copy of that one keeps 228 units, as 228 + 7
// for " Edited" + 5 for ".json" is again 240.
const QString kLong236(236, QLatin1Char('n'));
const QString kLong235 = QString(235, QLatin1Char('a'));
// A surrogate pair at units 227 and 228: a cut to 228 units would end on its first half.
const QString kSplitPair = QString(227, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(6, 'b');

// The rows hold only texts and functions; the folders come later, one set for each row. A row that
// ends early leaves check empty and racesTheLibrary false.
const MutationCase kCases[] = {
    {"Night as a custom EQ preset", nullptr,
     [](Library& l) { return l.library.saveAsCustom(PresetKind::Eq, "Night", presettest::validEqDocument()); },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         const QByteArray bytes = readBytes(l.custom("Night.json"));
         EXPECT_EQ(bytes, indented(presettest::validEqDocument()));
         EXPECT_EQ(r.entry->kind, PresetKind::Eq);
         EXPECT_EQ(r.entry->origin, PresetOrigin::Custom);
         // The identity is lower case and the relative path keeps the case of the file, so "Night"
         // and "night" count as the same preset while the user still sees the name as typed.
         EXPECT_EQ(r.entry->identity, "eq:custom/night.json");
         EXPECT_EQ(r.entry->relativePath, "profiles/eq/custom/Night.json");
         EXPECT_EQ(r.entry->displayName, "Night");
         EXPECT_EQ(r.entry->sha256, presettest::sha256(bytes));
     }},
    {"Night.JSON keeps its name, and the document is stamped", nullptr,
     [](Library& l) {
         // Both simulator fields are taken out, so the values found in the file afterwards can
         // only come from the save.
         QJsonObject unstamped = presettest::validEqDocument();
         unstamped.remove("sim_id");
         unstamped.remove("sim_name");
         return l.library.saveAsCustom(PresetKind::Eq, "Night.JSON", unstamped);
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         // An extension in another case is accepted as it stands: the file does not become
         // "Night.JSON.json", and the display name loses it all the same.
         EXPECT_EQ(r.entry->relativePath, "profiles/eq/custom/Night.JSON");
         EXPECT_EQ(r.entry->identity, "eq:custom/night.json");
         EXPECT_EQ(r.entry->displayName, "Night");
         EXPECT_EQ(readJson(l.custom("Night.JSON")).value("sim_id"), 1);
         EXPECT_EQ(readJson(l.custom("Night.JSON")).value("sim_name"), "LMU");
     }},
    {"a name with a slash", nullptr,
     [](Library& l) { return l.library.saveAsCustom(PresetKind::Eq, "a/b", presettest::validEqDocument()); },
     PresetIssueCode::InvalidName,
     [](Library&) { return text("Choose a single valid preset filename without a path.", "a/b"); }, nullptr},
    {"a name with a backslash", nullptr,
     [](Library& l) { return l.library.saveAsCustom(PresetKind::Eq, "a\\b", presettest::validEqDocument()); },
     PresetIssueCode::InvalidName,
     [](Library&) { return text("Choose a single valid preset filename without a path.", "a\\b"); }, nullptr},
    {"236 characters pass alone and fail with .json", nullptr,
     [](Library& l) { return l.library.saveAsCustom(PresetKind::Eq, kLong236, presettest::validEqDocument()); },
     PresetIssueCode::InvalidName,
     [](Library&) { return text("The preset filename is too long or invalid.", kLong236 + ".json"); }, nullptr},
    {"night.json already there",
     [](Library& l) { writeJson(l.custom("night.json"), presettest::validEqDocument()); },
     [](Library& l) { return l.library.saveAsCustom(PresetKind::Eq, "Night", presettest::validEqDocument()); },
     PresetIssueCode::Conflict,
     [](Library&) { return text("A custom preset already has this name. Choose another name.", "Night.json"); },
     nullptr},
    // What reads within the limit can be written: compact where the indented form is over it.
    {"indented form over the limit while the compact form fits", nullptr,
     [](Library& l) {
         // The compact form takes 10200 of the 10240 bytes allowed, and indentation brings the
         // same content over the limit.
         const QJsonObject big =
             QJsonDocument::fromJson(presettest::paddedTo(presettest::validEqDocument(), 10200)).object();
         EXPECT_GT(indented(big).size(), 10240);
         return l.library.saveAsCustom(PresetKind::Eq, "Big", big);
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         EXPECT_EQ(readBytes(l.custom("Big.json")), presettest::paddedTo(presettest::validEqDocument(), 10200));
         EXPECT_TRUE(l.library.resolve(*r.entry).issue.isOk());
     }},
    {"a section saved into a vehicle preset near the limit", nullptr,
     [](Library& l) {
         // The file is 84 bytes short of the 16384 allowed and its indented form is over that.
         // Saving a section rewrites the whole file, so it too has to come out within the limit.
         const QByteArray big = presettest::paddedTo(presettest::validVehicleDocument(), 16300);
         EXPECT_GT(indented(QJsonDocument::fromJson(big).object()).size(), 16384);
         writeBytes(l.customVehicle("Big.json"), big);
         return l.library.saveVehicleSection(l.entry(PresetKind::Vehicle, "Big"), false,
                                             {{"rise_percent_per_ms", 4.5}});
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         const LoadedPreset read = l.library.resolve(*r.entry);
         ASSERT_TRUE(read.issue.isOk()) << read.issue.message.toStdString();
         EXPECT_LE(read.bytes.size(), 16384);
         EXPECT_EQ(read.json["slew"].toObject()["rise_percent_per_ms"], 4.5);
     }},
    {"compact form over the limit", nullptr,
     [](Library& l) {
         // One byte more than the 10240 allowed even in compact form, so there is no form left
         // that fits.
         const QJsonObject big =
             QJsonDocument::fromJson(presettest::paddedTo(presettest::validEqDocument(), 10241)).object();
         return l.library.saveAsCustom(PresetKind::Eq, "Big", big);
     },
     PresetIssueCode::LimitExceeded,
     [](Library&) { return text("The preset exceeds its size limit.", "Big.json"); }, nullptr},
    {"an Edited copy of Road", [](Library& l) { l.install("Road.json", eqDocumentLabelled("")); },
     [](Library& l) {
         // The edits bring a label of their own, which has to give way to the name of the new
         // copy.
         QJsonObject edits{{"eq", presettest::validEqDocument()["eq"]}, {"label", "Overwritten"}};
         return l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Road"), edits);
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         EXPECT_EQ(r.entry->relativePath, "profiles/eq/custom/Road Edited.json");
         EXPECT_EQ(r.entry->identity, "eq:custom/road edited.json");
         EXPECT_EQ(r.entry->displayName, "Road Edited");
         EXPECT_EQ(readJson(l.custom("Road Edited.json")).value("label"), "Road Edited");
         EXPECT_EQ(r.entry->sha256, presettest::sha256(readBytes(l.custom("Road Edited.json"))));
     }},
    {"a second Edited copy of Road",
     [](Library& l) {
         // Both the factory preset and its first copy are there before the case acts, so "Road
         // Edited" is taken and the next name gets a 2 directly behind it.
         l.install("Road.json", eqDocumentLabelled(""));
         EXPECT_TRUE(l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Road"), {}).entry);
     },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Road"), {}); },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         EXPECT_EQ(r.entry->relativePath, "profiles/eq/custom/Road Edited2.json");
         EXPECT_EQ(readJson(l.custom("Road Edited2.json")).value("label"), "Road Edited2");
     }},
    {"road edited.json in another case is taken",
     [](Library& l) {
         l.install("Road.json", eqDocumentLabelled(""));
         // The name differs from "Road Edited.json" only in case. It has to count as taken even on
         // a file system that would keep both files apart.
         writeJson(l.custom("road edited.json"), presettest::validEqDocument());
     },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Road"), {}); },
     PresetIssueCode::None, nullptr,
     [](Library&, const MutationResult& r) { EXPECT_EQ(r.entry->displayName, "Road Edited2"); }},
    {"a display name that cannot be a file name gives way to the file's",
     [](Library& l) { l.install("Wet.json", eqDocumentLabelled("Road: Wet")); },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Road: Wet"), {}); },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         // "Road: Wet" is the label, and its colon rules it out as a file name. The copy is named
         // after Wet.json instead, and the label in it follows the new name.
         EXPECT_EQ(r.entry->displayName, "Wet Edited");
         EXPECT_EQ(readJson(l.custom("Wet Edited.json")).value("label"), "Wet Edited");
     }},
    {"a 235-character file name is cut to 228 units",
     [](Library& l) { l.install(kLong235 + ".json", eqDocumentLabelled("")); },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, kLong235), {}); },
     PresetIssueCode::None, nullptr,
     [](Library&, const MutationResult& r) { EXPECT_EQ(r.entry->displayName, kLong235.left(228) + " Edited"); }},
    {"a cut never ends on half a surrogate pair",
     [](Library& l) { l.install(kSplitPair + ".json", eqDocumentLabelled("")); },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, kSplitPair), {}); },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         // Unit 228 is the first half of the pair, so the cut goes back to 227. The name is then
         // 227 + 7 + 5 = 239 units with its extension.
         EXPECT_EQ(r.entry->displayName, kSplitPair.left(227) + " Edited");
         EXPECT_TRUE(QFileInfo::exists(l.custom(kSplitPair.left(227) + " Edited.json")));
     }},
    {"a section-only vehicle copy keeps the rest and the factory's simulator",
     [](Library& l) {
         // Gives the factory preset a simulator other than the 1 that the edits below ask for, so
         // the checks can tell a kept value from an edited one.
         QJsonObject iracing = readJson(l.folders.installedVehicle() + "/lmgt3.json");
         iracing.insert("sim_id", 2);
         iracing.insert("sim_name", "iRacing");
         writeJson(l.folders.installedVehicle() + "/lmgt3.json", iracing);
         l.mirror();
     },
     [](Library& l) {
         return l.library.saveEditedCopy(l.entry(PresetKind::Vehicle, "LMGT3"),
                                         {{"slew", QJsonObject{{"rise_percent_per_ms", 2}}}, {"sim_id", 1}});
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         EXPECT_EQ(r.entry->relativePath, "vehicle-class-profiles/custom/LMGT3 Edited.json");
         EXPECT_EQ(r.entry->identity, "vehicle:custom/lmgt3 edited.json");
         const QJsonObject factory = readJson(l.folders.installedVehicle() + "/lmgt3.json");
         const QJsonObject copy = readJson(l.customVehicle("LMGT3 Edited.json"));
         // The expected section is the factory's with one value replaced. A copy that took the
         // edit as the whole section would lose the other values and fail here.
         QJsonObject slew = factory["slew"].toObject();
         slew.insert("rise_percent_per_ms", 2);
         EXPECT_EQ(copy["slew"].toObject(), slew);
         EXPECT_EQ(copy["under_oversteer"], factory["under_oversteer"]);
         EXPECT_EQ(copy["class"], "LMGT3 Edited");
         EXPECT_EQ(copy["sim_id"], 2);
         EXPECT_EQ(copy["sim_name"], "iRacing");
     }},
    {"an Edited copy of a custom preset", [](Library& l) { l.saved(PresetKind::Eq, "Mine"); },
     [](Library& l) { return l.library.saveEditedCopy(l.entry(PresetKind::Eq, "Mine"), {}); },
     PresetIssueCode::Conflict,
     [](Library&) { return text("Only a factory preset can make an Edited copy.", "eq:custom/mine.json"); }, nullptr},
    {"a factory preset saved in place", nullptr,
     [](Library& l) { return l.library.saveVehiclePreset(l.entry(PresetKind::Vehicle, "LMP2"), {}); },
     PresetIssueCode::Conflict,
     [](Library&) { return text("Factory presets are immutable. Save an Edited copy instead.", "lmp2"); }, nullptr},
    {"a section of an EQ preset", [](Library& l) { l.saved(PresetKind::Eq, "Mine"); },
     [](Library& l) { return l.library.saveVehicleSection(l.entry(PresetKind::Eq, "Mine"), true, {}); },
     PresetIssueCode::InvalidContent,
     [](Library&) { return text("This is not a vehicle preset.", "eq:custom/mine.json"); }, nullptr},
    {"a whole vehicle preset saved, then saved and deleted again from the result",
     [](Library& l) { l.saved(PresetKind::Vehicle, "Mine"); },
     [](Library& l) {
         // Three operations in a row, the second and third using the entry that the one before
         // returned. An entry with an old digest would be refused as Changed at the second save.
         const MutationResult first =
             l.library.saveVehiclePreset(l.entry(PresetKind::Vehicle, "Mine"), {{"class", "Renamed"}});
         EXPECT_TRUE(first.entry) << first.issue.message.toStdString();
         // The result is the next selection: its digest is the file's, no fresh listing needed.
         const MutationResult second = l.library.saveVehiclePreset(*first.entry, {{"schema", 1}});
         EXPECT_TRUE(second.entry) << second.issue.message.toStdString();
         // The second save only set schema, so the class from the first must still be there: edits
         // are merged into what the file holds.
         EXPECT_EQ(readJson(l.customVehicle("Mine.json")).value("class"), "Renamed");
         return l.library.deleteCustomPreset(*second.entry);
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         EXPECT_FALSE(QFileInfo::exists(l.customVehicle("Mine.json")));
         // The window can still name what it removed.
         EXPECT_EQ(r.entry->displayName, "Mine");
         EXPECT_EQ(r.entry->identity, "vehicle:custom/mine.json");
     }},
    {"a section saved into its section only", [](Library& l) { l.saved(PresetKind::Vehicle, "Mine"); },
     [](Library& l) {
         // true picks the under_oversteer section and false the slew section, as the checks of the
         // two section cases show.
         return l.library.saveVehicleSection(l.entry(PresetKind::Vehicle, "Mine"), true,
                                             {{"understeer_strength", 0.9}});
     },
     PresetIssueCode::None, nullptr,
     [](Library& l, const MutationResult& r) {
         const QJsonObject before = presettest::validVehicleDocument();
         QJsonObject section = before["under_oversteer"].toObject();
         section.insert("understeer_strength", 0.9);
         const QJsonObject after = readJson(l.customVehicle("Mine.json"));
         EXPECT_EQ(after["under_oversteer"].toObject(), section);
         EXPECT_EQ(after["slew"], before["slew"]);
         EXPECT_EQ(r.entry->sha256, presettest::sha256(readBytes(l.customVehicle("Mine.json"))));
     }},
    {"a custom preset rewritten after the listing",
     [](Library& l) {
         // Keeps the entry from the save, then puts the same document back in compact form. The
         // content is equal but the bytes are not, so the refusal shows that a selection is
         // matched by its digest.
         l.selection = l.saved(PresetKind::Vehicle, "Mine");
         writeBytes(l.customVehicle("Mine.json"), presettest::compact(presettest::validVehicleDocument()));
     },
     [](Library& l) { return l.library.saveVehiclePreset(l.selection, {{"class", "Mine"}}); },
     PresetIssueCode::Changed,
     [](Library&) {
         return text("This preset changed since it was selected. Refresh and review it before retrying.",
                     "vehicle:custom/mine.json");
     }, nullptr},
    {"a custom preset rewritten within the write",
     [](Library& l) {
         // Saves before setting the hook, which would otherwise run during this save too.
         l.saved(PresetKind::Vehicle, "Mine");
         l.library.setWriteSeamsForTesting({[&l](PresetWriteStep step, const QString&) {
                                                // Committed comes after the library has matched the
                                                // file with the selection, so only a second check
                                                // before the rename can notice this change. The
                                                // message differs from the one for an outdated
                                                // selection.
                                                if (step == PresetWriteStep::Committed)
                                                    writeBytes(l.customVehicle("Mine.json"), "theirs");
                                            },
                                            {},
                                            {}});
     },
     [](Library& l) {
         return l.library.saveVehicleSection(l.entry(PresetKind::Vehicle, "Mine"), false,
                                             {{"rise_percent_per_ms", 1.0}});
     },
     PresetIssueCode::Changed,
     [](Library& l) {
         return text("The preset changed while saving. Refresh and review it before retrying.",
                     finalPathName(l.folders.customVehicle()) + "/Mine.json");
     },
     [](Library& l, const MutationResult&) { EXPECT_EQ(readBytes(l.customVehicle("Mine.json")), "theirs"); },
     true},
    {"deleting a factory preset", nullptr,
     [](Library& l) { return l.library.deleteCustomPreset(l.entry(PresetKind::Eq, "Comfort")); },
     PresetIssueCode::Conflict,
     [](Library&) { return text("Only custom presets can be deleted.", "eq:factory/comfort.json"); }, nullptr},
    {"deleting a linked preset",
     [](Library& l) {
         // Both files lie in the custom EQ folder, so the path leads nowhere forbidden and the
         // deletion is refused only because the entry is a link.
         writeJson(l.custom("Target.json"), presettest::validEqDocument());
         makeLink(l.custom("Target.json"), l.custom("Linked.json"));
     },
     [](Library& l) { return l.library.deleteCustomPreset(l.entry(PresetKind::Eq, "Linked")); },
     PresetIssueCode::UnsafePath,
     [](Library& l) { return text("Cannot delete a linked preset file.", l.custom("Linked.json")); }, nullptr},
    {"deleting a preset rewritten after it was resolved", [](Library& l) { l.saved(PresetKind::Eq, "Mine"); },
     [](Library& l) {
         // Listed before the hook is set, so this read is not counted.
         const PresetEntry selection = l.entry(PresetKind::Eq, "Mine");
         // Reads of the file within the deletion: the listing, the resolve, then the check just
         // before the file goes. Another writer gets in before the last.
         auto reads = std::make_shared<int>(0);
         // The counter is shared because the hook stays installed after this function returns and
         // may run again then. Counting reads of Mine.json, it writes at the third and not again,
         // since the count moves on to 4. If the deletion comes to read the file more or fewer
         // times, the 3 has to follow.
         l.library.setReadGapHookForTesting([&l, reads](const QString& path) {
             if (path.endsWith("/Mine.json") && ++*reads == 3)
                 writeBytes(l.custom("Mine.json"), presettest::compact(presettest::validEqDocument()));
         });
         return l.library.deleteCustomPreset(selection);
     },
     PresetIssueCode::Changed,
     [](Library& l) {
         return text("The preset changed while deleting it. Refresh and review it first.",
                     finalPathName(l.folders.customEq()) + "/Mine.json");
     },
     [](Library& l, const MutationResult&) {
         EXPECT_EQ(readBytes(l.custom("Mine.json")), presettest::compact(presettest::validEqDocument()));
     },
     true},
    {"deleting through a custom folder relinked meanwhile",
     [](Library& l) {
         l.saved(PresetKind::Eq, "Mine");
         l.library.setWriteSeamsForTesting({[&l](PresetWriteStep step, const QString&) {
                                                if (step != PresetWriteStep::DeleteVerified)
                                                    return;
                                                // The rename frees the name that the link then
                                                // takes. The old path still leads to the same file
                                                // with the same bytes, so comparing content would
                                                // not notice; the folder itself has to be checked.
                                                QDir().rename(l.folders.customEq(), l.folders.customEq() + ".old");
                                                makeLink(l.folders.customEq() + ".old", l.folders.customEq());
                                            },
                                            {},
                                            {}});
     },
     [](Library& l) { return l.library.deleteCustomPreset(l.entry(PresetKind::Eq, "Mine")); },
     PresetIssueCode::UnsafePath,
     [](Library& l) { return text("The preset folder changed while deleting it.", l.custom("Mine.json")); },
     [](Library& l, const MutationResult&) {
         EXPECT_TRUE(QFileInfo::exists(l.folders.customEq() + ".old/Mine.json"));
     },
     true},
};

TEST(PresetMutationTest, EdgeCasesOfSavingCopyingAndDeleting)
{
    for (const MutationCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new library for each row, so hooks and files of one row cannot reach the next.
        Library library;
        if (c.arrange)
            c.arrange(library);
        // Taken after arrange, so it holds the files the case starts from and only the work of act
        // is compared.
        const QStringList before = presettest::librarySnapshot(library.folders.user());

        const MutationResult result = c.act(library);
        EXPECT_EQ(result.issue.code, c.code);
        if (c.code == PresetIssueCode::None) {
            EXPECT_TRUE(result.entry.has_value()) << result.issue.message.toStdString();
            EXPECT_TRUE(result.issue.message.isEmpty());
        } else {
            EXPECT_FALSE(result.entry.has_value());
            // message is called after act, so a path it resolves is that of the folders as the
            // case left them.
            EXPECT_EQ(result.issue.message, c.message(library));
            if (!c.racesTheLibrary) {
                EXPECT_EQ(presettest::librarySnapshot(library.folders.user()), before);
            }
        }
        // Checks of a success read through entry, so they run only when there is one; a row that
        // turned out the other way has already failed above.
        if (result.entry.has_value() == (c.code == PresetIssueCode::None) && c.check)
            c.check(library, result);
        // Holds for successes, refusals and races alike: neither staging nor the lock file may
        // outlast the operation.
        EXPECT_TRUE(presettest::librarySnapshot(library.folders.user()).filter("/.preset-").isEmpty());
        EXPECT_FALSE(QFileInfo::exists(library.folders.lockPath()));
    }
}

} // namespace
