/*
 * Checks the JSON crash record from its text to the saved file. A crash record is composed into
 * parts, the parts are assembled with a profile snapshot into bytes, and the tests parse those
 * bytes back to see which fields appear. Oversized input shows what is given up first to stay
 * within the size limit, and when nothing is written at all. The last test saves a record under
 * injected write errors, in a child process because the crash folder is fixed once per process.
 */
#include "diagnostics/crash/crash_json_record.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>

#include "diagnostics/crash/crash_context.h"
#include "platform/checked_file_writer.h"

namespace {

TEST(CrashJsonRecord, EscapesBytesAsTheRecordNeeds)
{
    const struct
    {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {QByteArray("\b\t\n\f\r", 5), "\\b\\t\\n\\f\\r"},
        {QByteArray("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"}, // UTF-8 and DEL pass unchanged
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash::escapeJsonString(c.in), c.out) << c.in.toHex().toStdString();
}

// Runs the whole path with an empty profile snapshot. Text that is not valid JSON parses to an
// empty object, so the field checks of the callers fail on it too.
QJsonObject recordOf(const crash::CrashRecord& record, QByteArray* bytes = nullptr)
{
    const QByteArray text = crash::assembleJsonRecord(crash::composeJsonParts(record), {});
    if (bytes != nullptr)
        *bytes = text;
    return QJsonDocument::fromJson(text).object();
}

// The addresses of these two functions serve as frames that lie in a really loaded module, the
// test program itself.
[[gnu::noinline]] void firstFunction() {}
[[gnu::noinline]] void secondFunction() {}

TEST(CrashJsonRecord, TheKindDecidesTypeDetailsAndExceptionCode)
{
    crash::CrashRecord structured;
    structured.kind = crash::CrashKind::StructuredException;
    // The code is written in lower case in its own field, 0xc0000005, while the details text keeps
    // the spelling it was given.
    structured.exceptionCode = 0xC0000005;
    structured.setDetails("Unhandled exception (code=0xC0000005)");
    QByteArray bytes;
    const QJsonObject json = recordOf(structured, &bytes);
    EXPECT_EQ(json.value("type").toString(), "structured_exception");
    EXPECT_EQ(json.value("details").toString(), "Unhandled exception (code=0xC0000005)");
    EXPECT_EQ(json.value("exceptionCode").toString(), "0xc0000005");
    // Compact and sorted, as the sorted container serialises it.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact), bytes);
    EXPECT_EQ(json.value("reportId").toString(), crash::runId());
    // Both fields must carry the same time, so a reader may use either.
    EXPECT_EQ(json.value("timestamp"), json.value("capturedAt"));
    EXPECT_EQ(json.value("crashCount").toInt(), 1);

    // No details and no exception code are set: the details fall back to the words of the kind,
    // and the exceptionCode field is left out altogether.
    crash::CrashRecord pure;
    pure.kind = crash::CrashKind::PureCall;
    pure.contextSynthesized = true;
    const QJsonObject pureJson = recordOf(pure);
    EXPECT_EQ(pureJson.value("type").toString(), "pure_call");
    EXPECT_EQ(pureJson.value("details").toString(), "pure virtual call");
    EXPECT_EQ(pureJson.value("context").toString(), "synthesized");
    EXPECT_FALSE(pureJson.contains("exceptionCode"));
}

TEST(CrashJsonRecord, FramesStackTraceAndModulesFollowWhatIsKnown)
{
    // The registry is filled first, because frames are matched to modules below.
    crash::moduleRegistry().initialize();
    crash::CrashRecord empty;
    const QJsonObject none = recordOf(empty);
    EXPECT_EQ(none.value("stackTrace").toArray(), QJsonArray());
    EXPECT_EQ(none.value("frames").toArray(), QJsonArray());
    EXPECT_EQ(none.value("modules").toArray(), QJsonArray());
    EXPECT_FALSE(none.contains("registers"));
    EXPECT_FALSE(none.value("walkTruncated").toBool());

    crash::CrashRecord pcOnly;
    // A pc without frames still gives a stack trace of one entry and a registers object, while the
    // frames list stays empty. The stack pointer was never set and is written as 0x0.
    pcOnly.pc = reinterpret_cast<uint64_t>(&firstFunction);
    const QJsonObject onePc = recordOf(pcOnly);
    EXPECT_EQ(onePc.value("stackTrace").toArray().size(), 1);
    EXPECT_TRUE(onePc.value("frames").toArray().isEmpty());
    EXPECT_EQ(onePc.value("registers").toObject().value("sp").toString(), "0x0");

    // Two frames of one module share its entry; a walk that finds less keeps the record's frames.
    crash::CrashRecord walked;
    walked.hasContext = true;
    // Only the instruction pointer is set, and the record holds no stack bounds. The walk
    // therefore cannot get past its start, and the three frames stored below must survive it.
    walked.context.registers[platform::ProcessorContext::Rip] = reinterpret_cast<uint64_t>(&firstFunction);
    walked.frames[0] = reinterpret_cast<uint64_t>(&firstFunction);
    walked.frames[1] = reinterpret_cast<uint64_t>(&secondFunction);
    walked.frames[2] = 8; // nothing is mapped there
    walked.frameCount = 3;
    const QJsonObject json = recordOf(walked);
    EXPECT_TRUE(json.value("walkTruncated").toBool()) << "no stack bounds: the walk stops at once";
    const QJsonArray frames = json.value("frames").toArray();
    // Asserted and not merely expected, because the checks below index into the list.
    ASSERT_EQ(frames.size(), 3);
    // The number is an index into the modules list. Both functions give 0, which is why that list
    // has one entry for three frames; the unmapped frame has no index at all.
    EXPECT_EQ(frames[0].toObject().value("module").toInt(), 0);
    EXPECT_EQ(frames[1].toObject().value("module").toInt(), 0);
    EXPECT_EQ(frames[2].toObject(), (QJsonObject{{"unmapped", "0x8"}}));
    EXPECT_EQ(json.value("modules").toArray().size(), 1);
    EXPECT_EQ(json.value("stackTrace").toArray()[2].toString(), "unmapped 0x8");
}

QByteArray filler(qsizetype bytes)
{
    return QByteArray(bytes, 'x');
}

TEST(CrashJsonRecord, ALargeRecordIsReducedInItsOrderOrNotWritten)
{
    crash::JsonRecordParts parts;
    parts.type = "signal";
    parts.includeFfb = true;
    parts.hasProfile = true;
    crash::ProfileContextSnapshot profile;
    profile.includeFfb = true;
    profile.hasProfile = true;
    // 600000 bytes in the profile alone push the record over its limit, while the device entry is
    // small. Dropping the profile is enough, so "device" stays, "profileStored" goes along with
    // the profile, and the trace is not touched.
    profile.text = "{\"device\":\"wheel\",\"profile\":\"" + filler(600000) + "\",\"profileStored\":true}";

    QJsonObject json = QJsonDocument::fromJson(crash::assembleJsonRecord(parts, profile)).object();
    EXPECT_EQ(json.value("omitted").toArray(), (QJsonArray{"profile"}));
    EXPECT_EQ(json.value("ffbSnapshot").toObject(), (QJsonObject{{"device", "wheel"}}));
    EXPECT_FALSE(json.contains("stackTraceTruncated"));

    // Neither reduction is enough: the trace shrinks from its end, frames and modules stay. Few
    // large entries: each one dropped costs a whole assembly, slow under the sanitizers.
    profile.text = "{\"device\":\"" + filler(600000) + "\"}";
    QByteArray trace = "[";
    // Each entry is its index followed by 2000 times "x", so the 400 entries come to more than
    // 800000 bytes and cannot stay whole even once the large device entry is gone.
    for (int i = 0; i < 400; ++i)
        trace += (i == 0 ? "\"" : ",\"") + QByteArray::number(i) + filler(2000) + '"';
    parts.stackTrace = trace + ']';
    parts.body = "\"frames\":[{\"unmapped\":\"0x1\"}]";
    const QByteArray bytes = crash::assembleJsonRecord(parts, profile);
    EXPECT_LE(bytes.size(), crash::kJsonRecordBytes);
    json = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(json.value("omitted").toArray(), (QJsonArray{"device"}));
    EXPECT_TRUE(json.value("stackTraceTruncated").toBool());
    const QJsonArray kept = json.value("stackTrace").toArray();
    // Some entries must be dropped, but no more than needed: more than one remains, fewer than
    // 400.
    EXPECT_GT(kept.size(), 1);
    EXPECT_LT(kept.size(), 400);
    // Entry 0 is the digit 0 followed by the filler and so begins with "0x", while entry 1 begins
    // with "1x". This shows that the trace was cut at its end and its start was kept.
    EXPECT_TRUE(kept.first().toString().startsWith("0x"));
    EXPECT_EQ(json.value("frames").toArray().size(), 1);

    // One entry alone too large: nothing to write.
    parts.stackTrace = "[\"" + filler(600000) + "\"]";
    // The trace is not reduced below one entry, so the record cannot fit. Empty bytes tell the
    // caller that there is nothing to write.
    EXPECT_TRUE(crash::assembleJsonRecord(parts, profile).isEmpty());
}

// The crash folder is chosen once per process, so the write runs in a child of its own. It exits
// with 0 when every failed save left the folder empty and said so, and a clean one left the record.
[[noreturn]] void writeRecordThroughFailures()
{
    static QTemporaryDir folder;
    // The variable and test mode must both be set before crashDirectory() is first called below;
    // later they would no longer move the folder.
    qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(folder.path()));
    QStandardPaths::setTestModeEnabled(true);
    crash::JsonRecordParts parts;
    parts.type = "signal";
    const QDir crashes(crash::crashDirectory());
    // Hidden entries are listed too, so a leftover temporary file counts even if its name begins
    // with a dot.
    const auto entries = [&] { return crashes.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

    // Each entry makes one stage of the save fail at its first call: the write, the flush, then
    // the sync. The fields not named keep their defaults, so just one stage fails at a time.
    const platform::FileWriteFaults faults[] = {
        {.failWriteAt = 1, .osError = ENOSPC}, // a full disk takes half the bytes
        {.failFlushAt = 1, .osError = ENOSPC},
        {.failSyncAt = 1, .osError = EIO},
    };
    // Becomes the exit code on failure: 1 to 3 name the injected error that was mishandled, and 4,
    // reached after three increments, means that the clean save failed.
    int step = 1;
    for (const platform::FileWriteFaults& fault : faults) {
        // Lasts for one pass of the loop, so no injected error is left for the next one or for the
        // clean save.
        const platform::ScopedFileWriteFaults injected(fault);
        if (crash::writeJsonRecord(parts) || !entries().isEmpty())
            std::_Exit(step);
        ++step;
    }
    QFile written(crash::jsonRecordPath());
    // The order matters: the record is written before the file is opened and parsed. The final
    // count of one shows that the save left nothing beside the record.
    const bool ok = crash::writeJsonRecord(parts) && written.open(QIODevice::ReadOnly) &&
                    QJsonDocument::fromJson(written.readAll()).object().value("type").toString() == "signal" &&
                    entries().size() == 1;
    std::_Exit(ok ? 0 : step);
}

TEST(CrashJsonRecordDeathTest, ARecordIsReportedWrittenOnlyWithItsBytesOnDisk)
{
    EXPECT_EXIT(writeRecordThroughFailures(), ::testing::ExitedWithCode(0), "");
}

} // namespace
