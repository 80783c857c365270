#pragma once

// What a handler learns about one crash. Plain and fixed-size: it is filled on the crashing
// thread's stack, which may not allocate, and handed to the JSON worker with one copy.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "diagnostics/crash/exception_details.h"
#include "diagnostics/crash/module_registry.h"
#include "platform/thread_context.h"

namespace crash {

enum class CrashKind : uint32_t {
    Signal = 0,
    Terminate = 1,
    InvalidParameter = 2,
    PureCall = 3,
    StructuredException = 4,
};

enum class ForceStopResult : uint8_t {
    NotAttached = 0,  // no device worker was armed, or the crash was not the first
    Acknowledged = 1, // the device worker confirmed zero force in time
    Unconfirmed = 2,  // no confirmation within the wait
};

// What giving back the game's shared-memory lock did.
inline constexpr int32_t kNativeLockUnowned = 0;     // this process did not hold it
inline constexpr int32_t kNativeLockReleased = 1;
inline constexpr int32_t kNativeLockUnconfirmed = 2; // the release was not confirmed in time

inline constexpr int32_t kMaxFrames = 128;
inline constexpr std::size_t kDetailsBytes = 256;

struct CrashRecord
{
    CrashKind kind = CrashKind::Signal;
    int32_t signalNumber = 0;
    uint32_t exceptionCode = 0;
    int32_t frameCount = 0;   // used entries of frames
    int64_t capturedAtMs = 0; // since 1970-01-01T00:00:00Z; 0 when not set
    ModuleLookup faultLocation; // of pc
    ExceptionDetails exception;
    bool contextSynthesized = false; // captured inside the handler rather than taken from the signal
    ForceStopResult forceStop = ForceStopResult::NotAttached;
    int32_t nativeLock = kNativeLockUnowned;
    uint64_t frames[kMaxFrames] = {}; // known at capture time, fault address first
    bool includeFfb = false;          // the profile context's flags at capture time
    bool hasProfile = false;
    char details[kDetailsBytes] = {}; // zero-terminated
    uint64_t pc = 0;
    uint64_t sp = 0;
    uint64_t bp = 0;
    uint64_t stackLow = 0;  // the crashing thread's stack; 0 when it never registered
    uint64_t stackHigh = 0; // exclusive
    bool hasContext = false;
    bool hasSignalInfo = false;
    uint32_t threadId = 0; // the kernel's id of the crashing thread
    platform::ProcessorContext context;
    platform::SignalInfo signalInfo;

    // At most 255 bytes of text, zero-terminated.
    void setDetails(std::string_view text) noexcept;
};
static_assert(std::is_trivially_copyable_v<CrashRecord>);

// The crashed thread's registers into the record: the context, pc, sp and bp, the thread id, the
// thread's stack bounds (when it registered) and pc as the first frame. On the crashing thread.
void captureFromContext(CrashRecord& record, const platform::ProcessorContext& context) noexcept;

// What the signal said.
void copySignalInfo(CrashRecord& record, const platform::SignalInfo& info) noexcept;

// The kind as each record names it: "signal", "terminate", "invalid-parameter", "purecall",
// "seh" in the fallback record; "signal", "terminate", "invalid_parameter", "pure_call",
// "structured_exception" in the JSON record.
const char* fallbackTypeWord(CrashKind kind) noexcept;
const char* jsonTypeWord(CrashKind kind) noexcept;

// The name of a fatal signal as Linux numbers them (SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV);
// nullptr for any other number.
const char* signalName(int32_t signalNumber) noexcept;

// "notAttached", "acknowledged", "unconfirmed".
const char* forceStopText(ForceStopResult result) noexcept;
// "unowned", "released", "unconfirmed" (any other value).
const char* nativeLockText(int32_t result) noexcept;

// The JSON record's description of the crash, by kind ("signal 11 (SIGSEGV)", the record's
// details, or a fixed text). Not yet redacted.
std::string detailsText(const CrashRecord& record);

} // namespace crash
