/*
 * Builds the main window in numbered steps and takes it down in numbered steps again. The
 * constructor takes over the controllers from the bundle, connects them to the form's widgets,
 * loads the settings and then hands the first parameters to the runtime controller; work that can
 * wait is posted until after the first paint. Later steps rely on members, connections and
 * restored values of earlier ones, so moving a step can change what its signals reach. The
 * destructor first cuts the ways by which others can still call into the window, then lets the
 * members go.
 */
#include "ui/vantorel_main_window.h"

#include "ui/device_list_relay.h"
#include "ui/widgets/searchable_combo_box.h"

#include "app/appearance/ui_scale.h"
#include "app/core/after_first_paint.h"
#include "app/core/default_service_url.h"
#include "app/core/logger.h"
#include "app/core/path_helpers.h"
#include "diagnostics/crash/crash_handlers.h"
#include "runtime/core/eq_limits.h"
#include "runtime/core/input_control_cmd.h"
#include "runtime/core/runtime_command.h"
#include "settings/store/settings_broker.h"
#include "ui/catalog/auto_tool_tip_helper.h"
#include "ui/catalog/control_catalog.h"
#include "ui/catalog/docs_links.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/diagnostics/heartbeat_tool_tip.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/held_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <limits>

namespace {

const char* const kProductTitle = "Vantorel";

// A function-local static: it is made at first use and shared by every window of the process.
VantorelMainWindow::StepObserver& stepObserver()
{
    static VantorelMainWindow::StepObserver observer;
    return observer;
}

// Takes a controller of the bundle into the window's owning member and makes it a child of the
// window, so that object-tree queries find it. The member, not the tree, deletes it.
template <typename Controller>
void adopt(std::unique_ptr<Controller>& member, std::unique_ptr<Controller>& slot, QObject* window)
{
    // An empty slot leaves the member null and no parent is set. When the member later deletes the
    // controller, QObject's destructor takes it out of the window's children, so the tree does not
    // delete it a second time.
    member = std::move(slot);
    if (member)
        member->setParent(window);
}

// QTimer takes an int, so a 64-bit time is clamped rather than cut off: -5 becomes 0 and
// 3000000000 becomes 2147483647.
int timerInterval(int64_t ms)
{
    return static_cast<int>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max()));
}

} // namespace

// Replaces the previous observer; an empty function ends the reporting. It has to be set before a
// window is constructed to see that window's first steps.
void VantorelMainWindow::setStepObserverForTesting(StepObserver observer)
{
    stepObserver() = std::move(observer);
}

// In the constructor the call comes ahead of the step's own work, so the observer sees the window
// as the previous step left it; at step 1 setupUi has not run yet.
void VantorelMainWindow::reachStep(Lifecycle phase, int step)
{
    if (stepObserver())
        stepObserver()(*this, phase, step);
}

