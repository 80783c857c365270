#include "diagnostics/telemetry_controller.h"

#include "app/core/application_identity.h"
#include "app/core/least_form.h"

#include <QLocale>

TelemetryController::TelemetryController(Options options, QObject* parent)
    : QObject(parent)
    , clientInfo_(std::move(options.clientInfo))
    , snapshotProviders_(std::move(options.snapshotProviders))
{
    clientInfo_.sessionId.clear();
}

TelemetryClientInfo TelemetryController::clientInfoFor(const QUrl& endpoint)
{
    const QLocale locale = QLocale::system();
    TelemetryClientInfo info;
    info.endpoint = endpoint;
    info.platform = telemetryPlatformString();
    info.appVersion = applicationVersion();
    info.userAgent = QStringLiteral("Vantorel/%1 (%2)").arg(info.appVersion, info.platform);
    info.environment = QStringLiteral("PRODUCTION");
    info.releaseChannel = QStringLiteral("stable");
    info.locale = locale.name();
    info.region = QLocale::territoryToString(locale.territory());
    return info;
}

void TelemetryController::dispatchPendingCrashReports()
{
    logNotAvailable("Crash report upload");
}
