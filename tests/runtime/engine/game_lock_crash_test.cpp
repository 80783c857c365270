// A crash while the process holds the game's shared-memory lock gives the lock back before
// anything else: the game would otherwise wait on it for good. A program of the program's make-up
// takes the lock of a game this test publishes, and crashes holding it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include "standin_game.h"
#include "support/game_names.h"

namespace {

TEST(GameLockCrash, EveryCrashGivesTheGamesLockBackFirst)
{
    for (const char* how : {"signal", "terminate"}) {
        SCOPED_TRACE(how);
        const standin::StandinNames names = uniqueGameNames();
        standin::StandinGame game;
        ASSERT_EQ(game.create(names), 0);
        game.setLockWaiters(1); // a game thread waits for the lock

        QProcess holder;
        holder.setProcessChannelMode(QProcess::SeparateChannels);
        holder.start(QStringLiteral(VANTOREL_GAME_LOCK_HOLDER),
                     {QString::fromStdString(names.lockMap), QString::fromStdString(names.lockEvent),
                      QString::fromLatin1(how)});
        ASSERT_TRUE(holder.waitForFinished(20'000));
        EXPECT_EQ(holder.readAllStandardOutput().trimmed(), "holding");
        EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit) << holder.readAllStandardError().toStdString();

        EXPECT_EQ(game.lockBusy(), 0);
        EXPECT_TRUE(game.lockEventSet()) << "the waiting game thread is woken";
        EXPECT_TRUE(game.takeLock(10));
    }
}

} // namespace