// The hint database's path is resolved against installationBaseDirs, so that member must stay
// declared before deviceHintDatabase: members are initialised in order of declaration. Telemetry
// may be absent throughout, while a missing crash upload controller is replaced by a new one in
// step 10.
VantorelMainWindow::VantorelMainWindow(UiControllerBundle bundle, EqResponseFunction eqResponse,
                                       SpectrumFunction spectrum, LutSubmitFunction submitLutFunction,
                                       TrayAvailability trayAvailability, QWidget* parent, QStringList baseDirs,
                                       QString presetRoot)
    : QMainWindow(parent)
    , installationBaseDirs(std::move(baseDirs))
    , presetUserRoot(std::move(presetRoot))
    , deviceHintDatabase(vantorel::calibration::DeviceHintDatabase::create(
          resolveAgainstBaseDirs(QStringLiteral("db/devicedb/ffb_device_hints.db"), installationBaseDirs)
              .toUtf8()
              .toStdString()))
    , deviceChangeWatcher(this)
    , ffbOverlay(std::make_unique<TransparentPlotLabel>())
    , slipOverlay(std::make_unique<TransparentPlotLabel>())
    , pedalsOverlay(std::make_unique<TransparentPlotLabel>())
    , lmuFileReadQueue(std::make_unique<LMUFileReadQueue>())
    , clock(&std::chrono::steady_clock::now)
    , eqResponseDb(std::move(eqResponse))
    , latestPowerSpectrum(std::move(spectrum))
    , submitLut(std::move(submitLutFunction))
    , understeerCurveTitle(QStringLiteral("understeerCurve"))
    , oversteerCurveTitle(QStringLiteral("oversteerCurve"))
{
    reachStep(Lifecycle::Construction, 1);
    // Creates the form's widgets; every later step that reads a ui pointer depends on it.
    ui.setupUi(this);

    reachStep(Lifecycle::Construction, 2);
    collectPresetPanelControls();

    reachStep(Lifecycle::Construction, 3);
    if (ui.steeringFeedforwardDoubleSpinBox != nullptr)
        ui.steeringFeedforwardDoubleSpinBox->setValue(0.75);

    reachStep(Lifecycle::Construction, 4);
    if (crash::captureMode() == 2)
        logWarning("{}", tr("Local crash files are unavailable. Check access to the crashes folder and restart Vantorel."));

    reachStep(Lifecycle::Construction, 5);
    setWindowTitle(QString::fromLatin1(kProductTitle));

    reachStep(Lifecycle::Construction, 6);
    // Shared ownership means the relay can outlive the window, so the destructor has to detach it.
    listRelay = std::make_shared<DeviceListRelay>(this);
    // Each start gives one attempt after 25 ms; a further retry needs the timer to be started
    // again.
    lutRetryTimer.setSingleShot(true);
    lutRetryTimer.setInterval(25);
    connect(&lutRetryTimer, &QTimer::timeout, this, [this] { submitLutActivation(fp::LutIntent::ReuseLoaded); });
    createDeviceBroadcastWindow();

    reachStep(Lifecycle::Construction, 7);
    if (ui.eqBandSpinBox != nullptr)
        ui.eqBandSpinBox->setRange(fp::kEqMinBands, fp::kEqMaxBands);
    if (ui.dataStaleSpinBox != nullptr) {
        // The range must come before the value, because setValue clamps to the current range: with
        // Qt's default maximum of 99, the 100 below would become 99.
        ui.dataStaleSpinBox->setRange(30, 2000);
        ui.dataStaleSpinBox->setValue(100);
    }

    reachStep(Lifecycle::Construction, 8);
    // One start gives at most one flush, and starting the timer again while it runs begins the
    // wait anew. The parameter push timer in the next step follows the same pattern with the same
    // delay.
    eqFlushTimer.setSingleShot(true);
    eqFlushTimer.setInterval(timerInterval(deferralMs));
    connect(&eqFlushTimer, &QTimer::timeout, this, [this] { flushEqTopology(false); });

    reachStep(Lifecycle::Construction, 9);
    paramPushTimer.setSingleShot(true);
    paramPushTimer.setInterval(timerInterval(deferralMs));
    connect(&paramPushTimer, &QTimer::timeout, this, [this] { retryDeferredRuntimePush(); });

    reachStep(Lifecycle::Construction, 10);
    // Filling the slot first means the member is set after adopt, and the connections below can
    // dereference it without a check.
    if (!bundle.crashUpload)
        bundle.crashUpload = std::make_unique<CrashUploadController>();
    adopt(crashUploadController, bundle.crashUpload, this);
    connect(crashUploadController.get(), &CrashUploadController::statusMessageRequested, this,
            [this](const QString& message, int timeoutMs) { ui.statusbar->showMessage(message, timeoutMs); });
    connect(crashUploadController.get(), &CrashUploadController::supportInfoChanged, this,
            [this] { refreshSupportDetails(); });

    reachStep(Lifecycle::Construction, 11);
    noticeTimer.setSingleShot(true);
    // Qt's default coarse timers may be off by about five percent; a precise one aims at
    // millisecond accuracy.
    noticeTimer.setTimerType(Qt::PreciseTimer);
    connect(&noticeTimer, &QTimer::timeout, this, [this] { onNoticeTimerTimeout(); });
    screenFrameTimer.setSingleShot(true);
    // A frame that falls due after the window was put away waits, pending, for its next show.
    connect(&screenFrameTimer, &QTimer::timeout, this, [this] {
        if (!isPutAway())
            showScreenFrame();
    });
    profileContextRefreshTimer.setSingleShot(true);
    connect(&profileContextRefreshTimer, &QTimer::timeout, this, [this] { onProfileContextRefreshTimeout(); });
    // Unlike the timers above this one is not single-shot: once started, it fires at each interval
    // until it is stopped.
    owedPresetRetryTimer.setInterval(kOwedPresetRetryMs);
    connect(&owedPresetRetryTimer, &QTimer::timeout, this, [this] { retryOwedPresetSaves(false); });

    reachStep(Lifecycle::Construction, 12);
    if (crashUploadController) {
        // Stays pending for the rest of construction; step 59 clears it and asks for the waiting
        // reports.
        crashUploadController->setStartupValidationPending(true);
        connect(crashUploadController.get(), &CrashUploadController::toastRequested, this,
                &VantorelMainWindow::logToast, Qt::UniqueConnection);
        // The telemetry controller is adopted only in step 15 and may be absent, so the lambda
        // reads the member when the signal arrives. A request without it does nothing.
        connect(crashUploadController.get(), &CrashUploadController::dispatchPendingCrashReportsRequested, this,
                [this] {
                    if (telemetryController)
                        telemetryController->dispatchPendingCrashReports();
                });
    }

    reachStep(Lifecycle::Construction, 13);
    // qFatal ends the process, so from here on the constructor can use runtimeController without a
    // null check. The checks for the installation report and update slots work the same way.
    if (!bundle.runtime)
        qFatal("RuntimeController must be supplied via UiControllerBundle");
    adopt(runtimeController, bundle.runtime, this);

    reachStep(Lifecycle::Construction, 14);
    // Hidden, not removed: the box still exists and can be read and set by code.
    if (ui.steeringFeedforwardLabel != nullptr)
        ui.steeringFeedforwardLabel->hide();
    if (ui.steeringFeedforwardDoubleSpinBox != nullptr)
        ui.steeringFeedforwardDoubleSpinBox->hide();

    reachStep(Lifecycle::Construction, 15);
    adopt(telemetryController, bundle.telemetry, this);
    // Passes a plain pointer; the window's member keeps the ownership.
    if (telemetryController && crashUploadController)
        crashUploadController->setTelemetryController(telemetryController.get());

    reachStep(Lifecycle::Construction, 16);
    if (!bundle.installationReport)
        qFatal("InstallationReportingController must be supplied via UiControllerBundle");
    adopt(installationReportingController, bundle.installationReport, this);
    connect(installationReportingController.get(), &vantorel::installations::InstallationReportingController::persistenceResult,
            this, [this](const QString& path, vantorel::installations::PersistenceResult result) {
                noteSettingsWriteResult({path}, result != vantorel::installations::PersistenceResult::Saved);
            });

    reachStep(Lifecycle::Construction, 17);
    if (!bundle.update)
        qFatal("ClientUpdateController must be supplied via UiControllerBundle");
    adopt(updateController, bundle.update, this);
    connect(updateController.get(), &vantorel::updates::ClientUpdateController::stateChanged, this,
            [this] { refreshUpdatesStatusButton(); });

    reachStep(Lifecycle::Construction, 18);
    // A push that was queued needs nothing more. A failed one is counted and logged at debug
    // level, and nothing is sent again from here.
    connect(runtimeController.get(), &RuntimeController::runtimeParamsFlushed, this, [this](bool enqueued) {
        if (enqueued)
            return;
        ++paramPushFailures;
        Logger::instance().logFormatted(kLogDebug, QString(), "Cannot push runtime params to math processor");
    });
    connect(runtimeController.get(), &RuntimeController::runtimeDataReady, this,
            &VantorelMainWindow::handleRuntimeData);
    connect(runtimeController.get(), &RuntimeController::runtimeUiReady, this,
            &VantorelMainWindow::handleRuntimeUiSummary);
    // Draining starts after the handlers above are connected, so the first data it delivers
    // already finds them.
    runtimeController->setDrainInterval(1);
    runtimeController->startDrainTimer();

    reachStep(Lifecycle::Construction, 19);
    configureTelemetry();

    reachStep(Lifecycle::Construction, 20);
    if (QDoubleSpinBox* scale = ui.globalDisplayScaleDoubleSpinBox) {
        // Decimals and limits come before the value, since the box rounds and clamps what it is
        // given. applyGlobalDisplayScale is not connected until step 44, so setting the value here
        // does not yet rescale the window.
        scale->setDecimals(2);
        scale->setMinimum(UiScale::minimumUserScale());
        scale->setMaximum(UiScale::maximumUserScale());
        scale->setValue(UiScale::userScale());
    }

    reachStep(Lifecycle::Construction, 21);
    if (ui.calibratePushButton != nullptr)
        connect(ui.calibratePushButton, &QPushButton::clicked, this, [this] { onCalibrateClicked(); });

    reachStep(Lifecycle::Construction, 22);
    // The lists are filled before the connections below, so inserting the first item does not run
    // the handler; the direct call to updateFeelWeightVisibility covers the starting state
    // instead.
    fillFeelPulseShapes(ui.understeerFeelComboBox);
    fillFeelPulseShapes(ui.oversteerFeelComboBox);
    updateFeelWeightVisibility();
    for (QComboBox* feel : {ui.understeerFeelComboBox, ui.oversteerFeelComboBox}) {
        if (feel != nullptr)
            connect(feel, &QComboBox::currentIndexChanged, this, [this] { updateFeelWeightVisibility(); });
    }

    reachStep(Lifecycle::Construction, 23);
    initHeldControls();
    configureEqGraph();
    initFfbDataStaleControls();
    setServiceBaseUrl(defaultServiceBaseUrl());

    reachStep(Lifecycle::Construction, 24);
    initSettings();

    reachStep(Lifecycle::Construction, 25);
    beginRestoreScope(false, SettingsController::RestoreKind::Replacement);
    endRestoreScope(false);

    reachStep(Lifecycle::Construction, 26);
    initEqualizerGraph();
    initEqPresetPanel();
    initEqAdvancedToggle();

    reachStep(Lifecycle::Construction, 27);
    if (trayAvailability != TrayAvailability::Unavailable) {
        // With the tray unavailable this pointer stays null, and the check box below gets its own
        // connection. Making both connections would let one click call setAlwaysOnTop twice.
        trayPresenter = std::make_unique<TrayPresenter>(this, this, settingsBroker, ui.alwaysOnTopCheckBox,
                                                        ui.startMinimizedCheckBox);
        connect(trayPresenter.get(), &TrayPresenter::toggleAlwaysOnTopRequested, this,
                [this](Qt::CheckState state) { setAlwaysOnTop(state); });
        connect(trayPresenter.get(), &TrayPresenter::quitRequested, this, [this] { onTrayQuitRequested(); });
        trayPresenter->createTrayIcon();
    }
    if (QCheckBox* onTop = ui.alwaysOnTopCheckBox) {
        // With a tray the box reaches the switch through the tray presenter.
        if (!trayPresenter) {
            connect(onTop, &QCheckBox::stateChanged, this,
                    [this](int state) { setAlwaysOnTop(static_cast<Qt::CheckState>(state)); });
        }
        // Before the native window exists: the window is on top from its first show, and no show
        // makes the native window anew for it.
        setAlwaysOnTop(onTop->checkState());
    }

    reachStep(Lifecycle::Construction, 28);
    underOversteerPresenter = std::make_unique<UnderOversteerPresenter>(
        ui.understeerDisplayWidget, ui.oversteerDisplayWidget, ui.understeerGainDoubleSpinBox,
        ui.understeerConstDoubleSpinBox, ui.oversteerGainDoubleSpinBox, ui.oversteerConstDoubleSpinBox,
        ui.understeerEffectWeightDoubleSpinBox, ui.oversteerEffectWeightDoubleSpinBox, ui.understeerTextureCheckBox,
        ui.oversteerTextureCheckBox, ui.understeerSmoothOnsetCheckBox, ui.oversteerSmoothOnsetCheckBox,
        ui.understeerFeelComboBox, ui.oversteerFeelComboBox, ui.oversteerCountersteerAssistCheckBox,
        ui.underOverThresholdDoubleSpinBox, understeerCurveTitle, oversteerCurveTitle, this);
    // Draws the plots once from the controls' present values before their later changes are
    // connected.
    underOversteerPresenter->refreshCuePlots();
    underOversteerPresenter->connectControls();

    reachStep(Lifecycle::Construction, 29);
    initSpinboxAndSliders(this);
    initUnderOversteerLinking();
    copyLinkedUndersteerValues();
    initUnderOverPresets();

    reachStep(Lifecycle::Construction, 30);
    // The panel is folded only if its button exists; without the button there would be none to
    // unfold it with. The slew panel below is treated alike.
    if (ui.underOverAdvancedPushButton != nullptr)
        setUnderOverAdvancedVisible(false);

    reachStep(Lifecycle::Construction, 31);
    initEqWeightControls();
    initSlewPresets();

    reachStep(Lifecycle::Construction, 32);
    if (ui.advancedSlewParametersPushButton != nullptr) {
        setSlewAdvancedVisible(false);
        initSlewControls();
    }

    reachStep(Lifecycle::Construction, 33);
    // Restoring comes before the wiring, so putting the stored states back does not run the
    // handlers connected by the second call.
    restoreAdvancedViewToggles();
    wireAdvancedPanelToggles();

    reachStep(Lifecycle::Construction, 34);
    // Connected after the start's own restore, so this handler answers later profile activations
    // only; the direct resync below serves the start.
    if (settingsController) {
        connect(settingsController.get(), &SettingsController::profileActivated, this,
                [this] { reapplyRestoredSettings(false); });
    }
    // The start's restore ran before the preset panels existed. What that sets aside is told for
    // its time once the window can be seen.
    resyncPresetPanelsAfterRestore();
    if (const QString notice = shownSetAsideNotice.first; !notice.isEmpty()) {
        // Shown without a time limit at first, so it cannot run out before the window is painted.
        // After the paint the same text is shown again with its time limit, but only if it is
        // still the current message, so a newer one is not overwritten.
        statusBar()->showMessage(notice);
        vantorel::postAfterFirstPaint(this, [this, notice] {
            if (statusBar()->currentMessage() == notice)
                statusBar()->showMessage(notice, kTransientStatusMs);
        });
    }

    reachStep(Lifecycle::Construction, 35);
    initSelectedDeviceControls();

    reachStep(Lifecycle::Construction, 36);
    initStatusBarIndicators();

    reachStep(Lifecycle::Construction, 37);
    // Only the log and the status bar want it, so its plug-in and system query wait until the
    // window is painted instead of delaying it.
    vantorel::postAfterFirstPaint(this, [this] { watchNetworkReachability(); });

    reachStep(Lifecycle::Construction, 38);
    initAutoProfileControls();

    reachStep(Lifecycle::Construction, 39);
    // Without both labels no presenter is made and deviceBannerPresenter stays null. The yellow
    // dot is the icon's first state, set before the presenter takes over.
    if (ui.ffbDeviceStatusTextLabel != nullptr && ui.ffbDeviceStatusIconLabel != nullptr) {
        ui.ffbDeviceStatusIconLabel->setPixmap(yellowDot);
        deviceBannerPresenter = std::make_unique<DeviceBannerPresenter>(
            this, ui.ffbDeviceStatusIconLabel, ui.ffbDeviceStatusTextLabel, ui.ffbDeviceRetryButton, redDot,
            yellowDot, greenDot);
        deviceBannerPresenter->setRetryHandler([this] { onRetryDeviceButtonClicked(); });
    }

    reachStep(Lifecycle::Construction, 40);
    deviceHealthWidget = ui.deviceHealthWidget;
    if (deviceHealthWidget != nullptr) {
        deviceHealthWidget->attachCaptureButtons(ui.inputCaptureButton, ui.forceCaptureButton,
                                                 ui.copyDebugDiagnosticsButton);
        deviceHealthWidget->setRepaintRequest([this] { requestScreenFrame(); });
        connect(deviceHealthWidget, &DeviceHealthWidget::forceCaptureRequested, this, [this](uint8_t action) {
            // The widget's action byte goes into the message unchanged. A missing controller and a
            // command that was not accepted end in the same warning, and the command is not
            // repeated.
            fp::MsgSetForceCount count;
            count.action = action;
            if (!runtimeController || !runtimeController->trySendDeviceCommand(fp::RuntimeCommand(count)))
                logWarning("Could not queue the force count command");
        });
        connect(deviceHealthWidget, &DeviceHealthWidget::inputCaptureRequested, this, [this](uint8_t action) {
            fp::InputControlCmd command;
            command.kind = fp::InputControlKind::CaptureReport;
            // The byte is cast without a range check, so the widget must emit values of
            // fp::InputReportAction. This request goes through pushInputControl, while the force
            // count above goes through trySendDeviceCommand.
            command.reportAction = static_cast<fp::InputReportAction>(action);
            if (!runtimeController || !runtimeController->pushInputControl(command))
                logWarning("Could not queue the input count command");
        });
    }

    reachStep(Lifecycle::Construction, 41);
    // Attaching checks at once, and its report loads the TLS back-end: that waits for the window.
    vantorel::postAfterFirstPaint(this, [this] {
        // Step 16 has made sure that the controller exists, so the delayed call does not check it.
        installationReportingController->attach(settingsBroker, [this] { return installationReportContext(); });
    });

    reachStep(Lifecycle::Construction, 42);
    initOverlayPlots();

    reachStep(Lifecycle::Construction, 43);
    // Must come before the first applyGlobalDisplayScale call in the next step, so that the
    // captured metrics describe the layout before that call changes it.
    baseUiScale = UiScale::forWidget(this).combined;
    captureLayoutMetrics();

    reachStep(Lifecycle::Construction, 44);
    QDoubleSpinBox* scaleBox = ui.globalDisplayScaleDoubleSpinBox;
    // Reads the box at the time of the call, so a release or let-go applies the latest value. A
    // form without the box falls back to the stored user scale.
    const auto requestedScale = [scaleBox] { return scaleBox != nullptr ? scaleBox->value() : UiScale::userScale(); };
    if (scaleBox != nullptr) {
        connect(scaleBox, &QDoubleSpinBox::valueChanged, this,
                [this](double value) { applyGlobalDisplayScale(value); });
    }
    if (QSlider* scaleSlider = ui.globalDisplayScaleHorizontalSlider) {
        // The release brings no new value, so valueChanged may not fire for it; this call applies
        // the current value once more when the slider is no longer held.
        connect(scaleSlider, &QSlider::sliderReleased, this,
                [this, requestedScale] { applyGlobalDisplayScale(requestedScale()); });
        // Let go before its release, the drag has moved only the font: the rest follows now.
        connect(heldControls, &HeldControls::letGo, this, [this, scaleSlider, requestedScale](QWidget* control) {
            if (control == scaleSlider)
                applyGlobalDisplayScale(requestedScale());
        });
    }
    // The value was set and restored before valueChanged was connected, so it has to be applied
    // once by hand.
    applyGlobalDisplayScale(requestedScale());

    reachStep(Lifecycle::Construction, 45);
    // Comes after the scaling, so that a size change made by the scaling cannot replace the
    // restored geometry.
    restoreMainWindowGeometry();
    applyStoredAutomaticUpdateChecks();

    reachStep(Lifecycle::Construction, 46);
    resetLiveSteeringReadout();

    reachStep(Lifecycle::Construction, 47);
    // The log function is set before the event below, so messages caused by that event are already
    // written. Levels other than Info are logged as debug.
    calibrationGate.log = [](vantorel::calibration::ui::LogLevel level, const std::string& message) {
        const int logLevel = level == vantorel::calibration::ui::LogLevel::Info ? kLogInfo : kLogDebug;
        Logger::instance().logFormatted(logLevel, QString(), "{}", message);
    };
    calibrationGate.handleEvent(vantorel::calibration::ui::GateEvent::RuntimeStarted, {});

    reachStep(Lifecycle::Construction, 48);
    restoreSavedWheel();

    reachStep(Lifecycle::Construction, 49);
    ControlCatalog::applyLabels(this, {});
    // The catalogue pass must run first: the generated pass takes its result as input.
    const QHash<QString, QString> catalogued =
        AutoToolTipHelper::applyCatalogToolTips(this, ControlCatalog::toolTipEntries());
    AutoToolTipHelper::applyGeneratedToolTips(this, catalogued);

    reachStep(Lifecycle::Construction, 50);
    // A default QDateTime is null, so the tool tip starts without a heartbeat time. It is set
    // after the general tool tip passes of step 49, which therefore cannot replace it.
    if (ui.supportTelemetryLastHeartbeatLabel != nullptr)
        ui.supportTelemetryLastHeartbeatLabel->setToolTip(heartbeatToolTip(QDateTime()));

    reachStep(Lifecycle::Construction, 51);
    refreshEqPreviewRate();
    refreshCalibrationGate();

    reachStep(Lifecycle::Construction, 52);
    if (QLabel* details = ui.supportTelemetryDetailsLabel) {
        details->setText(DocsLinks::diagnosticsPayloadsHelpText());
        connect(details, &QLabel::linkActivated, this,
                [this](const QString& link) { onDocumentationLinkActivated(link); });
    }

    reachStep(Lifecycle::Construction, 53);
    initLmuFolderControls();
    initApplyParams();
    initEqTopologyControls();

    reachStep(Lifecycle::Construction, 54);
    // Connected this late, gains committed earlier in construction do not reach onApplyEqGains
    // through this connection.
    if (ui.eqGraphicsView != nullptr)
        connect(ui.eqGraphicsView, &EqGraphView::gainsCommitted, this, &VantorelMainWindow::onApplyEqGains);

    reachStep(Lifecycle::Construction, 55);
    initApplyStages();
    applyStaleDataPolicy();
    // A missing graph counts as Auto and submits 0; any mode other than Auto submits 1.
    const bool customEq =
        ui.eqGraphicsView != nullptr && ui.eqGraphicsView->eqTopologyMode() != EqGraphView::TopologyMode::Auto;
    submitEqTopology(customEq ? 1 : 0);
    refreshExtraEffectsEnabled();
    syncLutCheckBox();

    reachStep(Lifecycle::Construction, 56);
    // The stage switches and one complete parameter message wait in the controller before the
    // runtime starts, so the first force already follows the controls.
    runtimeController->applyStageBits(stageBits(0));
    runtimeController->flushParamsNow();

    reachStep(Lifecycle::Construction, 57);
    // Watching starts after the steps above have put their values into the controls, so those
    // changes come before the watch and are not met by it.
    if (settingsController)
        settingsController->watchBoundControls();

    reachStep(Lifecycle::Construction, 58);
    // The destructor's second step takes this filter off again.
    if (ui.calibrationStateLabel != nullptr)
        ui.calibrationStateLabel->installEventFilter(this);
    watchApplicationQuit();

    reachStep(Lifecycle::Construction, 59);
    // No start-up credential check runs in this build, so validation ends with construction.
    if (crashUploadController) {
        // Ends the pending state set in step 12. The flag is cleared before the dispatch, so the
        // controller handles that call with validation finished.
        crashUploadController->setStartupValidationPending(false);
        crashUploadController->dispatchPendingCrashReports();
    }
}

