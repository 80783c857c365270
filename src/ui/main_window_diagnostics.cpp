// Telemetry, diagnostics and support hooks: the telemetry controller's configuration and
// snapshots, the consent boxes and their controller, the support details, the coalesced refresh
// of the crash reports' profile context, the installation-report scope and the service base URL,
// what each runtime frame's game telemetry feeds, network reachability and the Support page's
// documentation link.

#include "ui/vantorel_main_window.h"

#include "app/core/application_identity.h"
#include "app/core/application_paths.h"
#include "app/core/default_service_url.h"
#include "app/core/logger.h"
#include "diagnostics/diagnostic_payload_guard.h"
#include "settings/auto_profile_identity.h"
#include "ui/catalog/docs_links.h"
#include "ui/diagnostics/overlay_plots.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaEnum>
#include <QStatusBar>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using vantorel::telemetry::DiagnosticChoice;
using vantorel::telemetry::DiagnosticConsent;

constexpr const char* kProductSku = "vantorel1";
// Longest a profile context refresh waits after the first request; requests arriving within it
// share that one refresh.
constexpr int kProfileContextRefreshMs = 250;

} // namespace

// Serves both a controller that already exists and one made here, and may run again when the
// service address changes hands: an existing controller is updated in place and keeps its
// connections.
void VantorelMainWindow::configureTelemetry()
{
    const QUrl baseUrl = serviceBaseUrl.isValid() ? serviceBaseUrl : defaultServiceBaseUrl();
    TelemetryClientInfo clientInfo = TelemetryController::clientInfoFor(baseUrl);
    TelemetryService::SnapshotProviders providers = telemetrySnapshotProviders();
    if (telemetryController) {
        connectTelemetrySignals();
        telemetryController->setClientInfo(std::move(clientInfo));
        telemetryController->setSnapshotProviders(std::move(providers));
        if (crashUploadController)
            crashUploadController->setTelemetryController(telemetryController.get());
    } else {
        // The consent controller and the telemetry controller share one send gate. Whichever is
        // made first supplies it: here it comes from the consent controller, and
        // initDiagnosticsConsent takes it from telemetry in the opposite order.
        std::shared_ptr<vantorel::telemetry::SendGate> gate;
        if (diagnosticsConsentController)
            gate = diagnosticsConsentController->sendGate();
        telemetryController = std::make_unique<TelemetryController>(std::move(clientInfo), std::move(providers),
                                                                    std::move(gate), this);
        // A new controller has no connections yet. With the flag still set,
        // connectTelemetrySignals would return early and leave it unconnected.
        telemetrySignalsConnected = false;
        if (crashUploadController)
            crashUploadController->setTelemetryController(telemetryController.get());
        connectTelemetrySignals();
    }
    // The Support page follows a bundle controller's summary as it follows one made here; setting
    // the consent publishes the first one.
    connect(telemetryController.get(), &TelemetryController::telemetryUiChanged, this,
            &VantorelMainWindow::applyTelemetryUiSummary, Qt::UniqueConnection);
    telemetryController->setConsentFlags(diagnosticsConsentFlags);
}

// The providers capture the window and read its state when they are called, not now, so the window
// must outlive whatever holds them. Without a settings controller the profile record is an empty
// object.
TelemetryService::SnapshotProviders VantorelMainWindow::telemetrySnapshotProviders()
{
    TelemetryService::SnapshotProviders providers;
    providers.ffbSnapshot = [this] { return deviceSnapshotJson(); };
    providers.profileSnapshot = [this] {
        return settingsController ? settingsController->profileRecordJson() : QJsonObject();
    };
    return providers;
}

