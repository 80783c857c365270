#pragma once

// Writes the fallback record into a file reserved at start-up. A crashing thread only formats
// into the writer's buffer, sets an event and waits a bounded time: the write and the data sync
// happen on the writer's own thread, started at installation, so a crash needs no file creation,
// no heap and no lock. The write is reported only once its bytes are on disk.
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

    // Creates the file new at path, reserves kFallbackRecordBytes of zeros in it on disk and
    // starts the writer thread, which calls threadInit first. True once the thread is ready
    // (armed). A file that could not be reserved, or whose thread could not start, is deleted
    // again; when a started thread is not ready in time, file and thread stay. A second call
    // returns whether the first one armed the writer.
    bool open(const QString& path, ThreadInit threadInit);

    // Writes the first length bytes of buffer() at the start of the file and waits at most
    // limitMs for the write and its sync. Once per writer: a second call returns false and leaves
    // the file alone. No heap, no lock.
    bool write(std::size_t length, uint32_t limitMs) noexcept;

    char* buffer() noexcept { return buffer_; }
    static constexpr std::size_t capacity() { return kFallbackRecordBytes; }
    bool isArmed() const noexcept { return armed_.load(std::memory_order_acquire); }

private:
    void threadMain();

    platform::ReservedFile file_;
    platform::Event requestEvent_; // auto-reset: one write per set
    platform::Event doneEvent_;    // manual-reset
    platform::Event readyEvent_;   // manual-reset
    platform::Event endedEvent_;   // manual-reset: the writer thread has left its loop
    platform::Event stopEvent_;    // manual-reset: the destructor asks the thread to end
    std::thread thread_;
    ThreadInit threadInit_ = nullptr;
    bool opened_ = false;
    std::atomic<std::size_t> length_{0};
    std::atomic<bool> armed_{false};
    std::atomic<bool> used_{false};
    std::atomic<bool> succeeded_{false};
    char buffer_[kFallbackRecordBytes] = {};
};

// The process-wide writer; never freed.
FallbackFileWriter& fallbackFileWriter();

// Formats the record with the process-wide fallback identity into the process-wide writer and
// writes it, waiting at most kFallbackWriteLimitMs. False when the writer is not armed, the record
// does not fit, or the write failed or did not finish in time. On the crashing thread.
bool writeFallback(const CrashRecord& record) noexcept;

} // namespace crash