// The calls ahead of step 1 cut off the device relay, the broadcast window, the status bar's frame
// requests and the device selector, whose handlers would otherwise run on a window that is being
// taken apart. The adopted controllers are still alive in this body; their members delete them
// after it.
VantorelMainWindow::~VantorelMainWindow()
{
    listRelay->detach();
    if (deviceBroadcastWindow != nullptr)
        platform::destroyWindow(deviceBroadcastWindow);
    // The frame timer goes before the presenter: what it is told during teardown shows at once.
    if (statusBarPresenter)
        statusBarPresenter->setRenderRequest({});
    // The selector outlives the members its handler reads; its last item changes are no choice.
    if (ui.fFBDeviceSelectionComboBox != nullptr)
        ui.fFBDeviceSelectionComboBox->disconnect(this);
    // release() empties the member before the controller's destructor runs, so window code reached
    // from that destructor finds a null pointer.
    reachStep(Lifecycle::Teardown, 1);
    // It works on the game-file queue and the window's controls, both of which go below.
    delete lmuRateController.release();

    reachStep(Lifecycle::Teardown, 2);
    // The label outlives this class's members. With the filter still installed, an event sent to
    // the label while the members are being destroyed would run the window's eventFilter on them.
    if (ui.calibrationStateLabel != nullptr)
        ui.calibrationStateLabel->removeEventFilter(this);

    reachStep(Lifecycle::Teardown, 3);
    // Shut down while the window's other members still exist; the controller object itself is
    // deleted later, with the members.
    if (updateController)
        updateController->shutdown();

    reachStep(Lifecycle::Teardown, 4);
    // Saving needs the window and its settings store, so it cannot wait for the members or the
    // base class to go. An approved update shutdown skips the save here.
    if (!updateShutdownApproved)
        saveMainWindowGeometry();

    // 5: the members go in reverse order of declaration; 6: QMainWindow deletes the form's
    // widgets and the settings store.
    reachStep(Lifecycle::Teardown, 5);
}

