#include "app/core/logger.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcLoggerTest, "vantorel.test.logger")

// The Logger is process-wide: every test starts from an empty queue and the default bound.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        Logger::instance().setMaxPending(50000);
        while (!Logger::instance().drain(100000).entries.isEmpty()) {
        }
        Logger::instance().drain(0);
    }
};

TEST_F(LoggerTest, FirstEntryOfTheProcessHasSequenceOne)
{
    EXPECT_EXIT(
        {
            Logger::instance().log(kLogInfo, QString(), QStringLiteral("first"), QString());
            const auto result = Logger::instance().drain(10);
            std::exit(result.entries.size() == 1 && result.entries.front().seq == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, FormatsOnlyWhatPassesAndFillsTheEntry)
{
    const QTime before = QTime::currentTime();
    logWarning("value {} of {}", 7u, std::string("gain"));
    const QTime after = QTime::currentTime();
    Logger::instance().logFormatted(kLogDebug, QStringLiteral("given"), "{} and {}", QStringLiteral("a"),
                                    QStringLiteral("b"));
    const auto result = Logger::instance().drain(10);
    ASSERT_EQ(result.entries.size(), 2);

    const LogEntry& warning = result.entries[0];
    EXPECT_EQ(warning.level, kLogWarning);
    EXPECT_EQ(warning.message, QStringLiteral("value 7 of gain"));
    EXPECT_TRUE(warning.category.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3}$")).match(warning.time).hasMatch())
        << warning.time.toStdString();
    const QTime logged = QTime::fromString(warning.time, QStringLiteral("HH:mm:ss.zzz"));
    if (before <= after) { // the local time of day, unless midnight passed meanwhile
        EXPECT_GE(logged, before.addMSecs(-1)) << warning.time.toStdString();
        EXPECT_LE(logged, after) << warning.time.toStdString();
    }
    EXPECT_GT(warning.monotonicNs, 0);
    EXPECT_NE(warning.threadId, 0u);

    const LogEntry& debug = result.entries[1];
    EXPECT_EQ(debug.level, kLogDebug);
    EXPECT_EQ(debug.time, QStringLiteral("given"));
    EXPECT_EQ(debug.message, QStringLiteral("a and b"));
    EXPECT_EQ(debug.seq, warning.seq + 1);
}

TEST_F(LoggerTest, QStringHonoursStringFormatSpecifications)
{
    Logger::instance().logFormatted(kLogInfo, QString(), "[{:>6}|{:.2}]", QStringLiteral("ab"), QStringLiteral("xyz"));
    const auto result = Logger::instance().drain(1);
    ASSERT_EQ(result.entries.size(), 1);
    EXPECT_EQ(result.entries[0].message, QStringLiteral("[    ab|xy]"));
}

TEST_F(LoggerTest, FullQueueDropsOneEarlierEntryAndCountsIt)
{
    for (int i = 0; i < 50001; ++i)
        Logger::instance().log(kLogDebug, QStringLiteral("t"), QString::number(i), QString());
    EXPECT_EQ(Logger::instance().pendingCount(), 50000);

    const auto first = Logger::instance().drain(100000);
    EXPECT_EQ(first.entries.size(), 50000);
    EXPECT_EQ(first.dropped, 1);
    EXPECT_EQ(first.entries.front().message, QStringLiteral("1")); // entry 0 made room
    EXPECT_EQ(first.entries.back().message, QStringLiteral("50000"));

    const auto second = Logger::instance().drain(5000);
    EXPECT_TRUE(second.entries.isEmpty());
    EXPECT_EQ(second.dropped, 0);
}

TEST_F(LoggerTest, LimitBelowOneKeepsOnlyTheNewestEntry)
{
    for (int limit : {0, -5}) {
        Logger::instance().setMaxPending(limit);
        EXPECT_EQ(Logger::instance().maxPending(), 1);
        for (int i = 0; i < 3; ++i)
            Logger::instance().log(kLogDebug, QString(), QString::number(i), QString());
        const auto result = Logger::instance().drain(10);
        ASSERT_EQ(result.entries.size(), 1);
        EXPECT_EQ(result.entries[0].message, QStringLiteral("2"));
        EXPECT_EQ(result.dropped, 2);
    }
}

TEST_F(LoggerTest, DrainOfAnEmptyQueueLeavesPendingAlone)
{
    Logger::instance().setMaxPending(1);
    Logger::instance().log(kLogDebug, QString(), QStringLiteral("a"), QString());
    Logger::instance().log(kLogDebug, QString(), QStringLiteral("b"), QString());
    Logger::instance().drain(10);
    Logger::instance().log(kLogDebug, QString(), QStringLiteral("c"), QString());
    Logger::instance().log(kLogDebug, QString(), QStringLiteral("d"), QString());
    const auto none = Logger::instance().drain(0);
    EXPECT_TRUE(none.entries.isEmpty());
    EXPECT_EQ(none.dropped, 1);
    EXPECT_EQ(Logger::instance().pendingCount(), 1);
}

TEST_F(LoggerTest, QtMessagesArriveThroughTheHandlerWithTheirCategory)
{
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    installLoggerMessageHandler();
    qCWarning(lcLoggerTest) << "from Qt";
    qInstallMessageHandler(previous);

    const auto result = Logger::instance().drain(10);
    ASSERT_EQ(result.entries.size(), 1);
    EXPECT_EQ(result.entries[0].level, kLogWarning);
    EXPECT_EQ(result.entries[0].category, QStringLiteral("vantorel.test.logger"));
    EXPECT_EQ(result.entries[0].message, QStringLiteral("from Qt"));
    EXPECT_EQ(result.entries[0].time.size(), 12);

    QMessageLogContext noCategory;
    loggerMessageHandler(QtInfoMsg, noCategory, QStringLiteral("plain"));
    const auto plain = Logger::instance().drain(10);
    ASSERT_EQ(plain.entries.size(), 1);
    EXPECT_EQ(plain.entries[0].level, kLogInfo);
    EXPECT_TRUE(plain.entries[0].category.isEmpty());
}

TEST_F(LoggerTest, ConcurrentProducersKeepTheBoundAndAccountForEveryEntry)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 20000;
    Logger::instance().setMaxPending(1000);

    int64_t drained = 0;
    int64_t dropped = 0;
    std::set<uint64_t> seqs;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&finished] {
            for (int i = 0; i < kPerThread; ++i)
                logInfo("entry {}", std::to_string(i));
            finished.fetch_add(1);
        });
    }
    auto take = [&] {
        auto result = Logger::instance().drain(500);
        drained += result.entries.size();
        dropped += result.dropped;
        for (const LogEntry& entry : result.entries)
            EXPECT_TRUE(seqs.insert(entry.seq).second) << "duplicate seq " << entry.seq;
        EXPECT_LE(Logger::instance().pendingCount(), 1000 + kThreads);
    };
    while (finished.load() < kThreads)
        take();
    for (auto& producer : producers)
        producer.join();
    take();
    take();
    EXPECT_EQ(drained + dropped, int64_t{kThreads} * kPerThread);
    EXPECT_EQ(Logger::instance().pendingCount(), 0);
}

TEST_F(LoggerTest, RateCountsEveryCallIncludingDroppedOnes)
{
    QSignalSpy spy(&Logger::instance(), &Logger::rateUpdated);
    // The rate timer runs on this thread, so no report falls between the 25 calls; a late timer
    // only delays the report that counts them.
    ASSERT_TRUE(spy.wait(10000)); // align with the timer's period
    Logger::instance().setMaxPending(1);
    for (int i = 0; i < 25; ++i)
        Logger::instance().log(kLogDebug, QString(), QStringLiteral("x"), QString());
    spy.clear();
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.takeFirst().at(0).toInt(), 25);
}

} // namespace
