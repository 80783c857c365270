#include "lmu/publisher_discovery.h"

#include "lmu/reader_status.h"
#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <unistd.h>

namespace {

// Discovery over a made-up process list: argv[0] of each process, and its owner as its session.
class DiscoveryTest : public ::testing::Test
{
protected:
    void addProcess(uint32_t processId, const QByteArray& argv0, bool otherSession = false)
    {
        const QString folder = dir.filePath(QString::number(processId));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/cmdline");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(argv0 + QByteArray(1, '\0'));
        file.close();
        if (otherSession) {
            const uid_t otherUser = platform::currentSessionId() + 1;
            ASSERT_EQ(::chown(folder.toLocal8Bit().constData(), otherUser, static_cast<gid_t>(-1)), 0);
        }
    }

    // The file the process runs, as its exe link shows it.
    void setExecutable(uint32_t processId, const QString& path)
    {
        const QString link = dir.filePath(QString::number(processId)) + "/exe";
        ASSERT_TRUE(QFile::link(path, link));
    }

    lmu::PublisherDiscovery discover(std::wstring_view imageName, bool ignoreSession = false) const
    {
        return lmu::discoverPublisher(imageName, ignoreSession, dir.path().toStdString());
    }

    QTemporaryDir dir;
};

TEST_F(DiscoveryTest, FindsTheGameIgnoringLetterCase)
{
    addProcess(10, "/usr/bin/bash");
    addProcess(20, "C:\\Games\\LMU\\le mans ULTIMATE.EXE");
    addProcess(30, "Le Mans Ultimate.exe.bak");
    const lmu::PublisherDiscovery found = discover(L"Le Mans Ultimate.exe");
    EXPECT_EQ(found.status, lmu::kReaderReady);
    EXPECT_EQ(found.processId, 20u);
    EXPECT_EQ(found.candidateCount, 1u);
}

TEST_F(DiscoveryTest, TheExecutableCountsFirstAndTheCommandLineAfterIt)
{
    addProcess(10, "renamed-by-its-launcher"); // its command line says otherwise
    setExecutable(10, "/opt/games/Test Game.exe");
    addProcess(20, "C:\\Games\\Test Game.exe"); // a Windows program under a compatibility layer
    setExecutable(20, "/usr/lib/wine/wine64-preloader");
    addProcess(30, "/usr/bin/Test Game.exe"); // no exe link readable: the command line it is
    addProcess(40, "/usr/bin/bash");
    setExecutable(40, "/usr/bin/bash");

    const lmu::PublisherDiscovery found = discover(L"Test Game.exe");
    EXPECT_EQ(found.status, lmu::kReaderMultiplePublishers);
    EXPECT_EQ(found.candidateCount, 3u);

    const std::string root = dir.path().toStdString();
    for (const uint32_t processId : {10u, 20u, 30u}) {
        bool matches = false;
        EXPECT_EQ(lmu::readImageMatch(root, processId, L"test game.EXE", matches), 0);
        EXPECT_TRUE(matches) << processId;
    }
    bool matches = true;
    EXPECT_EQ(lmu::readImageMatch(root, 40, L"Test Game.exe", matches), 0);
    EXPECT_FALSE(matches);
    EXPECT_EQ(lmu::readImageMatch(root, 50, L"Test Game.exe", matches), ENOENT);
}

TEST_F(DiscoveryTest, NoGameAndSeveralGames)
{
    addProcess(10, "/usr/bin/bash");
    EXPECT_EQ(discover(L"Le Mans Ultimate.exe").status, lmu::kReaderPublisherNotRunning);
    addProcess(20, "Le Mans Ultimate.exe");
    addProcess(21, "/opt/game/Le Mans Ultimate.exe");
    const lmu::PublisherDiscovery several = discover(L"Le Mans Ultimate.exe");
    EXPECT_EQ(several.status, lmu::kReaderMultiplePublishers);
    EXPECT_EQ(several.candidateCount, 2u);
}

TEST_F(DiscoveryTest, GameInAnotherSessionCountsOnlyWhenSessionsAreIgnored)
{
    if (platform::currentSessionId() != 0)
        GTEST_SKIP() << "giving a process another owner needs root";
    addProcess(20, "Le Mans Ultimate.exe", true);
    EXPECT_EQ(discover(L"Le Mans Ultimate.exe").status, lmu::kReaderPublisherNotRunning);
    const lmu::PublisherDiscovery anySession = discover(L"Le Mans Ultimate.exe", true);
    EXPECT_EQ(anySession.status, lmu::kReaderReady);
    EXPECT_EQ(anySession.processId, 20u);
}

TEST_F(DiscoveryTest, InvalidImageNamesAreRefused)
{
    for (const std::wstring_view name : {std::wstring_view(L""), std::wstring_view(L"games/LMU.exe"),
                                         std::wstring_view(L"games\\LMU.exe"), std::wstring_view(L"LMU\0.exe", 8)}) {
        EXPECT_FALSE(lmu::isValidImageName(name));
        EXPECT_EQ(discover(name).status, lmu::kReaderInvalidName);
    }
    EXPECT_TRUE(lmu::isValidImageName(L"Le Mans Ultimate.exe"));
}

// The search a retry loop repeats looks again only at what may have changed, yet finds the game
// whichever way it came: a new process, a young one that became the game, an old one that did,
// and a process id that now stands for another process.
TEST_F(DiscoveryTest, ARepeatedSearchFindsTheGameHoweverItCame)
{
    const std::wstring game = L"Le Mans Ultimate.exe";
    addProcess(10, "/usr/bin/bash");
    addProcess(20, "/usr/bin/bash");
    lmu::PublisherSearch search(game, false, dir.path().toStdString());
    EXPECT_EQ(search.next().status, lmu::kReaderPublisherNotRunning);

    addProcess(30, "Le Mans Ultimate.exe");
    lmu::PublisherDiscovery found = search.next();
    EXPECT_EQ(found.status, lmu::kReaderReady);
    EXPECT_EQ(found.processId, 30u);
    ASSERT_TRUE(QDir(dir.filePath("30")).removeRecursively());
    EXPECT_EQ(search.next().status, lmu::kReaderPublisherNotRunning) << "the game's exit is seen at once";

    addProcess(40, "/usr/bin/wine");
    EXPECT_EQ(search.next().status, lmu::kReaderPublisherNotRunning);
    addProcess(40, "C:\\Games\\Le Mans Ultimate.exe"); // the layer has become the game
    found = search.next();
    EXPECT_EQ(found.status, lmu::kReaderReady);
    EXPECT_EQ(found.processId, 40u);
    ASSERT_TRUE(QDir(dir.filePath("40")).removeRecursively());

    // Process 10 is old by now; when it becomes the game it is found within the re-check round.
    for (uint32_t pass = 0; pass < lmu::PublisherSearch::kYoungPasses; ++pass)
        search.next();
    addProcess(10, "Le Mans Ultimate.exe");
    uint32_t passes = 0;
    do {
        found = search.next();
        ++passes;
    } while (found.status != lmu::kReaderReady && passes < 2 * lmu::PublisherSearch::kRecheckPasses);
    EXPECT_EQ(found.status, lmu::kReaderReady);
    EXPECT_EQ(found.processId, 10u);
    EXPECT_LE(passes, lmu::PublisherSearch::kRecheckPasses);

    // Process 20's id taken by another process: its folder is another one. The old folder is kept
    // elsewhere so that the new one cannot get its inode.
    ASSERT_TRUE(QDir(dir.path()).rename("20", "gone-20"));
    addProcess(20, "Le Mans Ultimate.exe");
    found = search.next();
    EXPECT_EQ(found.status, lmu::kReaderMultiplePublishers) << "processes 10 and 20";
    EXPECT_EQ(found.candidateCount, 2u);
}

TEST_F(DiscoveryTest, UnreadableProcessListFailsDiscovery)
{
    const lmu::PublisherDiscovery failed =
        lmu::discoverPublisher(L"Le Mans Ultimate.exe", false, (dir.path() + "/absent").toStdString());
    EXPECT_EQ(failed.status, lmu::kReaderDiscoveryFailed);
    EXPECT_EQ(failed.systemError, static_cast<uint32_t>(ENOENT));
}

} // namespace