// The new address is stored before the callback, so code that reads the member from there sees the
// new value. Setting the same URL again does nothing.
void VantorelMainWindow::setServiceBaseUrl(const QUrl& url)
{
    if (url == serviceBaseUrl)
        return;
    serviceBaseUrl = url;
    onServiceBaseUrlChanged(serviceBaseUrl);
}

// Falls back to fitting the form's size when there is no broker or store, when nothing is saved,
// or when restoreGeometry rejects the bytes. Width and height are limited separately: 1400 x 1000
// on a free area of 1366 x 1040 becomes 1366 x 1000.
void VantorelMainWindow::restoreMainWindowGeometry()
{
    if (settingsBroker != nullptr && settingsBroker->store() != nullptr) {
        const QByteArray geometry =
            settingsBroker->store()->value(QStringLiteral("Runtime/MainWindowGeometry")).toByteArray();
        // Qt fits a restored geometry into the screen's free area itself.
        if (!geometry.isEmpty() && restoreGeometry(geometry))
            return;
    }
    // The form's size suits a tall desktop: on a small one the window opens no larger than the
    // screen's free area (its minimum size still holds). The frame around it is known only once
    // the window is shown, and is fitted then.
    if (const QScreen* screen = this->screen())
        resize(size().boundedTo(screen->availableGeometry().size()));
}

void VantorelMainWindow::handleRuntimeUiSummary(const RuntimeController::RuntimeUiSummary& summary)
{
    // Until a polarity has been sent, lastSentPolarity is empty and the records are appended with
    // false.
    if (deviceHealthWidget != nullptr && !summary.writeRecords.isEmpty())
        deviceHealthWidget->appendWheelUpdates(summary.writeRecords, lastSentPolarity.value_or(false));
}

// Writes the toast to the log and shows nothing on screen. A blank title drops the message even if
// there is a body.
void VantorelMainWindow::logToast(const QString& title, const QString& body)
{
    if (title.trimmed().isEmpty())
        return;
    // simplified() trims the text and turns line breaks and runs of blanks into single spaces,
    // which keeps the entry on one line.
    const QString simpleTitle = title.simplified();
    const QString simpleBody = body.simplified();
    if (simpleBody.isEmpty())
        logInfo("{}", simpleTitle);
    else
        logInfo("{}: {}", simpleTitle, simpleBody);
}
