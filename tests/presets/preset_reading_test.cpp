// Reading preset files within their limits and validating documents.

#include "presets/preset_library.h"
#include "presets/preset_validation.h"

#include "preset_library_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace vantorel::presets;
using presettest::compact;
using presettest::paddedTo;
using presettest::PresetFolders;
using presettest::sha256;
using presettest::writeBytes;

// These tests write presets into temporary folder fixtures and pin down what reading, validating,
// stamping and comparing them must give. Reading goes through a PresetLibrary, whose result
// carries an issue, the raw bytes, their digest and the parsed JSON, and the tests check which of
// these are filled at each stage of failure. Validation and stamping are also exercised directly
// on documents in memory. The last test joins listing, resolving and the unchanged check, which
// rests on the digests that the reading tests establish.
const QString kSizeText = QStringLiteral("The preset exceeds its size limit.");
const QString kSchemaText = QStringLiteral("The preset has an unsupported schema or invalid values.");

QJsonObject documentOf(PresetKind kind)
{
    return kind == PresetKind::Eq ? presettest::validEqDocument() : presettest::validVehicleDocument();
}

// Objects and arrays nested levels deep below the top object, the innermost one empty.
QJsonObject nestedBelowTop(int levels)
{
    // The empty array is itself the first level, so the loop adds only levels - 1 wrappers. For 3
    // levels it gives [{"x": []}], and the alternation makes a depth check walk through both
    // objects and arrays.
    QJsonValue value = QJsonArray{};
    for (int level = 1; level < levels; ++level)
        value = level % 2 == 0 ? QJsonValue(QJsonArray{value}) : QJsonValue(QJsonObject{{"x", value}});
    QJsonObject document = presettest::validEqDocument();
    document.insert("deep", value);
    return document;
}

// GoogleTest builds a new fixture for each test, so files and hooks set in one test do not reach
// the next.
class PresetReadingTest : public ::testing::Test
{
protected:
    // This points into the EQ folder even where a test reads a vehicle preset, because
    // readPresetFile is told the kind by its argument.
    QString path(const QString& name) const { return folders.customEq() + QLatin1Char('/') + name; }

    PresetFolders folders;
    // The library is made from folders, so folders must stay declared above it: members are
    // initialised in declaration order.
    PresetLibrary library = folders.makeLibrary();
};

// Each kind is tried at its exact limit and one byte above it, so an off-by-one in either
// comparison shows up. The limits differ: 10240 bytes for EQ and 16384 for vehicle presets.
TEST_F(PresetReadingTest, FilesAreReadUpToTheirKindsLimitAndRefusedFromTheirSizeBeyondIt)
{
    const struct
    {
        PresetKind kind;
        qsizetype size;
        PresetIssueCode code;
    } cases[] = {
        {PresetKind::Eq, 10240, PresetIssueCode::None},
        {PresetKind::Eq, 10241, PresetIssueCode::LimitExceeded},
        {PresetKind::Vehicle, 16384, PresetIssueCode::None},
        {PresetKind::Vehicle, 16385, PresetIssueCode::LimitExceeded},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = paddedTo(documentOf(c.kind), c.size);
        const QString file = path(QStringLiteral("sized.json"));
        writeBytes(file, bytes);
        const LoadedPreset loaded = library.readPresetFile(c.kind, file);
        EXPECT_EQ(loaded.issue.code, c.code) << c.size;
        if (c.code == PresetIssueCode::None) {
            EXPECT_EQ(loaded.bytes, bytes);
            EXPECT_EQ(loaded.sha256, sha256(bytes));
            EXPECT_EQ(loaded.json, QJsonDocument::fromJson(bytes).object());
        } else {
            EXPECT_EQ(loaded.issue.message, kSizeText + "\n" + file);
            // A file refused for its size hands back no partial content.
            EXPECT_TRUE(loaded.bytes.isEmpty());
        }
    }
}

