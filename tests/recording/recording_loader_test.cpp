// The recording loader on generated files: segments and their periods, rows that wait for the
// period, the layout check, the frames it builds and the texts of a failed load.

#include "recording/recording_loader.h"

#include "recording_generator.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "recording/recording_columns.h"
#include "runtime/telemetry/telemetry_converter.h"

namespace vantorel::recording {
namespace {

using namespace generator;

// One row interval at 100 Hz: 1'000'000'000 ns / 100 = 10'000'000 ns.
constexpr int64_t k100HzNs = 10'000'000;
// The timing expected of a 100 Hz segment: the 10 ms period in both leading fields, an upper
// frequency of 48 Hz, which lies below the 50 Hz Nyquist limit, and the flag that marks it usable.
const fp::FrameTiming k100HzTiming{k100HzNs, k100HzNs, 48.0, true};

class RecordingLoaderTest : public ::testing::Test
{
protected:
    // Writes the bytes unchanged and returns the path inside the temporary folder. The local QFile
    // is destroyed on return, which flushes and closes it, so a loader that gets the path sees the
    // whole file. Calls that use the default name overwrite the previous file.
    QString write(const std::string& bytes, const QString& name = QStringLiteral("drive.csv"))
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    // Options for a 100 Hz drive of the given length. Tests that need another rate or several
    // segments change the returned copy before they build a table from it.
    static DriveOptions drive(std::size_t rows)
    {
        DriveOptions options;
        options.rateHz = 100;
        options.rows = rows;
        return options;
    }

    // Takes the table through real CSV text and a real file. The empty stop token can't request a
    // stop, so a load through here isn't canceled.
    RecordingLoadResult load(const RecordingTable& table) { return loadRecordingCsv(write(table.csv()), {}); }

    // Removed with its files when the fixture is destroyed. GoogleTest builds a new fixture for
    // each test, so no file carries over into the next one.
    QTemporaryDir folder;
};

// Six rows in two segments are loaded at each rate and compared with the rows the generator would
// produce for the same options.
TEST_F(RecordingLoaderTest, EveryRowBecomesAFrameOfItsSegmentsPeriod)
{
    for (const int rate : {100, 200, 400}) {
        SCOPED_TRACE(rate);
        DriveOptions options = drive(6);
        options.rateHz = rate;
        options.segments = 2;
        RecordingTable table = makeTable(options);
        // At 400 Hz, row 2 gets 7'000'000'000 + 2 * 1'000'000'000 / 400 = 7'005'000'000 ns. The
        // loader has to subtract the first row's time, so the expected offset is 5'000'000 ns.
        for (std::size_t i = 0; i < options.rows; ++i) // a schedule that starts late
            table.cell(i, "time_ns") = std::to_string(7'000'000'000 + static_cast<int64_t>(i) * 1'000'000'000 / rate);
        const RecordingLoadResult result = load(table);
        ASSERT_FALSE(result.failed()) << result.error.toStdString();
        const std::vector<PlaybackFrame>& frames = result.recording->frames;
        ASSERT_EQ(frames.size(), options.rows);
        // The three rates divide a second exactly, into 10'000'000, 5'000'000 and 2'500'000 ns, so
        // integer division loses nothing and the offsets below can be compared for equality.
        const int64_t period = 1'000'000'000 / rate;
        // The upper frequency is 0.48 of the rate in all three cases, which keeps it under half
        // the rate.
        const double upper = rate == 100 ? 48.0 : rate == 200 ? 96.0 : 192.0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const PlaybackFrame& frame = frames[i];
            // Built again from the options rather than read from the table, so the comparison
            // covers writing to text, parsing and conversion.
            const RecordingRow row = driveRow(options, i);
            EXPECT_EQ(frame.offsetNs, static_cast<int64_t>(i) * period) << "from the first row, across segments";
            // Six rows in two segments make three rows each, so the segments begin at rows 0 and
            // 3. The offsets keep counting over that border: row 3 at 100 Hz is at 30'000'000 ns,
            // not 0.
            EXPECT_EQ(frame.boundary, i == 0 || i == 3);
            EXPECT_EQ(frame.input.timing, (fp::FrameTiming{period, period, upper, true}));
            EXPECT_EQ(frame.input.inputEpoch, 0u);
            EXPECT_TRUE(frame.input.hasForce && frame.input.hasTelemetry);
            EXPECT_FALSE(frame.input.synthetic);
            // Exact equality on purpose: the value must survive the trip through decimal text
            // without rounding.
            EXPECT_EQ(frame.input.force, row.force->value);
            EXPECT_EQ(frame.input.forceReceiptNs, row.force->receiptNs);
            EXPECT_EQ(frame.input.forceSourceSequence, *row.force->sourceSequence);
            EXPECT_TRUE(frame.input.hasForceSourceSequence);
            EXPECT_EQ(frame.input.telemetry.receiptNs, row.telemetry->receiptNs);
            EXPECT_EQ(frame.input.telemetry.periodSeconds, static_cast<double>(period) / 1e9);
            // The speed is expected as the length of the local velocity vector, computed from
            // doubles in the same order of operations so that it can match exactly.
            const lmu::TelemetryVector& velocity = row.telemetry->vehicle.mLocalVel;
            EXPECT_EQ(frame.input.telemetry.speed,
                      std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z));
            EXPECT_TRUE(frame.uiTelemetryValid && frame.uiTelemetry.valid);
            EXPECT_EQ(frame.uiTelemetry.receiptNs, row.telemetry->receiptNs);
            EXPECT_STREQ(frame.uiTelemetry.trackName, "Vantorel Test Circuit");
        }
        // The origin is a receipt time, not the late time_ns of the schedule. Row 0 carries both
        // streams, and its telemetry receipt is the earlier one.
        EXPECT_EQ(result.recording->firstReceiptNs, driveRow(options, 0).telemetry->receiptNs)
            << "the telemetry was read before the force";
    }
}

