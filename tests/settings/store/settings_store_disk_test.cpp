// The store's commits against the disk itself: a commit is reported only when the file holds it,
// a file that comes out short is put back as it was, and a writer killed at any moment leaves
// one whole commit. The short writes are real (a child process under a file size limit) and so
// are the kills.

#include "settings/store/checked_store_sync.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"

#include "support/child_process.h"
#include "support/log_lines.h"
#include "settings_store_fixture.h"
#include "settings_write_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreMap;
using Scope = SettingsBroker::CommitScope;

const QString kProfile = QStringLiteral("Vantorel/Profiles/Street");

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class SettingsStoreDiskTest : public ::testing::Test
{
protected:
    void SetUp() override { testsupport::takeLogLines(); }
    void TearDown() override { testsupport::takeLogLines(); }

    // Everything in the store's folder but the store file, hidden names included.
    QStringList strayFiles() const
    {
        QStringList names = QDir(sandbox_.userFolder() + QStringLiteral("/Kavro"))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("Vantorel.conf"));
        return names;
    }

    SettingsStoreSandbox sandbox_;
};

// Twenty keys of one profile, the file about 1.2 KB: well under Qt's 16 KiB write buffer, the
// size at which a full disk used to pass unseen.
QMap<QString, QVariant> twentyKeys(const QString& value)
{
    QMap<QString, QVariant> values;
    for (int i = 0; i < 20; ++i)
        values.insert(QStringLiteral("%1/control%2/props/value").arg(kProfile).arg(i, 2, 10, QLatin1Char('0')),
                      value);
    return values;
}

// One transaction writing values under their full keys.
bool writeValues(SettingsBroker& broker, const QString& group, Scope scope, const QMap<QString, QVariant>& values)
{
    return SettingsBrokerTestAccess::writeTransaction(broker, group, scope, [&](QSettings* scratch) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            scratch->setValue(it.key(), it.value());
        return true;
    });
}