// Name, product GUID and device list are left out when empty, so a missing key means nothing was
// known. The last three keys are inserted on every call.
QJsonObject VantorelMainWindow::deviceSnapshotJson() const
{
    QJsonObject snapshot;
    const QString selectedName = currentDeviceName();
    if (!selectedName.isEmpty())
        snapshot.insert(QStringLiteral("selectedName"), selectedName);

    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    QString productGuid;
    if (devices != nullptr && currentDeviceId().has_value())
        productGuid = devices->currentSourceIndex().data(kProductGuidRole).toString();
    // With no current device, or one whose row carries no GUID, the saved wheel's GUID stands in.
    if (productGuid.isEmpty() && savedWheel)
        productGuid = savedWheel->productGuid;
    if (!productGuid.isEmpty())
        snapshot.insert(QStringLiteral("selectedProductGuid"), productGuid);

    QJsonArray available;
    if (devices != nullptr) {
        for (int row = 0; row < devices->count(); ++row) {
            const QModelIndex item = devices->sourceIndex(row);
            available.append(QJsonObject{{QStringLiteral("productName"), item.data(Qt::DisplayRole).toString()},
                                         {QStringLiteral("productGuid"), item.data(kProductGuidRole).toString()}});
        }
    }
    if (!available.isEmpty())
        snapshot.insert(QStringLiteral("availableDevices"), available);

    // Reads false until a polarity has been sent.
    snapshot.insert(QStringLiteral("invertFfb"), lastSentPolarity.value_or(false));
    snapshot.insert(QStringLiteral("calibrationUiState"), QString::fromStdString(calibrationGate.describe()));
    snapshot.insert(QStringLiteral("backend"), QStringLiteral("directinput"));
    // Cleaning runs last, over the finished object, so a field added above passes through it too.
    // toObject gives an empty object if the result is not an object.
    return sanitizeDiagnosticJson(snapshot).toObject();
}

// Connects a given controller once, guarded by telemetrySignalsConnected. The crash upload
// controller has to exist before the first successful call, because the flag then turns later
// calls away.
void VantorelMainWindow::connectTelemetrySignals()
{
    if (telemetrySignalsConnected || !telemetryController)
        return;
    TelemetryController* telemetry = telemetryController.get();
    connect(telemetry, &TelemetryController::warning, this, [](const QString& context, const QString& message) {
        logWarning("Telemetry warning ({}): {}", context, message);
    });
    connect(telemetry, &TelemetryController::error, this, [](const QString& context, const QString& message) {
        logCritical("Telemetry error ({}): {}", context, message);
    });
    // The crash upload controller is the receiver here, so these connections end with it rather
    // than with the window.
    if (CrashUploadController* crashUpload = crashUploadController.get()) {
        connect(telemetry, &TelemetryController::supportInfoChanged, crashUpload,
                &CrashUploadController::handleSupportInfoChanged);
        connect(telemetry, &TelemetryController::crashReportStateChanged, crashUpload,
                &CrashUploadController::handleCrashReportStateChanged);
        connect(telemetry, &TelemetryController::retryWorkChanged, crashUpload,
                &CrashUploadController::handleRetryWorkChanged);
    }
    telemetrySignalsConnected = true;
}

// Keeps its own copy of the summary, so the support details can be filled again later without
// asking the telemetry controller.
void VantorelMainWindow::applyTelemetryUiSummary(const TelemetryController::TelemetryUiSummary& summary)
{
    telemetryUiSummary = summary;
    refreshSupportDetails();
}

void VantorelMainWindow::refreshSupportDetails()
{
    // Nothing is lost without a presenter: telemetryUiSummary stays stored for the next call.
    if (!diagnosticsDetailsPresenter)
        return;
    DiagnosticsDetailsPresenter::SupportDetails details;
    details.crashReportsEnabled = telemetryUiSummary.crashReportsEnabled;
    details.routineDiagnosticsEnabled = telemetryUiSummary.routineDiagnosticsEnabled;
    details.includeDeviceDetails = telemetryUiSummary.includeDeviceDetails;
    details.includeProfileData = telemetryUiSummary.includeProfileData;
    details.sessionText = telemetryUiSummary.sessionId;
    details.lastHeartbeat = telemetryUiSummary.lastHeartbeat;
    details.lastCrash = telemetryUiSummary.lastCrash;
    diagnosticsDetailsPresenter->update(details);
}

namespace {

// Ties a check box to the choice it controls. The box is a pointer to member, resolved against the
// window's form at use, so the table can be a compile-time constant although the widgets are made
// at run time.
struct ConsentBox
{
    QCheckBox* MainWindowForm::*box;
    DiagnosticChoice flag;
};

// Both the connecting loop and syncDiagnosticsConsentBoxes walk this table, so a new choice needs
// a row here. The size must match the rows: a missing one would leave a null member pointer that
// the loops would dereference.
constexpr std::array<ConsentBox, 4> kConsentBoxes{{
    {&MainWindowForm::uploadCrashReportsCheckBox, DiagnosticChoice::CrashReports},
    {&MainWindowForm::uploadRoutineDiagnosticsCheckBox, DiagnosticChoice::RoutineDiagnostics},
    {&MainWindowForm::includeFFBDeviceTelemetryCheckBox, DiagnosticChoice::IncludeDeviceDetails},
    {&MainWindowForm::includeProfileDataCheckBox, DiagnosticChoice::IncludeProfileData},
}};

} // namespace

