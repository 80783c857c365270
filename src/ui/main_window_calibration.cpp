// The calibration of the selected wheel: the four sources (the user's stored calibration, the
// game's controller file, the wheel hints database, defaults) resolved into the values the engine
// drives with, a polarity the game gave before kept while it cannot confirm it, the summary line,
// the calibration dialog's saves, follows and deletes against the calibration store with the
// unsaved-settings keys of those that failed, and the Calibrate button's hand-off to the dialog.
// GUI thread only.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "calibration/calibration_gate_decisions.h"
#include "calibration/calibration_store.h"
#include "settings/store/settings_broker.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/widgets/join_with_and.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

namespace gate = vantorel::calibration::ui;
using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationSource;
using vantorel::calibration::DeviceCalibration;
using vantorel::calibration::DeviceIdentity;
using vantorel::calibration::KeptLmuInvert;
using vantorel::calibration::ResolvedCalibration;

constexpr int kProductGuidRole = Qt::UserRole + 1;
// One value per wheel lives under this group, keyed by the wheel's deviceKeySegment.
// saveLastLmuPolarity writes it, loadLastLmuPolarity turns it into a hold, and
// forgetLastLmuPolarity removes it.
const QString kLastPolarityGroup = QStringLiteral("LMU/lastPolarity");

// Reasons a polarity from the game is kept: the device list is incomplete, its refresh failed,
// identical wheels are connected, the game's controls are unavailable, the game is read again.
constexpr uint8_t kHoldListIncomplete = 0;
constexpr uint8_t kHoldRefreshFailed = 1;
constexpr uint8_t kHoldIdenticalWheels = 2;
constexpr uint8_t kHoldLmuUnavailable = 3;
// Also the origin given to a polarity loaded from the settings. refreshCalibrationAfterLmuRead
// drops a hold with this origin, while holds with the other origins survive that step.
constexpr uint8_t kHoldReadingAgain = 4;

// Free functions have no tr() of their own. The context string has to stay the window's class
// name, or these texts are looked up apart from the ones the members translate with tr().
QString trText(const char* text)
{
    return QCoreApplication::translate("VantorelMainWindow", text);
}

// A kept polarity counts as the game's just like a live match, so a hold can follow on from a hold
// when the next resolve still brings no answer from the game.
bool fromLmu(CalibrationSource source)
{
    return source == CalibrationSource::Lmu || source == CalibrationSource::LmuLastRead;
}

