// The wheel selector and the device list: which force-feedback wheel the engine drives, the
// user's choice kept in the settings group "Wheel", the first wheel adopted when none was ever
// chosen, and hot-plug through the device-change watcher. Also the window's side of the
// calibration gate: the inputs it gives, the owners it holds and how the answers reach the six
// wheel controls. GUI thread only, except postFfbDeviceList.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "app/core/queued_call.h"
#include "calibration/calibration_gate_decisions.h"
#include "settings/store/combo_box_state.h"
#include "settings/store/settings_broker.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/device_list_relay.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

namespace {

namespace gate = vantorel::calibration::ui;

// Compared with lastDeviceStateCode in calibrationGateInputs, so it must stay equal to the code
// the device readout stores for its error state.
constexpr int32_t kDeviceStateError = 3;
constexpr int kDataStateIncoming = 3;
// Registration and creation both look the class up by this name, so they have to use the same
// constant.
constexpr char16_t kBroadcastWindowClass[] = u"VantorelMainWindowBroadcasts";

// Order counts, and so does a changed name or product GUID. The incomplete flag is left out, so a
// list that differs in that alone is treated as unchanged. The four-iterator form of std::equal
// returns false for lists of different length instead of reading past the shorter one.
bool sameDeviceLists(const fp::FfbDeviceList& a, const fp::FfbDeviceList& b)
{
    return std::equal(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(),
                      [](const fp::FfbDeviceInfo& x, const fp::FfbDeviceInfo& y) {
                          return x.name == y.name && x.guid == y.guid && x.productGuid == y.productGuid;
                      });
}

} // namespace

// Two empty identities count as the same wheel, an empty and a set one do not. GUID text may
// differ in case between the settings and the device list, so "{AB}" equals "{ab}".
bool VantorelMainWindow::sameWheel(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->size() == b->size() && a->compare(*b, Qt::CaseInsensitive) == 0;
}

// Wires the selector, the buttons and the hot-plug watcher. The selector is cleared before its
// signal is connected, so that this reset does not reach handleWheelChosen as if the user had
// picked "none".
void VantorelMainWindow::initSelectedDeviceControls()
{
    if (ui.testFfbDevicePushButton != nullptr)
        connect(ui.testFfbDevicePushButton, &QPushButton::clicked, this, [this] { askTestPulseStrength(); });
    refreshCalibrationGate();
    if (SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox) {
        watchDeviceModels();
        selector->setCurrentIndex(-1);
        // While a search is active the index moves with the filtered rows and is no choice, so it
        // is ignored. Otherwise the row is translated to the source model, since handleWheelChosen
        // and the device list count unfiltered rows.
        connect(selector, &QComboBox::currentIndexChanged, this, [this, selector] {
            if (!selector->searchActive)
                handleWheelChosen(selector->currentSourceIndex().isValid() ? selector->currentSourceIndex().row()
                                                                           : -1);
        });
    }
    if (QPushButton* refresh = ui.refreshFfbDevicesPushButton) {
        refresh->setText(tr("Refresh"));
        connect(refresh, &QPushButton::clicked, this, [this] { requestDeviceListRefresh(); });
    }
    // The drain asks whether the steering readout is watched each millisecond: the tab is kept from
    // its change rather than looked up through the tab widget's stack each time.
    if (ui.tabWidget != nullptr && ui.vehicleTab != nullptr) {
        vehicleTabCurrent = ui.tabWidget->currentWidget() == ui.vehicleTab;
        connect(ui.tabWidget, &QTabWidget::currentChanged, this,
                [this] { vehicleTabCurrent = ui.tabWidget->currentWidget() == ui.vehicleTab; });
    }
    // The flag goes up before the request and comes down only when the request was sent. If the
    // gate refuses, it stays up and refreshCalibrationGate repeats the request once refreshing is
    // allowed.
    connect(&deviceChangeWatcher, &DeviceChangeWatcher::devicesChanged, this, [this] {
        pendingDeviceListRefresh = true;
        if (requestDeviceListRefresh())
            pendingDeviceListRefresh = false;
    });
}

