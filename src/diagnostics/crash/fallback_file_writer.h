#pragma once

// Writes the fallback record into a file reserved at start-up. A crashing thread only formats
// into the writer's buffer, sets an event and waits a bounded time: the reservation, the write
// and their data syncs happen on the writer's own thread, started at installation, so a crash
// needs no file creation, no heap and no lock, and the start does not wait on the disk. The write
// is reported only once its bytes are on disk.
//
// The crashing thread writes buffer and length, then sets the request event; the writer thread
// reads them only after taking that event and sets the done event after storing succeeded. The
// events' sequentially consistent exchanges order both hand-overs.

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "diagnostics/crash/crash_record.h"
#include "diagnostics/crash/fallback_record.h"
#include "platform/event.h"
#include "platform/reserved_file.h"

namespace crash {

inline constexpr uint32_t kFallbackWriteLimitMs = 2000;
inline constexpr uint32_t kFallbackWriterReadyLimitMs = 2000;

class FallbackFileWriter
{
public:
    using ThreadInit = void (*)();

    FallbackFileWriter() = default;
    // Ends the writer thread. The process-wide writer is never destroyed: a crash may need it
    // until the very end.
    ~FallbackFileWriter();
    FallbackFileWriter(const FallbackFileWriter&) = delete;
    FallbackFileWriter& operator=(const FallbackFileWriter&) = delete;

    // Creates the file new at path and starts the writer thread, which calls threadInit, then
    // reserves kFallbackRecordBytes of zeros in the file on disk and is armed. False when the
    // file or the thread could not be made (a file without its thread is deleted again); a file
    // whose reservation fails is deleted by the thread, which then ends. A second call returns
    // whether the first one started the thread.
    bool start(const QString& path, ThreadInit threadInit);

    // Waits at most limitMs for a started writer to be armed or to have failed; true when armed.
    // A thread not armed in time keeps its file and may still be armed later. No heap, no lock.
    bool waitArmed(uint32_t limitMs) const noexcept;

    // start, then waitArmed for kFallbackWriterReadyLimitMs.
    bool open(const QString& path, ThreadInit threadInit);

    // Joins a writer thread that has ended on its own (its reservation failed), which nothing
    // else ever would, as the process-wide writer is never destroyed; a live writer stays, for a
    // crash may still need it. On the thread that called start.
    void joinEndedThread();

    // Writes the first length bytes of buffer() at the start of the file and waits at most
    // limitMs for the write and its sync; a writer still reserving its file is first waited for,
    // at most limitMs as well. Once per writer: a second call returns false and leaves the file alone. No
    // heap, no lock.
    bool write(std::size_t length, uint32_t limitMs) noexcept;

    // Filled only once the writer is armed: until then its thread writes it out as the reservation.
    char* buffer() noexcept { return buffer_; }
    static constexpr std::size_t capacity() { return kFallbackRecordBytes; }
    bool isArmed() const noexcept { return armed_.load(std::memory_order_acquire); }

private:
    void threadMain();

    platform::ReservedFile file_;
    platform::Event requestEvent_; // auto-reset: one write per set
    platform::Event doneEvent_;    // manual-reset
    platform::Event readyEvent_;   // manual-reset: the file is reserved and the writer armed
    platform::Event endedEvent_;   // manual-reset: the writer thread has left its loop
    platform::Event stopEvent_;    // manual-reset: the destructor asks the thread to end
    std::thread thread_;
    ThreadInit threadInit_ = nullptr;
    bool opened_ = false;
    std::atomic<bool> started_{false}; // set after the events exist, for a crash on any thread
    std::atomic<std::size_t> length_{0};
    std::atomic<bool> armed_{false};
    std::atomic<bool> used_{false};
    std::atomic<bool> succeeded_{false};
    char buffer_[kFallbackRecordBytes] = {};
};

// The process-wide writer; never freed.
FallbackFileWriter& fallbackFileWriter();

// Formats the record with the process-wide fallback identity into the process-wide writer and
// writes it, waiting at most kFallbackWriteLimitMs. False when the writer is not armed (within
// that wait), the record does not fit, or the write failed or did not finish in time. On the
// crashing thread.
bool writeFallback(const CrashRecord& record) noexcept;

} // namespace crash
