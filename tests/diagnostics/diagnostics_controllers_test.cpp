/*
 * Checks what two controllers make of their options, and how one of them obtains and stores its
 * session id. The first group builds the reporting controller from raw options and reads back the
 * applied ones. The rest drives the telemetry controller, in part against a settings broker on a
 * temporary INI file, with an injector that makes writes fail on demand and spies on two signals.
 * Qt's application version is process-wide state, so the tests that set it clear it again for
 * those that follow.
 */
#include "diagnostics/installation_reporting_controller.h"
#include "diagnostics/telemetry_controller.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

using vantorel::installations::InstallationReportingController;

struct DelayCase
{
    // The rows below are filled by position, so these fields and the expected ones after them must
    // keep their order.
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
        // EXPECT lets the loop go on after a failure, so the trace prints the four inputs to tell
        // which row failed.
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
    // With no factory given, the manager is a child of the controller, so Qt deletes it together
    // with the controller.
    EXPECT_EQ(own.networkAccessManager()->parent(), &own);

    QNetworkAccessManager shared;
    InstallationReportingController::Options options;
    options.clientVersion = QStringLiteral("9.9.9");
    // The factory ignores the parent it is offered. The controller is destroyed first, and as a
    // parent it would delete this manager, which lives on the stack.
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
    // Cleared before the checks: the info must already hold the version read during the call.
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

TEST(TelemetryController, TheSessionIdIsStoredOnceWantedAndRetriedUntilStored)
{
    using vantorel::telemetry::DiagnosticChoice;
    using vantorel::telemetry::DiagnosticConsent;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The broker is declared before the controller, so it is still alive while the controller is
    // destroyed.
    SettingsBroker broker(&settings, QStringLiteral("App"), nullptr);
    TelemetryController controller(TelemetryController::Options{}, nullptr);
    // Both spies are connected before the broker is attached, so a signal sent by attaching it
    // would be counted too.
    QSignalSpy storage(&controller, &TelemetryController::sessionStorageChanged);
    QSignalSpy retry(&controller, &TelemetryController::retryWorkChanged);

    // Device details or profile data alone want no session.
    broker.setSyncFailureInjectorForTesting([](const QString&) { return true; });
    controller.setSettingsBroker(&broker);
    controller.setConsentFlags(DiagnosticConsent(DiagnosticChoice::IncludeDeviceDetails));
    controller.setConsentFlags(DiagnosticConsent(DiagnosticChoice::IncludeProfileData));
    // Writes are set to fail at this point, so an attempt to store an id would have been announced
    // as Failed.
    EXPECT_EQ(storage.count(), 0);

    // Refused: announced once, retried within 30 s; the retry stores the same id.
    retry.clear();
    controller.setConsentFlags(DiagnosticConsent(DiagnosticChoice::CrashReports));
    controller.dispatchPendingCrashReports();
    // Still one announcement after the consent change and the dispatch: while storing stays
    // refused, the failure is not reported again.
    ASSERT_EQ(storage.count(), 1);
    EXPECT_EQ(storage[0][0].value<TelemetryController::SessionStorage>(), TelemetryController::SessionStorage::Failed);
    ASSERT_FALSE(retry.isEmpty());
    EXPECT_TRUE(retry.last()[0].toBool());
    // The limit is computed after the signal was sent, so a retry planned exactly 30 s ahead still
    // passes.
    EXPECT_LE(retry.last()[1].toDateTime(), QDateTime::currentDateTimeUtc().addSecs(30));
    // An id that could not be stored is not given out.
    EXPECT_TRUE(controller.sessionId().isEmpty());
    broker.setSyncFailureInjectorForTesting({});
    // Dispatching again attempts the write at once, without waiting for the planned retry time.
    controller.dispatchPendingCrashReports();
    ASSERT_EQ(storage.count(), 2);
    EXPECT_EQ(storage[1][0].value<TelemetryController::SessionStorage>(), TelemetryController::SessionStorage::Saved);
    const QString id = controller.sessionId();
    // 36 characters is a UUID without braces: 32 hex digits and four hyphens.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(broker.value(QStringLiteral("Telemetry/sessionId")).toString(), id);

    // setClientInfo never changes it.
    TelemetryClientInfo info = controller.clientInfo();
    info.sessionId = QStringLiteral("6f1c2a9e-0000-4000-8000-000000000000");
    controller.setClientInfo(info);
    EXPECT_EQ(controller.sessionId(), id);
    // The service must agree with the controller, so the foreign id is ignored in both places.
    EXPECT_EQ(controller.service()->sessionId(), id);
}

TEST(TelemetryController, AStoredSessionIdIsUsedTrimmedAndNotRewritten)
{
    using vantorel::telemetry::DiagnosticChoice;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    SettingsBroker broker(&settings, QStringLiteral("App"), nullptr);
    const QString id = QStringLiteral("6f1c2a9e-1111-4000-8000-000000000000");
    // Stored through the broker while writes still work; the blanks around the id are what the
    // trimming has to remove.
    ASSERT_TRUE(broker.saveValues(QStringLiteral("Telemetry"), {{QStringLiteral("sessionId"), "  " + id + " "}},
                                  WidgetWriteIntent::PlainValues));
    // A write now would fail, so any rewrite would show as a failure.
    broker.setSyncFailureInjectorForTesting([](const QString&) { return true; });
    TelemetryController controller(TelemetryController::Options{}, nullptr);
    QSignalSpy storage(&controller, &TelemetryController::sessionStorageChanged);
    controller.setSettingsBroker(&broker);
    controller.setConsentFlags(vantorel::telemetry::DiagnosticConsent(DiagnosticChoice::RoutineDiagnostics));
    EXPECT_EQ(controller.sessionId(), id);
    ASSERT_EQ(storage.count(), 1);
    EXPECT_EQ(storage[0][0].value<TelemetryController::SessionStorage>(), TelemetryController::SessionStorage::Saved);
    // The blanks are still in the settings, so the trimmed id was used but not written back.
    EXPECT_EQ(broker.value(QStringLiteral("Telemetry/sessionId")).toString(), "  " + id + " ");
}

} // namespace