// Only fills savedWheel; the row is selected later, when a device list arrives. A missing or blank
// GUID leaves savedWheel empty, which is what lets applyFfbDeviceList adopt the first device.
void VantorelMainWindow::restoreSavedWheel()
{
    if (settingsBroker == nullptr)
        return;
    const QString guid = settingsBroker->value(QStringLiteral("Wheel/selectedInstanceGuid")).toString().trimmed();
    if (guid.isEmpty())
        return;
    savedWheel = WheelChoice{guid, settingsBroker->value(QStringLiteral("Wheel/selectedName")).toString(),
                             settingsBroker->value(QStringLiteral("Wheel/selectedProductGuid")).toString()};
    updateWheelSelectionProblem();
}

// Returns true only if the request reached the controller. Callers rely on that to decide whether
// a pending hot-plug refresh is done, so each refusal has to return false.
bool VantorelMainWindow::requestDeviceListRefresh()
{
    if (!runtimeController || !isCalibrationActionAllowed(static_cast<int>(gate::GateAction::RefreshWheels)))
        return false;
    // The gate takes the event before the controller is asked, so a refused event sends nothing,
    // and the button text below reads the state the event left.
    if (!calibrationGate.handleEvent(gate::GateEvent::RefreshRequested, {}))
        return false;
    runtimeController->requestDeviceListRefresh();
    updateRefreshButtonText();
    refreshCalibrationGate();
    return true;
}

void VantorelMainWindow::updateRefreshButtonText()
{
    if (ui.refreshFfbDevicesPushButton == nullptr)
        return;
    ui.refreshFfbDevicesPushButton->setText(calibrationGate.state().refresh == gate::RefreshState::InProgress
                                                ? tr("Refreshing...")
                                                : tr("Refresh"));
}

// Takes the list by value and moves it through the queued call, so the calling thread shares no
// data with the GUI thread. The lambda is mutable because it moves its captured list out.
void VantorelMainWindow::postFfbDeviceList(fp::FfbDeviceList list)
{
    // A window destroyed before the call runs takes the queued call with it.
    vantorel::postToThreadOf(this, [this, list = std::move(list)]() mutable { applyFfbDeviceList(std::move(list)); });
}