// The order matters: connect to the consent controller, load the stored choices, show them in the
// boxes, and only then listen to the boxes, so that filling them in is not taken for a user's
// choice.
void VantorelMainWindow::initDiagnosticsConsent()
{
    std::shared_ptr<vantorel::telemetry::SendGate> gate;
    if (telemetryController)
        gate = telemetryController->sendGate();
    // A path that is already set is kept. If the state folder cannot be had, the path stays empty
    // and is handed on that way.
    if (consentRecordPath.isEmpty()) {
        // Apart from the settings store: the folder of the program's own state.
        const ApplicationPaths::PathResult folder =
            ApplicationPaths::folderPath(ApplicationPaths::FolderKind::State, true, QString());
        if (folder.error.isEmpty())
            consentRecordPath = folder.path + QStringLiteral("/withdrawn-diagnostics-choices");
    }
    diagnosticsConsentController =
        std::make_unique<DiagnosticsConsentController>(settingsBroker, this, gate, consentRecordPath);
    DiagnosticsConsentController* consent = diagnosticsConsentController.get();
    connect(consent, &DiagnosticsConsentController::saveResult, this,
            [this](const QString& key, DiagnosticsConsentController::SaveResult result) {
                // Every result other than Saved is noted as a failed write for that key.
                noteSettingsWriteResult({key}, result != DiagnosticsConsentController::SaveResult::Saved);
            });
    connect(consent, &DiagnosticsConsentController::consentChanged, this,
            &VantorelMainWindow::onDiagnosticsConsentChanged);
    // Choices still waiting to be stored are written when the application is about to quit.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, consent, &DiagnosticsConsentController::persistPending);
    consent->loadFromSettings();
    syncDiagnosticsConsentBoxes();
    for (const ConsentBox& entry : kConsentBoxes) {
        // The member access in entry.box binds tighter than the pointer-to-member operator, so
        // this reads the form field that the row names.
        QCheckBox* box = ui.*entry.box;
        if (box == nullptr)
            continue;
        // With the controller as context, a controller that replaces it does not add a second call.
        connect(box, &QCheckBox::toggled, consent,
                [this, box, flag = entry.flag](bool checked) { onConsentBoxToggled(box, flag, checked); });
    }
    // Brings the window in line even if loading announced no change. If it did, this second call
    // finds crash reports already on and does not dispatch the pending reports again.
    onDiagnosticsConsentChanged(consent->consent());
}

// Runs for a user's toggle; changes made in code block the box's signals and do not come through
// here.
void VantorelMainWindow::onConsentBoxToggled(QCheckBox* box, DiagnosticChoice flag, bool checked)
{
    if (!diagnosticsConsentController)
        return;
    const auto result = diagnosticsConsentController->setConsent(flag, checked);
    // A failed save leaves the box off whichever way it was toggled. The blocker keeps setChecked
    // from raising toggled, which would re-enter this method and try to save again.
    if (result == DiagnosticsConsentController::SaveResult::Failed && box != nullptr) {
        const QSignalBlocker blocker(box);
        box->setChecked(false);
    }
    // Comes after the possible reset, so the include boxes follow the state the box ended in.
    updateDiagnosticsIncludeEnabled();
}

void VantorelMainWindow::syncDiagnosticsConsentBoxes()
{
    if (!diagnosticsConsentController)
        return;
    const DiagnosticConsent flags = diagnosticsConsentController->consent();
    for (const ConsentBox& entry : kConsentBoxes) {
        if (QCheckBox* box = ui.*entry.box) {
            // Lives for one pass of the loop. Without it, showing a stored choice would send it
            // back to setConsent as if the user had made it.
            const QSignalBlocker blocker(box);
            box->setChecked(flags.testFlag(entry.flag));
        }
    }
    // Blocked signals tell nobody about the new states, so the dependent boxes are updated by
    // hand.
    updateDiagnosticsIncludeEnabled();
}

// The two include boxes can be used while at least one kind of upload is ticked. Disabling them
// leaves their ticks as they are. It reads the boxes, not the stored flags, and a missing box
// counts as unticked.
void VantorelMainWindow::updateDiagnosticsIncludeEnabled()
{
    const auto checked = [](const QCheckBox* box) { return box != nullptr && box->isChecked(); };
    const bool uploading = checked(ui.uploadCrashReportsCheckBox) || checked(ui.uploadRoutineDiagnosticsCheckBox);
    for (QCheckBox* include : {ui.includeFFBDeviceTelemetryCheckBox, ui.includeProfileDataCheckBox}) {
        if (include != nullptr)
            include->setEnabled(uploading);
    }
}

