#include "diagnostics/crash/fallback_record.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString kReportId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
constexpr char kBuildId[] = "89abcdef0123456789abcdef0123456789abcdef";

crash::FallbackIdentity identity()
{
    return crash::fallbackIdentityOf(kReportId.toLatin1(), "0.2.5", kBuildId);
}

crash::FallbackFields typicalFields()
{
    crash::FallbackFields fields;
    fields.type = "signal";
    fields.forceStop = "acknowledged";
    fields.nativeLock = "released";
    fields.capturedAtMs = 1718000000123; // 2024-06-10T06:13:20.123Z
    fields.exceptionCode = 0;
    fields.threadId = 4242;
    fields.fault.mapped = true;
    std::snprintf(fields.fault.name, sizeof fields.fault.name, "vantorel");
    fields.fault.imageSize = 0x2000000;
    std::snprintf(fields.fault.pdbGuid, sizeof fields.fault.pdbGuid, "00112233445566778899AABBCCDDEEFF");
    fields.fault.address = 0x555555561a2b;
    fields.fault.rva = 0x1a2b;
    std::snprintf(fields.exception.typeName, sizeof fields.exception.typeName, "St13runtime_error");
    fields.exception.typeNameLength = 17;
    const std::string_view message = "wheel went away";
    message.copy(fields.exception.message, message.size());
    fields.exception.messageLength = static_cast<uint16_t>(message.size());
    fields.exception.hasMessage = true;
    for (std::size_t i = 0; i < crash::kFallbackRegisterCount; ++i)
        fields.registers[i] = 0x1000 * i;
    fields.registers[0] = 0x555555561a2b;
    return fields;
}

QByteArray format(const crash::FallbackFields& fields, std::size_t capacity = crash::kFallbackRecordBytes)
{
    std::vector<char> buffer(capacity);
    const std::size_t length = crash::writeFallbackRecord(identity(), fields, buffer.data(), buffer.size());
    return QByteArray(buffer.data(), static_cast<qsizetype>(length));
}

const char kTypicalText[] =
    "VANTOREL-FALLBACK 1\n"
    "reportId=0f8fad5b-d9cb-469f-a165-70867728950e\n"
    "appVersion=0.2.5 buildId=89abcdef0123456789abcdef0123456789abcdef\n"
    "capturedAt=2024-06-10T06:13:20.123Z\n"
    "type=signal\n"
    "code=0x0 address=0x555555561a2b thread=4242 context=original\n"
    "fault=vantorel size=33554432 time=0 pdb=00112233445566778899AABBCCDDEEFF/0 rva=0x1a2b\n"
    "forceStop=acknowledged\n"
    "nativeLock=released\n"
    "exceptionType=St13runtime_error\n"
    "messageTruncated=0\n"
    "message=wheel went away\n"
    "rip=0x555555561a2b rsp=0x1000 rbp=0x2000 rax=0x3000 rbx=0x4000 rcx=0x5000 rdx=0x6000 rsi=0x7000 "
    "rdi=0x8000 r8=0x9000 r9=0xa000 r10=0xb000 r11=0xc000 r12=0xd000 r13=0xe000 r14=0xf000 r15=0x10000\n"
    "end\n";

TEST(CrashFallbackRecord, ARecordIsWrittenAsTextAndReadBackIntoTheJsonRecord)
{
    const QByteArray text = format(typicalFields());
    EXPECT_EQ(text, QByteArray(kTypicalText));

    QByteArray file = text;
    file.append(QByteArray(crash::kFallbackRecordBytes - text.size(), '\0')); // the reserved file's rest
    const crash::FallbackParseResult parsed = crash::parseFallbackRecord(file, kReportId);
    ASSERT_EQ(parsed.status, crash::FallbackParseStatus::Recovered);
    QJsonObject registers;
    for (std::size_t i = 0; i < crash::kFallbackRegisterCount; ++i)
        registers.insert(QString::fromLatin1(crash::kFallbackRegisterNames[i].data(),
                                             crash::kFallbackRegisterNames[i].size()),
                         QStringLiteral("0x") + QString::number(i == 0 ? 0x555555561a2b : 0x1000 * i, 16));
    const QJsonObject expected{
        {"reportId", kReportId},
        {"capturedAt", "2024-06-10T06:13:20.123Z"},
        {"appVersion", "0.2.5"},
        {"buildId", kBuildId},
        {"type", "signal"},
        {"details", "Recovered minimal crash record"},
        {"crashCount", 1},
        {"stackTrace", QJsonArray()},
        {"recordComplete", true},
        {"exceptionCode", 0},
        {"threadId", 4242},
        {"context", "original"},
        {"faultLocation",
         QJsonObject{{"address", "0x555555561a2b"},
                     {"mapped", true},
                     {"module", QJsonObject{{"name", "vantorel"},
                                            {"imageSize", 33554432},
                                            {"timestamp", 0},
                                            {"pdbGuid", "00112233445566778899AABBCCDDEEFF"},
                                            {"pdbAge", 0}}},
                     {"rva", "0x1a2b"}}},
        {"forceStop", "acknowledged"},
        {"nativeLock", "released"},
        {"exceptionType", "std::runtime_error"},
        {"message", "wheel went away"},
        {"messageTruncated", false},
        {"registers", registers},
    };
    EXPECT_EQ(parsed.record, expected) << QJsonDocument(parsed.record).toJson().constData();
}