// Names where the polarity comes from. For a kept one the hold's origin picks the reason shown; a
// missing or unknown origin falls back to the text without a reason.
QString polaritySourceText(const ResolvedCalibration& r)
{
    switch (r.invertSource) {
    case CalibrationSource::User:
        return trText("your calibration");
    case CalibrationSource::Lmu:
        return trText("LMU");
    case CalibrationSource::LmuLastRead: {
        if (!r.keptInvertOrigin)
            return trText("kept from LMU; confirm with Test");
        switch (*r.keptInvertOrigin) {
        // This hold lasts until the read is over, so unlike the other kept texts it does not ask
        // for a Test.
        case kHoldReadingAgain:
            return trText("LMU's last read, while LMU is read again");
        case kHoldListIncomplete:
            return trText("kept from LMU: %1; confirm with Test").arg(trText("device list incomplete"));
        case kHoldRefreshFailed:
            return trText("kept from LMU: %1; confirm with Test").arg(trText("device refresh failed"));
        case kHoldIdenticalWheels:
            return trText("kept from LMU: %1; confirm with Test").arg(trText("identical wheels connected"));
        case kHoldLmuUnavailable:
            return trText("kept from LMU: %1; confirm with Test").arg(trText("LMU settings unavailable"));
        default:
            return trText("kept from LMU; confirm with Test");
        }
    }
    case CalibrationSource::Hint:
        return trText("wheel database");
    case CalibrationSource::Default:
    case CalibrationSource::Unavailable:
        return trText("default, unverified; confirm with Test");
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so a
    // compiler can warn when a new source is not handled.
    return QString();
}

// Builds the one-sentence summary. With polarity inverted, range 900 and centre 0.5 all from the
// user, it reads "Using your calibration for <name>: polarity Inverted (your calibration), range
// 900° (your calibration), center 0.500 (your calibration)."
QString calibrationSourcesText(const QString& deviceName, const ResolvedCalibration& r)
{
    // The polarity always has a value, so its source counts as it is. Range and centre count only
    // when they hold a value, otherwise the sentence would credit a source that supplied nothing.
    const auto supplies = [&r](auto isSource) {
        return isSource(r.invertSource) || (r.rangeDeg && isSource(r.rangeSource)) ||
               (r.centerSample && isSource(r.centerSource));
    };
    QStringList sources;
    if (supplies([](CalibrationSource s) { return s == CalibrationSource::User; }))
        sources << trText("your calibration");
    if (supplies(fromLmu))
        sources << trText("LMU");
    if (supplies([](CalibrationSource s) { return s == CalibrationSource::Hint; }))
        sources << trText("wheel database hints");
    // No source is listed when nothing came from the user, the game or the hints, and the sentence
    // then credits the defaults.
    const QString who = sources.isEmpty() ? trText("defaults") : vantorel::widgets::joinWithAnd(sources);

    const QString polarity =
        trText("polarity %1 (%2)").arg(r.invert ? trText("Inverted") : trText("Normal"), polaritySourceText(r));
    // A range from a source other than the user or a live LMU match is labelled as the database's
    // estimate, so a new range source needs its own branch here.
    const QString range =
        !r.rangeDeg ? trText("range unknown")
                    : trText("range %1° (%2)")
                          .arg(QString::number(*r.rangeDeg, 'f', 0),
                               r.rangeSource == CalibrationSource::User  ? trText("your calibration")
                               : r.rangeSource == CalibrationSource::Lmu ? trText("LMU")
                                                                         : trText("wheel database, estimated"));
    // A default centre is worded as the midpoint even when it carries a sample, so the number
    // appears only for a centre that was really supplied.
    const QString center =
        r.centerSample && r.centerSource != CalibrationSource::Default
            ? trText("center %1 (%2)")
                  .arg(QString::number(*r.centerSample, 'f', 3),
                       r.centerSource == CalibrationSource::User ? trText("your calibration") : trText("LMU"))
            : trText("center at the axis midpoint (default)");
    const QString ending = r.rangeDeg ? QString() : trText("; the Vehicle gauge needs a range");
    // The arguments go in through one arg() call, which substitutes them in a single pass. With
    // chained calls a device name containing "%3" would be taken for a placeholder.
    return trText("Using %1 for %2: %3, %4, %5%6.").arg(who, deviceName, polarity, range, center, ending);
}

// Falls back from the trimmed product name to the instance GUID, so a name of blanks alone still
// gives a usable label. With neither, the label is empty.
QString calibrationDeviceLabel(const DeviceIdentity& identity)
{
    const QString name = QString::fromStdString(identity.productName).trimmed();
    if (!name.isEmpty())
        return name;
    return identity.instanceGuid ? QString::fromStdString(*identity.instanceGuid) : QString();
}

// Range, steering sign and centre alike in presence, value and source; the polarity is not compared.
bool sameGeometryAnswer(const ResolvedCalibration& a, const ResolvedCalibration& b)
{
    return a.rangeDeg == b.rangeDeg && a.rangeSource == b.rangeSource && a.steeringSign == b.steeringSign &&
           a.steeringSignSource == b.steeringSignSource && a.centerSample == b.centerSample &&
           a.centerSource == b.centerSource;
}

// Makes the keys under which failed writes are tracked: the path "A/B" with "#draft" becomes
// "A/B#draft". The suffix is part of the tracking key and not of the stored path.
QStringList suffixed(const QStringList& paths, const QString& suffix)
{
    QStringList keys;
    for (const QString& path : paths)
        keys << path + suffix;
    return keys;
}

} // namespace

// With no wheel selected the identity stays empty. Callers rely on this and take a present
// instanceGuid to mean that a wheel is selected.
DeviceIdentity VantorelMainWindow::selectedDeviceIdentity() const
{
    DeviceIdentity identity;
    const std::optional<QString> id = currentDeviceId();
    if (!id)
        return identity;
    const QModelIndex item = ui.fFBDeviceSelectionComboBox->currentSourceIndex();
    identity.productName = item.data(Qt::DisplayRole).toString().toStdString();
    identity.instanceGuid = id->toStdString();
    const QString productGuid = item.data(kProductGuidRole).toString();
    // A missing product GUID stays unset instead of becoming a present but empty string, so code
    // testing the optional sees that it is unknown.
    if (!productGuid.isEmpty())
        identity.productGuid = productGuid.toStdString();
    return identity;
}

