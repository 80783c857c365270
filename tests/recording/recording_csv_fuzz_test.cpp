// Outside input in any shape: valid recordings with random damage must read to a clean end, a
// row or the end, or one message of the reader's form, and an endless field or row must not be
// held whole.

#include "recording/recording_csv_reader.h"

#include "recording_generator.h"
#include "recording_reading.h"

#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "recording/recording_loader.h"

namespace vantorel::recording {
namespace {

using namespace generator;

// Builds two intact CSVs that every damaged file starts from. The 100 Hz one has shuffled columns
// and neither ticks nor metadata; the 400 Hz one has two segments, ticks and metadata. Callers
// pick by iteration modulo the count, so the two layouts take turns.
std::vector<std::string> seedFiles()
{
    std::vector<std::string> seeds;
    for (const int rate : {100, 400}) {
        DriveOptions options;
        options.rateHz = rate;
        options.rows = 3;
        options.segments = rate == 400 ? 2 : 1;
        options.ticks = rate == 400;
        options.metadata = rate == 400;
        options.archive = {"info.mExpansion[0]", "x"};
        options.shuffleColumns = rate == 100;
        seeds.push_back(makeTable(options).csv());
    }
    return seeds;
}

// One random change of the kinds outside input brings: flipped and inserted bytes, the bytes that
// steer the CSV syntax, a cut, a long field.
void damage(std::string& bytes, std::mt19937& random)
{
    // A plain char array without a terminator, so sizeof is the number of choices and the NUL in
    // it is a choice like the others.
    static constexpr char kSyntax[] = {'"', '\r', '\n', ',', '#', '\0', '\xEF', ' ', '-', 'e', '.'};
    // Gives a random index of an existing byte. With extra = 1 the result may also equal size(),
    // which is a valid place to insert but not to read. Called without extra on an empty string,
    // size() - 1 would wrap around to a huge bound.
    const auto at = [&](std::size_t extra = 0) {
        return std::uniform_int_distribution<std::size_t>(0, bytes.size() + extra - 1)(random);
    };
    // An earlier cut can leave nothing, and several changes may hit the same bytes. Growing the
    // string here keeps at() from being called on an empty one.
    if (bytes.empty()) {
        bytes.push_back(kSyntax[random() % sizeof kSyntax]);
        return;
    }
    switch (random() % 7) {
    case 0:
        // Flips exactly one bit: the shift is 0 to 7, so the mask is one of 1, 2, 4 up to 128.
        bytes[at()] ^= static_cast<char>(1u << (random() % 8));
        break;
    case 1:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(1)), static_cast<char>(random() % 256));
        break;
    case 2:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(1)), kSyntax[random() % sizeof kSyntax]);
        break;
    case 3:
        bytes[at()] = kSyntax[random() % sizeof kSyntax];
        break;
    case 4:
        // The new length is 0 to size - 1, so a cut drops at least one byte and may drop them all.
        bytes.resize(at());
        break;
    case 5:
        // Asks for 1 to 64 bytes; std::string::erase stops at the end if fewer are left.
        bytes.erase(at(), 1 + random() % 64);
        break;
    case 6:
        // One insertion in three is 70,000 bytes long, past the reader's field limit of 65,536;
        // the others are 1 to 300 bytes. A run of quotes instead of 'x' also strains the quoting
        // rules.
        bytes.insert(at(1), std::string(random() % 3 == 0 ? 70'000 : 1 + random() % 300, random() % 2 ? 'x' : '"'));
        break;
    }
}