TEST_F(SettingsStoreDiskTest, ACommitThatReachesTheDiskShortIsAFailureAndTheFileStaysAsItWas)
{
    SettingsStoreSandbox::seed(twentyKeys(QStringLiteral("0.12345678901234567")));
    const QByteArray before = contents(sandbox_.userFilePath());
    ASSERT_EQ(before.size(), 1171);

    for (const Scope scope : {Scope::Group, Scope::Store}) {
        SCOPED_TRACE(scope == Scope::Group ? "group commit" : "whole-store commit");
        const QString group = scope == Scope::Group ? kProfile : QString();
        const int result = testsupport::runWithFileSizeLimit(500, [&] {
            const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
            SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
            if (writeValues(broker, group, scope, twentyKeys(QStringLiteral("0.98765432109876543"))))
                return 1;
            // The rollback's one warning, and the store as this process sees it is the old one.
            const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
            const std::string warning = "Failed to write settings for group " + group.toStdString();
            if (lines.size() != 1 || lines.front().message != warning)
                return 2;
            return store->value(kProfile + QStringLiteral("/control19/props/value")).toString().startsWith("0.123")
                ? 0
                : 3;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(contents(sandbox_.userFilePath()), before);
        EXPECT_TRUE(strayFiles().isEmpty()) << strayFiles().join(QLatin1Char(' ')).toStdString();
    }

    // Without the limit the same commit goes through.
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    EXPECT_TRUE(writeValues(broker, kProfile, Scope::Group, twentyKeys(QStringLiteral("0.5"))));
    EXPECT_EQ(settingstest::diskStoreMap(sandbox_).value(kProfile + QStringLiteral("/control19/props/value")),
              QStringLiteral("0.5"));
}

// The read-back must never take a whole file for a short one, whatever the keys and values, and
// must take every prefix of it for one: a short write leaves a prefix.
TEST_F(SettingsStoreDiskTest, EveryPrefixOfAStoreFileReadsAsShortAndTheWholeFileAsWhole)
{
    const QMap<QString, QVariant> values{
        {QStringLiteral("kinds/int"), 7},
        {QStringLiteral("kinds/double"), 0.1},
        {QStringLiteral("kinds/bool"), true},
        {QStringLiteral("kinds/text"), QStringLiteral("  spaced, \"quoted\" = ; # [text]  ")},
        {QStringLiteral("kinds/lines"), QStringLiteral("one\ntwo\r\nthree\n")},
        {QStringLiteral("kinds/at"), QStringLiteral("@Variant(not one)")},
        {QStringLiteral("kinds/unicode"), QStringLiteral("\u00dcn\u00efc\u00f8d\u00e9 \U0001F600")},
        {QStringLiteral("kinds/empty"), QString()},
        {QStringLiteral("kinds/emptyList"), QStringList()},
        {QStringLiteral("kinds/texts"), QStringList{QStringLiteral("a"), QStringLiteral("b\nc")}},
        {QStringLiteral("kinds/numbers"), QVariantList{1.5, 2, -3.25}},
        {QStringLiteral("kinds/bytes"), QByteArray("\x01\n[x]=y", 8)},
        {QStringLiteral("kinds/map"), QVariantMap{{QStringLiteral("k"), 1}}},
        {QStringLiteral("kinds/rect"), QRect(1, 2, 3, 4)},
        {QStringLiteral("kinds/null"), QVariant::fromValue(nullptr)},
        {QStringLiteral("kinds/invalid"), QVariant()},
        {QStringLiteral("[bracketed]/[key]"), 1},
        {QStringLiteral("a=b/c=d"), 2},
        {QStringLiteral("general/key"), 3},
        {QStringLiteral("%General/key"), 4},
        {QStringLiteral("rootKey"), 5},
        {QStringLiteral("Spaced Group/key with\nnewline"), 6},
    };
    const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
    SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    ASSERT_TRUE(writeValues(broker, QString(), Scope::Store, values));
    EXPECT_TRUE(testsupport::takeLogLines().empty());

    const QByteArray text = contents(sandbox_.userFilePath());
    const StoreFileLines whole = countStoreFileLines(text);
    EXPECT_TRUE(whole.endsWhole);
    EXPECT_EQ(whole.keyLines, values.size());
    for (qsizetype size = 0; size < text.size(); ++size) {
        const StoreFileLines prefix = countStoreFileLines(text.left(size));
        EXPECT_FALSE(prefix.endsWhole && prefix.keyLines == values.size()) << "taken whole at " << size;
    }
}

// Commits of twenty keys at once, each with its own generation, killed at random moments while
// the writer commits: after every kill the file on the disk holds one commit whole, never a
// mixture, and never an older one than before the kill.
TEST_F(SettingsStoreDiskTest, RandomKillsDuringCommitsLeaveExactlyOneWholeCommit)
{
    SettingsStoreSandbox::seed(twentyKeys(QStringLiteral("0")));
    std::mt19937 random(41);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int generation = 0;
    for (int kill = 0; kill < 80; ++kill) {
        SCOPED_TRACE(kill);
        // The writer says when its first commit is done, so that every kill lands among commits.
        int committed[2];
        ASSERT_EQ(::pipe(committed), 0);
        const int first = generation + 1;
        testsupport::KillableChild writer([first, &committed] {
            ::close(committed[0]);
            const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
            SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
            // Group and whole-store commits in turn, until killed.
            for (int next = first;; ++next) {
                const Scope scope = next % 2 == 0 ? Scope::Group : Scope::Store;
                writeValues(broker, scope == Scope::Group ? kProfile : QString(), scope,
                            twentyKeys(QString::number(next)));
                if (next == first)
                    (void)!::write(committed[1], "x", 1);
            }
        });
        ::close(committed[1]);
        ASSERT_TRUE(writer.started());
        char done = 0;
        const bool firstCommitDone = ::read(committed[0], &done, 1) == 1;
        ::close(committed[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        writer.kill();
        ASSERT_TRUE(firstCommitDone) << "the writer ended before its first commit";

        const StoreMap disk = settingstest::diskStoreMap(sandbox_);
        ASSERT_EQ(disk.size(), 20);
        const QString held = disk.first();
        for (const QString& value : disk)
            ASSERT_EQ(value, held) << "a mixture of two commits";
        const int now = held.toInt();
        ASSERT_GT(now, generation) << "a commit the writer finished was lost";
        generation = now;
    }
}

// A save killed while its checked sync holds the hidden link to the store's file leaves the link
// behind: a whole earlier copy of the file once a later save has replaced the file. Opening the
// store removes them, and only them: a file that merely looks like one stays.
TEST_F(SettingsStoreDiskTest, OpeningTheStoreRemovesWhatKilledSavesLeftAndNothingElse)
{
    SettingsStoreSandbox::seed(twentyKeys(QStringLiteral("0")));
    const auto killMidSync = [] {
        int held[2];
        ASSERT_EQ(::pipe(held), 0);
        testsupport::KillableChild writer([&held] {
            ::close(held[0]);
            const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
            const CheckedStoreSync sync(*store);
            (void)!::write(held[1], "x", 1);
            for (;;)
                ::pause();
        });
        ::close(held[1]);
        char byte = 0;
        const bool linked = ::read(held[0], &byte, 1) == 1;
        ::close(held[0]);
        writer.kill();
        ASSERT_TRUE(linked);
    };
    killMidSync();
    {
        const std::unique_ptr<QSettings> store = SettingsStoreSandbox::openStore();
        SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
        ASSERT_TRUE(writeValues(broker, kProfile, Scope::Group, twentyKeys(QStringLiteral("1"))));
    }
    killMidSync();
    const QStringList leftovers = strayFiles();
    ASSERT_EQ(leftovers.size(), 2) << leftovers.join(' ').toStdString();
    for (const QString& name : leftovers)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.Vantorel\\.conf\\.[A-Za-z0-9]{6}\\.tmp$"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
    const QString foreignName = QStringLiteral(".Vantorel.conf.abc123.tmp");
    const QString foreign = sandbox_.userFolder() + QStringLiteral("/Kavro/") + foreignName;
    SettingsStoreSandbox::writeFile(foreign, "someone else's");
    testsupport::takeLogLines();

    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    EXPECT_EQ(strayFiles(), QStringList{foreignName});
    EXPECT_EQ(contents(foreign), "someone else's");
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().message,
              "Removed 2 leftover copies of " + sandbox_.userFilePath().toStdString() + " from interrupted saves");
    const StoreMap disk = settingstest::diskStoreMap(sandbox_);
    EXPECT_EQ(disk.size(), 20);
    EXPECT_EQ(disk.first(), QStringLiteral("1"));
}

// A save killed between Qt's making its lock file and naming itself in it leaves the file empty.
// No later save waits for it, whichever way the store saves: a commit, the save Qt makes when the
// event loop next runs, and the last one as the store goes with the program.
TEST_F(SettingsStoreDiskTest, AnEmptyLockFileThatAKilledSaveLeftHoldsUpNoSave)
{
    SettingsStoreSandbox::seed(twentyKeys(QStringLiteral("0")));
    const QString lockPath = sandbox_.userFilePath() + QStringLiteral(".lock");
    const QString key = kProfile + QStringLiteral("/control99/props/value");
    const struct
    {
        const char* name;
        std::function<bool(QSettings& store)> save; // whether the disk holds it
    } saves[] = {
        {"a commit",
         [](QSettings& store) {
             SettingsBroker broker(&store, QStringLiteral("Vantorel"), nullptr);
             return writeValues(broker, kProfile, Scope::Group, twentyKeys(QStringLiteral("1")));
         }},
        {"the store's own save",
         [&](QSettings& store) {
             store.setValue(key, 2);
             QCoreApplication::processEvents();
             return contents(sandbox_.userFilePath()).contains("control99");
         }},
        {"the last save, as the program quits",
         [&](QSettings& store) {
             store.setValue(key, 3);
             return true;
         }},
    };
    for (const auto& save : saves) {
        // Qt would wait out its half minute of stale-lock time; the alarm ends a child that waits,
        // late enough that a slow machine's honest save is never cut short.
        const int result = testsupport::runWithFileSizeLimit(RLIM_INFINITY, [&] {
            ::alarm(20);
            std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
            QFile lock(lockPath);
            if (!lock.open(QIODevice::WriteOnly)
                || !lock.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-2), QFileDevice::FileModificationTime))
                return 1;
            lock.close();
            if (!save.save(*store))
                return 2;
            store.reset();
            return 0;
        });
        EXPECT_EQ(result, 0) << save.name;
        EXPECT_FALSE(QFileInfo::exists(lockPath)) << save.name;
    }
    EXPECT_EQ(settingstest::diskStoreMap(sandbox_).value(key), QStringLiteral("3"));
}

} // namespace