// Every published list comes through here: it is compared with the last one, the selector is
// refilled if it differs, the saved wheel is selected again and its calibration resolved. Nothing
// is stored when there is no selector.
void VantorelMainWindow::applyFfbDeviceList(fp::FfbDeviceList list)
{
    SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox;
    if (selector == nullptr)
        return;
    // Read before DeviceListPublished is handled, so the answer does not depend on what that event
    // does to the refresh state.
    const bool refreshing = calibrationGate.state().refresh == gate::RefreshState::InProgress;
    calibrationGate.handleEvent(gate::GateEvent::DeviceListPublished, {});
    // True only for an incomplete list that arrived during a refresh; the next list sets it anew,
    // so a complete one clears it.
    deviceListFromRefresh = refreshing && list.incomplete;
    updateRefreshButtonText();

    // The comparison must precede the move below. Without deviceListReceived, a first list with no
    // devices would equal the initial empty one and skip the full path that sets up the "no wheel"
    // state.
    const bool same = deviceListReceived && sameDeviceLists(list, deviceList);
    deviceList = std::move(list);
    deviceListIncomplete = deviceList.incomplete;
    deviceListReceived = true;
    Logger::instance().logFormatted(kLogDebug, QString(), "FFB device list: {} device(s){}{}", deviceList.devices.size(),
                                    deviceListIncomplete ? ", incomplete" : "", same ? ", unchanged" : "");
    // A read in flight or an open dialog settles the calibration itself.
    const auto calibrationFrozen = [this] { return lmuReadInFlight || calibrationDialogVisible(); };
    // An unchanged list leaves the selector's rows and selection alone; only the calibration and
    // the gate are brought up to date.
    if (same) {
        if (!calibrationFrozen())
            resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, SettingsDispatch::Send, HoldRelease::Keep);
        refreshCalibrationGate();
        return;
    }

    {
        // Clearing and refilling changes the current index, and without the blocker
        // handleWheelChosen would save such a change as the user's choice. The models' own signals
        // are not blocked, so deviceModelChanges still advances and the cached identity expires.
        const QSignalBlocker blocker(selector);
        selector->clear();
        for (const fp::FfbDeviceInfo& device : deviceList.devices) {
            const QString guid = QString::fromStdString(device.guid);
            // A device without a GUID is listed but carries no identity, so choosing it counts as
            // choosing nothing.
            selector->addItem(QString::fromStdString(device.name), guid.isEmpty() ? QVariant() : QVariant(guid));
            selector->setItemData(selector->count() - 1, QString::fromStdString(device.productGuid), kProductGuidRole);
        }
        // A combo box selects the first item added to it when it was empty. That is undone here,
        // so the selection comes from applyWheelSelection alone.
        selector->setCurrentIndex(-1);
    }
    // Adoption needs the rows filled above, because it looks GUIDs up in the selector. A saved
    // wheel that is merely unplugged blocks adoption, so another device does not take its place.
    if (!savedWheel)
        adoptFirstDevice();
    applyWheelSelection(savedWheel ? deviceRowFor(savedWheel->instanceGuid) : -1);
    refreshSavedProductGuid();
    // Asked again here rather than once at the top, since the selection just applied may have
    // changed the answer. Resolving comes after the selection so that it works on the wheel now
    // selected.
    if (!calibrationFrozen())
        resolveSelectedDeviceCalibration(ResolveMode::MatchLmu, SettingsDispatch::Send, HoldRelease::Keep);
    refreshCalibrationGate();
    scheduleTelemetrySnapshotRefresh();
}

// Also serves as the test for a usable identity: callers look up a row's own GUID and accept the
// row only if the lookup leads back to it. If rows 1 and 3 share a GUID and the lookup gives 1,
// row 3 is not selectable. An empty GUID gives -1.
int VantorelMainWindow::deviceRowFor(const QString& instanceGuid) const
{
    if (ui.fFBDeviceSelectionComboBox == nullptr || instanceGuid.isEmpty())
        return -1;
    return comboIndexForValue(ui.fFBDeviceSelectionComboBox, instanceGuid);
}

// Takes the first device whose GUID is present and leads back to its own row. With GUIDs "",
// "{A}", "{B}" that is row 1. If none qualifies, savedWheel stays empty and the next changed list
// tries again.
void VantorelMainWindow::adoptFirstDevice()
{
    for (size_t row = 0; row < deviceList.devices.size(); ++row) {
        const fp::FfbDeviceInfo& device = deviceList.devices[row];
        const QString guid = QString::fromStdString(device.guid);
        if (guid.isEmpty() || deviceRowFor(guid) != static_cast<int>(row))
            continue;
        logInfo("No wheel was chosen; selecting the first force-feedback device '{}'.", device.name);
        const WheelChoice choice{guid, QString::fromStdString(device.name), QString::fromStdString(device.productGuid)};
        if (!saveWheelChoice(choice, 1))
            logWarning("Could not save the selected wheel; it applies for this session.");
        // Set even when the write failed, so the choice holds for the session. The caller then
        // selects the row from savedWheel.
        savedWheel = choice;
        return;
    }
}

// Fills in or updates the saved product GUID from the connected wheel, provided that wheel is the
// saved one. An empty value from the list does not erase a stored one, and an equal value causes
// no settings write.
void VantorelMainWindow::refreshSavedProductGuid()
{
    const std::optional<QString> id = currentDeviceId();
    if (!savedWheel || !sameWheel(id, savedWheel->instanceGuid))
        return;
    const QString productGuid = ui.fFBDeviceSelectionComboBox->currentSourceIndex().data(kProductGuidRole).toString();
    if (productGuid.isEmpty() || productGuid == savedWheel->productGuid)
        return;
    savedWheel->productGuid = productGuid;
    if (!saveWheelChoice(*savedWheel, 1))
        logWarning("Could not save the selected wheel; it applies for this session.");
}

