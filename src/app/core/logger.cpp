#include "app/core/logger.h"

#include "platform/local_time.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <ctime>

namespace {

// The local wall-clock time now as "HH:mm:ss.zzz". The conversion to local time (time zone rules)
// costs microseconds, far more than the rest of a log call, so each thread converts once a second.
QString localTimeNowText()
{
    struct SecondCache
    {
        std::time_t second = -1;
        char hms[9] = {}; // "HH:mm:ss"
    };
    thread_local SecondCache cache;

    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto second = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(sinceEpoch).count());
    if (second != cache.second) {
        const std::tm local = platform::localTime(second);
        std::strftime(cache.hms, sizeof cache.hms, "%H:%M:%S", &local);
        cache.second = second;
    }
    const auto ms = static_cast<int>(std::chrono::floor<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    const char text[12] = {cache.hms[0], cache.hms[1], ':', cache.hms[3], cache.hms[4], ':', cache.hms[6],
                           cache.hms[7], '.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                           static_cast<char>('0' + ms % 10)};
    return QString::fromLatin1(text, 12);
}

} // namespace

Logger& Logger::instance()
{
    static Logger logger;
    return logger;
}

Logger::Logger()
    : consumer_(queue_)
{
    // The rate report needs an event loop; only the application's thread is sure to have one.
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        auto* timer = new QTimer(this);
        timer->setInterval(1000);
        connect(timer, &QTimer::timeout, this, &Logger::publishRate);
        timer->start();
    }
}

Logger::~Logger() = default;

void Logger::log(int level, QString time, QString message, QString category)
{
    LogEntry entry;
    entry.level = level;
    entry.time = time.isEmpty() ? localTimeNowText() : std::move(time);
    entry.message = std::move(message);
    entry.category = std::move(category);
    entry.monotonicNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    entry.threadId = reinterpret_cast<quintptr>(QThread::currentThreadId());
    entry.seq = lastSeq_.fetch_add(1, std::memory_order_relaxed) + 1;
    enqueueBounded(std::move(entry));
    messagesThisSecond_.fetch_add(1, std::memory_order_relaxed);
}

bool Logger::enqueueBounded(LogEntry&& entry)
{
    const int64_t before = pending_.fetch_add(1, std::memory_order_seq_cst);
    if (noticeRequested_.load(std::memory_order_seq_cst) && noticeRequested_.exchange(false, std::memory_order_seq_cst))
        emit queueNoLongerEmpty();
    if (static_cast<int32_t>(before) >= maxPending_.load(std::memory_order_relaxed)) {
        // Full: make room by throwing away one earlier entry, counted exactly once.
        LogEntry victim;
        const bool took = queue_.try_dequeue(victim);
        pending_.fetch_sub(1, std::memory_order_acq_rel);
        dropped_.fetch_add(1, std::memory_order_relaxed);
        if (!took)
            return false;
    }
    // Fails only when the queue cannot get memory: the entry is lost, so it is not pending.
    if (!queue_.enqueue(std::move(entry))) {
        pending_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

Logger::DrainResult Logger::drain(int maxCount)
{
    DrainResult result;
    if (maxCount > 0) {
        result.entries.reserve(maxCount);
        LogEntry entry;
        while (result.entries.size() < maxCount && queue_.try_dequeue(consumer_, entry))
            result.entries.append(std::move(entry));
    }
    if (!result.entries.isEmpty())
        pending_.fetch_sub(result.entries.size(), std::memory_order_acq_rel);
    // Read before writing: a drain that finds nothing dropped leaves the producers' line alone.
    if (dropped_.load(std::memory_order_relaxed) != 0)
        result.dropped = dropped_.exchange(0, std::memory_order_acq_rel);
    return result;
}

bool Logger::requestNonEmptyNotice()
{
    noticeRequested_.store(true, std::memory_order_seq_cst);
    if (pending_.load(std::memory_order_seq_cst) == 0 && dropped_.load(std::memory_order_seq_cst) == 0)
        return true;
    // Something came meanwhile: take the request back, unless an entry took it first and its
    // notice is on the way.
    return !noticeRequested_.exchange(false, std::memory_order_seq_cst);
}

void Logger::setMaxPending(int limit)
{
    maxPending_.store(limit < 1 ? 1 : limit, std::memory_order_relaxed);
}

void Logger::publishRate()
{
    emit rateUpdated(messagesThisSecond_.exchange(0, std::memory_order_relaxed));
}

void loggerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QString category = context.category != nullptr ? QString::fromUtf8(context.category) : QString();
    Logger::instance().log(static_cast<int>(type), QString(), message, std::move(category));
}

void installLoggerMessageHandler()
{
    qInstallMessageHandler(&loggerMessageHandler);
}
