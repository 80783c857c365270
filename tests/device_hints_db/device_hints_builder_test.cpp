/*
 * Tests the path of device hints from CSV text to checked rows, from rows to an SQLite file, and
 * from that file to the lookups the program makes. Parsing collects an error for each bad line and
 * still returns the good rows, whereas the command-line tool writes no database once a row is bad.
 * The last test takes the database made by the build and follows one device through it to the
 * resolved calibration.
 */
#include "device_hints_builder.h"

#include "app/core/logger.h"
#include "calibration/calibration_sources.h"
#include "calibration/device_hint_database.h"
#include "platform/virtual_wheel.h"
#include "platform/virtual_wheel_environment.h"
#include "runtime/device/win_ffb_device.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using devicehints::HintRow;
using devicehints::parseHintRows;
using devicehints::writeHintsDatabase;
using vantorel::calibration::DeviceHintDatabase;
using vantorel::calibration::HintMatch;

const std::string kHeader = "name_raw,guid,invert_hint,nominal_range_deg,source,version,updated_at\n";

// A file that cannot be opened gives an empty string here, not an error.
std::string schema()
{
    std::ifstream file(VANTOREL_DEVICE_HINTS_SCHEMA);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The file's journal mode from its header: 1 rollback journal, 2 write-ahead log.
int journalVersions(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // SQLite keeps its write version in byte 18 of the header and its read version in byte 19, so
    // 20 bytes are enough.
    const QByteArray header = file.read(20);
    // A short file or two differing versions give -1, the same as a file that cannot be opened.
    return header.size() == 20 && header[18] == header[19] ? header[18] : -1;
}

TEST(DeviceHintsBuilder, RefusesEveryBadRowByItsLine)
{
    const std::string csv = "# comment\n" + kHeader
        + "Good Wheel,{0B6E1A2F-0000-0000-0000-504944564944},0,900,maker,1,100\n"
          "\"Quoted, Wheel\",,1,,\"the \"\"maker\"\"\",2,0\r\n"
          "\n"
          "-- !!,,1,,s,1,0\n"
          "Wheel A,0B6E1A2F-0000-0000-0000-504944564944,1,,s,1,0\n"
          "Wheel B,,yes,,s,1,0\n"
          "Wheel C,,,80,s,1,0\n"
          "Wheel D,,,nan,s,1,0\n"
          "Wheel E,,,,s,1,0\n"
          "Wheel F,,1,,,1,0\n"
          "Wheel G,,1,,s,0,0\n"
          "Wheel H,,1,,s,1,-5\n"
          "Wheel I,,1,,s,1\n"
          "\"Wheel J,,1,,s,1,0\n"
          "good  wheel-ABCDEF12,{0B6E1A2F-0000-0000-0000-504944564944},1,,s,1,0\n";
    const devicehints::ParsedRows parsed = parseHintRows(csv);
    ASSERT_EQ(parsed.rows.size(), 2u);
    // Normalising lowers the case. The last row must come out the same, so the doubled space and
    // the suffix "-ABCDEF12" have to vanish as well.
    EXPECT_EQ(parsed.rows[0].nameNorm, "good wheel");
    EXPECT_EQ(parsed.rows[0].guid, "{0B6E1A2F-0000-0000-0000-504944564944}");
    EXPECT_EQ(parsed.rows[0].invertHint, false);
    EXPECT_EQ(parsed.rows[0].nominalRangeDeg, 900.0);
    // The quoted fields keep their comma and turn doubled quotes into single ones. This row also
    // ends in a carriage return and line feed, which must not spoil its last field.
    EXPECT_EQ(parsed.rows[1].nameRaw, "Quoted, Wheel");
    EXPECT_EQ(parsed.rows[1].source, "the \"maker\"");
    EXPECT_FALSE(parsed.rows[1].guid);
    EXPECT_EQ(parsed.rows[1].version, 2);

    const std::vector<std::string> lines = {"line 6: ", "line 7: ", "line 8: ", "line 9: ", "line 10: ", "line 11: ",
                                            "line 12: ", "line 13: ", "line 14: ", "line 15: ", "line 16: ", "line 17: "};
    // Stops here on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(parsed.errors.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(parsed.errors[i].rfind(lines[i], 0), 0u) << parsed.errors[i];
    EXPECT_NE(parsed.errors.back().find("same normalised name"), std::string::npos) << parsed.errors.back();

    EXPECT_FALSE(parseHintRows("name,guid\nWheel,,1,,s,1,0\n").errors.empty()) << "a wrong header";
    EXPECT_FALSE(parseHintRows("").errors.empty()) << "no header at all";
}

TEST(DeviceHintsBuilder, WritesAFileTheProgramReadsWithItsRollbackJournal)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("hints.db").toStdString();
    const devicehints::ParsedRows parsed =
        parseHintRows(kHeader + "Wheel Pro,,1,1080,maker,1,0\nPedal Box Wheel,{AAAAAAAA-0000-0000-0000-000000000000},,540,m,1,0\n");
    ASSERT_TRUE(parsed.errors.empty());
    // An empty optional means success; a failure comes back as its message.
    ASSERT_EQ(writeHintsDatabase(schema(), parsed.rows, path), std::nullopt);
    EXPECT_EQ(journalVersions(path), 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".partial")));

    const DeviceHintDatabase database = DeviceHintDatabase::create(path);
    const auto exact = database.lookup("WHEEL PRO", "");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->matchKind, HintMatch::ExactName);
    EXPECT_EQ(exact->invertHint, true);
    // The name matches no row, so only the guid can find this one, and it is given in lower case
    // while the row was written in upper case.
    const auto byGuid = database.lookup("x", "{aaaaaaaa-0000-0000-0000-000000000000}");
    ASSERT_TRUE(byGuid);
    EXPECT_EQ(byGuid->nominalRangeDeg, 540.0);

    // The schema's checks stand behind the generator's: a row it would refuse cannot go in.
    HintRow empty = parsed.rows[0];
    // The parser would never pass such a row on, so it is changed after parsing to reach the check
    // in the schema itself.
    empty.nameNorm.clear();
    const std::optional<std::string> refused = writeHintsDatabase(schema(), {empty}, path);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(database.lookup("WHEEL PRO", "")) << "a failed build leaves the earlier file";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + ".partial")));

    // The other failures must come back as messages too: SQL that does not parse, and a target
    // folder that does not exist.
    EXPECT_TRUE(writeHintsDatabase("CREATE TABLE nonsense", parsed.rows, path));
    EXPECT_TRUE(writeHintsDatabase(schema(), parsed.rows, folder.filePath("missing/hints.db").toStdString()));
}