// Rows 0 to 2 can't tell the period: the first has no telemetry and the next two have a delta of
// 0. The first usable delta stands in row 3, so the loader has to hold the earlier rows back and
// still give them the 100 Hz timing.
TEST_F(RecordingLoaderTest, RowsBeforeThePeriodWaitAndAreConvertedWithIt)
{
    RecordingTable table = makeTable(drive(5));
    table.dropTelemetry(0);              // force only
    table.cell(1, "info.mDeltaTime") = "0"; // telemetry updates whose delta says nothing
    table.cell(2, "info.mDeltaTime") = "0";
    const RecordingLoadResult result = load(table);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    const std::vector<PlaybackFrame>& frames = result.recording->frames;
    ASSERT_EQ(frames.size(), 5u);
    for (const PlaybackFrame& frame : frames)
        EXPECT_EQ(frame.input.timing, k100HzTiming);
    EXPECT_FALSE(frames[0].input.hasTelemetry);
    // Without telemetry in row 0, the force receipt is the earliest one and becomes the origin.
    EXPECT_EQ(result.recording->firstReceiptNs, driveRow(drive(5), 0).force->receiptNs);

    // The waiting telemetry converts exactly as it would have with its period known.
    fp::TelemetryConverter converter;
    // One converter takes the rows in file order, so whatever it carries from one update to the
    // next builds up as it does in the loader. Row 0 is skipped because it has no telemetry.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The generator's row still has its normal delta, so the zero written into the table for
        // rows 1 and 2 has to be applied here as well.
        lmu::VehicleTelemetry vehicle = driveRow(drive(5), i).telemetry->vehicle;
        if (i <= 2)
            vehicle.mDeltaTime = 0.0;
        fp::TelemetrySample direct{};
        // 0.01 is the 10 ms period in seconds, passed in although rows 1 and 2 have no delta of
        // their own.
        converter.convert(vehicle, direct, 0.01, false);
        // Copied from the loaded frame, so the comparison below is about the converted values and
        // not about the receipt time.
        direct.receiptNs = frames[i].input.telemetry.receiptNs;
        // Comparing bytes is stricter than comparing fields: a NaN matches the same NaN, which ==
        // would reject, and 0.0 differs from -0.0.
        EXPECT_EQ(std::memcmp(&direct, &frames[i].input.telemetry, sizeof direct), 0);
        if (i == 2) {
            EXPECT_GT(frames[i].input.telemetry.steeringRate, 0.0) << "a waiting update's steering rate";
        }
    }
}

