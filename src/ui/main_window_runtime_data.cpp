// What each runtime drain shows: the FFB overlay, the game-input status and the status bar's data
// state, the health panel, the device banner, the under/oversteer readout, the game context for
// the automatic profiles and the Vehicle tab's live steering readout. The drain arrives once a
// millisecond on the GUI thread, already copied out of the rings; its steps run in a fixed order.
//
// The window repaints at the screen's pace, never the game's: each drain computes what it must,
// but the status bar (its lap text worded only then), the under/oversteer labels, the health panel
// (its labels, scopes and capture count) and the playback panel reach their widgets at most once a
// screen frame, with the last value of that frame. So does the steering angle, on the Vehicle tab
// and in the calibration dialog alike. While the window is in the tray or minimised no frame is
// shown; the frame that shows the window again shows the last values in one step. The steering
// readout asks the wheel only while the Vehicle tab or the calibration dialog shows it. The
// under/oversteer labels and the health panel on a page not shown keep their newest values for
// the show instead of writing them at each frame.

#include "ui/vantorel_main_window.h"

#include "app/appearance/readout_text.h"
#include "app/core/logger.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/playback/recording_playback_panel.h"

#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

namespace gate = vantorel::calibration::ui;

// The game version this build's native input was validated with.
constexpr int32_t kValidatedGameVersion = 14200;

// Link states of the game-input status (its capture state field).
constexpr int32_t kLinkConnected = 2;
constexpr int32_t kLinkUnavailable = 3;
constexpr int32_t kLinkError = 4;
constexpr int32_t kLinkStopped = 5;

constexpr uint8_t kInputWorkerRunning = 2;
constexpr uint8_t kPlaybackFailed = 5;

constexpr int kDataWaiting = 1;
constexpr int kDataError = 2;
constexpr int kDataIncoming = 3;
constexpr int kDataStopped = 4;
constexpr int kDataUnavailable = 5;

constexpr int64_t kStatusAgeLimitNs = 1'250'000'000;
constexpr int64_t kWheelSampleAgeLimitNs = 250'000'000;
constexpr int64_t kWheelRequestTimeoutNs = 250'000'000;
constexpr int64_t kWheelRequestIntervalNs = 20'000'000;

bool frameTimingValid(const fp::UiInputStats& status)
{
    return status.timing.valid && status.timing.isValid();
}

// Equal bytes are equal values: the drain's common case, a status as it was, is told without
// comparing field by field (unequal bytes, padding included, may still be equal values).
template <typename T>
bool sameBytes(const T& a, const T& b)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Assigns only a text that differs, so that an unchanged one costs no copy.
void keepDrainText(QString& held, const QString& wanted)
{
    if (held != wanted)
        held = wanted;
}

// A stamp that is set, not in the future and at most limitNs old.
bool recent(int64_t stampNs, int64_t nowNs, int64_t limitNs)
{
    return stampNs != 0 && stampNs <= nowNs && nowNs - stampNs <= limitNs;
}

} // namespace

int64_t VantorelMainWindow::clockNowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
}

void VantorelMainWindow::handleRuntimeData(const RuntimeController::RuntimeDrainResult& data)
{
    inRuntimeDrain = true;
    if (ffbOverlay) {
        for (const fp::ForceFrame& frame : data.forceFrames)
            ffbOverlay->appendSamples(static_cast<int64_t>(frame.time), {frame.rawForce, frame.force});
    }
    if (data.inputStats)
        updateLmuInputStatus(*data.inputStats, data.latestForceFrame);
    // The engine's force frames carry no zero mark: a stale or zero-injected input is caught by
    // the status checks of the data state itself.
    updateDataState(data.latestForceFrame.has_value());
    if (data.inputStats)
        schedulePendingNotice();
    updateEqBandEnergies();
    if (data.mathStatus) {
        const fp::MathStatus& math = *data.mathStatus;
        if (deviceHealthWidget != nullptr)
            deviceHealthWidget->setMathQueueTotals(math.displaySamplesSkipped, math.wheelCommandQueueDrops);
        if ((math.eqApplied != 0 || math.promptStatus != 0) && ui.eqGraphicsView != nullptr)
            ui.eqGraphicsView->refreshLiveOverlay();
        if (statusBarPresenter)
            statusBarPresenter->setCrashSuppressionActive(math.crashHold != 0);
    }
    if (deviceHealthWidget != nullptr) {
        if (data.deviceStatusNew && !sameBytes(data.deviceStatus, lastCaptureStatus)
            && data.deviceStatus != lastCaptureStatus) {
            lastCaptureStatus = data.deviceStatus;
            captureStatusShown = false;
            requestScreenFrame();
        }
        int source = 0;
        if (previousInputStatus && dataState == kDataIncoming)
            source = previousInputStatus->playbackActive ? 1 : 2;
        deviceHealthWidget->setInputSourceState(source);
    }
    updateDeviceOutputStatus(data);
    if (ui.ffbDeviceStatusTextLabel != nullptr && ui.ffbDeviceStatusIconLabel != nullptr
        && lastDeviceStateCode != data.deviceStatus.deviceState) {
        lastDeviceStateCode = data.deviceStatus.deviceState;
        if (deviceBannerPresenter)
            deviceBannerPresenter->setDeviceState(data.deviceStatus.deviceState);
        refreshCalibrationGate();
    }
    if (underOversteerReadout) {
        // The overlay takes every record; the labels show the newest at the next screen frame.
        if (!data.underOversteer.isEmpty())
            underOversteerReadout->update(data.underOversteer, std::nullopt);
        if (data.latestUnderOversteer) {
            pendingUnderOversteer = data.latestUnderOversteer;
            requestScreenFrame();
        }
    }
    applyTelemetryContext(data.telemetry);
    if (steeringReadoutWatched())
        updateSteeringReadout(data.wheelPosition);
    else if (outstandingWheelRequest || lastWheelRequestNs != 0)
        resetLiveSteeringReadout();
    inRuntimeDrain = false;
    scheduleScreenFrame();
}

