/*
 * Lays a crash record out as the text of the fallback file, without the heap, while the process is
 * crashing. fallbackFieldsOf first copies what the text needs out of the CrashRecord;
 * writeFallbackRecord then appends it line by line to one FallbackBuffer, which the helpers for
 * module, time and numbers share. A piece that does not fit clears the buffer's completeness flag
 * and formatting goes on, so the outcome is decided once, at the end. Labels, their order within a
 * line and the escaping have to agree with what parseFallbackRecord accepts.
 */
#include "diagnostics/crash/fallback_record.h"

#include <algorithm>
#include <cstring>

#include "app/core/secret_redaction.h"

namespace crash {
namespace {

// Bounds the scan of the type, forceStop and nativeLock words; a longer word would be cut here
// without marking the record incomplete.
constexpr std::size_t kFixedTextLimit = 32;
constexpr char kHexDigits[] = "0123456789abcdef";

// Same order as kFallbackRegisterNames: values are stored and printed by this index, so an entry
// out of step would put a value under another register's name, which the parser cannot notice.
constexpr platform::ProcessorContext::Register kRegisterOrder[kFallbackRegisterCount] = {
    platform::ProcessorContext::Rip, platform::ProcessorContext::Rsp, platform::ProcessorContext::Rbp,
    platform::ProcessorContext::Rax, platform::ProcessorContext::Rbx, platform::ProcessorContext::Rcx,
    platform::ProcessorContext::Rdx, platform::ProcessorContext::Rsi, platform::ProcessorContext::Rdi,
    platform::ProcessorContext::R8,  platform::ProcessorContext::R9,  platform::ProcessorContext::R10,
    platform::ProcessorContext::R11, platform::ProcessorContext::R12, platform::ProcessorContext::R13,
    platform::ProcessorContext::R14, platform::ProcessorContext::R15};

// strnlen stops at limit, so an array filled to its last byte without a terminating zero is not
// read past its end. A null pointer gives an empty view.
std::string_view boundedText(const char* text, std::size_t limit)
{
    return text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, limit));
}