// Handles a choice made in the selector. The gate decides first: if it agrees, the choice is saved
// and applied, otherwise the selector goes back to the active wheel.
void VantorelMainWindow::handleWheelChosen(int sourceRow)
{
    SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox;
    if (selector == nullptr)
        return;
    const QModelIndex item = selector->sourceIndex(sourceRow);
    const QString identity = item.isValid() ? item.data(Qt::UserRole).toString() : QString();
    // A row without a GUID, or one whose GUID leads to another row, is treated like -1.
    const bool valid = sourceRow >= 0 && !identity.isEmpty() && deviceRowFor(identity) == sourceRow;
    const int target = valid ? sourceRow : -1;
    if (isCalibrationActionAllowed(static_cast<int>(gate::GateAction::SelectWheel)) &&
        calibrationGate.handleEvent(gate::GateEvent::UserSelectWheel, {})) {
        // Choosing nothing clears the selection but leaves savedWheel and the settings as they
        // were, so the next changed device list selects the saved wheel again.
        if (valid) {
            const WheelChoice choice{identity, item.data(Qt::DisplayRole).toString(),
                                     item.data(kProductGuidRole).toString()};
            if (!saveWheelChoice(choice, 0))
                logWarning("Could not save the selected wheel; it applies for this session.");
            // Must be set before applyWheelSelection, which reads savedWheel for the banner, the
            // placeholder and the fallback target.
            savedWheel = choice;
        }
        applyWheelSelection(target);
        return;
    }
    // The choice was refused, and activeDeviceId still names the wheel from before it. The blocker
    // keeps this reset from coming back into this handler as a new choice.
    const QSignalBlocker blocker(selector);
    selector->setCurrentSourceIndex(selector->sourceIndex(activeDeviceId ? deviceRowFor(*activeDeviceId) : -1));
}

