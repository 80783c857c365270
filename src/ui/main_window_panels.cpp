// The feature panels of the window: tuning, EQ, under/oversteer, slew, presets, the wheel and its
// calibration, the game folder, profiles, and what each runtime drain feeds.
//
// Least forms: each operation here says that it is not available, except where noted; the panel
// work completes them without changing a call. What they already do:
// - handleRuntimeData feeds the playback panel the input statistics of each drain and hands the
//   game's telemetry summary to applyTelemetryContext;
// - flushPendingPresetSaves answers true: nothing can be pending before the preset panels exist;
// - queueDeviceRefresh queues runQueuedDeviceRefresh;
// - currentDeviceName and currentDeviceId read the wheel list's current item;
// - stageBits reads the stage boxes (no LUT is ever accepted yet, so bit 1 stays clear);
// - the device list still reaches the window from the device worker.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"
#include "app/core/logger.h"
#include "ui/playback/recording_playback_panel.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>

namespace {

void setFrom(fp::StageBits& bits, fp::StageBits::Bit bit, const QCheckBox* box)
{
    bits.set(bit, box != nullptr && box->isChecked());
}

} // namespace

void VantorelMainWindow::handleRuntimeData(const RuntimeController::RuntimeDrainResult& data)
{
    if (data.inputStats && ui.recordingPlaybackPanel != nullptr)
        ui.recordingPlaybackPanel->setPlaybackStatus(*data.inputStats);
    applyTelemetryContext(data.telemetry);
}

fp::StageBits VantorelMainWindow::stageBits(int) const
{
    fp::StageBits bits;
    setFrom(bits, fp::StageBits::Eq, ui.enableEqCheckBox);
    setFrom(bits, fp::StageBits::SlewRate, ui.enableSlewRateCheckBox);
    setFrom(bits, fp::StageBits::OefSmoothing, ui.enableOEFCheckBox);
    setFrom(bits, fp::StageBits::SlipUnderOversteer, ui.enableSlipUnderOversteerCheckBox);
    setFrom(bits, fp::StageBits::CrashOverride, ui.enableCrashOverrideCheckBox);
    setFrom(bits, fp::StageBits::FfbProcessing, ui.enableFFBProcessCheckBox);
    setFrom(bits, fp::StageBits::FfbForce, ui.enableFFBForceCheckBox);
    setFrom(bits, fp::StageBits::ExtraEffects, ui.enableExtraEffectsCheckBox);
    return bits;
}

void VantorelMainWindow::postFfbDeviceList(fp::FfbDeviceList list)
{
    // A window destroyed before the call runs takes the queued call with it.
    QMetaObject::invokeMethod(
        this, [this, list = std::move(list)]() mutable { applyFfbDeviceList(std::move(list)); }, Qt::QueuedConnection);
}

void VantorelMainWindow::applyFfbDeviceList(fp::FfbDeviceList list)
{
    ffbDevices = std::move(list);
    Logger::instance().logFormatted(kLogDebug, QString(), "FFB device list: {} device(s){}", ffbDevices.devices.size(),
                                    ffbDevices.incomplete ? ", incomplete" : "");
}

bool VantorelMainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return QMainWindow::nativeEvent(eventType, message, result);
}

void VantorelMainWindow::collectPresetPanelControls()
{
    logNotAvailable("VantorelMainWindow::collectPresetPanelControls");
}

void VantorelMainWindow::fillFeelPulseShapes(QComboBox*)
{
    logNotAvailable("VantorelMainWindow::fillFeelPulseShapes");
}

void VantorelMainWindow::updateFeelWeightVisibility()
{
    logNotAvailable("VantorelMainWindow::updateFeelWeightVisibility");
}

void VantorelMainWindow::configureEqEngine()
{
    logNotAvailable("VantorelMainWindow::configureEqEngine");
}

void VantorelMainWindow::initFfbDataStaleControls()
{
    logNotAvailable("VantorelMainWindow::initFfbDataStaleControls");
}

void VantorelMainWindow::beginRestoreScope(bool)
{
    logNotAvailable("VantorelMainWindow::beginRestoreScope");
}

void VantorelMainWindow::endRestoreScope(bool)
{
    logNotAvailable("VantorelMainWindow::endRestoreScope");
}

void VantorelMainWindow::reapplyRestoredSettings(bool)
{
    logNotAvailable("VantorelMainWindow::reapplyRestoredSettings");
}

void VantorelMainWindow::initEqualizerGraph()
{
    logNotAvailable("VantorelMainWindow::initEqualizerGraph");
}

void VantorelMainWindow::initEqPresetPanel()
{
    logNotAvailable("VantorelMainWindow::initEqPresetPanel");
}

void VantorelMainWindow::initEqAdvancedToggle()
{
    logNotAvailable("VantorelMainWindow::initEqAdvancedToggle");
}

void VantorelMainWindow::initSpinboxAndSliders(QWidget*)
{
    logNotAvailable("VantorelMainWindow::initSpinboxAndSliders");
}

void VantorelMainWindow::initUnderOversteerLinking()
{
    logNotAvailable("VantorelMainWindow::initUnderOversteerLinking");
}

void VantorelMainWindow::initUnderOverPresets()
{
    logNotAvailable("VantorelMainWindow::initUnderOverPresets");
}

void VantorelMainWindow::setUnderOverAdvancedVisible(bool)
{
    logNotAvailable("VantorelMainWindow::setUnderOverAdvancedVisible");
}

void VantorelMainWindow::initEqWeightControls()
{
    logNotAvailable("VantorelMainWindow::initEqWeightControls");
}

void VantorelMainWindow::initSlewPresets()
{
    logNotAvailable("VantorelMainWindow::initSlewPresets");
}

