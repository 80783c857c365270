#include "diagnostics/installation_reporting_controller.h"
#include "diagnostics/telemetry_controller.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <limits>

namespace {

using vantorel::installations::InstallationReportingController;

struct DelayCase
{
    int32_t initialRetry, maxRetry, checkInterval, requestTimeout;
    int32_t expectInitialRetry, expectMaxRetry, expectCheckInterval, expectRequestTimeout;
};

TEST(InstallationReportingOptions, DelaysAreBoundedBelow)
{
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const DelayCase cases[] = {
        {30000, 21600000, 60000, 30000, 30000, 21600000, 60000, 30000}, // the program's values
        {0, 0, 0, 0, 1, 1, 1, 1},
        {-5, -5, -1, kMin, 1, 1, 1, 1},
        {1, 1, 1, 1, 1, 1, 1, 1},
        {5000, 1000, 7, 9, 5000, 5000, 7, 9}, // the cap never below the first delay
        {0, 500, 60000, 30000, 1, 500, 60000, 30000},
    };
    for (const DelayCase& c : cases) {
        InstallationReportingController::Options options;
        options.initialRetryDelayMs = c.initialRetry;
        options.maxRetryDelayMs = c.maxRetry;
        options.checkIntervalMs = c.checkInterval;
        options.requestTimeoutMs = c.requestTimeout;
        const InstallationReportingController controller(options);
        const auto& applied = controller.options();
        SCOPED_TRACE(testing::Message() << c.initialRetry << " " << c.maxRetry << " " << c.checkInterval << " "
                                        << c.requestTimeout);
        EXPECT_EQ(applied.initialRetryDelayMs, c.expectInitialRetry);
        EXPECT_EQ(applied.maxRetryDelayMs, c.expectMaxRetry);
        EXPECT_EQ(applied.checkIntervalMs, c.expectCheckInterval);
        EXPECT_EQ(applied.requestTimeoutMs, c.expectRequestTimeout);
    }
}

TEST(InstallationReportingOptions, VersionAndNetworkDefaultWhenNotGiven)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    const InstallationReportingController own{InstallationReportingController::Options{}};
    EXPECT_EQ(own.options().clientVersion, QStringLiteral("1.2.3"));
    ASSERT_NE(own.networkAccessManager(), nullptr);
    EXPECT_EQ(own.networkAccessManager()->parent(), &own);

    QNetworkAccessManager shared;
    InstallationReportingController::Options options;
    options.clientVersion = QStringLiteral("9.9.9");
    options.networkFactory = [&](QObject*) { return &shared; };
    const InstallationReportingController injected(options);
    EXPECT_EQ(injected.options().clientVersion, QStringLiteral("9.9.9"));
    EXPECT_EQ(injected.networkAccessManager(), &shared);
    QCoreApplication::setApplicationVersion(QString());
}

TEST(TelemetryController, DefaultClientInfoDescribesThisClient)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    const QUrl endpoint(QStringLiteral("https://service.example/"));
    const TelemetryClientInfo info = TelemetryController::clientInfoFor(endpoint);
    QCoreApplication::setApplicationVersion(QString());

    EXPECT_EQ(info.endpoint, endpoint);
    EXPECT_EQ(info.userAgent, QStringLiteral("Vantorel/1.2.3 (%1)").arg(telemetryPlatformString()));
    EXPECT_EQ(info.environment, QStringLiteral("PRODUCTION"));
    EXPECT_EQ(info.releaseChannel, QStringLiteral("stable"));
    EXPECT_EQ(info.appVersion, QStringLiteral("1.2.3"));
    EXPECT_TRUE(info.sessionId.isEmpty());
    EXPECT_TRUE(telemetryPlatformString().startsWith(QSysInfo::productType()));
}

TEST(TelemetryController, SessionIdNeverComesFromTheOptions)
{
    TelemetryController::Options options;
    options.clientInfo = TelemetryController::clientInfoFor(QUrl(QStringLiteral("https://service.example")));
    options.clientInfo.sessionId = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000000");
    options.snapshotProviders.ffbSnapshot = [] { return QJsonObject{{QStringLiteral("ffb"), 1}}; };
    const TelemetryController controller(options);
    EXPECT_TRUE(controller.clientInfo().sessionId.isEmpty());
    EXPECT_EQ(controller.clientInfo().userAgent, options.clientInfo.userAgent);
    ASSERT_TRUE(controller.snapshotProviders().ffbSnapshot);
    EXPECT_EQ(controller.snapshotProviders().ffbSnapshot().value(QStringLiteral("ffb")).toInt(), 1);
    EXPECT_FALSE(controller.snapshotProviders().profileSnapshot);
}

} // namespace