TEST_F(RecordingLoaderTest, AnImplausibleRecordIsNoTelemetryAndSetsNoPeriod)
{
    // A record the live path would refuse must not reach the engine from a file either.
    RecordingTable table = makeTable(drive(4));
    // 1e300 is a finite double, so the cell parses and the load goes on. It is the record as a
    // whole that gets refused.
    table.cell(0, "info.mUnfilteredSteering") = "1e300";
    table.cell(0, "info.mDeltaTime") = "0.005"; // its delta would lock 200 Hz
    const RecordingLoadResult result = load(table);
    ASSERT_FALSE(result.failed()) << result.error.toStdString();
    const std::vector<PlaybackFrame>& frames = result.recording->frames;
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_FALSE(frames[0].input.hasTelemetry);
    EXPECT_FALSE(frames[0].uiTelemetryValid);
    EXPECT_TRUE(frames[0].input.hasForce) << "the force of the row still plays";
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_TRUE(frames[i].input.hasTelemetry);
    for (const PlaybackFrame& frame : frames)
        EXPECT_EQ(frame.input.timing, k100HzTiming) << "the period comes from the plausible rows";

    // A segment whose only telemetry is implausible has none.
    RecordingTable lone = makeTable(drive(1));
    // With its single row refused, the segment ends up without telemetry. The error is therefore
    // the one about missing telemetry, not the one about an unsupported period.
    lone.cell(0, "info.mUnfilteredSteering") = "1e300";
    EXPECT_EQ(load(lone).error, QStringLiteral("Playback requires telemetry for this recording"));
}

// The outcome shows in the converted sample: with a verified layout the wheels have a rolling
// speed and the ABS setting is filled in, otherwise the speed is NaN and the setting 0. An
// unverified layout doesn't make the load fail.
TEST_F(RecordingLoaderTest, TheLayoutIsVerifiedOnlyByAPositiveVersionAndTheSameFingerprint)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> metadata;
        bool verified;
    };
    std::string upper(sdkFingerprint());
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values other than EOF.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string other(sdkFingerprint());
    // Picks a digit that is sure to differ: '0' becomes '1' and anything else becomes '0'. Length
    // and alphabet stay those of a fingerprint, so one wrong character decides the case.
    other[10] = other[10] == '0' ? '1' : '0';
    const Case cases[] = {
        {"this program's fingerprint", {{"#game_version", "3"}, {"#sdk_sha256", std::string(sdkFingerprint())}}, true},
        {"in upper case", {{"#game_version", "3"}, {"#sdk_sha256", upper}}, true},
        {"another fingerprint", {{"#game_version", "3"}, {"#sdk_sha256", other}}, false},
        {"no game version", {{"#sdk_sha256", std::string(sdkFingerprint())}}, false},
        {"no metadata", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTable table = makeTable(drive(2));
        // Replaces whatever metadata the generator put in, so a case holds exactly the lines it
        // lists.
        table.metadata = c.metadata;
        const RecordingLoadResult result = load(table);
        ASSERT_FALSE(result.failed()) << result.error.toStdString();
        const fp::TelemetrySample& sample = result.recording->frames[0].input.telemetry;
        // NaN doesn't compare equal to anything, itself included, hence isnan instead of EXPECT_EQ
        // on the value.
        for (const fp::TelemetryWheelSample& wheel : sample.wheels)
            EXPECT_EQ(std::isnan(wheel.rollingSpeed), !c.verified);
        EXPECT_EQ(sample.absSetting, c.verified ? 2 : 0);
    }
}

