/*
 * Checks how the game's control file becomes a snapshot, what is kept when the file cannot be
 * used, and which log line explains it. Most tests write a file, run an operation made by the
 * reader and store the resulting snapshot back as the current one, because the next operation
 * takes its fallback document from there. A failed read keeps that document only for the same
 * path. Parsing is also tested alone, without a file. The last test sends the read through the
 * game-file queue with a second job behind it.
 */
#include "calibration/lmu_control_reader.h"

#include "lmu/lmu_file_read_queue.h"
#include "support/fake_steam_tree.h"
#include "support/log_lines.h"
#include "support/planted_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using namespace vantorel::calibration;
using testsupport::countLines;
using testsupport::takeLogLines;

// Usable values stand beside ones the parser must drop: a numeric guid, 45 degrees, a centre of
// 1.5, an array where a device belongs, and the id 2.5. The text is 636 bytes long and a later
// test cuts it in half, so changing its length can change the byte offset in the log line expected
// there.
const QByteArray kDocument = R"({
  "Devices": {
    "Wheel Base-0A1B2C3D4E": {
      "product guid": "{0a1b2c3d-0000-0000-0000-504944564944}",
      "product name": "Wheel Base",
      "Force Feedback": {"Invert Force Feedback": true},
      "options": {"Steering Wheel Maximum Rotation": 900},
      "input axis properties": {"X+": {"center": 0.5}, "X-": {"center": 0.25}, "RZ+": {"center": 1.5}}
    },
    "Pedals": {"product guid": 7, "options": {"Steering Wheel Maximum Rotation": 45}},
    "Shifter": [1, 2]
  },
  "Input": {
    "Steer Right": {"device": "Wheel Base-0A1B2C3D4E", "id": 3},
    "Steer Left": {"device": "Wheel Base-0A1B2C3D4E", "id": 2.5}
  }
})";

class LmuControlReaderTest : public ::testing::Test
{
protected:
    QString path() const { return folder.filePath("direct input.json"); }

