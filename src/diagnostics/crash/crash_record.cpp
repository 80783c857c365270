/*
 * Fills the fixed-size crash record on the crashing thread and turns its codes into the words the
 * reports use. The capture functions copy into the caller's record. The word functions return
 * string literals, or null for an unnamed signal, so nothing has to be freed. Only detailsText
 * builds a std::string, so it needs the heap and belongs after the hand-over, not on the crashing
 * thread.
 */
#include "diagnostics/crash/crash_record.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "diagnostics/crash/thread_crash_state.h"

namespace crash {

void CrashRecord::setDetails(std::string_view text) noexcept
{
    // One byte stays free for the terminator: a text of 300 bytes is cut to 255 and the zero lands
    // at index 255.
    const std::size_t size = std::min(text.size(), kDetailsBytes - 1);
    std::memcpy(details, text.data(), size);
    details[size] = '\0';
}

void captureFromContext(CrashRecord& record, const platform::ProcessorContext& context) noexcept
{
    record.context = context;
    record.threadId = platform::currentThreadId();
    record.hasContext = true;
    record.pc = context.pc();
    record.sp = context.sp();
    record.bp = context.bp();
    // Both the thread id and these bounds are the calling thread's own, so a call from another
    // thread would pair the context with the wrong stack.
    const ThreadCrashState& thread = threadCrashState();
    record.stackLow = thread.stackLow;
    record.stackHigh = thread.stackHigh;
    // With a pc of 0 the frame list stays as the caller left it.
    if (record.pc != 0) {
        record.frames[0] = record.pc;
        record.frameCount = 1;
    }
}

void copySignalInfo(CrashRecord& record, const platform::SignalInfo& info) noexcept
{
    record.signalInfo = info;
    record.hasSignalInfo = true;
}

namespace {

struct KindWords
{
    const char* fallback;
    const char* json;
};

// By CrashKind's value; an unknown value reads as the last kind.
constexpr KindWords kKindWords[] = {
    {"signal", "signal"},
    {"terminate", "terminate"},
    {"invalid-parameter", "invalid_parameter"},
    {"purecall", "pure_call"},
    {"seh", "structured_exception"},
};

const KindWords& wordsOf(CrashKind kind)
{
    constexpr std::size_t kLast = std::size(kKindWords) - 1;
    // An out-of-range kind must not index past the table: a value of 9 becomes min(9, 4) = 4.
    return kKindWords[std::min(static_cast<std::size_t>(kind), kLast)];
}

} // namespace

const char* fallbackTypeWord(CrashKind kind) noexcept
{
    return wordsOf(kind).fallback;
}

const char* jsonTypeWord(CrashKind kind) noexcept
{
    return wordsOf(kind).json;
}

const char* signalName(int32_t signalNumber) noexcept
{
    switch (signalNumber) {
    case 4:
        return "SIGILL";
    case 6:
        return "SIGABRT";
    case 7:
        return "SIGBUS";
    case 8:
        return "SIGFPE";
    case 11:
        return "SIGSEGV";
    default:
        return nullptr;
    }
}

const char* forceStopText(ForceStopResult result) noexcept
{
    switch (result) {
    case ForceStopResult::NotAttached:
        break;
    case ForceStopResult::Acknowledged:
        return "acknowledged";
    case ForceStopResult::Unconfirmed:
        return "unconfirmed";
    }
    // Also reached by a value outside the enum.
    return "notAttached";
}

const char* nativeLockText(int32_t result) noexcept
{
    switch (result) {
    case kNativeLockUnowned:
        return "unowned";
    case kNativeLockReleased:
        return "released";
    default:
        return "unconfirmed";
    }
}

std::string detailsText(const CrashRecord& record)
{
    // The bounded length keeps the read inside the array even if the terminator is missing.
    const std::string details(record.details, strnlen(record.details, kDetailsBytes));
    switch (record.kind) {
    case CrashKind::Signal: {
        std::string text = "signal " + std::to_string(record.signalNumber);
        if (const char* name = signalName(record.signalNumber))
            text += std::string(" (") + name + ")";
        return text;
    }
    case CrashKind::Terminate:
        return details.empty() ? "std::terminate" : details;
    case CrashKind::InvalidParameter:
        return "invalid parameter";
    case CrashKind::PureCall:
        return "pure virtual call";
    case CrashKind::StructuredException:
        break;
    }
    // An unknown kind ends up here too, in line with wordsOf.
    return details.empty() ? "structured exception" : details;
}

} // namespace crash
