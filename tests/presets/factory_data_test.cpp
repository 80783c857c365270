// The factory data the installation ships (db/ of the source tree), as the build placed it beside
// the program: every file read through the library's own readers and found valid.

#include "presets/eq_preset_state.h"
#include "presets/preset_library.h"
#include "presets/vehicle_class_catalog.h"

#include "app/core/logger.h"
#include "preset_library_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::presets;
using presettest::issueMessages;
using presettest::readBytes;

const QString kSource = QStringLiteral(VANTOREL_FACTORY_DATA_SOURCE); // holds db/
const QString kProgramFolder = QStringLiteral(VANTOREL_PROGRAM_FOLDER); // the build's copy in db/

// Paths are relative to the folder and sorted, so that two trees can be compared as plain lists.
// The order in which QDirIterator visits files is not defined.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The logger is one instance for the whole program. Emptying it before and after a test keeps
// entries of other tests out of the warnings checked here, and leaves none behind.
class FactoryDataTest : public ::testing::Test
{
protected:
    void SetUp() override { Logger::instance().drain(100000); }
    void TearDown() override { Logger::instance().drain(100000); }

    // Reads the factory data from the build's copy and takes the temporary folder as the user
    // library. Repeated calls within a test give new objects over the same two folders.
    PresetLibrary library(const VehicleClassCatalog& catalog) const
    {
        return PresetLibrary({kProgramFolder}, user_.path(), catalog.classes);
    }

    // googletest makes a new fixture object per test, so a test starts with an empty user library,
    // and the folder is removed with the object.
    QTemporaryDir user_;
};

TEST_F(FactoryDataTest, TheBuildPlacesEveryShippedFileBesideTheProgram)
{
    const QStringList shipped = filesBelow(kSource + QStringLiteral("/db"));
    // Without this, a wrong source path would give two empty lists that agree, and the test would
    // pass having compared nothing.
    ASSERT_FALSE(shipped.isEmpty());
    // Comparing whole lists finds a file left over in the build's copy as well as one that was not
    // copied.
    EXPECT_EQ(filesBelow(kProgramFolder + QStringLiteral("/db")), shipped);
    for (const QString& file : shipped) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(readBytes(kProgramFolder + QStringLiteral("/db/") + file),
                  readBytes(kSource + QStringLiteral("/db/") + file));
    }
}