    // A failed ASSERT returns from this function only, so the calling test still goes on. The file
    // object closes on return, which puts the bytes on disk before the reader opens the path.
    void write(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // One read through the reader, stored as its current snapshot as the main window does.
    std::shared_ptr<const LmuControlSnapshot> read(std::optional<QString> at)
    {
        // The first call makes the operation and the second pair of parentheses runs it at once.
        // The two moments differ in effect: the fallback document is fixed when the operation is
        // made, the file is read when it runs.
        auto snapshot = reader.readOperation([at] { return at; })();
        // Without this step the next read would have no previous document to keep.
        reader.setCurrent(snapshot);
        return snapshot;
    }

    // Only the folder is canonicalised, because the file itself may be missing and a missing path
    // has no canonical form. The temporary folder may lie behind a symbolic link, so the plain
    // path need not equal the reported one.
    std::string canonical() const { return (QDir(folder.path()).canonicalPath() + "/direct input.json").toStdString(); }

    QTemporaryDir folder;
    // gtest builds a new fixture for each test, so every test starts with a reader that has no
    // current snapshot.
    LmuControlReader reader;
};

TEST_F(LmuControlReaderTest, ReadsDevicesAndBindingsLeavingBadFieldsEmpty)
{
    write(kDocument);
    const auto snapshot = read(path());
    EXPECT_EQ(snapshot->status, LmuControlSnapshot::ReadNow);
    EXPECT_EQ(snapshot->path, canonical());
    ASSERT_TRUE(snapshot->document);
    const LmuControlDocument& document = *snapshot->document;
    ASSERT_EQ(document.devices.size(), 2u) << "the array member is no device";

    const LmuControlDevice& pedals = document.devices[0]; // the object's key order
    EXPECT_EQ(pedals.name, "Pedals");
    EXPECT_EQ(pedals.productGuid, "");
    EXPECT_FALSE(pedals.maxRotationDeg) << "45 degrees is out of range";

    const LmuControlDevice& wheel = document.devices[1];
    EXPECT_EQ(wheel.name, "Wheel Base-0A1B2C3D4E");
    EXPECT_EQ(wheel.productName, "Wheel Base");
    EXPECT_EQ(wheel.invertForceFeedback, true);
    EXPECT_EQ(wheel.maxRotationDeg, 900.0);
    EXPECT_EQ(wheel.axisCentres[0], 0.5) << "X+ only; X- is not read";
    EXPECT_FALSE(wheel.axisCentres[5]) << "a centre above 1";
    // The other side is spelled differently on purpose: no braces and upper-case digits in the
    // guid, lower case in the name.
    EXPECT_TRUE(identityMatches(wheel.productGuid, wheel.productName, "0A1B2C3D-0000-0000-0000-504944564944", "wheel base"));

    ASSERT_TRUE(document.steerRight && document.steerRight->control);
    // The id packs axis and direction as 2 * axis + direction, so id 3 is axis 1 with direction 1.
    EXPECT_EQ(document.steerRight->control->axisIndex, 1);
    EXPECT_EQ(document.steerRight->control->directionBit, 1);
    ASSERT_TRUE(document.steerLeft);
    EXPECT_EQ(document.steerLeft->device, "Wheel Base-0A1B2C3D4E");
    EXPECT_FALSE(document.steerLeft->control) << "2.5 is no control";
}

// Two levels of failure are kept apart. Without a text device there is no binding at all; with
// one, a missing or unusable id leaves the binding in place but without a control. The ids 0 and
// 15 are the ends of the range, giving axis 0 direction 0 and axis 7 direction 1, since 15 = 2 * 7
// + 1.
TEST_F(LmuControlReaderTest, BindingsNeedADeviceTextAndAnIntegralIdUpTo15)
{
    struct Case
    {
        const char* binding;
        bool present;
        int axis; // -1: no control
        int direction;
    };
    const Case cases[] = {
        {R"({"device": "W", "id": 0})", true, 0, 0},   {R"({"device": "W", "id": 15})", true, 7, 1},
        {R"({"device": "W", "id": 16})", true, -1, 0}, {R"({"device": "W", "id": -1})", true, -1, 0},
        {R"({"device": "W", "id": "3"})", true, -1, 0}, {R"({"device": "W"})", true, -1, 0},
        {R"({"device": 4, "id": 3})", false, -1, 0},   {R"({"id": 3})", false, -1, 0},
        {R"("W")", false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        // The binding may be any JSON value, even a bare string, so it is pasted in as text and
        // the two braces after it close "Input" and the document.
        const auto document =
            parseLmuControlDocument(QByteArray(R"({"Devices": {}, "Input": {"Steer Right": )") + c.binding + "}}");
        ASSERT_TRUE(document);
        EXPECT_EQ(document->steerRight.has_value(), c.present);
        // Without a binding there is nothing to dereference below.
        if (!c.present)
            continue;
        EXPECT_EQ(document->steerRight->control.has_value(), c.axis >= 0);
        if (c.axis >= 0) {
            EXPECT_EQ(document->steerRight->control->axisIndex, c.axis);
            EXPECT_EQ(document->steerRight->control->directionBit, c.direction);
        }
    }
    // A wrong shape at the top level rejects the whole document, unlike a bad field, which only
    // leaves that field empty.
    for (const char* bad : {R"({"Devices": [], "Input": {}})", R"({"Devices": {}})", R"([1])", "{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseLmuControlDocument(bad));
    }
}

TEST_F(LmuControlReaderTest, AnOversizedOrCutFileKeepsThePreviousDocumentOfTheSamePath)
{
    write(kDocument);
    ASSERT_EQ(read(path())->status, LmuControlSnapshot::ReadNow);
    // Takes the lines logged so far out of the way, so the next count sees only what the following
    // read logs.
    takeLogLines();

    // Five mebibytes lie above the reader's limit. The refusal is worded as an unreadable file,
    // while content that was read but could not be used is called incomplete further down.
    write(QByteArray(5 * 1024 * 1024, ' '));
    auto snapshot = read(path());
    EXPECT_EQ(snapshot->status, LmuControlSnapshot::PreviousKept);
    ASSERT_TRUE(snapshot->document);
    EXPECT_EQ(snapshot->document->devices.size(), 2u);
    EXPECT_EQ(countLines(takeLogLines(), kLogDebug,
                         "LMU controls unreadable at '" + canonical() + "' (File too large); keeping the previous "
                                                                        "document"),
              1);

    // Each line says why.
    const struct
    {
        QByteArray bytes;
        const char* why;
    } incomplete[] = {
        {kDocument.left(kDocument.size() / 2), "invalid JSON at byte 318: unterminated object"},
        {R"([1])", "not a JSON object"},
        {R"({"Devices": [], "Input": {}})", R"(no "Devices" and "Input" objects)"},
    };
    // Each failed read becomes the current snapshot in turn. The document therefore has to be
    // handed on through four failures in a row, the oversized file and these three, not just
    // through one.
    for (const auto& c : incomplete) {
        SCOPED_TRACE(c.why);
        write(c.bytes);
        snapshot = read(path());
        EXPECT_EQ(snapshot->status, LmuControlSnapshot::PreviousKept);
        EXPECT_EQ(countLines(takeLogLines(), kLogDebug,
                             "LMU controls at '" + canonical() + "' are incomplete (" + c.why
                                 + "); keeping the previous document"),
                  1);
    }

    // The limit itself still reads.
    QByteArray atLimit = kDocument;
    // Trailing spaces are valid JSON whitespace, so the padding brings the file to exactly the
    // permitted size without changing its content.
    atLimit.append(QByteArray(LmuControlReader::kMaxFileBytes - atLimit.size(), ' '));
    write(atLimit);
    EXPECT_EQ(read(path())->status, LmuControlSnapshot::ReadNow);

    // A missing file at another path drops the document.
    QTemporaryDir other;
    // The current snapshot holds a good document at this point, but it belongs to the first path
    // and must not be shown for another.
    snapshot = read(other.filePath("direct input.json"));
    EXPECT_EQ(snapshot->status, LmuControlSnapshot::NoDocument);
    EXPECT_FALSE(snapshot->document);
    EXPECT_EQ(snapshot->path, (QDir(other.path()).canonicalPath() + "/direct input.json").toStdString());
}

TEST_F(LmuControlReaderTest, NoPathGivesAnEmptySnapshotWithoutALogLine)
{
    write(kDocument);
    // Gives the reader a document it could wrongly keep, so the empty result below proves that
    // having no path discards it.
    read(path());
    takeLogLines();
    const auto snapshot = read(std::nullopt);
    EXPECT_EQ(snapshot->status, LmuControlSnapshot::NoDocument);
    EXPECT_TRUE(snapshot->path.empty());
    EXPECT_FALSE(snapshot->document);
    EXPECT_TRUE(takeLogLines().empty());

    // A folder that does not exist is kept as given.
    const QString missing = folder.filePath("gone/direct input.json");
    EXPECT_EQ(read(missing)->path, missing.toStdString());
}

TEST_F(LmuControlReaderTest, AReadUsesTheSnapshotCurrentWhenItWasMade)
{
    write(kDocument);
    // Nothing has been read yet, so this operation carries no fallback document.
    const LmuControlReader::Read early = reader.readOperation([this] { return std::optional(path()); });
    read(path());
    // The early operation opens the file only when called, so it meets this broken text. The good
    // document stored in between belongs to later operations.
    write("{");
    EXPECT_EQ(early()->status, LmuControlSnapshot::NoDocument) << "made before the first document was read";
}

// A FIFO, a folder or a device node put in the file's place is refused at once, the document
// read before is kept, and the game-file queue goes on to its next job.
TEST_F(LmuControlReaderTest, APlantedFileIsRefusedAtOnceAndTheNextJobRuns)
{
    FakeSteamTree tree;
    const QString controls = tree.playerFolder() + "/direct input.json";
    const std::string canonicalControls = (QDir(tree.playerFolder()).canonicalPath() + "/direct input.json").toStdString();
    for (const testsupport::PlantedKind kind : testsupport::kPlantedKinds) {
        SCOPED_TRACE(testsupport::plantedName(kind));
        // Each round starts from a regular file and a good read, so the reader holds a document
        // that the refusal can keep.
        FakeSteamTree::writeFile(controls, kDocument);
        ASSERT_EQ(read(controls)->status, LmuControlSnapshot::ReadNow);
        takeLogLines();
        ASSERT_TRUE(testsupport::plant(kind, controls));

        LMUFileReadQueue queue(nullptr, tree.registry());
        QObject owner;
        std::shared_ptr<const LmuControlSnapshot> snapshot;
        std::optional<lmu::settings::FileInspection> inspection;
        // Must be made after the good read above, because it takes the snapshot current at this
        // moment as its fallback.
        const LmuControlReader::Read readControls = reader.readOperation([controls] { return std::optional(controls); });
        // The job writes its result into this slot and the completion callback reads it. Both hold
        // a share, so the slot lives as long as either needs it.
        auto result = std::make_shared<std::shared_ptr<const LmuControlSnapshot>>();
        queue.enqueue(
            LMUFileReadQueue::kControlsRead, &owner, [readControls, result] { return [readControls, result] { *result = readControls(); }; },
            [&snapshot, result] { snapshot = *result; });
        // Queued second on purpose: its answer can only arrive if the controls read ahead of it
        // has ended.
        queue.inspectRate(&owner, {tree.gameFolder(), 1},
                          [&inspection](const lmu::settings::FileInspection& found) { inspection = found; });
        // Waiting this way keeps the event loop running, so callbacks can be delivered. Opening a
        // FIFO that has no writer normally blocks, and a read stuck there would show up as this
        // wait timing out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return inspection.has_value(); }, 60000));
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->status, LmuControlSnapshot::PreviousKept);
        ASSERT_TRUE(snapshot->document);
        EXPECT_EQ(snapshot->document->devices.size(), 2u);
        EXPECT_EQ(inspection->pluginMask, FakeSteamTree::kDefaultPluginMask) << inspection->message.toStdString();
        const std::string why = kind == testsupport::PlantedKind::Folder ? "Is a directory" : "Not a regular file";
        EXPECT_EQ(countLines(takeLogLines(), kLogDebug,
                             "LMU controls unreadable at '" + canonicalControls + "' (" + why
                                 + "); keeping the previous document"),
                  1);
        // The planted object has to go before the next round can write a regular file at the same
        // path.
        testsupport::unplant(controls);
    }
}

} // namespace