// Collects what each source says, resolves it, decides whether a game polarity must be held, then
// publishes inputs and answer together. The dispatch tells whether a changed polarity is sent from
// here or left to a caller that sends the settings itself.
void VantorelMainWindow::resolveSelectedDeviceCalibration(ResolveMode mode, SettingsDispatch dispatch,
                                                          HoldRelease release)
{
    // While the resolved wheel is away the last answer stays as it is. Resolving now would use an
    // empty identity and replace it with values that belong to no wheel;
    // clearSelectedDeviceCalibration does the emptying.
    if (resolvedDeviceId && !currentDeviceId())
        return;
    // This mode only asks for the read and resolves nothing. The present answer stands until a
    // later call with one of the other modes.
    if (mode == ResolveMode::ReadLmuFirst) {
        requestLmuCalibrationRead(dispatch, release);
        return;
    }
    const DeviceIdentity identity = selectedDeviceIdentity();
    // A snapshot can exist without a document, and it then counts as the game's controls being
    // unavailable.
    const bool lmuHasData = lmuControlsSnapshot && lmuControlsSnapshot->document;
    vantorel::calibration::CalibrationSources inputs;
    inputs.stored = selectedCalibration;
    if (identity.instanceGuid) {
        // The dialog may be open for another wheel than the selected one, so being visible is not
        // enough: the identities have to match before the sources are frozen.
        const bool dialogShowsThisWheel =
            calibrationPresenter != nullptr && calibrationDialogVisible() &&
            sameWheel(calibrationPresenter->wheelIdentity().instanceGuid
                          ? std::optional(QString::fromStdString(*calibrationPresenter->wheelIdentity().instanceGuid))
                          : std::nullopt,
                      QString::fromStdString(*identity.instanceGuid));
        if (dialogShowsThisWheel) {
            // Values already shown in the open dialog do not move under the user.
            inputs.lmu = calibrationSources.lmu;
            inputs.hint = calibrationSources.hint;
        } else {
            // WithoutLmu, or a snapshot without a document, leaves inputs.lmu empty, and the kept
            // polarity passed in below can then stand in for it.
            if (mode == ResolveMode::MatchLmu && lmuHasData)
                inputs.lmu = vantorel::calibration::matchLmuSteering(*lmuControlsSnapshot, identity, deviceList);
            inputs.hint = deviceHintDatabase.find(identity);
        }
    }
    // A live answer from the game makes the hold pointless, and a release is an explicit wish to
    // drop it. Both must clear it before it is handed to the resolver.
    if (inputs.lmu.invert || release == HoldRelease::Release)
        polarityHold.reset();
    inputs.keptLmuInvert = polarityHold;
    ResolvedCalibration answer = vantorel::calibration::resolveCalibrationSources(inputs);

    // A polarity the game gave is kept while the game cannot confirm it, rather than flipping the
    // force to a weaker source's guess.
    const ResolvedCalibration prior = resolvedCalibration;
    // The hold itself may already be gone here, because refreshCalibrationAfterLmuRead drops it
    // first. The prior answer still shows that its polarity came from one.
    const bool priorHeldWhileReading = prior.invertSource == CalibrationSource::LmuLastRead &&
                                       prior.keptInvertOrigin == kHoldReadingAgain;
    // The polarity to protect is normally the one last sent to the worker. After a wheel change
    // nothing may have been sent yet, so a value loaded for the time of the read is taken from the
    // prior answer instead.
    const std::optional<bool> reference = priorHeldWhileReading ? std::optional(prior.invert) : lastSentPolarity;
    // Example: the game gave Inverted and it was sent, then the device list refresh fails and the
    // hint says Normal. The two differ, so Inverted is held. Had the user stored Normal, the
    // user's value would win and no hold would start.
    if (release == HoldRelease::Keep && fromLmu(prior.invertSource) && identity.instanceGuid && !inputs.lmu.invert &&
        reference && *reference != answer.invert && answer.invertSource != CalibrationSource::User) {
        // The order matters: an incomplete device list explains a missing match before the
        // controls are looked at. Identical wheels is what remains when the list is complete and a
        // document is present.
        const uint8_t reason = deviceListIncomplete ? (deviceListFromRefresh ? kHoldRefreshFailed : kHoldListIncomplete)
                               : !lmuHasData        ? kHoldLmuUnavailable
                                                    : kHoldIdenticalWheels;
        polarityHold = KeptLmuInvert{*reference, reason};
        inputs.keptLmuInvert = polarityHold;
        // Resolving again, rather than patching the polarity into the answer, makes its source and
        // origin report the hold as well.
        answer = vantorel::calibration::resolveCalibrationSources(inputs);
    }

    const bool changed = !sameGeometryAnswer(answer, prior);
    calibrationSources = inputs;
    resolvedCalibration = answer;
    // Runs after the hold has its final value for this resolve, so the gate is not told of a hold
    // that the steps above have already replaced.
    syncPolarityHoldToGate();
    // A changed polarity alone leaves the readout running; a change in range, steering sign,
    // centre or one of their sources resets it.
    if (changed)
        resetLiveSteeringReadout();
    updateCalibrationStateText();

    // When nothing has been sent yet, settings that already wait need no second send:
    // buildDeviceSettings reads the resolved polarity when they go out, so they carry the new one.
    const bool polarityChanged =
        lastSentPolarity ? *lastSentPolarity != answer.invert : !deferredDeviceSettings.has_value();
    if (dispatch != SettingsDispatch::LeaveToCaller && polarityChanged && identity.instanceGuid) {
        // The force goes off before the worker's polarity changes.
        if (calibrationGate.state().output != gate::OutputState::Suspended)
            acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::OutputChange));
        // Unless the output is already Suspended, the owner taken above makes this call park the
        // settings in deferredDeviceSettings. updateDeviceOutputStatus sends them once the force
        // is off.
        resendDeviceSettings(0);
    }
}