void VantorelMainWindow::requestScreenFrame()
{
    screenFramePending = true;
    if (!inRuntimeDrain)
        scheduleScreenFrame();
}

bool VantorelMainWindow::steeringReadoutWatched() const
{
    if (isPutAway())
        return false;
    if (calibrationDialog != nullptr && calibrationDialog->isVisible())
        return true;
    return vehicleTabCurrent;
}

bool VantorelMainWindow::isPutAway() const
{
    return shownOnce && (!isVisible() || isMinimized());
}

void VantorelMainWindow::scheduleScreenFrame()
{
    // Put away, the frame stays pending until the window is shown again.
    if (!screenFramePending || isPutAway())
        return;
    // While the timer waits, the drains before it fires go by the frame length it was set with
    // rather than asking the screen again at each of them.
    if (!screenFrameTimer.isActive()) {
        const QScreen* shownOn = screen();
        const double refreshHz = shownOn != nullptr ? shownOn->refreshRate() : 0.0;
        const double frameHz = refreshHz >= 1.0 ? std::min(refreshHz, 1000.0) : 60.0;
        screenFrameNs = static_cast<int64_t>(1e9 / frameHz);
    }
    const int64_t frameNs = screenFrameNs;
    // A clock that went back waits one frame at most.
    const int64_t waitNs = std::min(lastScreenFrameNs + frameNs - clockNowNs(), frameNs);
    if (waitNs <= 0) {
        showScreenFrame();
        return;
    }
    if (!screenFrameTimer.isActive())
        screenFrameTimer.start(static_cast<int>((waitNs + 999'999) / 1'000'000));
}

void VantorelMainWindow::showScreenFrame()
{
    lastScreenFrameNs = clockNowNs();
    // Wording the lap changes the status bar, which asks for a frame: this one, now that it has begun.
    showNotedLap();
    screenFrameTimer.stop();
    screenFramePending = false;
    if (statusBarPresenter && statusBarPresenter->renderPending())
        statusBarPresenter->render();
    if (pendingUnderOversteer && underOversteerReadout)
        underOversteerReadout->update({}, pendingUnderOversteer);
    pendingUnderOversteer.reset();
    if (deviceHealthWidget != nullptr) {
        if (!captureStatusShown)
            deviceHealthWidget->setForceCaptureState(lastCaptureStatus);
        deviceHealthWidget->showPending();
    }
    captureStatusShown = true;
    if (pendingPlaybackStatus && ui.recordingPlaybackPanel != nullptr)
        ui.recordingPlaybackPanel->setPlaybackStatus(*pendingPlaybackStatus);
    pendingPlaybackStatus.reset();
    showPendingSteeringAngle();
}

void VantorelMainWindow::updateLmuInputStatus(const fp::UiInputStats& s,
                                              const std::optional<fp::ForceFrame>& latestFrame)
{
    if (deviceHealthWidget != nullptr)
        deviceHealthWidget->setInputCaptureState(s.captureReport);
    if (statusBarPresenter)
        statusBarPresenter->updateInputStatus(s);
    if (ui.recordingPlaybackPanel != nullptr
        && (pendingPlaybackStatus || ui.recordingPlaybackPanel->showsDifferently(s))) {
        pendingPlaybackStatus = s;
        requestScreenFrame();
    }

    // Worded again only when what it is worded from changed, not with every publication.
    const std::optional<fp::UiInputStats>& before = previousInputStatus;
    const bool sameLink = before && before->captureState == s.captureState && before->captureReason == s.captureReason
                       && before->hasPlayerTelemetry == s.hasPlayerTelemetry && before->nativeCode == s.nativeCode;
    QString worded;
    if (!sameLink)
        worded = lmuLinkStateText(s);
    const QString& linkText = sameLink ? lastLinkText : worded;
    if (!sameLink && worded != lastLinkText) {
        lastLinkText = worded;
        updateLmuSettingsSummary();
    }

    const int32_t link = s.captureState;
    const bool playback = s.playbackActive;
    if (!playback && link == kLinkConnected && s.gameVersion > 0 && s.gameVersion != kValidatedGameVersion) {
        const std::optional<fp::UiInputStats>& previous = previousInputStatus;
        const bool alreadyWarned = previous && previous->captureState == kLinkConnected && !previous->playbackActive
                                && previous->gameVersion == s.gameVersion;
        if (!alreadyWarned) {
            logWarning("LMU reported game version {} differs from the version validated with this Vantorel build "
                       "({}). Native input continues using the bundled SDK. Check for a Vantorel update.",
                       s.gameVersion, kValidatedGameVersion);
        }
    }

    // The texts are kept as they are when unchanged: a drain while driving copies no string.
    if (link == kLinkConnected && !playback && !frameTimingValid(s) && s.unsupportedPeriod) {
        dataErrorText = tr("Unsupported LMU FFB rate: a frame every %1 ms. Choose 100, 200 or 400 Hz under "
                           "Settings > FFB rate and restart LMU. Supported Plugin Mask values: 1, 2 or 4. "
                           "Vantorel output is held at zero.")
                            .arg(QString::number(s.unsupportedDeltaTime * 1000.0, 'g', 8));
    } else if (link == kLinkError) {
        keepDrainText(dataErrorText, linkText);
    } else if (!dataErrorText.isNull()) {
        dataErrorText = QString();
    }
    if (playback && link != kLinkError)
        keepDrainText(dataDetailText, s.playbackState == kPlaybackFailed ? s.playbackError : tr("Recording playback"));
    else if (link != kLinkConnected)
        keepDrainText(dataDetailText, linkText);
    else if (!dataDetailText.isNull())
        dataDetailText = QString();

    if (previousInputStatus) {
        const fp::UiInputStats& previous = *previousInputStatus;
        if (ui.eqGraphicsView != nullptr && s.inputEpoch != previous.inputEpoch)
            ui.eqGraphicsView->clearBandEnergies();
        if (s.forceStale != previous.forceStale || s.telemetryStale != previous.telemetryStale
            || s.zeroInjection != previous.zeroInjection || s.inputDrops != previous.inputDrops) {
            logInfo("LMU input stale state: ffbStale={} telemetryStale={} zeroInject={} zeroCount={} capturedFfb={} "
                    "capturedTelemetry={} droppedFrames={} latestOrig={} latestProcessed={}",
                    s.forceStale, s.telemetryStale, s.zeroInjection, s.heartbeatFrames, s.forceFrames,
                    s.telemetryFrames, s.inputDrops, latestFrame ? latestFrame->rawForce : 0.0,
                    latestFrame ? latestFrame->force : 0.0);
        }
    }
    // The EQ preview's rate is read from these fields alone (and from the configured rate, whose
    // change refreshes it itself).
    const bool sameRate = previousInputStatus && previousInputStatus->timing == s.timing
                       && previousInputStatus->captureState == s.captureState
                       && previousInputStatus->playbackActive == s.playbackActive;
    previousInputStatus = s;
    if (lmuRateController)
        lmuRateController->bindIncomingRate(s);
    if (!sameRate)
        refreshEqPreviewRate();
}

void VantorelMainWindow::updateDataState(bool fresh)
{
    const std::optional<fp::UiInputStats>& previous = previousInputStatus;
    if ((previous && previous->captureState == kLinkError) || !dataErrorText.isEmpty()) {
        setDataState(kDataError);
        return;
    }
    if (previous && !previous->playbackActive) {
        if (previous->captureState == kLinkStopped) {
            setDataState(kDataStopped);
            return;
        }
        if (previous->captureState == kLinkUnavailable) {
            setDataState(kDataUnavailable);
            return;
        }
    }
    const int64_t now = clockNowNs();
    if (previous && isInputLive(*previous, now)) {
        if (fresh) {
            setDataState(kDataIncoming);
            int64_t last = lastFreshDataNs.load(std::memory_order_relaxed);
            while (last < now && !lastFreshDataNs.compare_exchange_weak(last, now, std::memory_order_release,
                                                                        std::memory_order_relaxed)) {
            }
            return;
        }
        const int64_t last = lastFreshDataNs.load(std::memory_order_acquire);
        // A last fresh time in the future holds too: the clock is not to be trusted against it.
        if (dataState == kDataIncoming && (last > now || now - last < dataStateWaitNs)) {
            setDataState(kDataIncoming);
            return;
        }
    }
    setDataState(kDataWaiting);
}

bool VantorelMainWindow::isInputLive(const fp::UiInputStats& status, int64_t nowNs) const
{
    const int64_t staleMs = ui.dataStaleSpinBox != nullptr ? ui.dataStaleSpinBox->value() : 100;
    return recent(status.publishedNs, nowNs, kStatusAgeLimitNs) && status.workerState == kInputWorkerRunning
        && (status.captureState == kLinkConnected || status.playbackActive) && frameTimingValid(status)
        && recent(status.lastForceReceiptNs, nowNs, staleMs * 1'000'000) && !status.forceStale
        && !status.zeroInjection;
}

void VantorelMainWindow::setDataState(int state)
{
    // The texts shown are copies of the ones kept, so sharing their data tells them equal at once.
    const auto same = [](const QString& a, const QString& b) { return a.isSharedWith(b) || a == b; };
    if (state == dataState && same(dataDetailText, shownDataDetailText)
        && (state != kDataError || same(dataErrorText, shownDataErrorText))) {
        return;
    }
    const int old = dataState;
    dataState = state;
    shownDataErrorText = dataErrorText;
    shownDataDetailText = dataDetailText;
    if (statusBarPresenter)
        statusBarPresenter->setDataState(state, dataErrorText, dataDetailText);
    if ((old == kDataIncoming) != (state == kDataIncoming))
        refreshCalibrationGate();
}

void VantorelMainWindow::updateSteeringReadout(const std::optional<fp::WheelSample>& sample)
{
    const vantorel::calibration::ResolvedCalibration& calibration = resolvedCalibration;
    if (!runtimeController || !calibration.rangeDeg || calibrationGate.state().wheel != gate::WheelState::Ready
        || !currentDeviceId()) {
        resetLiveSteeringReadout();
        return;
    }
    const int64_t now = clockNowNs();
    if (sample && outstandingWheelRequest && sample->requestStamp == *outstandingWheelRequest) {
        outstandingWheelRequest.reset();
        const bool valid = sample->single == 1 && sample->valid != 0 && std::isfinite(sample->position)
                        && sample->position >= -1.0 && sample->position <= 1.0 && sample->time <= now
                        && now - sample->time <= kWheelSampleAgeLimitNs;
        if (valid) {
            const double angle = (sample->position - calibration.centerSample.value_or(0.0))
                               * calibration.steeringSign.value_or(1) * *calibration.rangeDeg * 0.5;
            showSteeringAngle(angle);
        } else {
            showSteeringAngle(std::nullopt);
        }
    }
    if (outstandingWheelRequest) {
        if (now - lastWheelRequestNs < kWheelRequestTimeoutNs)
            return;
        resetLiveSteeringReadout();
    }
    if (now - lastWheelRequestNs >= kWheelRequestIntervalNs) {
        lastWheelRequestNs = now;
        const RuntimeController::DeviceCommandResult request = runtimeController->requestWheelPosition();
        // A refused request has no answer to wait for; the next one goes out 20 ms later.
        if (request.queued)
            outstandingWheelRequest = request.stamp;
    }
}

void VantorelMainWindow::showSteeringAngle(std::optional<double> degrees)
{
    if (!pendingSteeringAngle && degrees == shownSteeringAngle)
        return;
    pendingSteeringAngle = degrees;
    requestScreenFrame();
}

void VantorelMainWindow::showPendingSteeringAngle()
{
    if (!pendingSteeringAngle)
        return;
    const std::optional<double> degrees = *pendingSteeringAngle;
    pendingSteeringAngle.reset();
    shownSteeringAngle = degrees;
    if (ui.steeringWheelIconLabel != nullptr)
        ui.steeringWheelIconLabel->setRotationAngle(degrees.value_or(0.0));
    setReadoutText(ui.steeringWheelValueLabel, degrees ? QString::number(*degrees, 'f', 3) : tr("n/a"));
    // The dialog shows the same angle, also between visits, so that it opens with the current one.
    if (calibrationDialog != nullptr)
        calibrationDialog->setCurrentAngle(degrees);
}

void VantorelMainWindow::resetLiveSteeringReadout()
{
    outstandingWheelRequest.reset();
    lastWheelRequestNs = 0;
    showSteeringAngle(std::nullopt);
}