QByteArray cutAfter(const char* marker)
{
    const QByteArray text(kTypicalText);
    return text.first(text.indexOf(marker) + static_cast<qsizetype>(std::strlen(marker)));
}

QByteArray replaced(const char* before, const char* after)
{
    return QByteArray(kTypicalText).replace(before, after);
}

TEST(CrashFallbackRecord, ReadingAcceptsWhatSurvivedAndRefusesWhatIsNotOurs)
{
    using Status = crash::FallbackParseStatus;
    const auto recovered = [](const char* member) {
        return [member](const QJsonObject& record) { return record.contains(QString::fromLatin1(member)); };
    };
    const auto any = [](const QJsonObject&) { return true; };
    const QString otherId = QStringLiteral("1f8fad5b-d9cb-469f-a165-70867728950e");
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString reportId;
        Status status;
        std::function<bool(const QJsonObject&)> check;
    } cases[] = {
        {"untouched reserved file", QByteArray(65536, '\0'), kReportId, Status::Blank, any},
        {"empty file", QByteArray(), kReportId, Status::Blank, any},
        {"one byte too large", QByteArray(65537, 'a'), kReportId, Status::Invalid, any},
        {"cut after forceStop=ackn", cutAfter("forceStop=ackn"), kReportId, Status::Recovered,
         [](const QJsonObject& r) {
             return !r.value("recordComplete").toBool() && !r.contains("forceStop") && !r.contains("nativeLock") &&
                    r.contains("faultLocation");
         }},
        {"cut inside the code line", cutAfter("code=0x0 addr"), kReportId, Status::Invalid, any},
        {"cut inside the fault line", cutAfter("fault=vantorel size=33"), kReportId, Status::Invalid, any},
        {"cut inside the register line", cutAfter("rsi=0x70"), kReportId, Status::Recovered,
         [](const QJsonObject& r) { return !r.contains("registers") && r.value("message") == "wheel went away"; }},
        {"no end line, messageTruncated says 0", cutAfter("r15=0x10000\n"), kReportId, Status::Recovered,
         [](const QJsonObject& r) {
             return r.value("messageTruncated").toBool() && !r.value("recordComplete").toBool() &&
                    r.contains("registers");
         }},
        {"report of another run", QByteArray(kTypicalText), otherId, Status::Invalid, any},
        {"file name not a report ID", QByteArray(kTypicalText), kReportId.toUpper(), Status::Invalid, any},
        {"structured exception", replaced("type=signal", "type=seh"), kReportId, Status::Recovered,
         [](const QJsonObject& r) { return r.value("type") == "seh" && !r.contains("timestamp"); }},
        {"unknown type", replaced("type=signal", "type=sigsegv"), kReportId, Status::Invalid, any},
        {"rip named twice", replaced(" rsp=0x1000", " rip=0x1000"), kReportId, Status::Invalid, any},
        {"unknown register", replaced(" rsp=0x1000", " xmm0=0x1000"), kReportId, Status::Invalid, any},
        {"register value not a number", replaced(" rsp=0x1000", " rsp=0xz"), kReportId, Status::Invalid, any},
        {"register without 0x", replaced(" rsp=0x1000", " rsp=1000"), kReportId, Status::Recovered,
         [](const QJsonObject& r) { return r.value("registers").toObject().value("rsp") == "0x1000"; }},
        {"second end", QByteArray(kTypicalText) + "end\n", kReportId, Status::Invalid, any},
        {"line after end", QByteArray(kTypicalText) + "note=late\n", kReportId, Status::Invalid, any},
        {"line without a key", replaced("forceStop=", "=forceStop"), kReportId, Status::Invalid, any},
        {"key twice", replaced("nativeLock=released\n", "nativeLock=released\nnativeLock=unowned\n"), kReportId,
         Status::Invalid, any},
        {"unknown key ignored", replaced("nativeLock=released\n", "nativeLock=released\nwheel=on\n"), kReportId,
         Status::Recovered, [](const QJsonObject& r) { return !r.contains("wheel"); }},
        {"wrong header", replaced("FALLBACK 1", "FALLBACK 2"), kReportId, Status::Invalid, any},
        {"time without milliseconds", replaced("06:13:20.123Z", "06:13:20Z"), kReportId, Status::Invalid, any},
        {"time with an offset becomes UTC", replaced("06:13:20.123Z", "08:13:20.123+02:00"), kReportId,
         Status::Recovered, [](const QJsonObject& r) { return r.value("capturedAt") == "2024-06-10T06:13:20.123Z"; }},
        {"code beyond 32 bits", replaced("code=0x0 ", "code=0x100000000 "), kReportId, Status::Invalid, any},
        {"unmapped fault", replaced("fault=vantorel size=33554432 time=0 pdb=00112233445566778899AABBCCDDEEFF/0 rva=0x1a2b",
                                    "fault=unmapped address=0x10"),
         kReportId, Status::Recovered,
         [](const QJsonObject& r) {
             return r.value("faultLocation").toObject() == QJsonObject{{"address", "0x10"}, {"mapped", false}};
         }},
        {"module without build id", replaced("pdb=00112233445566778899AABBCCDDEEFF/", "pdb=-/"), kReportId,
         Status::Recovered,
         [](const QJsonObject& r) {
             return r.value("faultLocation").toObject().value("module").toObject().value("pdbGuid") == "";
         }},
        {"unknown force stop", replaced("forceStop=acknowledged", "forceStop=maybe"), kReportId, Status::Invalid,
         any},
        {"message with a broken escape", replaced("message=wheel", "message=\\qwheel"), kReportId,
         Status::Invalid, any},
        {"broken message of a torn record left out", cutAfter("message=wheel went away\n").replace("message=", "message=\\q"),
         kReportId, Status::Recovered, [](const QJsonObject& r) { return !r.contains("message"); }},
        {"exception type undecorated", QByteArray(kTypicalText), kReportId, Status::Recovered,
         recovered("exceptionType")},
    };
    for (const auto& c : cases) {
        const crash::FallbackParseResult result = crash::parseFallbackRecord(c.bytes, c.reportId);
        EXPECT_EQ(result.status, c.status) << c.name;
        if (result.status == Status::Recovered) {
            EXPECT_TRUE(c.check(result.record)) << c.name << "\n" << QJsonDocument(result.record).toJson().constData();
        } else {
            EXPECT_TRUE(result.record.isEmpty()) << c.name;
        }
    }
}

