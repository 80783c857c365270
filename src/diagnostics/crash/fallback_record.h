#pragma once

// The fallback crash record: a short line-oriented ASCII text that a crashing thread formats
// into a fixed buffer without the heap, a lock or a formatting library, and that a later start
// reads back into a JSON crash record ("Recovered minimal crash record"). Values are escaped so
// that every line stays printable ASCII: identifiers also escape the blank, texts keep it.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_record.h"

namespace crash {

inline constexpr std::size_t kFallbackRecordBytes = 65536;
inline constexpr std::size_t kFallbackRegisterCount = 17;

// The register line's names, in its order.
inline constexpr std::string_view kFallbackRegisterNames[kFallbackRegisterCount] = {
    "rip", "rsp", "rbp", "rax", "rbx", "rcx", "rdx", "rsi", "rdi",
    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};

// What the writer formats, taken from a crash record.
struct FallbackFields
{
    const char* type = "";       // fallbackTypeWord
    const char* forceStop = "";  // forceStopText
    const char* nativeLock = ""; // nativeLockText
    int64_t capturedAtMs = 0;
    uint32_t exceptionCode = 0;
    uint32_t threadId = 0;
    bool contextSynthesized = false;
    ModuleLookup fault;
    ExceptionDetails exception;
    uint64_t registers[kFallbackRegisterCount] = {}; // all 0 when the record has no context
};

FallbackFields fallbackFieldsOf(const CrashRecord& record) noexcept;

enum class FallbackEscaping { Identifier, Text };

// A formatting cursor over a caller's buffer. A piece that does not fit whole, with room for a
// terminating zero after it, is left out and marks the text incomplete; an incomplete record is
// never written.
class FallbackBuffer
{
public:
    FallbackBuffer(char* data, std::size_t capacity) noexcept;

    void append(std::string_view piece) noexcept;
    void appendEscaped(std::string_view value, FallbackEscaping escaping) noexcept;
    void appendHex(uint64_t value) noexcept; // lower-case, without leading zeros
    void appendDecimal(uint64_t value, int minimumDigits = 1) noexcept;
    void markIncomplete() noexcept { complete_ = false; }

    std::size_t used() const { return used_; }
    bool complete() const { return complete_; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool complete_ = true;
};

// Formats the whole record into buffer. Returns its length, or 0 when it did not fit completely
// (or the capture time cannot be written). No heap, no lock.
std::size_t writeFallbackRecord(const FallbackIdentity& identity, const FallbackFields& fields, char* buffer,
                                std::size_t length) noexcept;

// Appends the time as YYYY-MM-DDTHH:MM:SS.mmmZ (UTC); a year beyond 9999 (or before 0) marks the
// buffer incomplete instead.
void formatIsoUtc(FallbackBuffer& buffer, int64_t capturedAtMs) noexcept;

enum class FallbackParseStatus : int32_t {
    Blank = 0,     // the reserved file was never written
    Invalid = 1,   // not a record this program wrote for that report
    Recovered = 2,
};

struct FallbackParseResult
{
    FallbackParseStatus status = FallbackParseStatus::Invalid;
    QJsonObject record; // empty unless Recovered
};

// Reads a fallback file's bytes back into a JSON crash record. expectedReportId comes from the
// file's name; a record that names another report is Invalid.
FallbackParseResult parseFallbackRecord(QByteArrayView bytes, const QString& expectedReportId);

// Undoes either escaping; nullopt for a byte outside printable ASCII, a malformed escape or more
// than maxLength bytes of output.
std::optional<QByteArray> unescapeFallbackValue(QByteArrayView value, std::size_t maxLength);

// "crash_fallback_<run ID>.bin"
QString fallbackRecordFileName(const QString& runId);

} // namespace crash