// Both the user's choice and a new device list end here; -1 means no wheel. It settles the
// selector first, then updates the banner and health widget, and touches the gate's owners and the
// calibration only if the wheel really changed.
void VantorelMainWindow::applyWheelSelection(int sourceRow)
{
    SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox;
    if (selector != nullptr) {
        // An active search keeps its own committed item, so it is ended before the committed row
        // is compared with the wanted one.
        if (selector->searchActive)
            selector->cancelSearch();
        const QSignalBlocker blocker(selector);
        const QModelIndex committed = selector->currentSourceIndex();
        if ((committed.isValid() ? committed.row() : -1) != sourceRow)
            selector->setCurrentSourceIndex(selector->sourceIndex(sourceRow));
        // A row without a usable identity is deselected, so the selector does not show a wheel
        // that currentDeviceId reports as absent.
        if (selector->currentSourceIndex().isValid() && !currentDeviceId())
            selector->setCurrentSourceIndex(QModelIndex());
    }
    const std::optional<QString> id = currentDeviceId();
    // A wheel that only left the list is still the engine's: the dialog shows its reconnection
    // attempts and asks once they run out. Another wheel in its place ends the dialog's wheel.
    if (calibrationPresenter != nullptr && calibrationDialogVisible() && id && !calibrationDialogShowsSelectedWheel())
        calibrationPresenter->queueUnreachablePrompt(false);
    updateWheelSelectionProblem();
    if (deviceHealthWidget != nullptr)
        deviceHealthWidget->setWheelName(id ? currentDeviceName() : QString());

    // A hot-plug list that still contains the active wheel ends here, without new stamps, owner
    // changes or settings sent. The identity is stored again because its letter case may differ.
    if (sameWheel(id, activeDeviceId)) {
        activeDeviceId = id;
        refreshCalibrationGate();
        return;
    }
    activeDeviceId = id;
    wheelReadySinceStamp.reset();
    awaitingWheelSettings = id.has_value();
    // Taken before the calls below can send anything for the new wheel, so it marks the last
    // settings command from before the change. It is 0 without a controller.
    wheelChangeStamp = runtimeController ? runtimeController->deviceCommandState().lastDeviceSettingsStamp : 0;
    calibrationGate.handleEvent(id ? gate::GateEvent::AutomaticWheelChange : gate::GateEvent::WheelCleared, {});
    // Going from one wheel straight to another keeps an existing hold, as acquiring an owner
    // already held does nothing. Losing the wheel gives the hold up.
    if (id)
        acquireCalibrationOwner(static_cast<int>(gate::OutputOwner::WheelChange));
    else
        releaseCalibrationOwner(static_cast<int>(gate::OutputOwner::WheelChange));

    // With no wheel selected, the saved one stands in. If "{A}" is unplugged, the target is still
    // "{A}" and matches resolvedDeviceId, so its calibration is kept; when "{A}" returns, the same
    // branch sends it again instead of loading it anew.
    const std::optional<QString> target = id ? id : (savedWheel ? std::optional(savedWheel->instanceGuid) : std::nullopt);
    if (target && sameWheel(target, resolvedDeviceId)) {
        resetLiveSteeringReadout();
        // The flag is consumed only when a wheel is selected; while it is unplugged, the flag
        // stays set for its return.
        if (id && std::exchange(refreshAfterLmuRead, false))
            refreshCalibrationAfterLmuRead(SettingsDispatch::Send, HoldRelease::Keep);
        updateCalibrationStateText();
        if (id) {
            // With an accepted LUT submission on record only the settings need sending again;
            // otherwise an activation is submitted that reuses the loaded LUT.
            if (acceptedLutSubmissionId)
                resendDeviceSettings(0);
            else
                submitLutActivation(fp::LutIntent::ReuseLoaded);
        }
    } else if (!id && savedWheel) {
        // The saved wheel is absent and the resolved calibration belongs to another one, so it
        // must not stay in place.
        clearSelectedDeviceCalibration();
    } else {
        // Reached by a selected wheel whose calibration is not the resolved one, and also when no
        // wheel is selected or saved.
        applyStoredCalibrationForSelectedWheel();
    }
    refreshCalibrationGate();
}

// Writes the three values in one group save. Without a broker the save counts as failed and is
// reported like a failed write. A mode of 1 is used for writes the window makes by itself, 0 for
// the user's choice; it affects only the last argument of the result note.
bool VantorelMainWindow::saveWheelChoice(const WheelChoice& choice, int mode)
{
    bool saved = false;
    if (settingsBroker != nullptr) {
        const SettingsOptions options; // leaves out "styleSheet" and "palette"
        saved = settingsBroker->saveGroup(QStringLiteral("Wheel"),
                                          {{QStringLiteral("selectedInstanceGuid"), choice.instanceGuid},
                                           {QStringLiteral("selectedName"), choice.name},
                                           {QStringLiteral("selectedProductGuid"), choice.productGuid}},
                                          {}, options, {}, {}, std::nullopt, {}, WidgetWriteIntent::PlainValues);
    }
    noteSettingsWriteResult({QStringLiteral("Wheel/selectedInstanceGuid"), QStringLiteral("Wheel/selectedName"),
                             QStringLiteral("Wheel/selectedProductGuid")},
                            !saved, mode != 1);
    return saved;
}

// A selected wheel means no problem; otherwise the banner tells a saved wheel that is missing from
// none chosen at all. It has to run after each change to the selection or to savedWheel, since
// nothing else here updates these texts.
void VantorelMainWindow::updateWheelSelectionProblem()
{
    const bool selected = currentDeviceId().has_value();
    const int problem = selected ? DeviceBannerPresenter::NoProblem
                        : savedWheel ? DeviceBannerPresenter::SavedWheelNotConnected
                                     : DeviceBannerPresenter::NoWheelSelected;
    const QString savedName = savedWheel ? savedWheel->name : QString();
    if (deviceBannerPresenter)
        deviceBannerPresenter->setSelectionProblem(problem, savedName);
    SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox;
    if (selector == nullptr)
        return;
    const QString text = problem == DeviceBannerPresenter::NoWheelSelected ? tr("No wheel selected")
                                                                           : savedWheelNotConnectedText(savedName);
    selector->setPlaceholderText(text);
    // A line edit shows its placeholder whenever it is empty, even with a wheel selected. It is
    // cleared then, or emptying the field to search would show the "not connected" text.
    if (QLineEdit* edit = selector->lineEdit())
        edit->setPlaceholderText(selected ? QString() : text);
}