TEST(DeviceHintsBuilder, TheToolWritesNothingWhenARowIsBad)
{
    QTemporaryDir folder;
    const QString rows = folder.filePath("rows.csv");
    QFile csv(rows);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write(QByteArray::fromStdString(kHeader + "Wheel,,1,,s,1,0\nBad,,,,s,1,0\n"));
    // Closing flushes the rows to disk before the tool, a separate process, opens them.
    csv.close();
    const QString output = folder.filePath("out/hints.db");
    QProcess tool;
    tool.start(VANTOREL_DEVICE_HINTS_TOOL, {VANTOREL_DEVICE_HINTS_SCHEMA, rows, output});
    // This also fails when the tool could not be started, so the exit code below belongs to a real
    // run.
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 1);
    EXPECT_TRUE(tool.readAllStandardError().contains(rows.toUtf8() + ":line 3: "));
    EXPECT_FALSE(QFile::exists(output));
}

// The database the build placed beside the program, found for the virtual wheel as the device
// list names it, and used as the wheel's range.
TEST(DeviceHintsBuilder, TheBuiltDatabaseKnowsTheVirtualWheel)
{
    ASSERT_EQ(journalVersions(VANTOREL_DEVICE_HINTS_DB), 1);
    auto& wheels = platform::VirtualWheelSystem::instance();
    // The wheel system is one instance for the whole process, so it is cleared before use and
    // again afterwards to keep tests apart.
    wheels.reset();
    ::setenv(platform::kVirtualWheelEnvironmentVariable, "1", 1);
    // The variable is set just around this call, so code that runs later does not find it.
    ASSERT_TRUE(platform::attachVirtualWheelFromEnvironment());
    ::unsetenv(platform::kVirtualWheelEnvironmentVariable);
    // Declared outside the block because the callback holds a reference to it and the lists are
    // read after the device is gone.
    std::vector<fp::FfbDeviceList> lists;
    {
        // The device works with the wheel system's clock, so the block ends its life before the
        // system is reset.
        fp::WinFFBDevice device(wheels.clock());
        device.setDeviceListCallback([&lists](fp::FfbDeviceList list) { lists.push_back(std::move(list)); });
        device.initialize(reinterpret_cast<platform::NativeWindow>(uintptr_t{1}));
        device.shutdown();
    }
    wheels.reset();
    // Each call takes at most 10000 entries, so it is repeated until none are left and later tests
    // start with an empty log.
    while (!Logger::instance().drain(10000).entries.isEmpty()) {
    }
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back().devices.size(), 1u);
    const fp::FfbDeviceInfo& listed = lists.back().devices.front();
    // Built from what the device list reports, not from constants, so the lookup sees the same
    // name and guids as the program would.
    const vantorel::calibration::DeviceIdentity identity{listed.name, listed.guid, listed.productGuid};

    const std::optional<vantorel::calibration::DeviceHint> hint =
        DeviceHintDatabase::create(VANTOREL_DEVICE_HINTS_DB).find(identity);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->matchKind, HintMatch::Guid);
    EXPECT_EQ(hint->nominalRangeDeg, 900.0);
    EXPECT_EQ(hint->invertHint, false);

    vantorel::calibration::CalibrationSources sources;
    // The hint is the only source filled in, so both the range and the inversion must be credited
    // to it.
    sources.hint = hint;
    const vantorel::calibration::ResolvedCalibration resolved = vantorel::calibration::resolveCalibrationSources(sources);
    EXPECT_EQ(resolved.rangeDeg, 900.0);
    EXPECT_EQ(resolved.rangeSource, vantorel::calibration::CalibrationSource::Hint);
    EXPECT_EQ(resolved.invert, false);
    EXPECT_EQ(resolved.invertSource, vantorel::calibration::CalibrationSource::Hint);
}

} // namespace
