/*
 * Turns a crash record into the run's JSON file on a worker thread started beforehand, so the
 * crashing thread only hands over a copy and waits. submit() claims the slot, sets the event and
 * waits for done; run() wakes, copies the slot and passes it through composeJsonParts() for the
 * stack walk and module lookup, assembleJsonRecord() for text and size, and writeJsonRecord() for
 * the file. Both sides share one WorkerState, whose atomics decide who may touch the slot. The
 * walk reads the crashed thread's own stack, so it relies on that thread still being in its wait.
 */
#include "diagnostics/crash/crash_json_record.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "app/core/application_identity.h"
#include "app/core/secret_redaction.h"
#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/crash/stack_walk.h"
#include "platform/address_wait.h"
#include "platform/event.h"
#include "platform/checked_file_writer.h"
#include "platform/multi_wait.h"

namespace crash {
namespace {

// Addresses go out as text because a JSON number read as a double loses digits above 2^53; 255
// gives "0xff".
QString hexText(uint64_t value)
{
    return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(value), 16);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The Z is literal text, correct only because the time is built in UTC: 1500 gives
// "1970-01-01T00:00:01.500Z".
QString isoUtc(int64_t msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// The first mapped frame outside the system's modules, past the runtime's own frames when the
// trace runs through them: a handler's frames come before the runtime that called it.
qsizetype throwingFrameIndex(const QList<ModuleLookup>& lookups)
{
    // For frames [own handler, system, system, thrower] start becomes 2 and the second loop
    // returns 3. Without a system frame start stays 0, and the first mapped frame is the answer.
    qsizetype start = 0;
    for (qsizetype i = 0; i < lookups.size(); ++i) {
        if (lookups[i].mapped && isSystemModule(lookups[i].name)) {
            start = i + 1;
            break;
        }
    }
    for (qsizetype i = start; i < lookups.size(); ++i) {
        if (lookups[i].mapped && !isSystemModule(lookups[i].name))
            return i;
    }
    return -1;
}

// An address outside every known module counts as not ours, so stray stack or heap values fail
// here.
bool inOwnModule(uint64_t address)
{
    const ModuleLookup lookup = lookupModule(moduleRegistry(), address);
    return lookup.mapped && !isSystemModule(lookup.name);
}

// std::terminate is called by the runtime from inside the throw, and the runtime keeps no frame
// pointers, so the chain breaks in it. Above its frames, the first frame record (the caller's
// frame pointer, higher up the stack, then a return address into one of our modules) is where
// the thrower's chain goes on. Reads only inside the crashed thread's stack; worker only.
uint32_t resumeAboveRuntime(const CrashRecord& record, uint64_t* frames, uint32_t count)
{
    const uint64_t high = record.stackHigh;
    // Starts at sp rounded up to eight bytes (0x1003 becomes 0x1008) and moves one word at a time.
    // The at + 16 bound keeps both reads below the stack's end; with a stackHigh of 0 nothing is
    // read.
    for (uint64_t at = (record.sp + 7) & ~uint64_t{7}; at >= record.stackLow && at + 16 <= high; at += 8) {
        uint64_t callerBp = 0;
        uint64_t returnAddress = 0;
        std::memcpy(&callerBp, reinterpret_cast<const void*>(at), 8);
        std::memcpy(&returnAddress, reinterpret_cast<const void*>(at + 8), 8);
        // Old stack contents can look like a frame record, so the saved frame pointer must lie
        // above this place and inside the stack. A return address already listed belongs to the
        // part walked before and would repeat it.
        if (callerBp <= at || callerBp >= high || !inOwnModule(returnAddress) ||
            std::find(frames, frames + count, returnAddress) != frames + count)
            continue;
        platform::ProcessorContext rest;
        rest.registers[platform::ProcessorContext::Rip] = returnAddress;
        // The caller's stack begins just above the two words of the record: one found at 0x7000
        // gives 0x7010.
        rest.registers[platform::ProcessorContext::Rsp] = at + 16;
        rest.registers[platform::ProcessorContext::Rbp] = callerBp;
        // The new frames go behind the count already there, so the caller must pass a count below
        // kMaxFrames.
        return count + walkStack(rest, record.stackLow, high, frames + count, kMaxFrames - count, WalkStart::ReturnAddress)
                           .frameCount;
    }
    return count;
}

QByteArray bodyOf(const CrashRecord& record, const QList<ModuleLookup>& lookups, bool walkTruncated)
{
    QByteArray body;
    // Left out when all three are zero, so that a record without registers does not show address 0
    // as a position.
    if (record.pc != 0 || record.sp != 0 || record.bp != 0) {
        body = "\"registers\":{\"pc\":\"" + hexText(record.pc).toLatin1() + "\",\"sp\":\"" +
               hexText(record.sp).toLatin1() + "\",\"bp\":\"" + hexText(record.bp).toLatin1() + "\"}";
    }

    QJsonObject diagnostic;
    diagnostic.insert(QStringLiteral("faultLocation"), faultLocationJson(record.faultLocation));
    QJsonArray frames;
    QJsonArray modules;
    for (const ModuleLookup& lookup : lookups) {
        if (!lookup.mapped) {
            frames.append(QJsonObject{{QStringLiteral("unmapped"), hexText(lookup.address)}});
            continue;
        }
        const QJsonObject module = moduleJson(lookup);
        // Frames name their module by its index in one shared list: frames in A, B, A give modules
        // [A, B] and indices 0, 1, 0. Whole objects are compared, so two modules of the same name
        // but different size or identity stay apart.
        qsizetype index = 0;
        while (index < modules.size() && modules.at(index) != module)
            ++index;
        if (index == modules.size()) {
            index = modules.size();
            modules.append(module);
        }
        frames.append(QJsonObject{{QStringLiteral("module"), index}, {QStringLiteral("rva"), hexText(lookup.rva)}});
    }
    diagnostic.insert(QStringLiteral("frames"), frames);
    diagnostic.insert(QStringLiteral("modules"), modules);
    diagnostic.insert(QStringLiteral("walkTruncated"), walkTruncated);
    diagnostic.insert(QStringLiteral("forceStop"), QString::fromLatin1(forceStopText(record.forceStop)));
    diagnostic.insert(QStringLiteral("nativeLock"), QString::fromLatin1(nativeLockText(record.nativeLock)));
    diagnostic.insert(QStringLiteral("context"),
                      record.contextSynthesized ? QStringLiteral("synthesized") : QStringLiteral("original"));
    diagnostic.insert(QStringLiteral("moduleRegistryMissedLoads"), static_cast<qint64>(moduleRegistry().missedLoads()));
    const ExceptionDetails& exception = record.exception;
    // The throwing frame is sought only when a type name was read, and is left out when the search
    // returns -1.
    if (exception.typeNameLength != 0) {
        diagnostic.insert(QStringLiteral("exceptionType"),
                          undecorateTypeName(QByteArrayView(exception.typeName, exception.typeNameLength)));
        if (const qsizetype index = throwingFrameIndex(lookups); index >= 0)
            diagnostic.insert(QStringLiteral("throwingFrame"), QString::fromUtf8(frameText(lookups[index])));
    }
    if (exception.hasMessage) {
        diagnostic.insert(QStringLiteral("message"),
                          messageText(QByteArrayView(exception.message, exception.messageLength),
                                      exception.messageTruncated));
        diagnostic.insert(QStringLiteral("messageTruncated"), exception.messageTruncated);
    }
    const QByteArray members = compact(diagnostic);
    if (!body.isEmpty())
        body += ',';
    // Drops the outer braces, {"a":1} becoming "a":1, because the body is a run of members that
    // assembleJsonRecord() splices into its own object.
    body += members.mid(1, members.size() - 2);

    if (record.exceptionCode != 0)
        body += ",\"exceptionCode\":\"" + hexText(record.exceptionCode).toLatin1() + '"';
    return body;
}

} // namespace

QByteArray escapeJsonString(QByteArrayView bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and pass the < 0x20 test
        // below; as unsigned it is copied unchanged, which keeps UTF-8 intact.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\':
        case '"':
            out += '\\';
            out += c;
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

QByteArray frameListJson(const ModuleLookup* frames, int32_t count, uint64_t pc)
{
    QByteArray text = "[";
    auto append = [&text](const ModuleLookup& lookup) {
        if (text.size() > 1)
            text += ',';
        text += '"' + escapeJsonString(frameText(lookup)) + '"';
    };
    for (int32_t i = 0; i < count; ++i)
        append(frames[i]);
    // With no frames at all the trace still names the place of the crash, provided pc is known.
    if (count == 0 && pc != 0)
        append(lookupModule(moduleRegistry(), pc));
    return text + ']';
}

QJsonObject moduleJson(const ModuleLookup& lookup)
{
    return {
        {QStringLiteral("imageSize"), static_cast<qint64>(lookup.imageSize)},
        {QStringLiteral("name"), QString::fromUtf8(lookup.name)},
        {QStringLiteral("pdbAge"), static_cast<qint64>(lookup.pdbAge)},
        {QStringLiteral("pdbGuid"), QString::fromLatin1(lookup.pdbGuid)},
        {QStringLiteral("timestamp"), static_cast<qint64>(lookup.timestamp)},
    };
}

QJsonObject faultLocationJson(const ModuleLookup& lookup)
{
    QJsonObject location{{QStringLiteral("address"), hexText(lookup.address)},
                         {QStringLiteral("mapped"), lookup.mapped}};
    if (lookup.mapped) {
        location.insert(QStringLiteral("module"), moduleJson(lookup));
        location.insert(QStringLiteral("rva"), hexText(lookup.rva));
    }
    return location;
}

JsonRecordParts composeJsonParts(const CrashRecord& record)
{
    const uint64_t* frames = record.frames;
    // Keeps the loops below inside the frame array even if the record's count is damaged.
    int32_t frameCount = std::clamp(record.frameCount, 0, kMaxFrames);
    bool walkTruncated = false;
    std::array<uint64_t, kMaxFrames> walked{};
    // A synthesized context was taken inside our own handler and is walked as a return address; a
    // signal's context points at the very instruction that stopped.
    if (record.hasContext) {
        const platform::ProcessorContext context = record.context;
        const StackWalk walk = walkStack(context, record.stackLow, record.stackHigh, walked.data(), kMaxFrames,
                                         record.contextSynthesized ? WalkStart::ReturnAddress : WalkStart::Stopped);
        walkTruncated = walk.truncated;
        uint32_t walkedCount = walk.frameCount;
        // The second search runs only when the walk broke off outside our modules, as it does in
        // the runtime's frames after a throw. The count tests make the last-frame index valid and
        // leave room for at least one more frame.
        if (record.kind == CrashKind::Terminate && walk.truncated && walkedCount > 0 && walkedCount < kMaxFrames &&
            !inOwnModule(walked[walkedCount - 1]))
            walkedCount = resumeAboveRuntime(record, walked.data(), walkedCount);
        // The walk replaces the recorded frames only when it is at least as long: with one
        // recorded frame, a walk that finds none leaves it in place and a walk of twelve takes
        // over.
        if (walkedCount >= static_cast<uint32_t>(frameCount)) {
            frames = walked.data();
            frameCount = static_cast<int32_t>(walkedCount);
        }
    }

    QList<ModuleLookup> lookups;
    lookups.reserve(frameCount);
    for (int32_t i = 0; i < frameCount; ++i) {
        // The fault's module was looked up at the crash, while the registry has been refreshed
        // since; reusing that result keeps the frame in agreement with faultLocation. The zero
        // test stops a null frame from matching an empty location.
        const bool isFault = record.faultLocation.address != 0 && frames[i] == record.faultLocation.address;
        lookups.append(isFault ? record.faultLocation
                                                                 : lookupModule(moduleRegistry(), frames[i]));
    }

    JsonRecordParts parts;
    parts.type = jsonTypeWord(record.kind);
    parts.details = QByteArray::fromStdString(detailsText(record));
    parts.includeFfb = record.includeFfb;
    parts.hasProfile = record.hasProfile;
    parts.stackTrace = frameListJson(lookups.constData(), frameCount, record.pc);
    parts.body = bodyOf(record, lookups, walkTruncated);
    parts.capturedAtMs = record.capturedAtMs;
    return parts;
}

// Reduces the record in place and stops as soon as it fits: first the profile goes, then the whole
// snapshot, then stack frames. The result can still exceed the limit once one frame is left, so
// the caller must check its size.
QByteArray fitJsonRecord(QJsonObject& record, qsizetype limit)
{
    QByteArray bytes = compact(record);
    const QString omittedKey = QStringLiteral("omitted");
    const QString snapshotKey = QStringLiteral("ffbSnapshot");
    // Names each reduction in "omitted", so a reader can tell removed data from data that never
    // existed, and measures the record again.
    auto omit = [&](const QString& reduction, const QJsonObject& snapshot) {
        QJsonArray omitted = record.value(omittedKey).toArray();
        omitted.append(reduction);
        record.insert(omittedKey, omitted);
        record.insert(snapshotKey, snapshot);
        bytes = compact(record);
    };
    if (bytes.size() > limit) {
        QJsonObject snapshot = record.value(snapshotKey).toObject();
        if (snapshot.contains(QStringLiteral("profile"))) {
            snapshot.remove(QStringLiteral("profile"));
            snapshot.remove(QStringLiteral("profileStored"));
            omit(QStringLiteral("profile"), snapshot);
        }
    }
    // Reads the snapshot anew: one that held nothing but the profile is empty by now, and is not
    // listed as a second reduction.
    if (bytes.size() > limit && !record.value(snapshotKey).toObject().isEmpty())
        omit(QStringLiteral("device"), QJsonObject());
    const QString traceKey = QStringLiteral("stackTrace");
    QJsonArray trace = record.value(traceKey).toArray();
    // Frames go from the outer end of the trace, so the place of the crash, at its front, is kept
    // to the last.
    while (bytes.size() > limit && trace.size() >= 2) {
        trace.removeLast();
        record.insert(traceKey, trace);
        record.insert(QStringLiteral("stackTraceTruncated"), true);
        bytes = compact(record);
    }
    return bytes;
}

QByteArray assembleJsonRecord(const JsonRecordParts& parts, const ProfileContextSnapshot& profile)
{
    // stampRecord() stores only a positive time, so anything below 1 means the record was not
    // stamped, and the present time stands in.
    const QString timestamp = isoUtc(parts.capturedAtMs >= 1 ? parts.capturedAtMs
                                                              : QDateTime::currentMSecsSinceEpoch());
    QByteArray profileText = profile.text.isEmpty() ? QByteArrayLiteral("{}") : profile.text;
    // The flags taken at the crash decide what is shown. If either is off, the snapshot text is
    // rebuilt under them; otherwise it is spliced in as it is.
    if (!parts.includeFfb || !parts.hasProfile) {
        const QJsonObject current = QJsonDocument::fromJson(profileText).object();
        profileText = compact(profileContextJson(parts.includeFfb, parts.hasProfile, current));
    }
    // Redaction works on the plain text, before escaping changes its characters.
    const QString details = redactSecrets(QString::fromUtf8(parts.details), QJsonValue());

    QByteArray core = "{\"timestamp\":\"" + escapeJsonString(timestamp.toUtf8()) + "\",\"type\":\"" +
                      escapeJsonString(parts.type) + "\",\"details\":\"" + escapeJsonString(details.toUtf8()) +
                      "\",\"includeFfb\":" + (parts.includeFfb ? "true" : "false") + ",\"ffbSnapshot\":" +
                      profileText + ",\"stackTrace\":" + parts.stackTrace;
    if (!parts.body.isEmpty())
        core += ',' + parts.body;
    core += '}';

    // Parsing the spliced text once also checks it: a malformed part makes the object empty, and
    // no record is written.
    QJsonObject record = QJsonDocument::fromJson(core).object();
    if (record.isEmpty())
        return {};
    // Inserted after the parse, so these values replace members of the same name that came with
    // the spliced parts.
    record.insert(QStringLiteral("reportId"), runId());
    record.insert(QStringLiteral("capturedAt"), timestamp);
    record.insert(QStringLiteral("crashCount"), 1);
    record.insert(QStringLiteral("appVersion"), applicationVersion());
    record.insert(QStringLiteral("buildId"), QString::fromLatin1(buildIdentifier()));
    const QByteArray bytes = fitJsonRecord(record, kJsonRecordBytes);
    if (bytes.size() > kJsonRecordBytes)
        return {};
    return bytes;
}

bool composeJsonRecord(const CrashRecord& record)
{
    return writeJsonRecord(composeJsonParts(record));
}

bool writeJsonRecord(const JsonRecordParts& parts)
{
    // Empty when crash storage was unavailable at the start. In the return below, writeWholeFile()
    // yields a value only on failure, so success is the absence of one.
    const QString path = jsonRecordPath();
    if (path.isEmpty())
        return false;
    const QByteArray bytes = assembleJsonRecord(parts, profileContextSnapshot());
    // A leftover of a kill mid-write bears the record's name, so the next run's store cleans it.
    return !bytes.isEmpty()
           && !platform::writeWholeFile(path, bytes, platform::FileMoveMode::ReplaceExisting,
                                        platform::TemporaryName::Suffixed, platform::FileAccess::OwnerOnly)
                   .has_value();
}

namespace {

// start() moves NotStarted to Starting by compare-exchange, so one caller launches the thread, and
// waitUntilReady() moves Starting to Started. A failed start or the thread's end leads back to
// NotStarted.
enum StartState : uint32_t { NotStarted = 0, Starting = 1, Started = 2 };

struct WorkerState
{
    std::atomic<uint32_t> startState{NotStarted};
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> ready{0};
    // Ownership of the slot: submit() takes it from 0 to 1, and the worker gives it back when the
    // job is over.
    std::atomic<uint32_t> busy{0};
    std::atomic<uint32_t> pending{0};
    std::atomic<uint32_t> done{0};
    // Final once set: nothing here clears it, so start() and submit() refuse from then on.
    std::atomic<uint32_t> disabled{0};
    // Stands where the worker thread's handle would: the thread is detached, and says itself that
    // it has ended.
    std::atomic<uint32_t> threadEnded{1};
    std::atomic<uint32_t> hasEvent{0};
    platform::EventHandle event; // written once, before hasEvent
    // Plain memory, guarded by order alone: the holder of busy fills it before setting pending,
    // and the worker copies it before clearing pending.
    CrashRecord slot;
};

WorkerState& worker()
{
    static WorkerState state;
    return state;
}

bool waitForEvent(const platform::EventHandle& event)
{
    const platform::WaitObject objects[] = {platform::WaitObject::event(event)};
    for (;;) {
        // A timeout only begins the next minute's wait; the loop ends on a signal or a failed
        // wait.
        const platform::MultiWaitResult result = platform::waitForAny(objects, 60'000);
        if (result.index == 0)
            return true;
        if (result.index == platform::MultiWaitResult::kFailed)
            return false;
    }
}

void signalEvent(WorkerState& state)
{
    if (state.hasEvent.load() != 0)
        platform::setEvent(state.event);
}

// A worker that failed to start, for good.
bool disableWorker(WorkerState& state)
{
    // Set before the event, so a worker woken by it finds the flag. The false result lets callers
    // return this call directly.
    state.disabled.store(1);
    signalEvent(state);
    state.startState.store(NotStarted);
    return false;
}

} // namespace

bool JsonWorker::start()
{
    WorkerState& state = worker();
    // A repeated call launches nothing: it returns true while a start is under way or done, and
    // false once the worker is disabled.
    uint32_t expected = NotStarted;
    if (state.disabled.load() != 0 || !state.startState.compare_exchange_strong(expected, Starting))
        return state.disabled.load() == 0 && state.startState.load() != NotStarted;

    auto fail = [&state] { return disableWorker(state); };
    state.ready.store(0);
    state.busy.store(0);
    state.pending.store(0);
    state.done.store(0);
    // A start after the thread has ended uses the event made the first time.
    if (state.hasEvent.load() == 0) {
        platform::Event event;
        if (event.createUnnamed(false, false) != 0)
            return fail();
        state.event = event.handle();
        event.release(); // a crash may use it until the very end
        state.hasEvent.store(1);
    }

    state.running.store(0);
    // Cleared before the launch: a thread that ended at once would otherwise have its own mark
    // overwritten, and submit() would count on a worker that is gone.
    state.threadEnded.store(0);
    try {
        std::thread(&JsonWorker::run).detach();
    } catch (const std::exception&) {
        state.threadEnded.store(1);
        return fail();
    }

    return true;
}

bool JsonWorker::waitUntilReady()
{
    WorkerState& state = worker();
    // The worker wakes this wait as it becomes ready, well within any period a poll could sleep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJsonWorkerStartLimitMs);
    while (state.ready.load() == 0) {
        if (state.disabled.load() != 0 || state.startState.load() == NotStarted)
            return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return disableWorker(state); // a late worker finds disabled set and ends at once
        // Rounded up, so a remaining 0.4 ms waits 1 ms; rounded down to 0 the loop would spin
        // until the deadline.
        const auto leftMs = static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (platform::waitOnAddress(state.ready, 0, leftMs) == platform::WaitResult::Failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polled, if the wait itself fails
    }
    // Only from Starting, so a worker that has already ended and gone back to NotStarted is not
    // marked as started.
    uint32_t starting = Starting;
    state.startState.compare_exchange_strong(starting, Started);
    return state.disabled.load() == 0;
}

void JsonWorker::run()
{
    WorkerState& state = worker();
    // Its destructor runs on each way out of run(), the early return included. With running and
    // done both 0, a wait that begins later returns false at once.
    struct EndMark
    {
        WorkerState& state;
        ~EndMark()
        {
            state.ready.store(0);
            state.pending.store(0);
            state.busy.store(0);
            state.done.store(0);
            state.startState.store(NotStarted);
            state.running.store(0);
            state.threadEnded.store(1);
        }
    } endMark{state};

    installThreadHandlers();
    if (state.disabled.load() != 0)
        return;
    // Before ready: submit() goes ahead once it sees ready, and waitForJsonWorker() gives up at
    // once while running is 0.
    state.running.store(1);
    state.ready.store(1);
    platform::wakeByAddressAll(state.ready);
    // Only this thread walks stacks, so the walk is made ready here, after the start has been let
    // go: a crash that comes meanwhile waits for it like any job.
    prepareStackWalk();
    do {
        if (state.disabled.load() != 0 || !waitForEvent(state.event))
            break;
        // shutdown() and disableWorker() set the event without a job. In a do-while, continue goes
        // to the running test, so a shutdown ends the loop here.
        if (state.pending.load() == 0)
            continue;
        // Works on a copy and then clears pending, so a further wake without a new job does not
        // write the record again.
        const CrashRecord record = state.slot;
        state.pending.store(0);
        try {
            // Libraries loaded since installation resolve too.
            moduleRegistry().refresh();
            composeJsonRecord(record);
        } catch (...) {
            // Counts as a failed write: the crashing thread only waits for done.
        }
        // done means finished, not written. It comes before busy: were the slot freed first, the
        // next submit() could clear done and then have this late store end its wait too early.
        state.done.store(1, std::memory_order_release);
        state.busy.store(0, std::memory_order_release);
    } while (state.running.load() != 0);
}

bool JsonWorker::submit(const CrashRecord& record) noexcept
{
    WorkerState& state = worker();
    if (state.disabled.load() != 0 || state.hasEvent.load() == 0 || state.threadEnded.load() != 0)
        return false;
    // A crash moments after the start: the worker is on its way.
    const auto since = std::chrono::steady_clock::now();
    // Waits only while a start is under way, and no longer than kJsonWorkerWaitMs.
    while (state.ready.load() == 0 && state.startState.load() == Starting && state.disabled.load() == 0 &&
           state.threadEnded.load() == 0 &&
           std::chrono::steady_clock::now() - since < std::chrono::milliseconds(kJsonWorkerWaitMs))
        std::this_thread::yield();
    if (state.ready.load() == 0)
        return false;
    uint32_t expected = 0;
    if (!state.busy.compare_exchange_strong(expected, 1))
        return false; // another crash owns the slot
    // Tested again after the claim, since the worker may have ended or been shut down since the
    // first test; the slot is then given back.
    if (state.ready.load() == 0) {
        state.busy.store(0);
        return false;
    }
    state.slot = record;
    // A done left from an earlier job would end the wait below at once. Clearing it after pending
    // could wipe out the answer of a quick worker.
    state.done.store(0);
    state.pending.store(1);
    if (!platform::setEvent(state.event)) {
        state.pending.store(0);
        state.busy.store(0);
        // Set although nothing was written, so that a nested crash in waitForJsonWorker() is let
        // go.
        state.done.store(1);
        return false;
    }
    // On a timeout busy stays claimed, because the worker may still be busy with the job and frees
    // the slot itself.
    return waitForJsonWorker(kJsonWorkerWaitMs);
}

bool waitForJsonWorker(uint32_t limitMs) noexcept
{
    WorkerState& state = worker();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(limitMs);
    // The worker stores done without waking anyone, so this polls. A nested crash that comes
    // before any job was submitted waits out the whole limit, unless the worker stops.
    while (state.done.load() == 0 && state.running.load() != 0) {
        if (state.hasEvent.load() == 0 || state.threadEnded.load() != 0 ||
            std::chrono::steady_clock::now() - start >= limit)
            break;
        std::this_thread::yield();
    }
    return state.done.load() != 0;
}

void JsonWorker::shutdown() noexcept
{
    WorkerState& state = worker();
    // Set first, so new jobs are refused before the worker is woken. This does not wait for the
    // thread: a job in progress is finished, and the loop then ends on running.
    state.disabled.store(1);
    state.ready.store(0);
    state.running.store(0);
    signalEvent(state);
}

} // namespace crash