TEST_F(FactoryDataTest, TheCatalogueLoadsWithAPresetForEveryClass)
{
    const VehicleClassCatalog catalog = loadVehicleClassCatalog({kProgramFolder});
    QStringList warnings;
    // Drained straight after loading, before the library is used, so the warnings are those of the
    // catalogue.
    for (const LogEntry& entry : Logger::instance().drain(100000).entries) {
        if (entry.level == kLogWarning)
            warnings.append(entry.message);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();

    QStringList ids;
    QStringList withProfile;
    for (const VehicleClass& row : catalog.classes) {
        ids.append(row.id);
        // The custom class is the one row that may lack a profile, and it must lack one. Another
        // class with an empty profile would enter withProfile here and then be missed among the
        // records below.
        if (row.id == catalog.customClassId)
            EXPECT_TRUE(row.profile.isEmpty());
        else
            withProfile.append(row.id);
    }
    EXPECT_TRUE(ids.contains(catalog.defaultClassId));
    EXPECT_EQ(withProfile, (QStringList{"lmgt3", "lmgte", "lmp2", "lmhypercar"}));

    QList<PresetIssue> issues;
    const QList<FactoryPresetRecord> records = library(catalog).collectFactoryPresets(PresetKind::Vehicle, issues);
    EXPECT_EQ(issueMessages(issues), QStringList());
    QStringList identities;
    for (const FactoryPresetRecord& record : records) {
        SCOPED_TRACE(record.installedPath.toStdString());
        identities.append(record.identity);
        EXPECT_TRUE(record.status.isOk()) << record.status.message.toStdString();
        // The record already carries a status, but the file is read again through the general
        // reader to get at its JSON.
        const LoadedPreset read = library(catalog).readPresetFile(PresetKind::Vehicle, record.installedPath);
        ASSERT_TRUE(read.issue.isOk());
        // The class name written in the file has to agree with the display name of its catalogue
        // row.
        EXPECT_EQ(read.json.value("class").toString(), record.displayName);

        // A panel takes every value from the preset; a linked preset whose twins differ would be
        // changed (and so "edited") the moment it is applied.
        const QJsonObject slew = read.json.value("slew").toObject();
        // isDouble() is also false for a key that is absent, so this finds missing values as well
        // as values of the wrong type.
        for (const char* key : {"rise_percent_per_ms", "fall_percent_per_ms", "jerk_percent_per_ms2",
                                "soft_knee_percent", "param_smooth"})
            EXPECT_TRUE(slew.value(key).isDouble()) << key;
        const QJsonObject cues = read.json.value("under_oversteer").toObject();
        for (const char* key : {"under_over_threshold_deg", "understeer_strength", "understeer_response_shape",
                                "understeer_effect_weight", "oversteer_strength", "oversteer_response_shape",
                                "oversteer_effect_weight", "speed_ref_kmh"})
            EXPECT_TRUE(cues.value(key).isDouble()) << key;
        // Presets that are not linked may have different values on the two sides and are not
        // compared.
        if (cues.value("link_under_over").toBool()) {
            for (const char* twin : {"strength", "response_shape", "effect_weight", "texture_only", "smooth_onset"}) {
                EXPECT_EQ(cues.value(QStringLiteral("understeer_%1").arg(QLatin1String(twin))),
                          cues.value(QStringLiteral("oversteer_%1").arg(QLatin1String(twin))))
                    << twin;
            }
        }
    }
    // The records come in catalogue order, and a class whose profile gave no record would leave a
    // gap here.
    EXPECT_EQ(identities, withProfile);
}

TEST_F(FactoryDataTest, TheEqPresetsAreValidAndCoverEveryLayoutKind)
{
    const PresetLibrary presets = library(fallbackVehicleClassCatalog());
    QList<PresetIssue> issues;
    const QList<FactoryPresetRecord> records = presets.collectFactoryPresets(PresetKind::Eq, issues);
    EXPECT_EQ(issueMessages(issues), QStringList());

    QSet<QString> kinds;
    for (const FactoryPresetRecord& record : records) {
        SCOPED_TRACE(record.installedPath.toStdString());
        ASSERT_TRUE(record.status.isOk()) << record.status.message.toStdString();
        const std::optional<EqPresetState> state =
            parseEqPresetJson(presets.readPresetFile(PresetKind::Eq, record.installedPath).json);
        // Has to stop the test on failure, as the state is dereferenced in the lines below.
        ASSERT_TRUE(state.has_value());
        // Compares an optional with a state, so a refusal by the clamp fails here just as a
        // changed value does.
        EXPECT_EQ(clampEqPresetState(*state), state) << "applying it would change it";
        EXPECT_NE(record.displayName, record.relativePath.section(QLatin1Char('/'), -1)) << "a label of its own";
        // Spacing tells two kinds apart in auto mode only; custom presets count as one kind,
        // whatever their log_spacing says.
        kinds.insert(state->topologyMode == 0 ? (state->logSpacing ? "auto, log" : "auto, linear") : "custom");
    }
    EXPECT_EQ(kinds, (QSet<QString>{"auto, log", "auto, linear", "custom"}));
}

TEST_F(FactoryDataTest, AFreshUserLibraryListsTheMirroredFactoryPresets)
{
    const VehicleClassCatalog catalog = loadVehicleClassCatalog({kProgramFolder});
    PresetLibrary presets = library(catalog);

    // Has to come before the listing: factory presets are listed from their copies in the user
    // library, not from the installation.
    const FactoryMirrorResult mirrored = presets.syncFactoryMirror();
    ASSERT_TRUE(mirrored.failures.isEmpty()) << issueMessages(mirrored.failures).join('\n').toStdString();
    const qsizetype eqFiles = filesBelow(kProgramFolder + QStringLiteral("/db/profiles/eq")).size();
    // Nothing was there before, so all files count as written: the EQ files plus the four vehicle
    // class profiles. A fifth class with a profile means changing this number and the one below.
    EXPECT_EQ(mirrored.written, eqFiles + 4);

    for (const PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const PresetListing listing = presets.listPresets(kind);
        EXPECT_EQ(issueMessages(listing.issues), QStringList());
        EXPECT_EQ(listing.entries.size(), kind == PresetKind::Eq ? eqFiles : 4);
    }
}

} // namespace
