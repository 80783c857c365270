#pragma once

// Tells the service, at most once per UTC day, that this installation is in use. This first
// form holds its options (with their bounds applied), its network access and the scope provider
// it is attached with; scopes, stored state and the reports themselves come with the diagnostics
// subsystem, so nothing is sent and no state is written yet. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;
class SettingsBroker;

namespace vantorel::installations {

// Whom a report is about: the service and this device.
struct ReportingScope
{
    QUrl apiBase;
    QString productSku;
    QString deviceFingerprint;
    QString deviceFingerprintVersion;

    bool operator==(const ReportingScope& other) const = default;
};

class InstallationReportingController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString clientVersion; // empty: the application version
        std::function<QDateTime()> utcNow;
        std::function<int64_t()> steadyNow; // monotonic, ns
        // The installation's class: 1 is reported under the first class name, anything else
        // under the second.
        std::function<int32_t()> entitlementClass;
        // Empty: the controller makes its own access manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkFactory;
        int32_t initialRetryDelayMs = 30000;  // at least 1
        int32_t maxRetryDelayMs = 21600000;   // at least initialRetryDelayMs
        int32_t checkIntervalMs = 60000;      // longest time between two checks; at least 1
        int32_t requestTimeoutMs = 30000;     // at least 1
    };

    // Raises values below 1 ms to 1 ms and the retry cap to at least the first delay.
    explicit InstallationReportingController(Options options, QObject* parent = nullptr);

    // The options in effect: bounds applied, clientVersion filled in.
    const Options& options() const { return options_; }
    QNetworkAccessManager* networkAccessManager() const { return network_; }

    using ScopeProvider = std::function<ReportingScope()>;

    // Least form: keeps the provider and says that reporting is not available; it neither reads
    // the store nor checks anything. broker may be null.
    void attach(SettingsBroker* broker, ScopeProvider provider);
    const ScopeProvider& scopeProvider() const { return scopeProvider_; }

    // Least form: keeps a changed scope and says that reporting is not available; an unchanged
    // scope does nothing.
    void setReportingScope(ReportingScope scope);
    const ReportingScope& reportingScope() const { return scope_; }

signals:
    // After each write of the controller's stored state; result 0 means stored.
    void persistenceResult(const QString& path, int result);

private:
    Options options_;
    ScopeProvider scopeProvider_;
    ReportingScope scope_;
    QNetworkAccessManager* network_ = nullptr;
};

} // namespace vantorel::installations