// The hook appends to the file between the size check and the read, so the first size is within
// the limit in every row. Ending above it, as with 10240 + 1 = 10241, gives IoError and not
// LimitExceeded. Growth that stays inside is accepted in full: 9000 + 1240 = 10240 bytes, all
// returned.
TEST_F(PresetReadingTest, AFileThatGrowsAfterItsSizeWasTakenIsReadOnlyToItsBound)
{
    const struct
    {
        const char* name;
        qsizetype size;
        qsizetype growth;
        bool complete;
    } cases[] = {
        {"grows past the limit", 10240, 1, false},
        {"grows far past the limit", 9000, 200000, false},
        {"grows but stays within the limit", 9000, 1240, true},
    };
    for (const auto& c : cases) {
        const QString file = path(QStringLiteral("growing.json"));
        writeBytes(file, paddedTo(presettest::validEqDocument(), c.size));
        QString seenPath;
        // The hook captures locals of this iteration by reference, so the read it serves must
        // happen before the iteration ends. The next pass replaces it.
        library.setReadGapHookForTesting([&](const QString& read) {
            seenPath = read;
            QFile grow(read);
            // ASSERT_TRUE returns from the lambda alone, not from the test. The QFile closes when
            // the lambda ends, which flushes the added bytes before the read goes on.
            ASSERT_TRUE(grow.open(QIODevice::Append));
            grow.write(QByteArray(c.growth, ' ')); // trailing blanks keep the JSON valid
        });
        const LoadedPreset loaded = library.readPresetFile(PresetKind::Eq, file);
        EXPECT_EQ(seenPath, file) << c.name;
        if (c.complete) {
            EXPECT_TRUE(loaded.issue.isOk()) << c.name << loaded.issue.message.toStdString();
            EXPECT_EQ(loaded.bytes.size(), c.size + c.growth) << c.name;
        } else {
            EXPECT_EQ(loaded.issue.code, PresetIssueCode::IoError) << c.name;
            EXPECT_EQ(loaded.issue.message, "Cannot read a complete bounded preset.\n" + file) << c.name;
        }
    }
}

TEST_F(PresetReadingTest, OnlyRegularFilesHoldingAJsonObjectAreRead)
{
    QDir().mkpath(path(QStringLiteral("folder.json")));
    // The link's target is never created, so the link exists but leads nowhere. That yields
    // IoError, while a name with nothing behind it yields Unavailable, although both share one
    // message.
    presettest::makeLink(path(QStringLiteral("gone.json")), path(QStringLiteral("dangling.json")));
    writeBytes(path(QStringLiteral("array.json")), "[1, 2]");
    writeBytes(path(QStringLiteral("broken.json")), "{\"schema_version\": 1,");
    // An empty file passes as a regular file and fails only at the parsing step, hence
    // InvalidContent.
    writeBytes(path(QStringLiteral("empty.json")), "");

    const struct
    {
        const char* name;
        PresetIssueCode code;
        const char* text;
    } cases[] = {
        {"folder.json", PresetIssueCode::IoError, "The preset must be a regular JSON file."},
        {"dangling.json", PresetIssueCode::IoError, "The preset must be a regular JSON file."},
        {"missing.json", PresetIssueCode::Unavailable, "The preset must be a regular JSON file."},
        {"array.json", PresetIssueCode::InvalidContent, "The preset is not a valid JSON object."},
        {"broken.json", PresetIssueCode::InvalidContent, "The preset is not a valid JSON object."},
        {"empty.json", PresetIssueCode::InvalidContent, "The preset is not a valid JSON object."},
    };
    for (const auto& c : cases) {
        const QString file = path(QString::fromUtf8(c.name));
        const LoadedPreset loaded = library.readPresetFile(PresetKind::Eq, file);
        EXPECT_EQ(loaded.issue.code, c.code) << c.name;
        EXPECT_EQ(loaded.issue.message, QString::fromUtf8(c.text) + "\n" + file) << c.name;
        // No digest is given when the content is not a JSON object, unlike a parsed object that
        // merely fails validation.
        EXPECT_TRUE(loaded.sha256.isEmpty()) << c.name;
    }
}