void VantorelMainWindow::setSlewAdvancedVisible(bool)
{
    logNotAvailable("VantorelMainWindow::setSlewAdvancedVisible");
}

void VantorelMainWindow::initSlewControls()
{
    logNotAvailable("VantorelMainWindow::initSlewControls");
}

void VantorelMainWindow::restoreAdvancedViewToggles()
{
    logNotAvailable("VantorelMainWindow::restoreAdvancedViewToggles");
}

void VantorelMainWindow::initSelectedDeviceControls()
{
    logNotAvailable("VantorelMainWindow::initSelectedDeviceControls");
}

void VantorelMainWindow::initAutoProfileControls()
{
    logNotAvailable("VantorelMainWindow::initAutoProfileControls");
}

void VantorelMainWindow::resetLiveSteeringReadout()
{
    logNotAvailable("VantorelMainWindow::resetLiveSteeringReadout");
}

void VantorelMainWindow::restoreSavedWheel()
{
    logNotAvailable("VantorelMainWindow::restoreSavedWheel");
}

void VantorelMainWindow::refreshEqPreviewRate()
{
    logNotAvailable("VantorelMainWindow::refreshEqPreviewRate");
}

void VantorelMainWindow::refreshCalibrationGate()
{
    logNotAvailable("VantorelMainWindow::refreshCalibrationGate");
}

void VantorelMainWindow::initLmuFolderControls()
{
    logNotAvailable("VantorelMainWindow::initLmuFolderControls");
}

void VantorelMainWindow::initApplyParams()
{
    logNotAvailable("VantorelMainWindow::initApplyParams");
}

void VantorelMainWindow::initEqTopologyControls()
{
    logNotAvailable("VantorelMainWindow::initEqTopologyControls");
}

void VantorelMainWindow::initApplyStages()
{
    logNotAvailable("VantorelMainWindow::initApplyStages");
}

void VantorelMainWindow::applyStaleDataPolicy()
{
    logNotAvailable("VantorelMainWindow::applyStaleDataPolicy");
}

void VantorelMainWindow::refreshExtraEffectsEnabled()
{
    logNotAvailable("VantorelMainWindow::refreshExtraEffectsEnabled");
}

void VantorelMainWindow::syncLutCheckBox()
{
    logNotAvailable("VantorelMainWindow::syncLutCheckBox");
}

void VantorelMainWindow::onCalibrateClicked()
{
    logNotAvailable("VantorelMainWindow::onCalibrateClicked");
}

void VantorelMainWindow::submitLutActivation(fp::LutIntent)
{
    logNotAvailable("VantorelMainWindow::submitLutActivation");
}

void VantorelMainWindow::pushDeferredParams()
{
    logNotAvailable("VantorelMainWindow::pushDeferredParams");
}

void VantorelMainWindow::resendDeviceSettings(int)
{
    logNotAvailable("VantorelMainWindow::resendDeviceSettings");
}

void VantorelMainWindow::updatePanelModeTexts()
{
    logNotAvailable("VantorelMainWindow::updatePanelModeTexts");
}

void VantorelMainWindow::onApplyEq()
{
    logNotAvailable("VantorelMainWindow::onApplyEq");
}

void VantorelMainWindow::onApplyEqGains()
{
    logNotAvailable("VantorelMainWindow::onApplyEqGains");
}

void VantorelMainWindow::onApplyStages()
{
    logNotAvailable("VantorelMainWindow::onApplyStages");
}

void VantorelMainWindow::onApplyParams()
{
    logNotAvailable("VantorelMainWindow::onApplyParams");
}

void VantorelMainWindow::onRetryDeviceButtonClicked()
{
    logNotAvailable("VantorelMainWindow::onRetryDeviceButtonClicked");
}

bool VantorelMainWindow::submitEqTopology(int)
{
    logNotAvailable("VantorelMainWindow::submitEqTopology");
    return false;
}

bool VantorelMainWindow::flushEqTopology(bool)
{
    logNotAvailable("VantorelMainWindow::flushEqTopology");
    return false;
}

bool VantorelMainWindow::calibrationGateAllows(int) const
{
    logNotAvailable("VantorelMainWindow::calibrationGateAllows");
    return false;
}

bool VantorelMainWindow::flushPendingPresetSaves()
{
    // Nothing is ever pending before the preset panels exist, so nothing can be lost.
    logNotAvailable("VantorelMainWindow::flushPendingPresetSaves");
    return true;
}

void VantorelMainWindow::queueDeviceRefresh()
{
    if (deviceRefreshPending || updateShutdownApproved)
        return;
    deviceRefreshPending = true;
    QTimer::singleShot(0, this, [this] { runQueuedDeviceRefresh(); });
}

void VantorelMainWindow::requestLmuCalibrationRead(int, int)
{
    logNotAvailable("VantorelMainWindow::requestLmuCalibrationRead");
}

QString VantorelMainWindow::currentDeviceName() const
{
    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    if (devices != nullptr && devices->currentSourceIndex().isValid())
        return devices->currentSourceIndex().data(Qt::DisplayRole).toString();
    return savedWheel ? savedWheel->name : QString();
}

std::optional<QString> VantorelMainWindow::currentDeviceId() const
{
    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    if (devices == nullptr)
        return std::nullopt;
    const QString id = devices->currentSourceIndex().data(Qt::UserRole).toString();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

void VantorelMainWindow::clearCalibrationWriteFailures(int)
{
    logNotAvailable("VantorelMainWindow::clearCalibrationWriteFailures");
}

void VantorelMainWindow::resolveSelectedDeviceCalibration(int, int, int)
{
    logNotAvailable("VantorelMainWindow::resolveSelectedDeviceCalibration");
}