TEST(RecordingCsvFuzz, DamagedFilesEndCleanly)
{
    // A fixed seed lets a failure be repeated, and the trace below prints it with the iteration.
    // Changing the seed or the order of random draws changes every later file, and with it the two
    // counts checked at the end.
    const unsigned seed = 2501;
    std::mt19937 random(seed);
    const std::vector<std::string> seeds = seedFiles();
    // "CSV" (the device), the record number, a context and one of the reader's messages.
    const std::regex messageForm("CSV: row [1-9][0-9]*: [\\s\\S]*: ("
                                 "invalid UTF-8 BOM|unclosed quoted field|unexpected bytes after a closing quote|"
                                 "quote inside an unquoted field|field longer than 65536 bytes|"
                                 "record longer than 1048576 bytes|missing required header|expected a name and value|"
                                 "invalid number or out of range|empty fingerprint|unknown or duplicate metadata|"
                                 "expected a positive version|expected a positive frequency|"
                                 "expected a SHA-256 hexadecimal fingerprint|duplicate header|"
                                 "frequency and QPC columns must occur together|invalid or duplicate column name|"
                                 "unknown header|column count does not match header|must increase|"
                                 "schedule moved backwards|expected 0 or 1|negative receipt|expected a finite value|"
                                 "contains no updates|absent channel contains data|invalid raw text hex|"
                                 "readable text disagrees with raw bytes|expected a nonnegative tick|"
                                 "precedes read begin|precedes copy begin)");
    int failures = 0;
    int clean = 0;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::string bytes = seeds[iteration % seeds.size()];
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i)
            damage(bytes, random);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", iteration " << iteration);

        QBuffer buffer;
        // The length is passed explicitly because damaged bytes can hold a NUL, which would
        // otherwise cut the data short.
        buffer.setData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        buffer.open(QIODevice::ReadOnly);
        RecordingCsvOpenResult opened = openRecordingCsv(buffer, {});
        std::string error = opened.error;
        // A refusal at opening leaves its text in error and no reader; a refusal in a row replaces
        // error below. Both end up in the same check of the message form.
        if (opened.reader) {
            RecordingRow row;
            for (int rows = 0;; ++rows) {
                // Guards against a reader that keeps returning rows without moving on. The seeds
                // ask for three rows and take at most four changes, so 100 is far out of reach.
                ASSERT_LT(rows, 100) << "more rows than the file can hold";
                const RecordingRowResult result = opened.reader->readRow(row);
                if (result.failed()) {
                    error = result.error;
                    // A failed reader must stay failed and repeat the same text, not resume at the
                    // next record.
                    EXPECT_EQ(opened.reader->readRow(row).error, error);
                    break;
                }
                if (result.status == RowStatus::End) {
                    EXPECT_EQ(opened.reader->readRow(row).status, RowStatus::End);
                    break;
                }
                EXPECT_TRUE(row.force || row.telemetry);
            }
        }
        if (error.empty()) {
            ++clean;
            continue;
        }
        ++failures;
        // regex_match requires the whole text to fit. The context is matched with [\s\S]* because
        // it can hold a damaged column name, line ends included, which '.' would not match.
        EXPECT_TRUE(std::regex_match(error, messageForm)) << error;
    }
    // Both counts keep the test from passing emptily, as it would if every file were refused at
    // once or the damage hardly ever mattered.
    EXPECT_GT(failures, 500) << "the damage reaches the reader's rules";
    EXPECT_GT(clean, 10) << "some damage leaves a valid file";
}

TEST(RecordingCsvFuzz, DamagedFilesLoadOrFailWithOneText)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("damaged.csv"));
    std::mt19937 random(2502);
    const std::vector<std::string> seeds = seedFiles();
    for (int iteration = 0; iteration < 150; ++iteration) {
        SCOPED_TRACE(iteration);
        std::string bytes = seeds[iteration % seeds.size()];
        damage(bytes, random);
        {
            // The inner scope closes the stream before loading, so the loader sees all the bytes.
            // Truncation matters because every iteration reuses the same path.
            std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        RecordingLoadResult result = loadRecordingCsv(path, {});
        checkLoadedRecording(result, {});
        // Exactly one of the two must be there: a recording without an error, or an error without
        // a recording.
        EXPECT_NE(result.recording == nullptr, result.error.isEmpty());
    }
}

// Bytes without end: a header, then whatever `body` repeats.
class EndlessDevice : public QIODevice
{
public:
    EndlessDevice(std::string head, std::string body)
        : head_(std::move(head))
        , body_(std::move(body))
    {
        open(QIODevice::ReadOnly);
    }
    // A sequential device has no size to ask for, so the reader cannot refuse the input by its
    // length beforehand.
    bool isSequential() const override { return true; }
    qint64 handedOut() const { return handedOut_; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        // handedOut_ is both the running total and the position in the stream. With an empty head
        // and the body "a,", byte 5 is body_[5 % 2], a comma.
        for (qint64 i = 0; i < size; ++i, ++handedOut_) {
            const auto at = static_cast<std::size_t>(handedOut_);
            data[i] = at < head_.size() ? head_[at] : body_[(at - head_.size()) % body_.size()];
        }
        // Each request is filled completely, with no end and no failure, so only the reader's own
        // limits can stop the reading.
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::string head_;
    std::string body_;
    qint64 handedOut_ = 0;
};

TEST(RecordingCsvFuzz, AnEndlessFieldOrRowIsNotHeldWhole)
{
    DriveOptions options;
    options.rows = 0;
    const std::string header = makeTable(options).csv();
    struct Case
    {
        const char* name;
        std::string head;
        std::string body;
        const char* error;
    };
    // Each case runs into one limit. After an open quote, commas and line ends are data, so the
    // field grows. "a," and " ," keep each field to one byte, so the field limit is not reached
    // and the record limit must act.
    const Case cases[] = {
        {"an endless quoted field", header + "\"", "abc,\n", "CSV: row 4: CSV: field longer than 65536 bytes"},
        {"an endless header", "", "a,", "CSV: row 1: CSV: record longer than 1048576 bytes"},
        {"an endless row of blanks", header + "1,0,", " ,", "CSV: row 4: CSV: record longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessDevice device(c.head, c.body);
        const test::ReadBack back = test::readAll(openRecordingCsv(device, {}));
        EXPECT_EQ(back.error, c.error);
        // Counts what the device gave out, including bytes fetched ahead. With an empty head the
        // bound is 2 * 1,048,576 + 8192 = 2,105,344 bytes.
        EXPECT_LT(device.handedOut(), 2 * 1'048'576 + 8192 + static_cast<qint64>(c.head.size()))
            << "it stopped reading at the limit";
    }
}

} // namespace
} // namespace vantorel::recording
