#pragma once

// Tells the service, at most once per UTC day, that this installation is in use. This first
// form holds its options (with their bounds applied) and its network access; scopes, stored
// state and the reports themselves come with the diagnostics subsystem, so nothing is sent yet.
// GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QNetworkAccessManager;

namespace vantorel::installations {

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

private:
    Options options_;
    QNetworkAccessManager* network_ = nullptr;
};

} // namespace vantorel::installations