void VantorelMainWindow::onDiagnosticsConsentChanged(DiagnosticConsent flags)
{
    // Must be worked out before the stored flags are overwritten. Off to on gives true; on to on
    // gives false, so a change to another choice does not dispatch pending reports again.
    const bool crashNewlyOn =
        flags.testFlag(DiagnosticChoice::CrashReports) && !diagnosticsConsentFlags.testFlag(DiagnosticChoice::CrashReports);
    diagnosticsConsentFlags = flags;
    // The flags are already kept by now, and configureTelemetry passes them on once there is a
    // controller.
    if (!telemetryController)
        return;
    // The controller gets the new flags before any dispatch below, so pending reports are handled
    // under the consent just given.
    telemetryController->setConsentFlags(flags);
    scheduleTelemetrySnapshotRefresh();
    // One route or the other, not both: the crash upload controller takes the pending reports when
    // there is one.
    if (crashNewlyOn) {
        if (crashUploadController)
            crashUploadController->dispatchPendingCrashReports();
        else
            telemetryController->dispatchPendingCrashReports();
    }
    applyTelemetryUiSummary(telemetryController->uiSummary());
}

vantorel::installations::ReportingScope VantorelMainWindow::installationReportContext() const
{
    vantorel::installations::ReportingScope scope;
    scope.apiBase = serviceBaseUrl;
    scope.productSku = QString::fromLatin1(kProductSku);
    scope.deviceFingerprint = deviceFingerprint();
    scope.deviceFingerprintVersion = QStringLiteral("v1");
    return scope;
}

// The reporting scope is built from the serviceBaseUrl field while the update controller gets the
// argument, so the field must already hold the new address when this runs.
void VantorelMainWindow::onServiceBaseUrlChanged(const QUrl& url)
{
    // Until it is attached the controller takes its scope from the provider when it attaches:
    // working one out here would only make the installation id (a store write on a first start)
    // ahead of the window.
    if (installationReportingController && installationReportingController->scopeProvider())
        installationReportingController->setReportingScope(installationReportContext());
    if (updateController)
        updateController->setService(url, QString::fromLatin1(kProductSku));
}

// The first request sets the deadline and later ones do not push it back. Requests at 0, 100 and
// 240 ms give one refresh, due at 250 ms; another at 260 ms starts a new wait, due at 510 ms.
void VantorelMainWindow::scheduleTelemetrySnapshotRefresh()
{
    if (profileContextRefreshDue)
        return;
    profileContextRefreshDue = clock() + std::chrono::milliseconds(kProfileContextRefreshMs);
    profileContextRefreshTimer.start(kProfileContextRefreshMs);
}

void VantorelMainWindow::onProfileContextRefreshTimeout()
{
    // A timeout with no deadline set has nothing to do.
    if (!profileContextRefreshDue)
        return;
    // The window's clock decides: a timer that fires early waits out the rest.
    const auto rest = *profileContextRefreshDue - clock();
    if (rest > std::chrono::steady_clock::duration::zero()) {
        // Rounded up, since rounding down could end the wait early again: 3.2 ms left becomes 4,
        // and 0.4 becomes 1 rather than 0.
        profileContextRefreshTimer.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(rest).count()));
        // The deadline stays set, so requests made during the extra wait still join this refresh.
        return;
    }
    // Cleared before refreshing, so a request raised by the refresh itself starts a new wait
    // instead of being dropped.
    profileContextRefreshDue.reset();
    if (crashUploadController)
        crashUploadController->refreshProfileContext();
    else if (telemetryController)
        telemetryController->refreshProfileContext();
}

// Feeds one telemetry summary to the profile selection, the lap display and the pedals overlay,
// each if present. With no summary, what was noted last stays.
void VantorelMainWindow::applyTelemetryContext(const std::optional<fp::ToUiTelemetry>& summary)
{
    if (!summary)
        return;
    const fp::ToUiTelemetry& telemetry = *summary;
    // The game's summary carries no sim id: the input worker reads only the one game.
    constexpr quint16 kLmuSimId = 1;
    // These views cover the whole fixed-size fields without copying, including bytes after the
    // text, and are valid only as long as the summary.
    const QByteArrayView modelField(telemetry.vehicleModel, sizeof(telemetry.vehicleModel));
    const QByteArrayView circuitField(telemetry.trackName, sizeof(telemetry.trackName));
    if (autoProfileController)
        autoProfileController->onTelemetry(kLmuSimId, modelField, circuitField);
    if (statusBarPresenter) {
        // Noted here, worded at the screen frame: most drains bring a time that is never shown.
        LapSource lap{telemetry.lapNumber, lapMillisecondsShown(telemetry), {}, {}};
        // std::copy checks no bounds, so the arrays in LapSource must be at least as long as the
        // telemetry fields. They start zeroed, so any spare bytes compare equal.
        std::copy(std::begin(telemetry.trackName), std::end(telemetry.trackName), lap.circuit.begin());
        std::copy(std::begin(telemetry.vehicleName), std::end(telemetry.vehicleName), lap.vehicle.begin());
        // An empty notedLap differs from any lap, so the first one is noted. A repeat of the same
        // lap asks for no screen frame.
        if (lap != notedLap) {
            notedLap = lap;
            requestScreenFrame();
        }
    }
    // Outside the lap check, because a pedal sample is added for each summary even when the lap
    // data has not moved.
    if (pedalsOverlay)
        appendPedalSample(*pedalsOverlay, telemetry);
}

