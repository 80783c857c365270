/*
 * Builds the UI-side controllers and wires them together. The service address is settled first and
 * shared by the update and telemetry controllers; three helpers each fill an option set and move
 * it into the controller they make. The bundle owns the controllers, while the links between them
 * are a plain pointer and a signal connection. Both survive the bundle being moved, because the
 * controllers live on the heap and keep their addresses.
 */
#include "app/build_controller_bundle.h"

#include "app/core/application_paths.h"
#include "app/core/default_service_url.h"
#include "app/core/logger.h"
#include "platform/clock.h"
#include "runtime/engine/runtime.h"
#include "updates/qt_installer_updater.h"

#include <QDateTime>
#include <QJsonObject>

namespace vantorel {
namespace {

constexpr const char* kProductSku = "vantorel1";
constexpr int kUpdateRequestTimeoutMs = 10000;
constexpr int32_t kReportFirstRetryDelayMs = 30000;
constexpr int32_t kReportMaxRetryDelayMs = 21600000; // 6 h
constexpr int32_t kReportCheckIntervalMs = 60000;
constexpr int32_t kReportRequestTimeoutMs = 30000;

std::unique_ptr<updates::ClientUpdateController> makeUpdateController(const QUrl& serviceBase)
{
    updates::ClientUpdateController::Config config;
    config.serviceBase = serviceBase;
    config.productSku = QString::fromLatin1(kProductSku);
    // The folder is made when the release-notes cache first writes; a failure only costs the cache.
    config.cacheFolder = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Cache, false).path;
    config.clock = [] { return QDateTime::currentDateTimeUtc(); };
    config.installerUpdaterFactory = updates::defaultInstallerUpdaterFactory;
    config.requestTimeoutMs = kUpdateRequestTimeoutMs;
    return std::make_unique<updates::ClientUpdateController>(std::move(config));
}

std::unique_ptr<installations::InstallationReportingController> makeInstallationReporter()
{
    installations::InstallationReportingController::Options options;
    options.utcNow = [] { return QDateTime::currentDateTimeUtc(); };
    // Counts in nanoseconds, whereas the delays below are in milliseconds.
    options.steadyNow = [] { return platform::steadyClock().nowNs(); };
    options.initialRetryDelayMs = kReportFirstRetryDelayMs;
    options.maxRetryDelayMs = kReportMaxRetryDelayMs;
    options.checkIntervalMs = kReportCheckIntervalMs;
    options.requestTimeoutMs = kReportRequestTimeoutMs;
    return std::make_unique<installations::InstallationReportingController>(std::move(options));
}

std::unique_ptr<TelemetryController> makeTelemetryController(const QUrl& serviceBase)
{
    TelemetryController::Options options;
    options.clientInfo = TelemetryController::clientInfoFor(serviceBase);
    // The main window installs the real snapshots once its panels exist.
    options.snapshotProviders.ffbSnapshot = [] { return QJsonObject(); };
    options.snapshotProviders.profileSnapshot = [] { return QJsonObject(); };
    return std::make_unique<TelemetryController>(std::move(options));
}

} // namespace

void logToast(const QString& title, const QString& body)
{
    // A toast with a blank title is dropped whole, even when its body has text.
    if (title.trimmed().isEmpty())
        return;
    if (body.trimmed().isEmpty()) {
        // simplified() also turns line breaks into single blanks, so a title of two lines is
        // logged as one.
        logInfo("{}", title.simplified());
        return;
    }
    logInfo("{}: {}", title.simplified(), body.simplified());
}

UiControllerBundle buildControllerBundle(fp::RunTimeBuffers& buffers, fp::Runtime& runtime, const QUrl& apiBase)
{
    // A default-constructed QUrl is invalid as well, so it selects the default address.
    const QUrl serviceBase = apiBase.isValid() ? apiBase : defaultServiceBaseUrl();

    UiControllerBundle bundle;
    bundle.update = makeUpdateController(serviceBase);
    bundle.installationReport = makeInstallationReporter();

    bundle.crashUpload = std::make_unique<CrashUploadController>();
    // The controller is also the context object, so the connection to the free function ends with
    // it.
    QObject::connect(bundle.crashUpload.get(), &CrashUploadController::toastRequested, bundle.crashUpload.get(),
                     &logToast);

    bundle.telemetry = makeTelemetryController(serviceBase);
    // Needs the telemetry controller to exist already. The crash-upload controller receives a
    // plain pointer; the bundle stays the owner.
    bundle.crashUpload->setTelemetryController(bundle.telemetry.get());

    // Receives the address of a ring reached through the runtime's device, so the runtime has to
    // stay alive while the controller uses it.
    bundle.runtime = std::make_unique<RuntimeController>(buffers, runtime.mathCommandSender(), runtime.inputWakeSignal(),
                                                         &runtime.device().writeRecordRing());
    return bundle;
}

} // namespace vantorel