TEST(CrashFallbackRecord, ValuesAreEscapedSoThatTheyReadBackAsTheyWere)
{
    const struct
    {
        const char* name;
        std::function<void(crash::FallbackFields&)> change;
        const char* written;
        std::function<bool(const QJsonObject&)> check;
    } cases[] = {
        {"module name with a blank",
         [](crash::FallbackFields& f) { std::snprintf(f.fault.name, sizeof f.fault.name, "my game.so"); },
         "fault=my\\x20game.so size=",
         [](const QJsonObject& r) {
             return r.value("faultLocation").toObject().value("module").toObject().value("name") == "my game.so";
         }},
        {"message with a line feed and a backslash",
         [](crash::FallbackFields& f) {
             const std::string_view text = "path C:\\wheel\nretry";
             text.copy(f.exception.message, text.size());
             f.exception.messageLength = static_cast<uint16_t>(text.size());
         },
         "message=path C:\\\\wheel\\nretry\n",
         [](const QJsonObject& r) { return r.value("message") == "path C:\\wheel\nretry"; }},
        {"sensitive message",
         [](crash::FallbackFields& f) {
             const std::string_view text = "Authorization: Bearer abcdefghijklmnopqrstuvwxyz012345";
             text.copy(f.exception.message, text.size());
             f.exception.messageLength = static_cast<uint16_t>(text.size());
         },
         "message=<redacted>\n", [](const QJsonObject& r) { return r.value("message") == "<redacted>"; }},
        {"truncated message",
         [](crash::FallbackFields& f) { f.exception.messageTruncated = true; }, "messageTruncated=1\n",
         [](const QJsonObject& r) { return r.value("messageTruncated") == true; }},
        {"no exception", [](crash::FallbackFields& f) { f.exception = {}; }, "nativeLock=released\nrip=",
         [](const QJsonObject& r) { return !r.contains("exceptionType") && !r.contains("message"); }},
        {"synthesized context", [](crash::FallbackFields& f) { f.contextSynthesized = true; },
         " context=synthesized\n", [](const QJsonObject& r) { return r.value("context") == "synthesized"; }},
    };
    for (const auto& c : cases) {
        crash::FallbackFields fields = typicalFields();
        c.change(fields);
        const QByteArray text = format(fields);
        EXPECT_TRUE(text.contains(c.written)) << c.name << "\n" << text.constData();
        const crash::FallbackParseResult parsed = crash::parseFallbackRecord(text, kReportId);
        ASSERT_EQ(parsed.status, crash::FallbackParseStatus::Recovered) << c.name;
        EXPECT_TRUE(c.check(parsed.record)) << c.name << "\n" << QJsonDocument(parsed.record).toJson().constData();
    }
}

