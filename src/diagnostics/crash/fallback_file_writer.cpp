#include "diagnostics/crash/fallback_file_writer.h"

#include <QFile>

#include <array>
#include <system_error>

#include "platform/multi_wait.h"

namespace crash {
namespace {

// The writer thread sleeps in bounded waits, as every wait here is; it simply waits again.
constexpr uint32_t kIdleWaitMs = 60'000;

// Made while the program starts, so that a crash never meets a first-use guard or allocates.
FallbackFileWriter* const gWriter = new FallbackFileWriter();

} // namespace

FallbackFileWriter::~FallbackFileWriter()
{
    if (thread_.joinable()) {
        stopEvent_.set();
        thread_.join();
    }
}

bool FallbackFileWriter::start(const QString& path, ThreadInit threadInit)
{
    if (opened_)
        return started_.load(std::memory_order_acquire);
    if (file_.create(QFile::encodeName(path).toStdString()) != 0)
        return false;
    opened_ = true;
    const bool eventsMade = requestEvent_.createUnnamed(false, false) == 0 &&
                            doneEvent_.createUnnamed(true, false) == 0 &&
                            readyEvent_.createUnnamed(true, false) == 0 &&
                            endedEvent_.createUnnamed(true, false) == 0 && stopEvent_.createUnnamed(true, false) == 0;
    if (!eventsMade) {
        file_.remove();
        return false;
    }
    threadInit_ = threadInit;
    try {
        thread_ = std::thread([this] { threadMain(); });
    } catch (const std::system_error&) {
        file_.remove();
        return false;
    }
    started_.store(true, std::memory_order_release);
    return true;
}

bool FallbackFileWriter::waitArmed(uint32_t limitMs) const noexcept
{
    if (isArmed())
        return true;
    if (!started_.load(std::memory_order_acquire))
        return false;
    const std::array objects{platform::WaitObject::event(readyEvent_.handle()),
                             platform::WaitObject::event(endedEvent_.handle())};
    platform::waitForAny(objects, limitMs);
    return isArmed();
}

bool FallbackFileWriter::open(const QString& path, ThreadInit threadInit)
{
    return start(path, threadInit) && waitArmed(kFallbackWriterReadyLimitMs);
}

void FallbackFileWriter::joinEndedThread()
{
    if (thread_.joinable() && endedEvent_.isSet()) // set as the thread's last step: the join is short
        thread_.join();
}

void FallbackFileWriter::threadMain()
{
    if (threadInit_ != nullptr)
        threadInit_();
    // buffer_ is still all zeros, and no crash formats into it before the writer is armed: it
    // reserves the file's full size on disk. The sync may take long on a busy disk, which is
    // why it happens here and not while the program starts.
    if (file_.writeAtStart(buffer_, sizeof buffer_) != 0) {
        file_.remove();
        endedEvent_.set();
        return;
    }
    armed_.store(true, std::memory_order_release);
    readyEvent_.set();
    const std::array objects{platform::WaitObject::event(requestEvent_.handle()),
                             platform::WaitObject::event(stopEvent_.handle())};
    for (;;) {
        const platform::MultiWaitResult woken = platform::waitForAny(objects, kIdleWaitMs);
        if (woken.index == platform::MultiWaitResult::kTimedOut)
            continue;
        if (woken.index != 0)
            break; // stopped, or the wait itself failed
        const std::size_t length = length_.load(std::memory_order_acquire);
        succeeded_.store(file_.writeAtStart(buffer_, length) == 0, std::memory_order_release);
        doneEvent_.set();
    }
    endedEvent_.set();
}

bool FallbackFileWriter::write(std::size_t length, uint32_t limitMs) noexcept
{
    if (length == 0 || length >= kFallbackRecordBytes || !waitArmed(limitMs) || endedEvent_.isSet())
        return false;
    if (used_.exchange(true, std::memory_order_acq_rel))
        return false;
    length_.store(length, std::memory_order_release);
    if (!requestEvent_.set())
        return false;
    const std::array objects{platform::WaitObject::event(doneEvent_.handle()),
                             platform::WaitObject::event(endedEvent_.handle())};
    if (platform::waitForAny(objects, limitMs).index != 0)
        return false;
    return succeeded_.load(std::memory_order_acquire);
}

FallbackFileWriter& fallbackFileWriter()
{
    return *gWriter;
}

bool writeFallback(const CrashRecord& record) noexcept
{
    FallbackFileWriter& writer = fallbackFileWriter();
    if (!writer.waitArmed(kFallbackWriteLimitMs))
        return false;
    const FallbackFields fields = fallbackFieldsOf(record);
    const std::size_t length =
        writeFallbackRecord(fallbackIdentity(), fields, writer.buffer(), FallbackFileWriter::capacity());
    return length != 0 && writer.write(length, kFallbackWriteLimitMs);
}

} // namespace crash