// The simulator id may be a number or a numeric string, but must be present and name a known
// simulator: "2" and 2.0 pass, while 3, "-1" and true do not. Unknown keys are still checked for
// depth and for finite numbers. The size limit applies to the compact form, so 10240 padding
// characters plus the other keys exceed it without any file being involved.
TEST_F(PresetReadingTest, ValidationNeedsTheSimulatorFiniteNumbersAndABoundedDepth)
{
    // JSON text cannot express NaN, so this case can only be built in memory.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        QJsonObject document;
        PresetIssueCode code;
    } cases[] = {
        {"sim_id 1", presettest::validEqDocument(), PresetIssueCode::None},
        {"no sim_id", [] { auto d = presettest::validEqDocument(); d.remove("sim_id"); return d; }(),
         PresetIssueCode::InvalidContent},
        {"sim_id 3", [] { auto d = presettest::validEqDocument(); d["sim_id"] = 3; return d; }(),
         PresetIssueCode::InvalidContent},
        {"sim_id \"2\"", [] { auto d = presettest::validEqDocument(); d["sim_id"] = "2"; return d; }(),
         PresetIssueCode::None},
        {"sim_id 2.0", [] { auto d = presettest::validVehicleDocument(); d["sim_id"] = 2.0; return d; }(),
         PresetIssueCode::None},
        {"sim_id \"-1\"", [] { auto d = presettest::validEqDocument(); d["sim_id"] = "-1"; return d; }(),
         PresetIssueCode::InvalidContent},
        {"sim_id true", [] { auto d = presettest::validEqDocument(); d["sim_id"] = true; return d; }(),
         PresetIssueCode::InvalidContent},
        {"nesting 32 below the top", nestedBelowTop(32), PresetIssueCode::None},
        {"nesting 33 below the top", nestedBelowTop(33), PresetIssueCode::InvalidContent},
        {"NaN in a carried key",
         [&] { auto d = presettest::validEqDocument(); d["extra"] = QJsonObject{{"v", QJsonArray{1, nan}}}; return d; }(),
         PresetIssueCode::InvalidContent},
        {"vehicle schema 2", [] { auto d = presettest::validVehicleDocument(); d["schema"] = 2; return d; }(),
         PresetIssueCode::InvalidContent},
        {"compact form over the limit",
         [] { auto d = presettest::validEqDocument(); d["padding"] = QString(10240, 'x'); return d; }(),
         PresetIssueCode::LimitExceeded},
    };
    const QString subject = QStringLiteral("/some/preset.json");
    for (const auto& c : cases) {
        // A row is validated as a vehicle preset exactly when its document has a "schema" key, so
        // new rows must keep to that.
        const PresetKind kind = c.document.contains("schema") ? PresetKind::Vehicle : PresetKind::Eq;
        const PresetIssue issue = validatePresetJson(kind, c.document, subject);
        EXPECT_EQ(issue.code, c.code) << c.name;
        if (c.code == PresetIssueCode::InvalidContent) {
            EXPECT_EQ(issue.message, kSchemaText + "\n" + subject) << c.name;
        } else if (c.code == PresetIssueCode::LimitExceeded) {
            EXPECT_EQ(issue.message, kSizeText + "\n" + subject) << c.name;
        }
    }

    // The same depth limits hold for a document read from a file.
    const QString deep = path(QStringLiteral("deep.json"));
    writeBytes(deep, compact(nestedBelowTop(33)));
    EXPECT_EQ(library.readPresetFile(PresetKind::Eq, deep).issue.code, PresetIssueCode::InvalidContent);
    // The accepted depth is tried as well, since the refusal at 33 alone would also pass if every
    // nested file were refused.
    writeBytes(deep, compact(nestedBelowTop(32)));
    EXPECT_TRUE(library.readPresetFile(PresetKind::Eq, deep).issue.isOk());
}

// A usable id is kept and rewritten as a number, so "2" becomes 2. A missing or unknown one, such
// as 7, falls back to 1. The name is always replaced to match the id, which the "stale" entry
// proves.
TEST_F(PresetReadingTest, StampingWritesAValidSimulatorOrLmu)
{
    const struct
    {
        QJsonValue stored;
        int id;
        const char* name;
    } cases[] = {
        {QJsonValue(), 1, "LMU"},
        {QJsonValue("2"), 2, "iRacing"},
        {QJsonValue(7), 1, "LMU"},
        {QJsonValue(1.0), 1, "LMU"},
    };
    for (const auto& c : cases) {
        QJsonObject document{{"sim_name", "stale"}};
        // A null value in the table stands for a document without the key.
        if (!c.stored.isUndefined() && !c.stored.isNull())
            document.insert("sim_id", c.stored);
        stampPresetSimId(document);
        EXPECT_TRUE(document.value("sim_id").isDouble());
        EXPECT_EQ(document.value("sim_id").toInt(), c.id);
        EXPECT_EQ(document.value("sim_name").toString(), c.name);
        EXPECT_EQ(readPresetSimId(document), SimId(c.id));
    }
}

