/*
 * Builds a file under a temporary name and renames it onto its destination once its bytes are
 * synced. The calls run open(), write() any number of times, then commit(); small writes gather in
 * pending_ and go out through writeOut(). Each failing step goes through fail(), which records the
 * first error and has discard() close and unlink the temporary file, after which the writer cannot
 * be used again. Process-wide fault counters, consulted before writes, flushes and syncs, let
 * tests make a chosen operation fail.
 */
#include "platform/checked_file_writer.h"

#include "platform/retry_on_interrupt.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Bytes held before they go to the disk in one write.
constexpr qsizetype kChunkBytes = 64 * 1024;
// Only name collisions use up attempts; any other open error ends the search at once.
constexpr int kTemporaryNameAttempts = 100;
// Keeps the temporary name within the file system's name limit whatever the destination's length.
constexpr qsizetype kTemporaryStemChars = 48;

// The test seam's state: the faults and how many of each operation have run since they were set.
struct FaultState
{
    // Guards the faults and the three counters. The atomic flag lets writers skip the lock while
    // no faults are set.
    std::mutex mutex;
    std::atomic<bool> active{false};
    FileWriteFaults faults;
    int writes = 0;
    int flushes = 0;
    int syncs = 0;
};

FaultState& faultState()
{
    static FaultState state;
    return state;
}

enum class Operation
{
    Write,
    Flush,
    Sync,
};

// The error the seam gives this operation, or 0 to let it run.
int injectedFault(Operation operation)
{
    FaultState& state = faultState();
    if (!state.active.load(std::memory_order_acquire))
        return 0;
    const std::lock_guard lock(state.mutex);
    switch (operation) {
    case Operation::Write:
        // Counting starts at 1, so a failWriteAt of 0 never matches. With 2, the first write runs,
        // the second fails and the third runs again.
        return ++state.writes == state.faults.failWriteAt ? state.faults.osError : 0;
    case Operation::Flush:
        return ++state.flushes == state.faults.failFlushAt ? state.faults.osError : 0;
    case Operation::Sync:
        return ++state.syncs == state.faults.failSyncAt ? state.faults.osError : 0;
    }
    return 0;
}

// Swaps in new faults, or none, and returns the old ones. The counters restart at zero in either
// case, so restored faults count afresh too.
std::optional<FileWriteFaults> replaceFaults(const std::optional<FileWriteFaults>& faults)
{
    FaultState& state = faultState();
    const std::lock_guard lock(state.mutex);
    std::optional<FileWriteFaults> previous;
    if (state.active.load(std::memory_order_relaxed))
        previous = state.faults;
    state.faults = faults.value_or(FileWriteFaults{});
    state.writes = state.flushes = state.syncs = 0;
    state.active.store(faults.has_value(), std::memory_order_release);
    return previous;
}

// Call it straight after the failing call, before anything else can change errno. EIO stands in
// for zero, since a recorded failure must have an error number.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

} // namespace

namespace detail {

namespace {

QString randomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix(6, QLatin1Char('x'));
    // The minus one leaves out the terminating NUL, and bounded() excludes its upper limit.
    for (QChar& c : suffix)
        c = QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    return suffix;
}

} // namespace

QString hiddenTemporaryName(const QString& fileName)
{
    QString stem = fileName.left(kTemporaryStemChars);
    // The cut may fall inside a surrogate pair; the stranded first half is dropped, as it could
    // not be encoded properly in a file name.
    if (!stem.isEmpty() && stem.back().isHighSurrogate())
        stem.chop(1);
    return QLatin1Char('.') + stem + QLatin1Char('.') + randomSuffix() + QLatin1String(".tmp");
}

QString suffixedTemporaryName(const QString& fileName)
{
    // Keeps the whole name and adds seven characters, where the hidden form shortens it.
    return fileName + QLatin1Char('.') + randomSuffix();
}

} // namespace detail

QString FileWriteFailure::errorText() const
{
    return qt_error_string(osError);
}

CheckedFileWriter::CheckedFileWriter(QString destination, FileMoveMode mode, TemporaryName naming, FileAccess access)
    : destination_(std::move(destination))
    , mode_(mode)
    , naming_(naming)
    , access_(access)
{
}

CheckedFileWriter::~CheckedFileWriter()
{
    discard();
}

bool CheckedFileWriter::open()
{
    // A writer serves one file once. A second open() fails and also discards the temporary file
    // already begun.
    if (fd_ >= 0 || finished_)
        return fail(FileWriteStep::Open, EBADF);
    const QFileInfo target(destination_);
    const QString folder = target.path();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const QString name = naming_ == TemporaryName::Suffixed ? detail::suffixedTemporaryName(target.fileName())
                                                                : detail::hiddenTemporaryName(target.fileName());
        // Staying in the destination's folder keeps both names on one file system, which a rename
        // needs.
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        const mode_t created = access_ == FileAccess::OwnerOnly ? 0600 : 0666;
        // O_EXCL refuses a name that is taken, even by a link, so an existing file is never
        // written into; a collision just draws another name.
        const int fd = retryOnInterrupt(
            [&] { return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created); });
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(FileWriteStep::Open, lastError());
        }
        fd_ = fd;
        // Recorded only after the file was created here, so discard() cannot unlink somebody
        // else's file.
        temporaryPath_ = path;
        break;
    }
    if (fd_ < 0)
        return fail(FileWriteStep::Open, EEXIST);

    if (access_ == FileAccess::OwnerOnly)
        return true;
    // A replaced file keeps its permission bits, as an edit in place would.
    struct stat existing = {};
    const QByteArray nativeDestination = QFile::encodeName(destination_);
    // fchmod() is needed because the umask has already trimmed the creation mode. lstat() with
    // S_ISREG keeps a link's or folder's bits from being copied; without a regular file there, the
    // creation mode stays.
    if (mode_ == FileMoveMode::ReplaceExisting && ::lstat(nativeDestination.constData(), &existing) == 0
        && S_ISREG(existing.st_mode) && ::fchmod(fd_, existing.st_mode & 07777) != 0)
        return fail(FileWriteStep::Open, lastError());
    return true;
}

