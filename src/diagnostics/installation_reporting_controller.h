#pragma once

// Tells the service, at most once per UTC day and installation, that this installation is in use:
// one small JSON POST to "/api/v1/installations/report". A report counts as delivered only when
// the service answers 204 without a body; delivery is remembered per scope in the settings store
// ("pending": true is stored before every POST), and an undelivered report is retried with
// exponential back-off that honours Retry-After. Driven by one single-shot timer on the GUI
// thread; never blocks.

#include "app/net/bounded_reply_body.h"

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class SettingsBroker;

namespace vantorel::installations {

inline constexpr char kInstallationReportPath[] = "/api/v1/installations/report";
inline constexpr char kInstallationReportingGroup[] = "InstallationReporting";
// What the report says of the installation's class: 1 is licensed, every other value community.
inline constexpr char kLicensedClassName[] = "licensed";
inline constexpr char kCommunityClassName[] = "community";

// Whom a report is about: the service and this device.
struct ReportingScope
{
    QUrl apiBase;
    QString productSku;
    QString deviceFingerprint;
    QString deviceFingerprintVersion;

    bool operator==(const ReportingScope& other) const = default;
};

// https with a host, a product of 3 to 64 of [a-z0-9-] starting alphanumeric, 64 lower-case hex
// digits of fingerprint, fingerprint version "v1".
bool isValidReportingScope(const ReportingScope& scope);

// The lower-case hex SHA-256 of the scope's four values as compact JSON: one stored record each.
QString reportingStateKey(const ReportingScope& scope);

enum class PersistenceResult : int
{
    Saved = 0,
    Failed = 1,
};

class InstallationReportingController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString clientVersion; // empty: the application version
        std::function<QDateTime()> utcNow;  // empty: the current UTC time
        std::function<int64_t()> steadyNow; // monotonic, ns; empty: the steady clock
        // The installation's class: 1 is reported under the first class name, anything else
        // under the second. Empty (the program has no credential provider): 0.
        std::function<int32_t()> entitlementClass;
        // Empty: the controller makes its own access manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkFactory;
        int32_t initialRetryDelayMs = 30000;  // at least 1
        int32_t maxRetryDelayMs = 21600000;   // at least initialRetryDelayMs
        int32_t checkIntervalMs = 60000;      // longest time between two checks; at least 1
        int32_t requestTimeoutMs = 30000;     // at least 1
        int32_t replyHeadersTimeoutMs = net::kReplyHeadersTimeoutMs; // at least 1
    };

    using ScopeProvider = std::function<ReportingScope()>;

    // Raises values below 1 ms to 1 ms and the retry cap to at least the first delay. Sends
    // nothing until attach.
    explicit InstallationReportingController(Options options, QObject* parent = nullptr);
    // Cancels a request in flight.
    ~InstallationReportingController() override;

    // The options in effect: bounds applied, clientVersion filled in.
    const Options& options() const { return options_; }
    QNetworkAccessManager* networkAccessManager() const { return network_; }

    // Keeps the provider (which must be callable), takes its scope, guards the broker, and checks.
    void attach(SettingsBroker* broker, ScopeProvider provider);
    const ScopeProvider& scopeProvider() const { return scopeProvider_; }

    // A changed scope starts afresh from its own stored record; an unchanged one does nothing.
    void setReportingScope(ReportingScope scope);
    // The scope in force: engaged only for a valid one, its URL in canonical form.
    const std::optional<ReportingScope>& reportingScope() const { return scope_; }
    QString stateKey() const { return stateKey_; }

public slots:
    // One decision step; safe to call at any time.
    void checkNow();

signals:
    // After each write of the stored state (path InstallationReporting/<state key>), and for the
    // installation identifier's path: Failed while the device fingerprint is empty, then Saved.
    void persistenceResult(const QString& path, vantorel::installations::PersistenceResult result);

private:
    struct ReportKey
    {
        QDate day;
        int32_t entitlementClass = 0;
    };

    struct Request
    {
        ReportKey key;
        QPointer<QNetworkReply> reply;
        int64_t deadlineNs = 0;
        net::BoundedReplyBody body; // a confirmation has none: one byte tells
        // From the moment the request is out until the reply's headers have come.
        int64_t headersDeadlineNs = std::numeric_limits<int64_t>::max();

        int64_t dueNs() const { return std::min(deadlineNs, headersDeadlineNs); }
    };

    enum class Cause : uint8_t
    {
        Finished,
        TimedOut,
        BodyBytes,
        HeadersRefused, // beyond the bounds of a service's headers: as if they had not come in time
    };

    bool hasLiveBroker() const { return !broker_.isNull(); }
    QDateTime utcNow() const;
    int64_t steadyNow() const;
    int32_t entitlementClass() const;
    void loadState();
    bool writeState(bool pending);
    void sendReport(const ReportKey& key);
    void handleReply(QNetworkReply* reply, int64_t generation, Cause cause);
    void cancelInFlight();
    void scheduleRetry(const QByteArray& retryAfter);
    void scheduleNextCheck();

    Options options_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<SettingsBroker> broker_;
    ScopeProvider scopeProvider_;
    std::optional<ReportingScope> scope_;
    QString stateKey_;
    std::optional<ReportKey> acknowledged_;
    int32_t pendingState_ = 0; // 0 none, 1 started and not confirmed, 2 confirmed and not yet stored
    QByteArray storedRecord_;  // the record read from or last written to the store; empty when unknown
    std::optional<Request> inFlight_;
    QTimer checkTimer_;
    std::optional<int64_t> retryWaitEndNs_;
    int32_t currentRetryDelayMs_ = 0;
    int64_t generation_ = 0;
    bool stopped_ = false;
    bool busy_ = false;
    bool fingerprintMissing_ = false;
};

} // namespace vantorel::installations

Q_DECLARE_METATYPE(vantorel::installations::PersistenceResult)