// A failed load has a null recording and an exact text. The cases differ in the stage that refuses
// the file: the reader, the check of a segment, or the end of an empty recording.
TEST_F(RecordingLoaderTest, FailedLoadsSayWhy)
{
    // Four rows split evenly: with two segments, rows 0 and 1 form the first and rows 2 and 3 the
    // second. The row numbers below rely on that split.
    const auto segments = [](std::size_t count) {
        DriveOptions options = drive(4);
        options.segments = count;
        return makeTable(options);
    };
    // A delta of 0.004 s is a consistent 250 Hz, so the refusal comes from the rate and not from
    // missing data.
    RecordingTable at250Hz = makeTable(drive(3));
    for (std::size_t i = 0; i < 3; ++i)
        at250Hz.cell(i, "info.mDeltaTime") = "0.004";
    RecordingTable secondWithoutTelemetry = segments(2);
    secondWithoutTelemetry.dropTelemetry(2);
    secondWithoutTelemetry.dropTelemetry(3);
    // Neither NaN nor a negative delta yields a period. The second segment is left intact, so a
    // good later segment must not hide the first one's failure.
    RecordingTable firstUnlocked = segments(2);
    firstUnlocked.cell(0, "info.mDeltaTime") = "nan";
    firstUnlocked.cell(1, "info.mDeltaTime") = "-0.01";
    RecordingTable noRows = makeTable(drive(0));
    RecordingTable broken = makeTable(drive(2));
    // Index 1 is reported as row 5 below, because the reader's count also takes in what stands
    // above the first data row.
    broken.cell(1, "boundary") = "2";

    struct Case
    {
        const char* name;
        std::string csv;
        QString error;
    };
    // Has to name the same file as the default in write(), since the reader's message begins with
    // the path.
    const QString path = folder.filePath(QStringLiteral("drive.csv"));
    const std::vector<Case> cases = {
        {"250 Hz", at250Hz.csv(),
         QStringLiteral("Playback requires a supported telemetry period in every recording segment")},
        {"a segment without telemetry", secondWithoutTelemetry.csv(),
         QStringLiteral("Playback requires telemetry for this recording")},
        {"a closed segment without a period", firstUnlocked.csv(),
         QStringLiteral("Playback requires a supported telemetry period in every recording segment")},
        {"no rows", noRows.csv(), QStringLiteral("The recording has no samples")},
        {"the reader's message", broken.csv(), path + QStringLiteral(": row 5: boundary: expected 0 or 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingLoadResult result = loadRecordingCsv(write(c.csv), {});
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.recording, nullptr);
        EXPECT_EQ(result.error, c.error);
    }

    // The passing counterpart: an empty text means that the segment is accepted.
    EXPECT_EQ(validateSegment(true, k100HzTiming), QString());
    const QString missing = folder.filePath(QStringLiteral("missing.csv"));
    EXPECT_EQ(loadRecordingCsv(missing, {}).error, missing + QStringLiteral(": No such file or directory"));
}

// The valid file is loaded once first, so the failures after it come from the path or the stop and
// not from the content.
TEST_F(RecordingLoaderTest, APathMustBeAbsoluteAndAStopEndsTheLoad)
{
    write(makeTable(drive(2)).csv());
    const QString absolute = folder.filePath(QStringLiteral("drive.csv"));
    ASSERT_FALSE(loadRecordingCsv(absolute, {}).failed());
    // A relative path, an empty one, and an absolute one with a null character at its end, which a
    // C file interface would take as the end of the name.
    for (const QString& path : {QStringLiteral("drive.csv"), QString(), absolute + QChar(u'\0')}) {
        EXPECT_EQ(loadRecordingCsv(path, {}).error, QStringLiteral("Playback requires an absolute recording CSV path"));
    }

    // Requested before the load begins, so the load must look at the token even if nothing has
    // been read yet.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(loadRecordingCsv(absolute, stopped.get_token()).error, QStringLiteral("Recording loading canceled"));

    // During a long load: whatever the reader was doing, the load says it was canceled. The device
    // asks for the stop as it hands out its second block, or its middle.
    class StoppingDevice : public QBuffer
    {
    public:
        // Keeps a reference to the stop source, which must outlive the device. The loop below
        // declares the source first, so it is destroyed last.
        StoppingDevice(std::stop_source& stop, qint64 from)
            : stop_(stop)
            , from_(from)
        {
        }
        // The data is still delivered after the stop request, so the loader can't learn of it from
        // a short read or an error and has to check its token.
        qint64 readData(char* data, qint64 size) override
        {
            if (pos() >= from_)
                stop_.request_stop();
            return QBuffer::readData(data, size);
        }

    private:
        std::stop_source& stop_;
        qint64 from_;
    };
    DriveOptions options;
    // Enough rows that the file isn't read in one block. Otherwise the device would not reach the
    // position that triggers the stop.
    options.rows = rowsFor(30.0, 400);
    const QString longPath = folder.filePath(QStringLiteral("long.csv"));
    ASSERT_EQ(writeDrive(options, longPath.toStdString()), "");
    QFile longFile(longPath);
    ASSERT_TRUE(longFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = longFile.readAll();
    // Position 1 lets the read at 0 pass and stops at the next one; the other value stops halfway
    // through the data.
    for (const qint64 from : {qint64{1}, bytes.size() / 2}) {
        SCOPED_TRACE(from);
        std::stop_source stop;
        StoppingDevice device(stop, from);
        device.setData(bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const RecordingLoadResult result = loadRecordingCsvFrom(device, stop.get_token());
        // Confirms that the reads got as far as the trigger, without which a canceled result would
        // mean nothing.
        EXPECT_TRUE(stop.stop_requested());
        EXPECT_EQ(result.recording, nullptr);
        EXPECT_EQ(result.error, QStringLiteral("Recording loading canceled"));
    }
    QBuffer whole;
    whole.setData(bytes);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    EXPECT_FALSE(loadRecordingCsvFrom(whole, {}).failed()) << "unstopped, the same bytes load";
}

} // namespace
} // namespace vantorel::recording
