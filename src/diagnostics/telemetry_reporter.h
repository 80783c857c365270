#pragma once

// Delivers diagnostic events to the maker's service: a facade on its owner's thread and a worker
// on the thread "TelemetryReporter". The worker queues events (at most 1000, the oldest goes),
// posts them in batches of at most 100 events and 262144 estimated bytes, retries failed batches
// with back-off, and posts only while the send gate still holds the very consent the batch was
// tested against. Every submitted event ends in exactly one eventAccepted or eventDropped.

#include "app/net/bounded_reply_body.h"
#include "diagnostics/diagnostics_upload_protocol.h"
#include "diagnostics/diagnostics_upload_records.h"
#include "diagnostics/send_gate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

namespace vantorel::telemetry {

using CredentialsHandle = std::shared_ptr<const UploadCredentials>;

inline constexpr int kTelemetryQueueCapacity = 1000;
inline constexpr int kEventsPerBatch = 100;
inline constexpr int64_t kMaxBatchBytes = 262144;
inline constexpr int32_t kMaxEventRetries = 5;
inline constexpr int32_t kRetryBaseMs = 5000;
inline constexpr int32_t kRetryMaxMs = 60000;
inline constexpr int64_t kCredentialClockAllowanceSecs = 300;
inline constexpr int64_t kUploadRequestTimeoutMs = 30000;

struct UploadTimeouts
{
    int64_t requestMs = kUploadRequestTimeoutMs; // below 1: kUploadRequestTimeoutMs
    int replyHeadersMs = net::kReplyHeadersTimeoutMs; // after the request went out
};

// Travels alone: a crash report, or an event whose payload data holds "profileData".
bool isSoloEvent(const QueuedEvent& event);

// The credentials may be used for the base URL at nowUtc: marked valid, issued for it, every
// secret present and inside their validity window, issuedAt at most 300 s ahead of the clock.
bool credentialsUsable(const UploadCredentials* credentials, const QUrl& baseUrl, const QDateTime& nowUtc);

// The wait before the retry whose largest attempt count is attempts (1 based): baseMs doubled
// attempts - 1 times, and maxMs once a doubling would pass it.
int64_t retryBackoffMs(int32_t attempts, int32_t baseMs, int32_t maxMs);

// How many events from the front of the queue make the next batch.
qsizetype batchLength(const QList<QueuedEvent>& queue, const QString& appVersion, const QString& productSku);

class TelemetryReporter : public QObject
{
    Q_OBJECT

public:
    class Worker;

    // gate empty: a private gate with no flags set.
    TelemetryReporter(const QUrl& baseUrl, QObject* parent, std::shared_ptr<SendGate> gate);
    TelemetryReporter(const QUrl& baseUrl, UploadTimeouts timeouts, QObject* parent, std::shared_ptr<SendGate> gate);
    // Runs the worker's shutdown on its thread and ends the thread in bounded time.
    ~TelemetryReporter() override;

    void setBaseUrl(const QUrl& url);
    // The gate is set to exactly these flags (cleared bits revoked first), then the worker
    // drops what they no longer allow.
    void setConsentFlags(int32_t flags);
    void setSessionId(const QString& sessionId);
    // update: the provider's kind of change; only 0 lets a request on the wire complete.
    void setOnlineCredentials(CredentialsHandle credentials, int update);
    void setUserAgent(const QString& userAgent);
    void setEnvironment(const QString& environment);
    void setPlatform(const QString& platform);
    void setReleaseChannel(const QString& releaseChannel);
    void setLocale(const QString& locale);
    void setRegion(const QString& region);
    void setAppVersion(const QString& version);
    // The back-off of retried batches: baseMs doubled per retry, capped at maxMs.
    void setRetryIntervals(int32_t baseMs, int32_t maxMs);

    void submitTelemetry(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes);