// Steering sign and centre are emptied and marked Unavailable, so an answer not yet resolved can
// be told from one where a default was chosen.
void VantorelMainWindow::resetResolvedCalibration()
{
    calibrationSources = {};
    resolvedCalibration = {};
    resolvedCalibration.steeringSignSource = CalibrationSource::Unavailable;
    resolvedCalibration.centerSource = CalibrationSource::Unavailable;
    resolvedCalibration.steeringSign.reset();
    resolvedCalibration.centerSample.reset();
}

// Starts over for a newly selected wheel: drops what belonged to the former one, loads the stored
// record, seeds a hold from the last known game polarity, asks for a fresh read and reloads the
// LUT. That reload also brings the device settings, which is why both resolves leave the sending
// to it.
void VantorelMainWindow::applyStoredCalibrationForSelectedWheel()
{
    pendingCalibrationDialog.reset();
    // Set before the steps below, because the guard in resolveSelectedDeviceCalibration and the
    // key in loadLastLmuPolarity both depend on it.
    resolvedDeviceId = currentDeviceId();
    polarityHold.reset();
    selectedCalibration.reset();
    if (calibrationStore && resolvedDeviceId) {
        selectedCalibration = calibrationStore->load(selectedDeviceIdentity());
        if (selectedCalibration)
            logInfo("Applied stored calibration for device '{}'", calibrationDeviceLabel(selectedCalibration->identity));
    }
    resetResolvedCalibration();
    refreshAfterLmuRead = false;
    // This was sent for the former selection. Left in place it could start a hold on the new wheel
    // or make a needed send look unchanged.
    lastSentPolarity.reset();
    // A polarity the user stored outranks the remembered one, so a hold is seeded only when the
    // record has none.
    if (!selectedCalibration || !selectedCalibration->invert)
        polarityHold = loadLastLmuPolarity();

    resolveSelectedDeviceCalibration(ResolveMode::ReadLmuFirst, SettingsDispatch::LeaveToCaller, HoldRelease::Keep);
    // A polarity already known need not wait for the read: the wheel starts with it.
    if (lmuReadInFlight && ((selectedCalibration && selectedCalibration->invert) || polarityHold))
        resolveSelectedDeviceCalibration(ResolveMode::WithoutLmu, SettingsDispatch::LeaveToCaller, HoldRelease::Keep);
    resetLiveSteeringReadout();
    // If the read is still running and no polarity is known, the settings wait inside
    // resendDeviceSettings; otherwise the wheel can start at once.
    submitLutActivation(fp::LutIntent::Reload);
}

