#include "diagnostics/crash/fallback_file_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/thread_context.h"

namespace {

std::atomic<uint32_t> gInitThread{0};

void rememberInitThread()
{
    gInitThread.store(platform::currentThreadId());
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::size_t putRecord(crash::FallbackFileWriter& writer, const char* text)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(writer.buffer(), text, length);
    return length;
}

TEST(CrashFallbackFileWriter, ReservesZerosWritesOnceAndNeverAgain)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("crash_fallback_0f8fad5b-d9cb-469f-a165-70867728950e.bin"));
    crash::FallbackFileWriter writer;
    EXPECT_FALSE(writer.write(10, 100)) << "not armed yet";

    gInitThread.store(0);
    ASSERT_TRUE(writer.open(path, &rememberInitThread));
    EXPECT_TRUE(writer.open(path, &rememberInitThread)) << "a second open reports the first";
    EXPECT_EQ(contents(path), QByteArray(65536, '\0'));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(gInitThread.load(), 0u);
    EXPECT_NE(gInitThread.load(), platform::currentThreadId()) << "threadInit runs on the writer thread";

    writer.joinEndedThread(); // only a writer that has ended: joining a live one would hang here

    EXPECT_FALSE(writer.write(0, 100));
    EXPECT_FALSE(writer.write(65536, 100));
    ASSERT_TRUE(writer.write(putRecord(writer, "VANTOREL-FALLBACK 1\nend\n"), crash::kFallbackWriteLimitMs));
    QByteArray expected(65536, '\0');
    expected.replace(0, 24, "VANTOREL-FALLBACK 1\nend\n");
    EXPECT_EQ(contents(path), expected);

    EXPECT_FALSE(writer.write(putRecord(writer, "second"), crash::kFallbackWriteLimitMs));
    EXPECT_EQ(contents(path), expected);
}

TEST(CrashFallbackFileWriter, AnExistingFileIsNeitherReservedNorTouched)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("taken.bin"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone else's");
    existing.close();
    const QString link = folder.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(path, link));

    crash::FallbackFileWriter writer;
    EXPECT_FALSE(writer.open(path, nullptr));
    EXPECT_FALSE(writer.open(link, nullptr));
    EXPECT_FALSE(writer.isArmed());
    EXPECT_EQ(contents(path), QByteArray("someone else's"));
    EXPECT_FALSE(crash::FallbackFileWriter().open(folder.filePath(QStringLiteral("missing/folder.bin")), nullptr));
}

// A write that the file system cuts short: the file size limit takes all but the first 100 bytes.
[[noreturn]] void writeBeyondTheFileSizeLimit(const QString& path)
{
    crash::FallbackFileWriter writer;
    if (!writer.open(path, nullptr))
        std::_Exit(2);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::memset(writer.buffer(), 'x', 500);
    std::_Exit(writer.write(500, crash::kFallbackWriteLimitMs) ? 0 : 1);
}

// The reservation itself cut short: the file is deleted again.
[[noreturn]] void reserveBeyondTheFileSizeLimit(const QString& path)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    crash::FallbackFileWriter writer;
    const bool opened = writer.open(path, nullptr);
    std::_Exit(opened ? 0 : QFile::exists(path) ? 2 : 1);
}

TEST(CrashFallbackFileWriterDeathTest, AShortWriteFails)
{
    QTemporaryDir folder;
    EXPECT_EXIT(writeBeyondTheFileSizeLimit(folder.filePath(QStringLiteral("short.bin"))),
                ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(reserveBeyondTheFileSizeLimit(folder.filePath(QStringLiteral("reserve.bin"))),
                ::testing::ExitedWithCode(1), "");
}

int failingSync(int)
{
    errno = EIO;
    return -1;
}

TEST(CrashFallbackFileWriter, AFailedSyncFails)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("unsynced.bin"));
    crash::FallbackFileWriter writer;
    ASSERT_TRUE(writer.open(path, nullptr));
    platform::setReservedFileSyncForTesting(&failingSync);
    const bool written = writer.write(putRecord(writer, "VANTOREL-FALLBACK 1\n"), crash::kFallbackWriteLimitMs);
    platform::setReservedFileSyncForTesting(nullptr);
    EXPECT_FALSE(written);

    platform::setReservedFileSyncForTesting(&failingSync);
    const bool reserved = crash::FallbackFileWriter().open(folder.filePath(QStringLiteral("never.bin")), nullptr);
    platform::setReservedFileSyncForTesting(nullptr);
    EXPECT_FALSE(reserved);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("never.bin"))));
}

// A disk that keeps the reservation's sync waiting until the test lets it go.
std::atomic<bool> gReservationSyncHeld{false};

int heldReservationSync(int fd)
{
    while (gReservationSyncHeld.load())
        std::this_thread::yield();
    return ::fdatasync(fd);
}

TEST(CrashFallbackFileWriter, StartsWithoutWaitingForTheDiskAndAnEarlyCrashWaitsForTheReservation)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("slow.bin"));
    crash::FallbackFileWriter writer;
    gReservationSyncHeld.store(true);
    platform::setReservedFileSyncForTesting(&heldReservationSync);
    ASSERT_TRUE(writer.start(path, nullptr));
    EXPECT_FALSE(writer.isArmed());
    EXPECT_FALSE(writer.waitArmed(10)) << "still reserving";

    // A crash meanwhile waits for the reservation rather than giving up on the record. It formats
    // only once the writer is armed, as writeFallback does: until then the buffer is the reservation.
    bool written = false;
    std::thread crashing([&] {
        written = writer.waitArmed(crash::kFallbackWriteLimitMs)
               && writer.write(putRecord(writer, "early"), crash::kFallbackWriteLimitMs);
    });
    gReservationSyncHeld.store(false);
    crashing.join();
    platform::setReservedFileSyncForTesting(nullptr);
    EXPECT_TRUE(written);
    EXPECT_TRUE(writer.isArmed());
    EXPECT_TRUE(contents(path).startsWith("early\0\0"));
    EXPECT_EQ(contents(path).size(), 65536);
}

} // namespace