// Falls back to the saved name when no wheel is selected, so a name returned here does not prove
// that the wheel is connected.
QString VantorelMainWindow::currentDeviceName() const
{
    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    if (devices != nullptr && currentDeviceId())
        return devices->currentSourceIndex().data(Qt::DisplayRole).toString();
    return savedWheel ? savedWheel->name : QString();
}

// Counts changes in both the filter proxy and its source, which is what lets currentDeviceId reuse
// a reading. If either model is missing, deviceModelsWatched stays false and each call reads
// afresh. The connections belong to these two models, so replacing one later would leave its
// changes uncounted.
void VantorelMainWindow::watchDeviceModels()
{
    SearchableComboBox* selector = ui.fFBDeviceSelectionComboBox;
    const auto* proxy = selector != nullptr ? qobject_cast<const QAbstractProxyModel*>(selector->model()) : nullptr;
    if (proxy == nullptr || proxy->sourceModel() == nullptr)
        return;
    // Any change to the items, their order or the filter's rows may change the reading; the
    // selected row is part of its key.
    const auto forget = [this] { ++deviceModelChanges; };
    const QAbstractItemModel* models[] = {proxy, proxy->sourceModel()};
    for (const QAbstractItemModel* model : models) {
        connect(model, &QAbstractItemModel::dataChanged, this, forget);
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::columnsInserted, this, forget);
        connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
    }
    deviceModelsWatched = true;
}

// Returns the last reading while the row, the data mode and the change count are all the same. For
// example, a reading for row 2 at count 5 is dropped after a refill, even if row 2 is current
// again, because the count has moved on.
std::optional<QString> VantorelMainWindow::currentDeviceId() const
{
    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    // A search keeps the item committed before it, whatever row the filtered list shows: read it.
    if (devices == nullptr || !deviceModelsWatched || devices->searchActive)
        return readCurrentDeviceId();
    const int row = devices->currentIndex();
    const DeviceIdReading* last = deviceIdReading ? &*deviceIdReading : nullptr;
    if (last != nullptr && last->row == row && last->dataMode == devices->dataMode
        && last->modelChanges == deviceModelChanges)
        return last->id;
    // "No wheel" is cached as well, so an empty result does not cause a new lookup on each call.
    deviceIdReading = DeviceIdReading{row, devices->dataMode, deviceModelChanges, readCurrentDeviceId()};
    return deviceIdReading->id;
}

// The uncached reading. An item counts only if it is valid, has a GUID and is the row its GUID
// leads to. An invalid index yields empty data, so reading it before the validity check does no
// harm.
std::optional<QString> VantorelMainWindow::readCurrentDeviceId() const
{
    const SearchableComboBox* devices = ui.fFBDeviceSelectionComboBox;
    if (devices == nullptr)
        return std::nullopt;
    const QModelIndex item = devices->currentSourceIndex();
    const QString id = item.data(Qt::UserRole).toString();
    if (!item.isValid() || id.isEmpty() || deviceRowFor(id) != item.row())
        return std::nullopt;
    return id;
}

gate::GateInputs VantorelMainWindow::calibrationGateInputs() const
{
    // The dialog's fields stand for a dialog the window does not have.
    gate::GateInputs inputs;
    inputs.draftsValid = true;
    inputs.outputPaused = true;
    // False both when no calibration is selected and when the selected one has no LUT.
    inputs.storedLutReferenced = selectedCalibration && selectedCalibration->lut;
    // As the runtime readouts last showed them: the device banner's error, the data dot's incoming data.
    inputs.deviceRetryable = lastDeviceStateCode == kDeviceStateError;
    inputs.gameDrivesWheel = dataState == kDataStateIncoming;
    return inputs;
}

