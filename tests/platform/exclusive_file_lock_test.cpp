// Locks that last as long as their holder: one holder at a time, whatever file an earlier holder
// left behind, and never a lock on a file that is no longer at the path. And QLockFile's files
// that a killed maker left without naming itself, cleared without robbing a live one.

#include "platform/exclusive_file_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

using platform::FileLockResult;
using platform::FileLockStatus;
using platform::ScopedFileLock;

class ScopedFileLockTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString lockPath() const { return dir_.filePath(QStringLiteral("writer.lock")); }

    QTemporaryDir dir_;
};

TEST_F(ScopedFileLockTest, OneHolderAtATimeAndTheFileGoesWithIt)
{
    FileLockResult result;
    std::unique_ptr<ScopedFileLock> first = ScopedFileLock::tryLock(lockPath(), result);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result.status, FileLockStatus::Acquired);
    EXPECT_EQ(QFileInfo(lockPath()).permissions() & 0x0077, 0) << "only its owner may open it";

    // Another descriptor, even in the same process, is another holder.
    EXPECT_EQ(ScopedFileLock::tryLock(lockPath(), result), nullptr);
    EXPECT_EQ(result.status, FileLockStatus::HeldElsewhere);

    first.reset();
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
    EXPECT_NE(ScopedFileLock::tryLock(lockPath(), result), nullptr);
    EXPECT_EQ(result.status, FileLockStatus::Acquired);
}

// A holder killed before it let go leaves its file, with whatever it had written: nobody holds it.
TEST_F(ScopedFileLockTest, AFileLeftBehindIsNoHolder)
{
    for (const QByteArray& left : {QByteArray(), QByteArray("4242\nvantorel\nhost\n"), QByteArray("42")}) {
        QFile file(lockPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(left);
        file.close();
        FileLockResult result;
        EXPECT_NE(ScopedFileLock::tryLock(lockPath(), result), nullptr) << left.constData();
        EXPECT_FALSE(QFileInfo::exists(lockPath())) << left.constData();
    }
}

TEST_F(ScopedFileLockTest, ALinkOrAFolderAtThePathIsRefusedAndLeftAlone)
{
    const QString target = dir_.filePath(QStringLiteral("target"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("theirs");
    file.close();
    ASSERT_TRUE(QFile::link(target, lockPath()));
    FileLockResult result;
    EXPECT_EQ(ScopedFileLock::tryLock(lockPath(), result), nullptr);
    EXPECT_EQ(result.status, FileLockStatus::Failed);
    EXPECT_EQ(result.errorCode, ELOOP);
    EXPECT_TRUE(QFileInfo(lockPath()).isSymLink());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "theirs");

    ASSERT_TRUE(QFile::remove(lockPath()));
    ASSERT_TRUE(QDir().mkdir(lockPath()));
    EXPECT_EQ(ScopedFileLock::tryLock(lockPath(), result), nullptr);
    EXPECT_EQ(result.status, FileLockStatus::Failed);
    EXPECT_EQ(result.errorCode, EISDIR);
    EXPECT_TRUE(QFileInfo(lockPath()).isDir());
}

// Each holder removes the file as it lets go, so a taker often locks a file that has just left
// the path while another taker creates the next one: only one of the two may count as holding.
TEST_F(ScopedFileLockTest, WritersTakingTurnsNeverHoldItTogether)
{
    constexpr int kThreads = 4;
    constexpr int kAttempts = 3000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < kAttempts; ++i) {
                FileLockResult result;
                const std::unique_ptr<ScopedFileLock> lock = ScopedFileLock::tryLock(lockPath(), result);
                if (!lock) {
                    EXPECT_EQ(result.status, FileLockStatus::HeldElsewhere);
                    continue;
                }
                if (inside.fetch_add(1) != 0)
                    overlaps.fetch_add(1);
                taken.fetch_add(1);
                std::this_thread::yield();
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(lockPath()));
}

// Only a file nobody holds, older than the moment a maker takes to lock it and naming no holder
// goes: the rest is QLockFile's to judge.
TEST_F(ScopedFileLockTest, OnlyAnUnnamedQtLockFileThatNobodyHoldsIsRemoved)
{
    using std::chrono::seconds;
    const QByteArray living = QByteArray::number(QCoreApplication::applicationPid()) + "\nvantorel\nhost\n";
    const struct
    {
        const char* name;
        QByteArray bytes;
        seconds age;
        bool removed;
    } cases[] = {
        {"empty", {}, seconds(2), true},
        {"empty, two days old", {}, seconds(2 * 24 * 3600), true},
        {"zeros, as a power cut leaves it", QByteArray(24, '\0'), seconds(2), true},
        {"half a holder's number", "42", seconds(2), true},
        {"empty, a maker may be about to lock it", {}, seconds(0), false},
        {"a holder's number", living, seconds(2), false},
    };
    for (const auto& c : cases) {
        QFile file(lockPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-c.age.count()),
                                     QFileDevice::FileModificationTime));
        file.close();
        EXPECT_EQ(platform::removeUnnamedQtLockFile(lockPath(), seconds(1)), c.removed) << c.name;
        EXPECT_NE(QFileInfo::exists(lockPath()), c.removed) << c.name;
    }

    // A live holder keeps its file whatever it holds.
    ASSERT_TRUE(QFile::resize(lockPath(), 0));
    FileLockResult result;
    std::unique_ptr<ScopedFileLock> holder = ScopedFileLock::tryLock(lockPath(), result);
    ASSERT_NE(holder, nullptr);
    QFile held(lockPath());
    ASSERT_TRUE(held.open(QIODevice::ReadWrite));
    ASSERT_TRUE(held.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-10), QFileDevice::FileModificationTime));
    EXPECT_FALSE(platform::removeUnnamedQtLockFile(lockPath(), seconds(1)));
    EXPECT_TRUE(QFileInfo::exists(lockPath()));
    holder.reset();

    // Nor is anything removed through a link.
    const QString target = dir_.filePath(QStringLiteral("target"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, lockPath()));
    EXPECT_FALSE(platform::removeUnnamedQtLockFile(lockPath(), seconds(0)));
    EXPECT_TRUE(QFileInfo(lockPath()).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
}

} // namespace