// The counterpart of applyStoredCalibrationForSelectedWheel for a wheel that has gone. Polarity,
// record and readout are all emptied, so nothing of it can leak into the next selection.
void VantorelMainWindow::clearSelectedDeviceCalibration()
{
    // A read in flight is for a wheel that is gone: its completion is ignored.
    ++lmuReadGeneration;
    // This takes back a read still waiting in the queue; the raised generation covers one that is
    // already running.
    if (lmuFileReadQueue)
        lmuFileReadQueue->cancelPending(LMUFileReadQueue::kControlsRead, this);
    // The ignored completion cannot be counted on to lower this flag, and while it is up
    // polarityUnsettled can keep device settings from being sent.
    lmuReadInFlight = false;
    refreshAfterLmuRead = false;
    pendingCalibrationDialog.reset();
    resolvedDeviceId.reset();
    selectedCalibration.reset();
    resetResolvedCalibration();
    polarityHold.reset();
    syncPolarityHoldToGate();
    resetLiveSteeringReadout();
    updateCalibrationStateText();
    refreshStagesAndDeviceSettings();
}

void VantorelMainWindow::refreshCalibrationAfterLmuRead(SettingsDispatch dispatch, HoldRelease release)
{
    // The read is over, so "while LMU is read again" no longer holds. If the read brought no
    // match, the resolve below can start a new hold on the same value with the actual reason, for
    // example that the controls are unavailable.
    if (polarityHold && polarityHold->origin == kHoldReadingAgain)
        polarityHold.reset();
    resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, dispatch, release);
    // Has to follow the resolve, because it saves the match that the resolve left in
    // calibrationSources.
    saveLastLmuPolarity();
}

// Makes a record just committed the one in use. Only the committed groups count as the user's new
// decision: saving a range alone keeps a held polarity, while saving or clearing the polarity
// releases it.
void VantorelMainWindow::adoptStoredCalibration(const std::optional<DeviceCalibration>& record,
                                                CalibrationGroups committed, bool lutForced)
{
    // Copied before selectedCalibration is replaced, since the comparison below needs the LUT of
    // the former record.
    const std::optional<vantorel::calibration::LutReference> oldLut =
        selectedCalibration ? selectedCalibration->lut : std::nullopt;
    selectedCalibration = record;
    const std::optional<vantorel::calibration::LutReference> newLut = record ? record->lut : std::nullopt;
    const HoldRelease release =
        committed.contains(CalibrationGroup::Polarity) ? HoldRelease::Release : HoldRelease::Keep;
    // An unchanged LUT is not submitted again, because a submission withdraws the accepted one and
    // the wheel has to wait for the new one. lutForced skips the comparison.
    if (lutForced || (committed.contains(CalibrationGroup::Lut) && oldLut != newLut)) {
        // The LUT submission brings the device settings.
        resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, SettingsDispatch::LeaveToCaller, release);
        submitLutActivation(fp::LutIntent::Reload);
        return;
    }
    // Despite the Send, device settings go out from here only when the polarity differs from the
    // last one sent.
    resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, SettingsDispatch::Send, release);
}

// Mirrors the window's hold into the gate. It sends an event only when the hold begins, ends or
// changes its origin, so repeated resolves do not repeat events.
void VantorelMainWindow::syncPolarityHoldToGate()
{
    const gate::GateState& state = calibrationGate.state();
    const bool gateHolds = state.polarityHold == gate::PolarityHoldState::Held;
    if (polarityHold) {
        if (gateHolds && state.holdOrigin == polarityHold->origin)
            return;
        gate::GateEventPayload payload;
        payload.holdOrigin = polarityHold->origin;
        calibrationGate.handleEvent(gate::GateEvent::PolarityHeld, payload);
    } else if (gateHolds) {
        calibrationGate.handleEvent(gate::GateEvent::PolarityHoldEnded, {});
    }
}

void VantorelMainWindow::updateCalibrationStateText()
{
    QString text;
    if (currentDeviceId()) {
        text = calibrationSourcesText(calibrationDeviceLabel(selectedDeviceIdentity()), resolvedCalibration);
    } else if (savedWheel) {
        text = savedWheelNotConnectedText(savedWheel->name);
    } else {
        text = tr("No wheel selected");
    }
    // This runs after each resolve, mostly with the same result. Stopping here keeps the log to
    // one line per change.
    if (text == calibrationStateText)
        return;
    calibrationStateText = text;
    if (ui.calibrationStateLabel != nullptr)
        ui.calibrationStateLabel->setText(text);
    logInfo("{}", text);
}