// Gathers the inputs anew on each call, so the answer can be newer than what the controls show. It
// only asks; the gate's state changes through handleEvent. The int must hold a GateAction value,
// as it is cast unchecked.
bool VantorelMainWindow::isCalibrationActionAllowed(int action) const
{
    return calibrationGate.refusalReasons(calibrationGateInputs()).allows(static_cast<gate::GateAction>(action));
}

// The controls do not follow the gate by themselves, so this must run after each change to its
// state or inputs. The reasons are computed once, so all six controls show the same state.
void VantorelMainWindow::refreshCalibrationGate()
{
    const gate::RefusalReasons reasons = calibrationGate.refusalReasons(calibrationGateInputs());
    gate::applyRefusalToWidget(ui.enableLUTCheckBox, reasons, gate::GateAction::LutToggle, false);
    gate::applyRefusalToWidget(ui.testFfbDevicePushButton, reasons, gate::GateAction::TestWheel, false);
    gate::applyRefusalToWidget(ui.calibratePushButton, reasons, gate::GateAction::Calibrate,
                               pendingCalibrationDialog.has_value());
    gate::applyRefusalToWidget(ui.ffbDeviceRetryButton, reasons, gate::GateAction::RetryWheel, false);
    gate::applyRefusalToWidget(ui.fFBDeviceSelectionComboBox, reasons, gate::GateAction::SelectWheel, false);
    gate::applyRefusalToWidget(ui.refreshFfbDevicesPushButton, reasons, gate::GateAction::RefreshWheels, false);
    if (calibrationPresenter != nullptr)
        calibrationPresenter->refreshGatedControls();
    // Queued rather than called directly, because requestDeviceListRefresh calls this method
    // again. Several calls may be queued before the first one runs; the flag is tested again
    // inside, so those after a sent request do nothing.
    if (pendingDeviceListRefresh && reasons.allows(gate::GateAction::RefreshWheels)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (pendingDeviceListRefresh && requestDeviceListRefresh())
                    pendingDeviceListRefresh = false;
            },
            Qt::QueuedConnection);
    }
}

// Holds are not counted: acquiring one twice still takes a single release. A repeated acquire also
// skips the gate refresh and the telemetry snapshot.
void VantorelMainWindow::acquireCalibrationOwner(int owner)
{
    const auto which = static_cast<gate::OutputOwner>(owner);
    if (calibrationGate.state().owns(which))
        return;
    gate::GateEventPayload payload;
    payload.owner = which;
    calibrationGate.handleEvent(gate::GateEvent::OwnerAcquired, payload);
    refreshCalibrationGate();
    scheduleTelemetrySnapshotRefresh();
}

// Releasing an owner that is not held does nothing, so callers need not check first.
void VantorelMainWindow::releaseCalibrationOwner(int owner)
{
    const auto which = static_cast<gate::OutputOwner>(owner);
    if (!calibrationGate.state().owns(which))
        return;
    gate::GateEventPayload payload;
    payload.owner = which;
    calibrationGate.handleEvent(gate::GateEvent::OwnerReleased, payload);
    refreshCalibrationGate();
    scheduleTelemetrySnapshotRefresh();
}

// Goes by the gate's state, not by the dialog widget, so it is true for any calibration state
// other than Closed.
bool VantorelMainWindow::calibrationDialogVisible() const
{
    return calibrationGate.state().calibration != gate::CalibrationState::Closed;
}

QString VantorelMainWindow::savedWheelNotConnectedText(const QString& name)
{
    return name.isEmpty() ? tr("Saved wheel not connected") : tr("Saved wheel not connected: %1").arg(name);
}