bool CheckedFileWriter::write(QByteArrayView bytes)
{
    if (failure_ || finished_)
        return false;
    if (fd_ < 0)
        return fail(FileWriteStep::Write, EBADF);
    // Large input skips the buffer only when nothing is pending, as otherwise it would overtake
    // earlier bytes.
    if (pending_.isEmpty() && bytes.size() >= kChunkBytes)
        return writeOut(bytes.data(), bytes.size(), FileWriteStep::Write);
    pending_.append(bytes);
    if (pending_.size() < kChunkBytes)
        return true;
    // The buffer goes out whole: 60 KiB pending plus 10 KiB new makes one request of 70 KiB.
    const bool written = writeOut(pending_.constData(), pending_.size(), FileWriteStep::Write);
    pending_.clear();
    return written;
}

bool CheckedFileWriter::commit()
{
    if (failure_ || finished_)
        return false;
    if (fd_ < 0)
        return fail(FileWriteStep::Flush, EBADF);
    if (const int injected = injectedFault(Operation::Flush))
        return fail(FileWriteStep::Flush, injected);
    // A fault set for writes can strike here too, and is then reported as the Flush step.
    if (!writeOut(pending_.constData(), pending_.size(), FileWriteStep::Flush))
        return false;
    pending_.clear();

    const int injected = injectedFault(Operation::Sync);
    if (injected != 0 || retryOnInterrupt([this] { return ::fsync(fd_); }) != 0)
        return fail(FileWriteStep::Sync, injected != 0 ? injected : lastError());
    // close() is not retried: on Linux the descriptor is gone even when it reports EINTR.
    const int fd = std::exchange(fd_, -1);
    // fd_ is already -1, so discard() after a failure does not close a number that another thread
    // may have been given meanwhile.
    if (::close(fd) != 0)
        return fail(FileWriteStep::Sync, lastError());

    // The error comes back as a value, not in errno. On failure fail() still knows the temporary
    // path and removes the file.
    if (const int error = moveFileWriteThroughErrno(temporaryPath_, destination_, mode_); error != 0)
        return fail(FileWriteStep::Publish, error);
    // The temporary name now belongs to nobody; forgetting it keeps the destructor from unlinking
    // a later file of that name.
    temporaryPath_.clear();
    finished_ = true;
    return true;
}

void CheckedFileWriter::cancel()
{
    discard();
}

QString CheckedFileWriter::errorString() const
{
    return failure_ ? failure_->errorText() : QString();
}

bool CheckedFileWriter::fail(FileWriteStep step, int osError)
{
    // The first failure wins. osError was evaluated by the caller, so the close and unlink in
    // discard() cannot disturb it.
    if (!failure_)
        failure_ = FileWriteFailure{step, osError != 0 ? osError : EIO};
    discard();
    return false;
}

bool CheckedFileWriter::writeOut(const char* data, qsizetype size, FileWriteStep step)
{
    while (size > 0) {
        qsizetype chunk = size;
        const int injected = injectedFault(Operation::Write);
        if (injected != 0)
            chunk = size / 2; // what a disk filling up mid-write takes before it refuses
        // An injected fault on a single byte halves to zero, and the call is then skipped.
        const ssize_t written = chunk == 0 ? 0 : retryOnInterrupt([&] { return ::write(fd_, data, size_t(chunk)); });
        if (written < 0)
            return fail(step, lastError());
        if (injected != 0)
            return fail(step, injected);
        // No progress without an error would otherwise loop forever.
        if (written == 0)
            return fail(step, EIO);
        // After a short write the rest is tried again: if 60 of 100 bytes were taken, the next
        // round offers 40, and a full disk then reports its error.
        data += written;
        size -= written;
    }
    return true;
}

void CheckedFileWriter::discard()
{
    // Set even when nothing was opened, so a cancelled writer refuses open(). Calling this
    // repeatedly, as fail() and then the destructor do, is harmless because each resource is
    // cleared as it is released.
    finished_ = true;
    pending_.clear();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporaryPath_.isEmpty())
        ::unlink(QFile::encodeName(std::exchange(temporaryPath_, QString())).constData());
}

std::optional<FileWriteFailure> writeWholeFile(const QString& destination, QByteArrayView bytes, FileMoveMode mode,
                                               TemporaryName naming, FileAccess access)
{
    CheckedFileWriter writer(destination, mode, naming, access);
    if (writer.open() && writer.write(bytes) && writer.commit())
        return std::nullopt;
    // Any step that answered false has set the failure, so this is not empty. It is copied out
    // before the writer is destroyed.
    return writer.failure();
}

ScopedFileWriteFaults::ScopedFileWriteFaults(const FileWriteFaults& faults)
    : previous_(replaceFaults(faults))
{
}

ScopedFileWriteFaults::~ScopedFileWriteFaults()
{
    // Nested scopes must end in reverse order, or an outer one's faults would return after it has
    // gone.
    replaceFaults(previous_);
}

} // namespace platform