// Saves the dialog's draft under the wheel that is selected now. The request is dropped when the
// dialog shows a different wheel, so one wheel's values cannot land in another's record.
void VantorelMainWindow::onCalibrationApplyRequested(const DeviceCalibration& values, CalibrationGroups groups,
                                                     bool reloadLut)
{
    if (!calibrationDialogShowsSelectedWheel() || !calibrationStore)
        return;
    DeviceCalibration record = values;
    // The product GUID that came with the draft is kept aside and put back after the identity is
    // replaced, so the selection's own does not overwrite it.
    const std::optional<std::string> productGuid = values.identity.productGuid;
    record.identity = selectedDeviceIdentity();
    record.identity.productGuid = productGuid;
    if (!commitDeviceCalibration(record, groups, reloadLut, CalibrationWriteKind::Apply))
        return;
    calibrationDialog->setStatusText(tr("Calibration saved."));
    logInfo("Calibration saved for device '{}'", calibrationDeviceLabel(record.identity));
}

// Commits a record holding nothing but the identity. The chosen groups thus lose their stored
// value and the automatic sources apply again.
void VantorelMainWindow::onCalibrationFollowRequested(CalibrationGroups groups)
{
    if (!calibrationDialogShowsSelectedWheel() || !calibrationStore)
        return;
    DeviceCalibration record;
    record.identity = selectedDeviceIdentity();
    record.identity.productGuid.reset();
    // Must be read before the commit, because adopting a committed polarity group releases the
    // hold and the question could no longer be answered.
    const bool forgetHeldPolarity = groups.contains(CalibrationGroup::Polarity) && polarityHold.has_value();
    if (!commitDeviceCalibration(record, groups, false, CalibrationWriteKind::Follow))
        return;
    // Without this the remembered polarity would be loaded as a hold again the next time this
    // wheel is selected.
    if (forgetHeldPolarity)
        forgetLastLmuPolarity();
    calibrationDialog->setStatusText(tr("Now following the automatic value."));
}

// Discarding a draft writes nothing to the store. It just withdraws the "#draft" marks of the
// groups concerned; a failed follow, delete or switch keeps its "#action" mark.
void VantorelMainWindow::onCalibrationDraftDiscarded(CalibrationGroups groups)
{
    if (!calibrationDialogShowsSelectedWheel() || !calibrationStore)
        return;
    const DeviceIdentity identity = selectedDeviceIdentity();
    QStringList keys;
    for (const CalibrationGroup group : vantorel::calibration::kCalibrationGroups) {
        if (!groups.contains(group))
            continue;
        if (const std::optional<QString> path = calibrationStore->groupPath(identity, group))
            keys << *path + QStringLiteral("#draft");
    }
    noteSettingsWriteResult(keys, false);
}

void VantorelMainWindow::onDeleteCalibrationRequested()
{
    if (!calibrationDialogShowsSelectedWheel() || !calibrationStore || !selectedCalibration)
        return;
    // Uses the identity of the stored record rather than one built anew from the selection, so the
    // delete aims at the record that was loaded.
    const std::optional<vantorel::calibration::CalibrationWrite> write =
        calibrationStore->prepareDelete(selectedCalibration->identity);
    const bool deleted = write && calibrationStore->commit(*write);
    if (write)
        trackCalibrationWrite(write->groupPaths(), CalibrationWriteKind::Delete, !deleted);
    if (!deleted) {
        calibrationDialog->setStatusText(tr("Calibration could not be deleted. Press Delete Calibration to retry."));
        return;
    }
    // Naming all groups releases a held polarity too, and a LUT the record had is unloaded by the
    // resulting submission.
    adoptStoredCalibration(std::nullopt, CalibrationGroups::all(), false);
    calibrationPresenter->acceptStoredCalibration(std::nullopt, CalibrationGroups::all(), std::nullopt);
    calibrationDialog->setStatusText(tr("Saved calibration deleted."));
}

// Shared by apply and follow. It returns true only after the write is committed and both the
// window and the presenter have taken over the stored result; on failure the calibration in use
// stays as it was.
bool VantorelMainWindow::commitDeviceCalibration(const DeviceCalibration& record, CalibrationGroups groups,
                                                 bool lutForced, CalibrationWriteKind kind)
{
    if (!calibrationStore)
        return false;
    const std::optional<vantorel::calibration::CalibrationWrite> write =
        calibrationStore->prepareSave(record.identity, record, groups);
    if (!write)
        return false;
    const bool committed = calibrationStore->commit(*write);
    trackCalibrationWrite(write->groupPaths(), kind, !committed);
    if (!committed) {
        if (calibrationPresenter != nullptr)
            calibrationPresenter->reportSaveFailure();
        return false;
    }
    // Read back from the store because the record passed in speaks only for the given groups; the
    // wheel's other groups have to come from what is stored.
    const std::optional<DeviceCalibration> stored = calibrationStore->load(record.identity);
    adoptStoredCalibration(stored, groups, lutForced);
    // Comes after adoptStoredCalibration, so the presenter receives the hold as the commit left
    // it.
    if (calibrationPresenter != nullptr)
        calibrationPresenter->acceptStoredCalibration(stored, groups, polarityHold);
    return true;
}