TEST(CrashFallbackRecord, EveryEscapeRoundTrips)
{
    for (const crash::FallbackEscaping escaping : {crash::FallbackEscaping::Identifier, crash::FallbackEscaping::Text}) {
        QByteArray all;
        for (int byte = 0; byte < 256; ++byte)
            all.append(static_cast<char>(byte));
        char buffer[1200];
        crash::FallbackBuffer out(buffer, sizeof buffer);
        out.appendEscaped(std::string_view(all.constData(), all.size()), escaping);
        ASSERT_TRUE(out.complete());
        const QByteArrayView escaped(buffer, static_cast<qsizetype>(out.used()));
        for (const char c : escaped)
            EXPECT_TRUE(c >= 0x21 - (escaping == crash::FallbackEscaping::Text) && c <= 0x7E) << int(c);
        EXPECT_EQ(crash::unescapeFallbackValue(escaped, 256), all);
        EXPECT_EQ(crash::unescapeFallbackValue(escaped, 255), std::nullopt); // one byte beyond the limit
    }
    for (const char* broken : {"\\", "a\\", "\\q", "\\x4", "\\x4g", "\\X41", "tab\there", "del\x7f"})
        EXPECT_EQ(crash::unescapeFallbackValue(broken, 64), std::nullopt) << broken;
    EXPECT_EQ(crash::unescapeFallbackValue("\\x4A\\x4b", 64), QByteArray("JK"));
    EXPECT_EQ(crash::unescapeFallbackValue("", 0), QByteArray());
}

TEST(CrashFallbackRecord, CaptureTimesAndTheirLimits)
{
    const struct
    {
        int64_t ms;
        const char* text; // nullptr: cannot be written
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
        {253402300800000, nullptr}, // year 10000
        {-62167219200001, nullptr}, // before year 0
    };
    for (const auto& c : cases) {
        char buffer[64] = {};
        crash::FallbackBuffer out(buffer, sizeof buffer);
        crash::formatIsoUtc(out, c.ms);
        if (c.text != nullptr) {
            EXPECT_TRUE(out.complete()) << c.ms;
            EXPECT_EQ(std::string_view(buffer, out.used()), c.text) << c.ms;
        } else {
            EXPECT_FALSE(out.complete()) << c.ms;
        }
    }

    crash::FallbackFields fields = typicalFields();
    fields.capturedAtMs = 253402300800000;
    EXPECT_TRUE(format(fields).isEmpty()) << "a record of year 10000 is not written";
}

TEST(CrashFallbackRecord, ARecordThatDoesNotFitWhollyIsNotWritten)
{
    const std::size_t length = std::strlen(kTypicalText);
    EXPECT_EQ(format(typicalFields(), length + 1), QByteArray(kTypicalText)); // room for a zero after it
    EXPECT_TRUE(format(typicalFields(), length).isEmpty());
    EXPECT_TRUE(format(typicalFields(), 100).isEmpty());
    EXPECT_TRUE(format(typicalFields(), 0).isEmpty());
}

} // namespace