// Second half of the work begun in applyTelemetryContext: turns the last noted lap into text. Laps
// noted in between are skipped, as only the latest is kept.
void VantorelMainWindow::showNotedLap()
{
    if (!statusBarPresenter || !notedLap || notedLap == wordedLap)
        return;
    // The names stay for a session while the time moves each frame: they are decoded when they change.
    const bool newCircuit = !wordedLap || wordedLap->circuit != notedLap->circuit;
    // Both comparisons need the previous wordedLap, so they come before the assignment below;
    // after it they would find no difference and the names would never be decoded again.
    const bool newVehicle = !wordedLap || wordedLap->vehicle != notedLap->vehicle;
    wordedLap = notedLap;
    const LapSource& lap = *wordedLap;
    if (newCircuit) {
        wordedLapCircuit =
            decodeTelemetryText(trimmedTelemetryBytes(QByteArrayView(lap.circuit.data(), lap.circuit.size())), 63);
    }
    if (newVehicle) {
        wordedLapVehicle =
            decodeTelemetryText(trimmedTelemetryBytes(QByteArrayView(lap.vehicle.data(), lap.vehicle.size())), 63);
    }
    // The names come from the cached texts. If only the time went from 61000 to 61016 ms, neither
    // name is decoded, yet the full set of parts is sent.
    statusBarPresenter->setLapInfo(lapTimeParts(lap.lapNumber, lap.milliseconds, wordedLapCircuit, wordedLapVehicle));
}

// A backend has to be loaded first, as QNetworkInformation::instance gives null until then.
// Without one, a warning is logged and the status bar is not touched from here.
void VantorelMainWindow::watchNetworkReachability()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        logWarning("Network reachability is unknown: no backend that reports it could be loaded.");
    } else if (QNetworkInformation* network = QNetworkInformation::instance()) {
        logInfo("Network reachability backend '{}' loaded.", network->backendName());
        // Reports the present state at once, since the signal tells only of later changes.
        logNetworkReachability(network->reachability());
        connect(network, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability reachability) { logNetworkReachability(reachability); });
    }
}

void VantorelMainWindow::logNetworkReachability(QNetworkInformation::Reachability reachability)
{
    // valueToKey gives null for a value without an enumerator; its number is then used as the
    // name.
    const char* key = QMetaEnum::fromType<QNetworkInformation::Reachability>().valueToKey(static_cast<int>(reachability));
    const QString name = key != nullptr ? QString::fromLatin1(key) : QString::number(static_cast<int>(reachability));
    const bool online = reachability == QNetworkInformation::Reachability::Online;
    logInfo("Network reachability: {} (treated as {}).", name, online ? "online" : "offline");
    if (!statusBarPresenter)
        return;
    // 2 is online, 1 is unknown and 3 is anything else, such as Local or Site. The log line is
    // coarser: it calls every state but Online offline, Unknown included.
    int state = 3;
    if (online)
        state = 2;
    else if (reachability == QNetworkInformation::Reachability::Unknown)
        state = 1;
    statusBarPresenter->setInternetStatus(state, name);
}

void VantorelMainWindow::onDocumentationLinkActivated(const QString& link)
{
    if (DocsLinks::openLink(link))
        return;
    // Reached only when the link could not be opened; success shows no message.
    ui.statusbar->showMessage(tr("Unable to open the requested documentation link."), kTransientStatusMs);
}

void VantorelMainWindow::onRuntimeParameterEdited()
{
    // Schedules a flush rather than sending the parameters here; without a runtime controller the
    // edit triggers nothing.
    if (runtimeController)
        runtimeController->scheduleParamsFlush();
}