// Each group path has two marks: "#draft" for dialog values that could not be saved, and "#action"
// for a follow, delete or LUT switch that failed. A failed apply of "A/B" raises "A/B#draft"; a
// failed delete raises "A/B#action".
void VantorelMainWindow::trackCalibrationWrite(const QStringList& groupPaths, CalibrationWriteKind kind, bool failed)
{
    const QStringList drafts = suffixed(groupPaths, QStringLiteral("#draft"));
    const QStringList actions = suffixed(groupPaths, QStringLiteral("#action"));
    if (!failed) {
        // A successful LUT switch says nothing about values still unsaved in the dialog, so it
        // clears just the action mark. The other writes settle both.
        noteSettingsWriteResult(kind == CalibrationWriteKind::LutSwitch ? actions : actions + drafts, false);
        return;
    }
    // A follow replaces the draft: what failed now is the action.
    if (kind == CalibrationWriteKind::Follow)
        noteSettingsWriteResult(drafts, false);
    noteSettingsWriteResult(kind == CalibrationWriteKind::Apply ? drafts : actions, true);
}

// Drops the draft marks of all wheels when the dialog closes, since the drafts are gone with it.
// Action marks stay, because those changes are still not in the store.
void VantorelMainWindow::clearCalibrationWriteFailures()
{
    QStringList drafts;
    // The trailing slash keeps a group whose name merely begins the same way from matching.
    const QString prefix = QString::fromLatin1(vantorel::calibration::kDeviceCalibrationsGroup) + QLatin1Char('/');
    for (const QString& key : std::as_const(unsavedSettingKeys)) {
        if (key.startsWith(prefix) && key.endsWith(QStringLiteral("#draft")))
            drafts << key;
    }
    if (!drafts.isEmpty())
        noteSettingsWriteResult(drafts, false);
}

// The value is returned as a hold for the time of the read, not as a confirmed answer: the next
// read either replaces it or gives the hold another reason.
std::optional<KeptLmuInvert> VantorelMainWindow::loadLastLmuPolarity() const
{
    if (settingsBroker == nullptr || !resolvedDeviceId)
        return std::nullopt;
    const std::optional<QString> segment = vantorel::calibration::deviceKeySegment(resolvedDeviceId->toStdString());
    if (!segment)
        return std::nullopt;
    const QVariant value = settingsBroker->value(kLastPolarityGroup + QLatin1Char('/') + *segment);
    if (value.typeId() == QMetaType::Bool)
        return KeptLmuInvert{value.toBool(), kHoldReadingAgain};
    // Settings kept in a text format can hand a boolean back as a string. Only the exact words are
    // accepted; other content counts as nothing stored, because a guessed polarity would reverse
    // the force.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return KeptLmuInvert{text == QLatin1String("true"), kHoldReadingAgain};
    }
    return std::nullopt;
}

// Remembers a polarity only when the game itself supplied it in the latest resolve. Held, hinted
// and default values are not saved, and without a live match the earlier value stays.
void VantorelMainWindow::saveLastLmuPolarity()
{
    const std::optional<bool> invert = calibrationSources.lmu.invert;
    if (settingsBroker == nullptr || !resolvedDeviceId || !invert)
        return;
    const std::optional<QString> segment = vantorel::calibration::deviceKeySegment(resolvedDeviceId->toStdString());
    if (!segment)
        return;
    const std::optional<KeptLmuInvert> stored = loadLastLmuPolarity();
    bool saved = true;
    // An equal value is not written again. The result is still reported as saved, which clears the
    // mark of an earlier failure.
    if (!stored || stored->invert != *invert)
        saved = settingsBroker->saveValues(kLastPolarityGroup, {{*segment, *invert}}, WidgetWriteIntent::PlainValues);
    noteSettingsWriteResult({kLastPolarityGroup + QLatin1Char('/') + *segment}, !saved);
}

