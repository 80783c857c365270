#include "platform/process_handle.h"
#include "platform/process_snapshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <map>
#include <string>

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

    std::map<uint32_t, std::string> walk(int& error) const
    {
        std::map<uint32_t, std::string> seen;
        error = platform::walkProcesses(root(), [&](uint32_t processId, std::string_view imagePath) {
            seen[processId] = std::string(imagePath);
            return true;
        });
        return seen;
    }

    std::string root() const { return dir.path().toStdString(); }

    QTemporaryDir dir;
};

TEST_F(FakeProc, WalkReportsArgvZeroOfEveryProcess)
{
    addProcess(12, QByteArray("Le Mans Ultimate.exe\0--fast\0", 28));
    addProcess(345, QByteArray("C:\\Games\\LMU\\Le Mans Ultimate.exe\0", 34));
    addProcess(2, QByteArray()); // a kernel thread: no argv
    ASSERT_TRUE(QDir().mkpath(dir.filePath("self")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("77"))); // vanished before its cmdline was read

    int error = -1;
    const auto seen = walk(error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(seen, (std::map<uint32_t, std::string>{{12, "Le Mans Ultimate.exe"},
                                                     {345, "C:\\Games\\LMU\\Le Mans Ultimate.exe"}}));
}

TEST_F(FakeProc, MissingRootFailsTheWalk)
{
    EXPECT_EQ(platform::walkProcesses(root() + "/absent", [](uint32_t, std::string_view) { return true; }), ENOENT);
}

TEST_F(FakeProc, SessionIsTheOwnerOfTheProcess)
{
    addProcess(12, QByteArray("game\0", 5));
    uint32_t session = 0;
    ASSERT_EQ(platform::readProcessSessionId(root(), 12, session), 0);
    EXPECT_EQ(session, platform::currentSessionId());
    EXPECT_EQ(platform::readProcessSessionId(root(), 13, session), ENOENT);
}

TEST(ProcessSnapshot, RealProcListHoldsThisProcess)
{
    std::string ownPath;
    bool found = false;
    const int error = platform::walkProcesses(platform::kProcRoot, [&](uint32_t processId, std::string_view path) {
        if (processId == platform::currentProcessId()) {
            found = true;
            ownPath = path;
        }
        return true;
    });
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(QFileInfo(QString::fromStdString(ownPath)).fileName(), QFileInfo(QCoreApplication::arguments().at(0)).fileName());
}

} // namespace