// Migration changes only the parsed JSON. The bytes and digest still describe the file on disk, so
// json and bytes may differ for an old preset.
TEST_F(PresetReadingTest, AMigratedVehiclePresetKeepsTheDigestOfItsStoredBytes)
{
    QJsonObject document = presettest::validVehicleDocument();
    document.insert("under_oversteer", QJsonObject{{"understeer_decrease_assist", true}});
    const QByteArray bytes = compact(document);
    const QString file = folders.customVehicle() + QStringLiteral("/old.json");
    writeBytes(file, bytes);

    const LoadedPreset loaded = library.readPresetFile(PresetKind::Vehicle, file);
    ASSERT_TRUE(loaded.issue.isOk());
    // Comparing the whole object shows that the old key is gone as well as the new one present.
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(loaded.json.value("under_oversteer").toObject(), (QJsonObject{{"understeer_lighten_cue", true}}));
    EXPECT_EQ(loaded.bytes, bytes);
    EXPECT_EQ(loaded.sha256, sha256(bytes));

    // An EQ document is not migrated.
    QJsonObject eq = presettest::validEqDocument();
    eq.insert("under_oversteer", QJsonObject{{"understeer_decrease_assist", true}});
    writeBytes(path(QStringLiteral("eq.json")), compact(eq));
    EXPECT_EQ(library.readPresetFile(PresetKind::Eq, path(QStringLiteral("eq.json"))).json, eq);
}

// The document parses but fails validation, so the caller gets the issue together with the bytes
// and digest.
TEST_F(PresetReadingTest, AnInvalidDocumentStillCarriesItsDigest)
{
    QJsonObject document = presettest::validEqDocument();
    document.remove("sim_id");
    const QByteArray bytes = compact(document);
    writeBytes(path(QStringLiteral("nosim.json")), bytes);
    const LoadedPreset loaded = library.readPresetFile(PresetKind::Eq, path(QStringLiteral("nosim.json")));
    EXPECT_EQ(loaded.issue.code, PresetIssueCode::InvalidContent);
    EXPECT_EQ(loaded.sha256, sha256(bytes));
    EXPECT_EQ(loaded.bytes, bytes);
}

TEST_F(PresetReadingTest, CheckUnchangedComparesTheSelectionWithTheFileAsItIsNow)
{
    const QByteArray bytes = compact(presettest::validEqDocument());
    const QString file = path(QStringLiteral("Mine.json"));
    writeBytes(file, bytes);
    const PresetListing listing = library.listPresets(PresetKind::Eq);
    // This must stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(listing.entries.size(), 1);
    PresetEntry selection = listing.entries.front();

    writeBytes(file, bytes); // rewritten, same content
    EXPECT_TRUE(checkUnchanged(selection, library.resolve(selection)).isOk());
    // The display name takes no part in the comparison.
    selection.displayName = QStringLiteral("renamed in the panel");
    EXPECT_TRUE(checkUnchanged(selection, library.resolve(selection)).isOk());

    QByteArray changed = bytes;
    // Replacing 2 with 3 keeps the length the same, so the file size cannot reveal the change.
    changed.replace("\"gains_db\":[0,2,-1]", "\"gains_db\":[0,3,-1]");
    // If the fixture's text ever stops matching, replace() does nothing, and this catches it
    // before the test compares an unchanged file.
    ASSERT_NE(changed, bytes);
    writeBytes(file, changed);
    const PresetIssue issue = checkUnchanged(selection, library.resolve(selection));
    EXPECT_EQ(issue.code, PresetIssueCode::Changed);
    EXPECT_EQ(issue.message,
              "This preset changed since it was selected. Refresh and review it before retrying.\neq:custom/mine.json");

    LoadedPreset other = library.resolve(listing.entries.front());
    // The file on disk now has another digest. Copying the selected one makes the two sides agree,
    // so each altered field below is the sole difference.
    other.sha256 = selection.sha256;
    for (auto change : std::initializer_list<std::function<void(LoadedPreset&)>>{
             [](LoadedPreset& p) { p.kind = PresetKind::Vehicle; },
             [](LoadedPreset& p) { p.origin = PresetOrigin::Factory; },
             [](LoadedPreset& p) { p.identity += "x"; },
             [](LoadedPreset& p) { p.relativePath += "x"; },
         }) {
        LoadedPreset altered = other;
        change(altered);
        EXPECT_EQ(checkUnchanged(selection, altered).code, PresetIssueCode::Changed);
    }
    // The unaltered copy must match, which proves that the refusals above came from the changed
    // fields.
    EXPECT_TRUE(checkUnchanged(selection, other).isOk());
}

} // namespace