void VantorelMainWindow::forgetLastLmuPolarity()
{
    if (settingsBroker == nullptr || !resolvedDeviceId)
        return;
    const std::optional<QString> segment = vantorel::calibration::deviceKeySegment(resolvedDeviceId->toStdString());
    if (!segment)
        return;
    const QString key = kLastPolarityGroup + QLatin1Char('/') + *segment;
    bool removed = true;
    // A key that is not there counts as removed, so forgetting twice is no failure.
    if (settingsBroker->value(key).isValid())
        removed = settingsBroker->removeValue(kLastPolarityGroup, *segment);
    noteSettingsWriteResult({key}, !removed);
}

// The pending id doubles as a lock against a second click while the read runs. Changing or losing
// the wheel resets it, so the request does not carry over to another one.
void VantorelMainWindow::onCalibrateClicked()
{
    if (pendingCalibrationDialog || !isCalibrationActionAllowed(static_cast<int>(gate::GateAction::Calibrate)))
        return;
    const std::optional<QString> id = currentDeviceId();
    if (!id)
        return;
    // The dialog opens when the game's controls have been read for this wheel.
    pendingCalibrationDialog = id;
    // Refreshed after the pending id is set, so the gate's view already takes the waiting dialog
    // into account.
    refreshCalibrationGate();
    resolveSelectedDeviceCalibration(ResolveMode::ReadLmuFirst, SettingsDispatch::Send, HoldRelease::Keep);
}

// Dialog and presenter are built on first use and kept. The connections belong inside that block:
// made on each opening, they would run every request several times.
void VantorelMainWindow::showPreparedCalibrationDialog()
{
    if (calibrationDialog == nullptr) {
        calibrationDialog = new CalibrationDialog(this);
        calibrationDialog->setCurrentAngle(shownSteeringAngle);
        calibrationPresenter =
            new CalibrationPresenter(runtimeController.get(), calibrationDialog, testPulseSender(), this);
        calibrationPresenter->setUiGate(&calibrationGate);
        if (runtimeController)
            connect(runtimeController.get(), &RuntimeController::runtimeDataReady, calibrationPresenter,
                    &CalibrationPresenter::handleRuntimeData);
        connect(calibrationPresenter, &CalibrationPresenter::applyRequested, this,
                [this](const CalibrationPresenter::ApplyRequest& request) {
                    onCalibrationApplyRequested(request.calibration, request.draftGroups, request.reloadLut);
                });
        connect(calibrationPresenter, &CalibrationPresenter::followRequested, this,
                [this](CalibrationGroups groups) { onCalibrationFollowRequested(groups); });
        connect(calibrationPresenter, &CalibrationPresenter::draftDiscarded, this,
                [this](CalibrationGroups groups) { onCalibrationDraftDiscarded(groups); });
        connect(calibrationPresenter, &CalibrationPresenter::deleteCalibrationRequested, this,
                [this] { onDeleteCalibrationRequested(); });
        connect(calibrationPresenter, &CalibrationPresenter::dialogOpened, this, [this] { onCalibrationDialogOpened(); });
        connect(calibrationPresenter, &CalibrationPresenter::dialogClosed, this, [this] { onCalibrationDialogClosed(); });
    }
    // The wheel may have gone since the button was pressed; the dialog then exists but is not
    // opened.
    if (!currentDeviceId())
        return;
    calibrationPresenter->setDeviceAvailable(calibrationGate.state().wheel == gate::WheelState::Ready);
    // Passes the sources of the latest resolve, so the dialog starts from the same inputs as the
    // values in use. From here on they stay frozen for this wheel while the dialog is visible.
    calibrationPresenter->openDialog(selectedDeviceIdentity(), calibrationSources,
                                     lmuControlsSnapshot ? QString::fromStdString(lmuControlsSnapshot->path)
                                                         : QString());
}

void VantorelMainWindow::onCalibrationDialogOpened()
{
    acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::CalibrationDialog));
}

// The resolve at the end relies on the dialog no longer counting as visible; otherwise it would
// take the frozen sources again. If the new match changes the polarity, that resolve takes an
// output owner of its own.
void VantorelMainWindow::onCalibrationDialogClosed()
{
    clearCalibrationWriteFailures();
    releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::CalibrationDialog));
    // Values of the game's controls frozen while the dialog was open are matched again.
    resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, SettingsDispatch::Send, HoldRelease::Keep);
}
