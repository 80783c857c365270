#pragma once

// The process-wide log. Any thread appends entries without a lock of ours; the log view drains
// them on the GUI thread. The queue is bounded by a pending count: when it is full an older
// entry is thrown away and counted, so a burst never blocks a producer or grows memory.
//
// A view that found the queue empty may ask to be told when it is not any more
// (requestNonEmptyNotice) instead of looking again and again: the next entry, on whatever
// thread it is logged, emits queueNoLongerEmpty once. The request and the pending count are
// written and read in the opposite order on the two sides, all sequentially consistent, so either
// the request sees the entry or the entry sees the request: no notice is lost.

#include <QObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include <concurrentqueue/concurrentqueue.h>

// Levels follow Qt's message types; Info (4) is numbered above Fatal.
inline constexpr int kLogDebug = 0;
inline constexpr int kLogWarning = 1;
inline constexpr int kLogCritical = 2;
inline constexpr int kLogFatal = 3;
inline constexpr int kLogInfo = 4;

struct LogEntry
{
    int32_t level = 0;
    QString time;
    QString message;
    QString category;
    int64_t monotonicNs = 0;
    quintptr threadId = 0;
    uint64_t seq = 0;
};

// Lets QString values be arguments of the "{}" patterns, formatted like any string.
template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view>
{
    template <typename FormatContext>
    auto format(const QString& value, FormatContext& ctx) const
    {
        const std::string utf8 = value.toStdString();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8), ctx);
    }
};

class QTimer;

class Logger : public QObject
{
    Q_OBJECT

public:
    struct DrainResult
    {
        QList<LogEntry> entries;
        int64_t dropped = 0;
    };

    static Logger& instance();

    ~Logger() override;

    void log(int level, QString time, QString message, QString category);

    template <typename... Args>
    void logFormatted(int level, QString time, fmt::format_string<Args...> pattern, Args&&... args)
    {
        if (level < minimumLevel())
            return;
        std::string text = fmt::format(pattern, std::forward<Args>(args)...);
        log(level, std::move(time), QString::fromStdString(text), QString());
    }

    DrainResult drain(int maxCount);
    // Asks for one queueNoLongerEmpty() when the next entry comes. False, and nothing asked,
    // when entries (or dropped counts) wait already: drain them first.
    bool requestNonEmptyNotice();
    void setMaxPending(int limit);
    // Debug for the life of the program: every level passes. A caller that builds a costly line
    // itself reads it first.
    int minimumLevel() const { return minimumLevel_.load(std::memory_order_relaxed); }
    void setMinimumLevelForTesting(int level) { minimumLevel_.store(level, std::memory_order_relaxed); }
    int maxPending() const { return maxPending_.load(std::memory_order_relaxed); }
    int64_t pendingCount() const { return pending_.load(std::memory_order_relaxed); }

signals:
    void rateUpdated(int msgsPerSec);
    // Emitted on the thread that logged: connect it queued.
    void queueNoLongerEmpty();

private:
    Logger();
    bool enqueueBounded(LogEntry&& entry);
    void publishRate();

    std::atomic<int32_t> minimumLevel_{kLogDebug};
    moodycamel::ConcurrentQueue<LogEntry> queue_;
    moodycamel::ConsumerToken consumer_;
    std::atomic<int32_t> maxPending_{50000};
    std::atomic<int64_t> dropped_{0};
    std::atomic<int64_t> pending_{0};
    std::atomic<uint64_t> lastSeq_{0};
    std::atomic<int32_t> messagesThisSecond_{0};
    std::atomic<bool> noticeRequested_{false};
};

template <typename... Args>
void logWarning(fmt::format_string<Args...> pattern, Args&&... args)
{
    Logger::instance().logFormatted(kLogWarning, QString(), pattern, std::forward<Args>(args)...);
}

template <typename... Args>
void logCritical(fmt::format_string<Args...> pattern, Args&&... args)
{
    Logger::instance().logFormatted(kLogCritical, QString(), pattern, std::forward<Args>(args)...);
}

template <typename... Args>
void logInfo(fmt::format_string<Args...> pattern, Args&&... args)
{
    Logger::instance().logFormatted(kLogInfo, QString(), pattern, std::forward<Args>(args)...);
}

void loggerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
void installLoggerMessageHandler();
