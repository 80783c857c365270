// A crash while the process holds the game's shared-memory lock gives the lock back before
// anything else: the game would otherwise wait on it for good. A program of the program's make-up
// takes the lock of a game this test publishes, and crashes holding it; both crash records it
// leaves say the lock was released.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "diagnostics/crash/fallback_record.h"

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

        QTemporaryDir crashDir;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTOREL_CRASH_DIR"), crashDir.path());
        QProcess holder;
        holder.setProcessEnvironment(environment);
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

        const QDir folder(crashDir.path());
        const QStringList json = folder.entryList({QStringLiteral("crash_*.json")}, QDir::Files);
        const QStringList fallback = folder.entryList({QStringLiteral("crash_fallback_*.bin")}, QDir::Files);
        ASSERT_EQ(json.size(), 1);
        ASSERT_EQ(fallback.size(), 1);
        QFile jsonFile(folder.filePath(json.first()));
        ASSERT_TRUE(jsonFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(jsonFile.readAll()).object().value(QStringLiteral("nativeLock")).toString(),
                  "released");
        QFile fallbackFile(folder.filePath(fallback.first()));
        ASSERT_TRUE(fallbackFile.open(QIODevice::ReadOnly));
        const QString reportId = fallback.first().mid(15, fallback.first().size() - 15 - 4);
        const crash::FallbackParseResult parsed = crash::parseFallbackRecord(fallbackFile.readAll(), reportId);
        EXPECT_EQ(parsed.record.value(QStringLiteral("nativeLock")).toString(), "released");
    }
}

} // namespace