// Unlike calibrationDialogVisible, this needs the dialog itself on screen. Wheels are compared by
// row: a selected wheel has a valid row, so a dialog wheel that left the list gives -1 and does
// not match.
bool VantorelMainWindow::calibrationDialogShowsSelectedWheel() const
{
    if (calibrationPresenter == nullptr || calibrationDialog == nullptr || !calibrationDialog->isVisible())
        return false;
    const std::optional<QString> id = currentDeviceId();
    const std::optional<std::string>& shown = calibrationPresenter->wheelIdentity().instanceGuid;
    return id && shown && deviceRowFor(QString::fromStdString(*shown)) == deviceRowFor(*id);
}

// The message and event code are tested before lParam is read, because only for arrival and
// removal does it point to a broadcast header. The null check must also come before the cast
// pointer is used.
bool VantorelMainWindow::isVolumeDeviceChange(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message != platform::kWmDeviceChange ||
        (wParam != platform::kDbtDeviceArrival && wParam != platform::kDbtDeviceRemoveComplete) || lParam == 0)
        return false;
    return reinterpret_cast<const platform::DeviceBroadcastHeader*>(lParam)->deviceType ==
           platform::kDbtDevTypeVolume;
}

// Only listens: the message goes on to QMainWindow unchanged, whether or not a read was queued.
bool VantorelMainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // Windows hands the window its broadcasts as MSG records; elsewhere they reach the message
    // window below, which makes the same check.
    if (eventType == platform::kNativeMessageEventType && message != nullptr) {
        const auto* msg = static_cast<const platform::NativeWindowMessage*>(message);
        if (isVolumeDeviceChange(msg->message, msg->wParam, msg->lParam))
            queueLmuCalibrationRead();
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

// Sets up a message window that receives drive changes. A failure is logged and leaves the rest of
// the window working, without following drives.
void VantorelMainWindow::createDeviceBroadcastWindow()
{
    // The class is never unregistered, so a later window finds it already there.
    const uint32_t classError =
        platform::registerWindowClass(kBroadcastWindowClass, &VantorelMainWindow::deviceBroadcastProcedure);
    if (classError != platform::kErrorSuccess && classError != platform::kErrorClassAlreadyExists) {
        logWarning("Drive changes are not followed: window class registration failed ({}).", classError);
        return;
    }
    uint32_t error = platform::kErrorSuccess;
    deviceBroadcastWindow = platform::createMessageWindow(kBroadcastWindowClass, &error);
    if (deviceBroadcastWindow == nullptr) {
        logWarning("Drive changes are not followed: window creation failed ({}).", error);
        return;
    }
    // The procedure finds its owner through this pointer. Messages sent during creation arrive
    // before it is set, which is why the procedure checks for null.
    platform::setWindowUserData(deviceBroadcastWindow, this);
}

intptr_t VantorelMainWindow::deviceBroadcastProcedure(platform::MessageWindow window, uint32_t message,
                                                      uintptr_t wParam, intptr_t lParam)
{
    if (message != platform::kWmDeviceChange)
        return platform::defaultWindowProcedure(window, message, wParam, lParam);
    if (isVolumeDeviceChange(message, wParam, lParam)) {
        if (auto* owner = static_cast<VantorelMainWindow*>(platform::windowUserData(window)))
            owner->queueLmuCalibrationRead();
    }
    // Device-change messages stop here instead of going to the default procedure; a nonzero result
    // is the answer that grants a device request.
    return 1;
}

// The lock is held until the call is posted, not just while the pointer is read; otherwise the
// window could be detached and destroyed in between. After detach the list is dropped.
void DeviceListRelay::post(fp::FfbDeviceList list)
{
    const std::lock_guard lock(mutex_);
    if (window_ != nullptr)
        window_->postFfbDeviceList(std::move(list));
}

// Waits for a post in progress, and later posts find no window. It therefore has to be called
// before the window is destroyed.
void DeviceListRelay::detach()
{
    const std::lock_guard lock(mutex_);
    window_ = nullptr;
}

bool DeviceListRelay::detached()
{
    const std::lock_guard lock(mutex_);
    return window_ == nullptr;
}