struct CivilDate
{
    int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (after Howard Hinnant's civil_from_days).
CivilDate civilFromDays(int64_t days)
{
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its computed year. Day 0 of
    // 1970 becomes 719468: era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shiftedMonth 10,
    // hence 1 January, and 369 + 1600 + 1 = 1970.
    days += 719468;
    // Division rounds towards zero; the offset makes it round down for negative days, which keeps
    // dayOfEra within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0; March to July, like August to December, take 153 days.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The month indexes the table and must be 1 to 12; formatIsoUtc tests that earlier in the same
// condition.
unsigned daysInMonth(int64_t year, unsigned month)
{
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Blanks separate the parts, so the name goes in as an Identifier: "my lib.so" becomes
// "my\x20lib.so" and stays one word for the parser's pattern.
void appendModulePart(FallbackBuffer& out, const ModuleLookup& fault)
{
    out.appendEscaped(boundedText(fault.name, sizeof fault.name), FallbackEscaping::Identifier);
    out.append(" size=");
    out.appendDecimal(fault.imageSize);
    out.append(" time=");
    out.appendDecimal(fault.timestamp);
    out.append(" pdb=");
    const std::string_view guid = boundedText(fault.pdbGuid, sizeof fault.pdbGuid);
    // The dash keeps the field from being empty; the parser turns it back into an empty GUID.
    if (guid.empty())
        out.append("-");
    else
        out.appendEscaped(guid, FallbackEscaping::Identifier);
    out.append("/");
    out.appendDecimal(fault.pdbAge);
    out.append(" rva=0x");
    out.appendHex(fault.rva);
}

} // namespace

FallbackFields fallbackFieldsOf(const CrashRecord& record) noexcept
{
    FallbackFields fields;
    fields.type = fallbackTypeWord(record.kind);
    fields.forceStop = forceStopText(record.forceStop);
    fields.nativeLock = nativeLockText(record.nativeLock);
    fields.capturedAtMs = record.capturedAtMs;
    fields.exceptionCode = record.exceptionCode;
    fields.threadId = record.threadId;
    fields.contextSynthesized = record.contextSynthesized;
    fields.fault = record.faultLocation;
    fields.exception = record.exception;
    // Without a context the registers keep their zeros, and the register line is still written in
    // full.
    if (record.hasContext) {
        for (std::size_t i = 0; i < kFallbackRegisterCount; ++i)
            fields.registers[i] = record.context.registers[kRegisterOrder[i]];
    }
    return fields;
}

FallbackBuffer::FallbackBuffer(char* data, std::size_t capacity) noexcept
    : data_(data), capacity_(std::min(capacity, kFallbackRecordBytes))
{
}

void FallbackBuffer::append(std::string_view piece) noexcept
{
    // With 10 bytes left, a piece of 9 fits and one of 10 does not. used_ therefore stays within
    // capacity_ and the subtraction cannot wrap.
    if (capacity_ - used_ <= piece.size()) {
        complete_ = false;
        return;
    }
    std::memcpy(data_ + used_, piece.data(), piece.size());
    used_ += piece.size();
}

void FallbackBuffer::appendEscaped(std::string_view value, FallbackEscaping escaping) noexcept
{
    const unsigned char lowest = escaping == FallbackEscaping::Identifier ? 0x21 : 0x20;
    for (const char c : value) {
        // As a signed char, a byte above 0x7F would be negative and index kHexDigits out of range.
        // 0xE9 comes out as \xe9.
        const auto byte = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a literal backslash followed by n apart from an escaped
        // newline when the value is read back.
        if (c == '\\') {
            append("\\\\");
        } else if (c == '\n') {
            append("\\n");
        } else if (byte < lowest || byte > 0x7E) {
            const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
            append(std::string_view(escape, sizeof escape));
        } else {
            append(std::string_view(&c, 1));
        }
    }
}

void FallbackBuffer::appendHex(uint64_t value) noexcept
{
    // Sixteen digits hold 64 bits. They are filled from the right, lowest first, and the do-while
    // gives "0" for zero.
    char digits[16];
    std::size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = kHexDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    append(std::string_view(digits + sizeof digits - count, count));
}

void FallbackBuffer::appendDecimal(uint64_t value, int minimumDigits) noexcept
{
    // UINT64_MAX has 20 digits, and the clamp keeps padding within them. Value 7 with
    // minimumDigits 3 gives "007".
    char digits[20];
    std::size_t count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || count < static_cast<std::size_t>(std::clamp(minimumDigits, 1, 20)));
    append(std::string_view(digits + sizeof digits - count, count));
}

void formatIsoUtc(FallbackBuffer& buffer, int64_t capturedAtMs) noexcept
{
    constexpr int64_t kMsPerDay = 86'400'000;
    int64_t days = capturedAtMs / kMsPerDay;
    int64_t msOfDay = capturedAtMs % kMsPerDay;
    // A time before 1970 leaves a negative remainder: -1 ms becomes day -1 with 86399999 ms, which
    // is 1969-12-31T23:59:59.999Z.
    if (msOfDay < 0) {
        msOfDay += kMsPerDay;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    // Tested before the first append, so a refused date leaves no partial text. The parser's
    // pattern takes exactly four year digits.
    if (date.year < 0 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysInMonth(date.year, date.month)) {
        buffer.markIncomplete();
        return;
    }
    const auto seconds = static_cast<uint64_t>(msOfDay / 1000);
    buffer.appendDecimal(static_cast<uint64_t>(date.year), 4);
    buffer.append("-");
    buffer.appendDecimal(date.month, 2);
    buffer.append("-");
    buffer.appendDecimal(date.day, 2);
    buffer.append("T");
    buffer.appendDecimal(seconds / 3600, 2);
    buffer.append(":");
    buffer.appendDecimal(seconds / 60 % 60, 2);
    buffer.append(":");
    buffer.appendDecimal(seconds % 60, 2);
    buffer.append(".");
    buffer.appendDecimal(static_cast<uint64_t>(msOfDay % 1000), 3);
    buffer.append("Z");
}

std::size_t writeFallbackRecord(const FallbackIdentity& identity, const FallbackFields& fields, char* buffer,
                                std::size_t length) noexcept
{
    if (length == 0)
        return 0;
    FallbackBuffer out(buffer, length);
    // The first line must equal the parser's kHeader byte for byte, newline included.
    out.append("VANTOREL-FALLBACK 1\nreportId=");
    out.appendEscaped(boundedText(identity.reportId, sizeof identity.reportId), FallbackEscaping::Identifier);
    out.append("\nappVersion=");
    out.appendEscaped(boundedText(identity.appVersion, sizeof identity.appVersion), FallbackEscaping::Identifier);
    out.append(" buildId=");
    out.appendEscaped(boundedText(identity.buildId, sizeof identity.buildId), FallbackEscaping::Identifier);
    out.append("\ncapturedAt=");
    formatIsoUtc(out, fields.capturedAtMs);
    out.append("\ntype=");
    out.append(boundedText(fields.type, kFixedTextLimit));
    out.append("\ncode=0x");
    out.appendHex(fields.exceptionCode);
    out.append(" address=0x");
    out.appendHex(fields.fault.address);
    out.append(" thread=");
    out.appendDecimal(fields.threadId);
    out.append(fields.contextSynthesized ? " context=synthesized" : " context=original");
    out.append("\nfault=");
    if (fields.fault.mapped) {
        appendModulePart(out, fields.fault);
    } else {
        out.append("unmapped address=0x");
        out.appendHex(fields.fault.address);
    }
    out.append("\nforceStop=");
    out.append(boundedText(fields.forceStop, kFixedTextLimit));
    out.append("\nnativeLock=");
    out.append(boundedText(fields.nativeLock, kFixedTextLimit));
    out.append("\n");

    const ExceptionDetails& exception = fields.exception;
    // The optional exception lines come after the ones the parser requires, so a file cut short
    // here can still be recovered.
    if (exception.typeNameLength > 0) {
        out.append("exceptionType=");
        out.appendEscaped(std::string_view(exception.typeName, std::min<std::size_t>(exception.typeNameLength,
                                                                                       kTypeNameBytes)),
                          FallbackEscaping::Text);
        out.append("\n");
    }
    if (exception.hasMessage) {
        const std::string_view message(exception.message,
                                       std::min<std::size_t>(exception.messageLength, kMessageBytes));
        out.append(exception.messageTruncated ? "messageTruncated=1\nmessage=" : "messageTruncated=0\nmessage=");
        // The check runs on the raw bytes, before escaping changes them; a hit replaces the whole
        // message.
        if (containsSensitiveText(message.data(), message.size()))
            out.append("<redacted>");
        else
            out.appendEscaped(message, FallbackEscaping::Text);
        out.append("\n");
    }

    // One line holds the registers; its first "=" makes "rip" the key under which the parser finds
    // it.
    for (std::size_t i = 0; i < kFallbackRegisterCount; ++i) {
        if (i > 0)
            out.append(" ");
        out.append(kFallbackRegisterNames[i]);
        out.append("=0x");
        out.appendHex(fields.registers[i]);
    }
    const std::size_t beforeEnd = out.used();
    out.append("\nend\n");
    // A long piece may have been left out while shorter ones after it, even the end marker, still
    // fitted; complete() is what reveals that.
    if (out.used() == beforeEnd || !out.complete())
        return 0;
    return out.used();
}

QString fallbackRecordFileName(const QString& runId)
{
    return QStringLiteral("crash_fallback_%1.bin").arg(runId);
}

} // namespace crash
