// Starting a program from a sealed copy of the checked file; what is refused, that the copy
// cannot change, and that nothing is left behind once the program ends.

#include "platform/program_start.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPatienceMs = 30000;
const std::string kTrue = "/usr/bin/true";

QByteArray bytesOf(int fd)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0))
        return {};
    return file.readAll();
}

// The copy is made only of a regular file of exactly the given length, and once made nobody can
// change it: not through its own descriptor, not by writing to the file it came from.
TEST(ProgramStartTest, ASealedCopyIsExactlyTheFileAndCannotChange)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sourcePath = folder.filePath(QStringLiteral("program"));
    const QByteArray original(100000, 'p');
    QFile source(sourcePath);
    ASSERT_TRUE(source.open(QIODevice::ReadWrite));
    ASSERT_EQ(source.write(original), original.size());
    ASSERT_TRUE(source.flush());
    const std::string pipe = folder.filePath(QStringLiteral("pipe")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0700), 0);
    const int pipeFd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int folderFd = ::open(folder.path().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);

    const struct
    {
        const char* name;
        int fd;
        int64_t length;
        int error;
    } cases[] = {
        {"a pipe", pipeFd, 10, EINVAL},
        {"a folder", folderFd, 10, EINVAL},
        {"no length", source.handle(), 0, EINVAL},
        {"a file longer than said", source.handle(), original.size() - 1, EFBIG},
        {"a file shorter than said", source.handle(), original.size() + 1, EIO},
    };
    for (const auto& c : cases) {
        platform::ProgramFile copy;
        EXPECT_EQ(copy.copySealed(c.fd, c.length), c.error) << c.name;
        EXPECT_FALSE(copy.isOpen()) << c.name;
    }
    ::close(pipeFd);
    ::close(folderFd);

    platform::ProgramFile copy;
    ASSERT_EQ(copy.copySealed(source.handle(), original.size()), 0);
    ASSERT_TRUE(copy.isOpen());
    EXPECT_EQ(bytesOf(copy.descriptor()), original);

    // The source rewritten and cut: the copy stays as it was.
    ASSERT_TRUE(source.seek(0));
    ASSERT_EQ(source.write("changed"), 7);
    ASSERT_TRUE(source.resize(10));
    source.close();
    EXPECT_EQ(bytesOf(copy.descriptor()), original);

    // The copy opened again for writing (as another process of this user could): refused.
    const std::string self = "/proc/self/fd/" + std::to_string(copy.descriptor());
    const int writable = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    EXPECT_EQ(::pwrite(writable, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::ftruncate(writable, 1), -1);
    EXPECT_EQ(::ftruncate(writable, original.size() + 1), -1);
    ::close(writable);
    EXPECT_EQ(bytesOf(copy.descriptor()), original);
}

TEST(ProgramStartTest, AStartedProgramIsReapedOnceItEnds)
{
    QFile program(QString::fromStdString(kTrue));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    platform::ProgramFile file;
    ASSERT_EQ(file.copySealed(program.handle(), program.size()), 0);
    platform::ProcessHandle process;
    ASSERT_EQ(platform::startProgram(file, {"true"}, process), 0);
    ASSERT_TRUE(process.isOpen());
    const QString entry = QStringLiteral("/proc/%1").arg(process.processId());
    bool exited = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return process.hasExited(exited) == 0 && exited; }, kPatienceMs));
    // No zombie: nobody waits for the program, yet its entry goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QDir(entry).exists(); }, kPatienceMs));

    EXPECT_EQ(platform::startProgram(platform::ProgramFile(), {"true"}, process), EINVAL);
    EXPECT_FALSE(process.isOpen());
}

} // namespace
