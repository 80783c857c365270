#pragma once

// The full crash record, "crash_<run ID>.json": composed and written by a worker thread started at
// installation, since it needs the heap, Qt's JSON classes, a stack walk and a module refresh,
// none of which a crashing thread may use. The crashing thread copies its record into the
// worker's one slot, sets the worker's event and yields until the worker says done, at most
// kJsonWorkerWaitMs.
//
// Hand-over: only the crash that wins `busy` (0 to 1) writes the slot, then sets `pending` and the
// event; the worker reads the slot only after taking the event and seeing `pending`. It sets `done`
// before it clears `busy`, both with release order, so the slot is used again only after the
// record was handled. All flags are sequentially consistent atomics.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <cstdint>
#include <optional>

#include "diagnostics/crash/crash_record.h"
#include "diagnostics/crash/profile_context.h"

namespace crash {

inline constexpr qsizetype kJsonRecordBytes = 524288;
inline constexpr uint32_t kJsonWorkerWaitMs = 5000;
inline constexpr uint32_t kJsonWorkerStartLimitMs = 5000;

// Backslash and double quote escaped, the short escapes for \b \t \n \f \r, "\u00xx" for other
// control bytes; everything else (UTF-8 sequences included) copied as it is.
QByteArray escapeJsonString(QByteArrayView bytes);

// The stackTrace array's text from frame texts; with no frames, pc's frame when pc is not 0.
QByteArray frameListJson(const ModuleLookup* frames, int32_t count, uint64_t pc);

QJsonObject moduleJson(const ModuleLookup& lookup);
QJsonObject faultLocationJson(const ModuleLookup& lookup);

// What composition hands to the writer.
struct JsonRecordParts
{
    const char* type = "";
    QByteArray details;
    bool includeFfb = false;
    bool hasProfile = false;
    QByteArray stackTrace = QByteArrayLiteral("[]");
    QByteArray body; // members without the outer braces
    int64_t capturedAtMs = 0;
};

// The record's parts: frames (walked again when the record has a context), lookups, kind's type
// word and details, registers and the diagnostic members. JSON worker only.
JsonRecordParts composeJsonParts(const CrashRecord& record);

// The file's bytes: compact, members sorted, at most kJsonRecordBytes after the reductions
// ("profile", then "device", then the stack trace from its end). Empty when the assembly does
// not parse or the record stays too large.
QByteArray assembleJsonRecord(const JsonRecordParts& parts, const ProfileContextSnapshot& profile);

// Makes the record fit in limit bytes by those reductions, only as far as needed, each one named
// in "omitted" (or "stackTraceTruncated" set); one frame is always kept. The compact form, longer
// than limit when even that was not enough.
QByteArray fitJsonRecord(QJsonObject& record, qsizetype limit);

// Composes the record and writes it. False when nothing was written.
bool composeJsonRecord(const CrashRecord& record);

// Writes the assembled record to the run's JSON record path, reported only once its bytes are on
// disk. False without a crash folder, for a record that cannot be assembled, or a failed save.
bool writeJsonRecord(const JsonRecordParts& parts);

class JsonWorker
{
public:
    // Starts the worker's thread once, without waiting for it; true when it was started (by this
    // call or an earlier one) and has not failed. A worker that was shut down or failed to start
    // is never started again.
    static bool start();
    // Waits at most kJsonWorkerStartLimitMs for a started worker to be ready; true when it is. A
    // worker not ready by then is disabled: a late one ends at once.
    static bool waitUntilReady();
    // On the crashing thread: hands the record over and waits at most kJsonWorkerWaitMs. True when
    // the worker reported done. A worker started but not ready yet is first waited for, at most
    // kJsonWorkerWaitMs as well. No heap, no lock.
    static bool submit(const CrashRecord& record) noexcept;
    // Stops accepting records and wakes the worker so that it leaves; never joins or waits.
    static void shutdown() noexcept;

private:
    static void run();
};

// Yields until the worker is done, has ended, or limitMs passed; returns done. No heap, no lock.
bool waitForJsonWorker(uint32_t limitMs) noexcept;

} // namespace crash