    QUrl baseUrl() const { return baseUrl_; }
    int64_t requestTimeoutMs() const { return timeouts_.requestMs; }
    QString sessionId() const { return sessionId_; }
    CredentialsHandle credentials() const { return credentials_; }
    int64_t generation() const { return generation_; }
    int32_t consentFlags() const { return consentFlags_; }
    const std::shared_ptr<SendGate>& sendGate() const { return gate_; }
    QThread* workerThread() const { return thread_; }

signals:
    void warning(const QString& context, const QString& message);
    void error(const QString& context, const QString& message);
    void eventAccepted(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes);
    void batchCompleted(int accepted, int rejected, const QString& requestId);
    void eventDropped(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes,
                      vantorel::telemetry::DropReason reason);
    void retryNotBeforeChanged(const QDateTime& due);

private:
    void startWorker();
    // Loads the TLS back-ends here, on the owner's thread, then starts the worker's thread; once.
    void launchWorkerThread();
    template <typename Call>
    void toWorker(Call call);

    QThread* thread_ = nullptr;
    bool threadLaunched_ = false;
    QPointer<Worker> worker_;
    QUrl baseUrl_;
    UploadTimeouts timeouts_;
    QString userAgent_;
    QString sessionId_;
    CredentialsHandle credentials_;
    int64_t generation_ = 0;
    std::shared_ptr<SendGate> gate_;
    int32_t consentFlags_ = 0;
    int32_t retryBaseMs_ = kRetryBaseMs;
    int32_t retryMaxMs_ = kRetryMaxMs;
};

class TelemetryReporter::Worker : public QObject
{
    Q_OBJECT

public:
    struct RetryIntervals
    {
        int32_t baseMs = kRetryBaseMs;
        int32_t maxMs = kRetryMaxMs;
    };

    Worker(const QUrl& baseUrl, const QString& userAgent, RetryIntervals retry, UploadTimeouts timeouts,
           std::shared_ptr<SendGate> gate);

signals:
    void warning(const QString& context, const QString& message);
    void error(const QString& context, const QString& message);
    void eventAccepted(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes,
                       int64_t generation);
    void eventDropped(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes,
                      vantorel::telemetry::DropReason reason, int64_t generation);
    void batchCompleted(int accepted, int rejected, const QString& requestId, int64_t generation);
    void retryNotBeforeChanged(const QDateTime& due);

public slots:
    void initializeNetwork();
    void setBaseUrl(const QUrl& baseUrl, int64_t generation);
    void setRetryIntervals(int32_t baseMs, int32_t maxMs);
    void setUserAgent(const QString& userAgent);
    void setEnvironment(const QString& environment);
    void setPlatform(const QString& platform);
    void setReleaseChannel(const QString& releaseChannel);
    void setLocale(const QString& locale);
    void setRegion(const QString& region);
    void setAppVersion(const QString& version);
    void setSessionId(const QString& sessionId, int64_t generation);
    void setOnlineCredentials(vantorel::telemetry::CredentialsHandle credentials, int64_t generation, int update);
    void reconcileConsent(int64_t generation);
    void submitTelemetry(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes);
    void shutdown();

private:
    UploadSettings uploadSettings() const;
    bool usable() const;
    void enqueue(QJsonObject envelope, QJsonValue payload, QJsonObject attributes);
    void flushQueue();
    void sendBatch();
    void readReply(QNetworkReply* reply);
    void handleReply(QNetworkReply* reply);
    void finishBatch();
    void retryOrDrop(const QString& message);
    void scheduleFlush(int64_t ms);
    void filterByConsent(int32_t flags);
    void abortInFlight();
    void dropInFlight(DropReason reason);
    void dropQueued();
    void discardAll();
    void ensureNetworkManager();
    void drop(const QueuedEvent& event, DropReason reason);
    void warn(const QString& message);

    QUrl baseUrl_;
    UploadTimeouts timeouts_;
    QString userAgent_;
    CredentialsHandle credentials_;
    int64_t generation_ = 0;
    QString sessionId_;
    QString environment_, platform_, releaseChannel_, locale_, region_;
    QString appVersion_;
    int64_t sequence_ = 0;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    net::BoundedReplyBody replyBody_{kReplyExcerptBytes}; // of reply_, read as it arrives
    QList<QueuedEvent> queue_;
    std::optional<InFlightBatch> inFlight_;
    QTimer flushTimer_;
    bool busy_ = false;
    int32_t retryBaseMs_ = kRetryBaseMs;
    int32_t retryMaxMs_ = kRetryMaxMs;
    int32_t maxRetries_ = kMaxEventRetries;
    std::shared_ptr<SendGate> gate_;
    QDateTime retryNotBefore_;
};

} // namespace vantorel::telemetry
