// Starting a program from the descriptor of the checked file; what is refused, and that nothing
// is left behind once it ends.

#include "platform/program_start.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

namespace {

constexpr int kPatienceMs = 30000;
const std::string kTrue = "/usr/bin/true";

TEST(ProgramStartTest, OnlyAnAbsoluteRegularFileOpens)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(kTrue), link));
    const std::string pipe = folder.filePath(QStringLiteral("pipe")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0700), 0);
    const struct
    {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"a regular file", kTrue, 0},
        {"a relative path", "usr/bin/true", EINVAL},
        {"a symbolic link", link.toStdString(), ELOOP},
        {"a folder", folder.path().toStdString(), EINVAL},
        {"a pipe, opened without waiting for a writer", pipe, EINVAL},
        {"nothing", folder.filePath(QStringLiteral("missing")).toStdString(), ENOENT},
    };
    for (const auto& c : cases) {
        platform::ProgramFile file;
        EXPECT_EQ(file.open(c.path), c.error) << c.name;
        EXPECT_EQ(file.isOpen(), c.error == 0) << c.name;
    }
}

TEST(ProgramStartTest, AStartedProgramIsReapedOnceItEnds)
{
    platform::ProgramFile file;
    ASSERT_EQ(file.open(kTrue), 0);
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
