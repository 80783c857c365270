/*
 * Runs the process listing against a made-up /proc in a temporary folder, then once against the
 * real one. The platform functions take the root folder as an argument, so tests lay out numbered
 * folders with addProcess and read them back through list(). Listing and reading are separate
 * steps there: a process can be listed and still fail to be read.
 */
#include "platform/process_handle.h"
#include "platform/process_snapshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

// A made-up /proc: numbered folders with a cmdline file each.
class FakeProc : public ::testing::Test
{
protected:
    void addProcess(uint32_t processId, const QByteArray& cmdline)
    {
        const QString folder = dir.filePath(QString::number(processId));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/cmdline");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cmdline);
    }

    // The listed ids, each with its image path or the error reading it gave.
    std::map<uint32_t, std::string> list(int& error) const
    {
        std::vector<platform::ProcessListEntry> processes;
        error = platform::listProcesses(root(), processes);
        std::map<uint32_t, std::string> seen;
        std::string imagePath;
        for (const platform::ProcessListEntry& process : processes) {
            const int readError = platform::readProcessImagePath(root(), process.processId, imagePath);
            // Errors are kept as text beside the paths, so one map comparison covers both
            // outcomes. The map sorts by id, which makes the order of the listing irrelevant, but
            // an id listed twice would show only once.
            seen[process.processId] = readError == 0 ? imagePath : "error " + std::to_string(readError);
        }
        return seen;
    }

    std::string root() const { return dir.path().toStdString(); }

    QTemporaryDir dir;
};

TEST_F(FakeProc, ListHoldsEveryProcessWithArgvZeroAsItsImage)
{
    // The length is passed because the text holds NULs, at which QByteArray would otherwise stop:
    // 20 characters of name, a NUL, 6 of --fast and a NUL make 28.
    addProcess(12, QByteArray("Le Mans Ultimate.exe\0--fast\0", 28));
    addProcess(345, QByteArray("C:\\Games\\LMU\\Le Mans Ultimate.exe\0", 34));
    addProcess(2, QByteArray()); // a kernel thread: no argv
    // Not a number, so the expected map leaves it out.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("self")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("77"))); // vanished before its cmdline was read

    // Starts at -1 so that the 0 expected below can only come from the listing.
    int error = -1;
    const auto seen = list(error);
    EXPECT_EQ(error, 0);
    // An empty cmdline reads without error as an empty path, while 77, with no cmdline file, stays
    // listed with ENOENT.
    EXPECT_EQ(seen, (std::map<uint32_t, std::string>{{2, ""},
                                                     {12, "Le Mans Ultimate.exe"},
                                                     {77, "error " + std::to_string(ENOENT)},
                                                     {345, "C:\\Games\\LMU\\Le Mans Ultimate.exe"}}));
}

TEST_F(FakeProc, MissingRootFailsTheListing)
{
    std::vector<platform::ProcessListEntry> processes;
    EXPECT_EQ(platform::listProcesses(root() + "/absent", processes), ENOENT);
}

TEST_F(FakeProc, SessionIsTheOwnerOfTheProcess)
{
    addProcess(12, QByteArray("game\0", 5));
    uint32_t session = 0;
    ASSERT_EQ(platform::readProcessSessionId(root(), 12, session), 0);
    // This process made the folder of 12 and so owns it, which is why the two ids must agree.
    EXPECT_EQ(session, platform::currentSessionId());
    EXPECT_EQ(platform::readProcessSessionId(root(), 13, session), ENOENT);
}

TEST(ProcessSnapshot, RealProcListHoldsThisProcess)
{
    std::vector<platform::ProcessListEntry> processes;
    EXPECT_EQ(platform::listProcesses(platform::kProcRoot, processes), 0);
    EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](const platform::ProcessListEntry& process) {
        return process.processId == platform::currentProcessId();
    }));
    std::string ownPath;
    ASSERT_EQ(platform::readProcessImagePath(platform::kProcRoot, platform::currentProcessId(), ownPath), 0);
    // arguments() is empty until a QCoreApplication exists, so at(0) relies on the test program
    // having made one.
    EXPECT_EQ(QFileInfo(QString::fromStdString(ownPath)).fileName(), QFileInfo(QCoreApplication::arguments().at(0)).fileName());
}

} // namespace
