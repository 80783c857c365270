// The EQ panel's way to the engine and into the active profile. Gain commits go out at once as
// gains-only updates; every other edit bumps the EQ revision and is flushed 50 ms later: the
// topology when the engine is behind, then the profile save. Revisions tell what the engine and
// the profile hold, so nothing is sent or saved twice.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "runtime/core/eq_limits.h"
#include "runtime/eq/eq_band_layout.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using fp::kEqDefaultLayoutTopHz;
using fp::kEqLayoutTopHz;
using fp::kEqMaxBands;
using fp::kEqMinBands;
using fp::kEqMinCentreHz;

// Kinds 0 and 3 mean an automatic layout, 1 and 4 a custom one, and 2 means gains the engine
// already has. In flushEqTopology kinds 0 to 2 also owe a profile save, while 3 and 4 concern the
// engine alone.
bool isAutoKind(int kind)
{
    return kind == 0 || kind == 3;
}

// Gains, types and Q of the first count bands as the engine and the documents take them: gains
// finite and within the panel's limits, types 0 to 6 (else Split), Q within its limits (else the
// default Q).
struct EqBandValues
{
    double gainsDb[kEqMaxBands]{};
    uint8_t types[kEqMaxBands]{};
    double q[kEqMaxBands]{};
};

// count must not exceed kEqMaxBands, the size of the arrays; the callers pass panelEqBandCount,
// which keeps to that. A missing graph or a short list is filled up with 0 dB, type 0 and the
// default Q: with 5 gains and a count of 8, bands 5 to 7 get 0 dB.
EqBandValues eqBandValues(const EqGraphView* graph, int count)
{
    EqBandValues values;
    const QList<double> gains = graph != nullptr ? graph->gainsDb() : QList<double>();
    const QVariantList types = graph != nullptr ? graph->eqBandTypes() : QVariantList();
    const QVariantList q = graph != nullptr ? graph->eqBandQ() : QVariantList();
    for (int i = 0; i < count; ++i) {
        values.gainsDb[i] = clampBandGainDb(i < gains.size() ? gains[i] : 0.0);
        const int type = i < types.size() ? types[i].toInt() : 0;
        values.types[i] = static_cast<uint8_t>(type >= 0 && type <= 6 ? type : 0);
        // NaN is the way to ask clampBandQ for the default Q.
        values.q[i] = clampBandQ(i < q.size() ? q[i].toDouble() : std::nan(""));
    }
    return values;
}

} // namespace

// The count sizes copies into arrays of kEqMaxBands entries, so it is clamped here whatever range
// the spin box has. Without a spin box it starts from 3.
int VantorelMainWindow::panelEqBandCount() const
{
    return std::clamp(ui.eqBandSpinBox != nullptr ? ui.eqBandSpinBox->value() : 3, kEqMinBands, kEqMaxBands);
}

// Must keep the same limits as buildEqState uses for spacing modes 1 and 2, or the centres given
// here would differ from the ones sent to the engine.
QList<double> VantorelMainWindow::automaticEqCentres(int bandCount, bool linear)
{
    return EqGraphView::defaultCentersHz(bandCount, kEqMinCentreHz, kEqDefaultLayoutTopHz, linear);
}

// Spacing mode 0 sends the graph's own centres, 1 asks for logarithmic and 2 for linear automatic
// spacing, and 3 is the gains-only update. The number is cast straight to EqUpdateKind, so the two
// must keep the same order. Only mode 0 can return nullopt.
std::optional<fp::EqUpdate> VantorelMainWindow::buildEqState(int spacingMode, bool resetLayout)
{
    EqGraphView* graph = ui.eqGraphicsView;
    const int bandCount = panelEqBandCount();
    const double fMaxHz = spacingMode == 0 ? kEqLayoutTopHz : kEqDefaultLayoutTopHz;

    if (resetLayout && graph != nullptr) {
        // The guard is up while the graph is rebuilt, and comes down by one rather than to zero so
        // that nested holders such as applyEqState keep theirs.
        ++eqLayoutGuard;
        const QList<double> defaults =
            EqGraphView::defaultCentersHz(bandCount, kEqMinCentreHz, fMaxHz, spacingMode == 2);
        // A graph that already shows the default centres is not rebuilt, though its band shapes
        // are still reset.
        if (defaults != graph->centersHz())
            graph->rebuildTopology(bandCount, kEqMinCentreHz, fMaxHz, defaults);
        graph->resetBandShapes();
        eqLayoutGuard = std::max(0, eqLayoutGuard - 1);
    }

    fp::EqUpdate update;
    update.kind = static_cast<fp::EqUpdateKind>(spacingMode);
    update.bandCount = static_cast<uint16_t>(bandCount);
    update.shapeCount = static_cast<uint16_t>(bandCount);
    update.cutAboveMax = ui.cutMaxFreqCheckBox != nullptr && ui.cutMaxFreqCheckBox->isChecked();
    update.minFrequencyHz = kEqMinCentreHz;
    update.maxFrequencyHz = fMaxHz;
    // Read only after the layout reset above, so the update carries the shapes the graph holds now
    // and not those from before it.
    const EqBandValues values = eqBandValues(graph, bandCount);
    std::copy_n(values.gainsDb, bandCount, update.gainsDb);
    std::copy_n(values.types, bandCount, update.bandTypes);
    std::copy_n(values.q, bandCount, update.q);
    if (spacingMode != 0)
        return update;

    // Custom centres are checked before the copy: exactly one per band, and valid up to the custom
    // layout's own top frequency. Otherwise centresHz would not match bandCount.
    if (graph == nullptr || graph->centersHz().size() != bandCount
        || !eqBandCentresValid(graph->centersHz(), kEqMinCentreHz, kEqLayoutTopHz))
        return std::nullopt;
    update.centreCount = static_cast<uint16_t>(bandCount);
    std::copy(graph->centersHz().cbegin(), graph->centersHz().cend(), update.centresHz);
    return update;
}

// Sends the whole topology and records the revision the engine then holds. An automatic kind also
// resets the graph's layout and band shapes on the way, so this is more than a plain send.
bool VantorelMainWindow::submitEqTopology(int kind)
{
    const bool automatic = isAutoKind(kind);
    const int spacingMode =
        automatic ? (ui.logLinFreqCheckBox == nullptr || ui.logLinFreqCheckBox->isChecked() ? 1 : 2) : 0;
    // The lambda gives the failures an early way out while the edited marks below are still
    // refreshed on every outcome.
    const bool submitted = [&] {
        const std::optional<fp::EqUpdate> update = buildEqState(spacingMode, automatic);
        if (!update) {
            Logger::instance().logFormatted(kLogWarning, QString(), "Cannot submit an invalid EQ topology");
            return false;
        }
        if (ui.eqGraphicsView != nullptr)
            ui.eqGraphicsView->setProperty("eqCutMaxFreq", update->cutAboveMax);
        if (!runtimeController || !runtimeController->pushEqUpdate(*update)) {
            Logger::instance().logFormatted(kLogDebug, QString(), "Cannot send Eq curve settings to Math Processor");
            return false;
        }
        // Moves only after a successful push. A refused one leaves the two revisions apart, which
        // is how flushEqTopology knows to send again.
        eqSubmittedRevision = eqRevision;
        if (kind != 2 && ui.eqGraphicsView != nullptr)
            ui.eqGraphicsView->setEqTopologyMode(automatic ? EqGraphView::TopologyMode::Auto
                                                           : EqGraphView::TopologyMode::Custom);
        return true;
    }();
    updateEqPresetEditedMarks();
    return submitted;
}

// Leaves eqSubmittedRevision alone; on success the caller notes kind 2, and the flush then counts
// the engine as current.
bool VantorelMainWindow::submitEqGains()
{
    // Mode 3 never takes the nullopt path of buildEqState, so the update is used below without a
    // check.
    const std::optional<fp::EqUpdate> update = buildEqState(3, false);
    if (ui.eqGraphicsView != nullptr)
        ui.eqGraphicsView->setProperty("eqCutMaxFreq", update->cutAboveMax);
    const bool pushed = runtimeController && runtimeController->pushEqUpdate(*update);
    if (!pushed)
        Logger::instance().logFormatted(kLogDebug, QString(), "Cannot set Eq gains to Math Processor");
    updateEqPresetEditedMarks();
    return pushed;
}

int VantorelMainWindow::graphEqKind() const
{
    return ui.eqGraphicsView != nullptr && ui.eqGraphicsView->eqTopologyMode() == EqGraphView::TopologyMode::Custom
               ? 1
               : 0;
}

void VantorelMainWindow::setGraphModeForKind(int kind)
{
    if (ui.eqGraphicsView == nullptr || kind == 2)
        return;
    ui.eqGraphicsView->setEqTopologyMode(isAutoKind(kind) ? EqGraphView::TopologyMode::Auto
                                                          : EqGraphView::TopologyMode::Custom);
}

void VantorelMainWindow::onApplyEq()
{
    submitEqTopology(graphEqKind());
}

// Example: at revision 7 with the engine at 7, the gains are pushed, noteEqEdited makes it
// revision 8 with kind 2, and the flush marks 8 as submitted and saves the profile without sending
// the topology.
void VantorelMainWindow::onApplyEqGains()
{
    if (restoreDepth > 0) {
        eqGainsChangedInScope = true;
        return;
    }
    int kind = graphEqKind();
    // A topology still waiting to go out carries the gains as well, so a separate gains update is
    // skipped. If that push is skipped or fails, kind stays 0 or 1 and the flush sends everything.
    const bool topologyOwed = pendingEqSubmit.has_value() && eqSubmittedRevision != eqRevision;
    if (!topologyOwed && submitEqGains())
        kind = 2;
    noteEqEdited(false, kind, ui.eqGraphicsView);
    // Runs at once instead of waiting for the timer noteEqEdited has started; a held band slider
    // still puts it off.
    flushEqTopology(false);
}

// Records an edit under a new revision and arms the flush. With held set, or while a band slider
// is held, the timer is not started and a later flush has to pick the edit up.
void VantorelMainWindow::noteEqEdited(bool held, int kind, QObject* widget)
{
    if (widget != nullptr && settingsController)
        settingsController->noteEqStateEdited(widget, {});
    setGraphModeForKind(kind);

    // Inside a restore scope no revision is made; the change is only flagged, and not even that
    // while applyEqState is at work, which sets the flag itself.
    if (restoreDepth > 0) {
        if (!applyingEqState)
            eqTopologyChangedInScope = true;
        return;
    }
    const bool userPending = pendingEqSubmit.has_value() && *pendingEqSubmit <= 2;
    // A pending topology submission is never downgraded to a gains-only one.
    if (pendingEqSubmit.has_value() && kind == 2 && eqSubmittedRevision != eqRevision)
        kind = graphEqKind();
    ++eqRevision;

    // Only the user's own edits are saved into the preset the panel is on.
    if (kind <= 2 && !presetApplyInProgress && !presetAutoSaveInProgress) {
        if (!settingsController || settingsController->isProfileSavingPaused()) {
            pendingEqPresetAutoSave.reset();
        } else if (currentEqPreset) {
            const QString& profile = settingsController->activeProfileName();
            // The same preset in the same profile only gets the newer revision. A request for
            // another one is made only when no user edit was waiting, since that earlier edit may
            // belong to a different preset.
            if (pendingEqPresetAutoSave && pendingEqPresetAutoSave->profile == profile
                && pendingEqPresetAutoSave->entry.identity == currentEqPreset->identity)
                pendingEqPresetAutoSave->revision = eqRevision;
            else if (!userPending)
                pendingEqPresetAutoSave = EqPresetSaveRequest{eqRevision, profile, *currentEqPreset};
        }
    }

    pendingEqSubmit = kind;
    // A new edit lifts the block that an earlier failed save puts on further tries.
    lastEqSaveResult = 0;
    if (!held && eqBandSliderHoldCount <= 0)
        eqFlushTimer.start();
}

// Returns true when the profile owes nothing more, even if the engine is still behind and a retry
// is armed. force overrides a held slider but not a restore scope.
bool VantorelMainWindow::flushEqTopology(bool force)
{
    eqFlushTimer.stop();
    if (restoreDepth > 0 || (eqBandSliderHoldCount > 0 && !force))
        return false;
    if (eqRevision == eqSubmittedRevision && eqRevision == eqSavedRevision)
        return true;
    if (!pendingEqSubmit) {
        Logger::instance().logFormatted(kLogWarning, QString(), "EQ topology flush skipped because no submit source was set");
        return false;
    }
    const int kind = *pendingEqSubmit;
    const std::optional<EqPresetSaveRequest> autoSave = pendingEqPresetAutoSave;

    bool engineCurrent = true;
    // The gains went out before this kind was noted, so only the revision has to catch up.
    if (kind == 2)
        eqSubmittedRevision = eqRevision;
    else if (eqSubmittedRevision != eqRevision)
        engineCurrent = submitEqTopology(kind);
    // Kinds 3 and 4 owe the profile nothing, so an engine that is behind only needs the timer.
    if (!engineCurrent && (kind == 3 || kind == 4)) {
        if (!eqFlushTimer.isActive())
            eqFlushTimer.start();
        return true;
    }

    // Stays 0 when no save is due, which counts as saved below and brings eqSavedRevision level
    // for kinds 3 and 4.
    int saveResult = 0;
    bool saveRan = false;
    if (kind <= 2 && eqSavedRevision != eqRevision && settingsController) {
        // A save that wrote nothing (a full disk, a read-only file) is not tried again by the
        // timer: only the next edit, or a flush that must settle the EQ (a profile change, the
        // close), tries again.
        if (lastEqSaveResult == 1 || (lastEqSaveResult == 2 && !force)) {
            saveResult = lastEqSaveResult;
        } else {
            saveRan = true;
            saveResult = static_cast<int>(settingsController->saveEqState());
            lastEqSaveResult = saveResult;
        }
    }
    const bool saved = saveResult == 0 || saveResult == 3;
    if (saved)
        eqSavedRevision = eqRevision;
    // No preset takes an edit the profile did not.
    if ((saveResult == 1 || saveResult == 3) && pendingEqPresetAutoSave == autoSave)
        pendingEqPresetAutoSave.reset();

    // The preset is written only after a save that ran in this call and returned 0; result 3
    // settles the profile revision but not the preset. Comparing with the copy taken at the start
    // spares a request that was replaced meanwhile.
    if (engineCurrent && saved) {
        pendingEqSubmit.reset();
        lastEqSaveResult = 0;
        if (saveRan && saveResult == 0 && autoSave && pendingEqPresetAutoSave == autoSave) {
            pendingEqPresetAutoSave.reset();
            autoSaveEqPreset(*autoSave);
        }
        return true;
    }
    // The engine is current but the save failed: no timer is started, so the same write is not
    // repeated every 50 ms.
    if (engineCurrent)
        return false;
    if (!eqFlushTimer.isActive())
        eqFlushTimer.start();
    return saved;
}

// Puts a preset's state on the panel and saves it to the profile. All refusals come before the
// first widget is touched, so a false from them leaves the panel's controls as they were; a failed
// save reloads the stored state instead.
bool VantorelMainWindow::applyEqState(const vantorel::presets::EqPresetState& state)
{
    EqGraphView* graph = ui.eqGraphicsView;
    QSpinBox* bands = ui.eqBandSpinBox;
    QSlider* slider = ui.eqBandHorizontalSlider;
    QCheckBox* spacing = ui.logLinFreqCheckBox;
    QCheckBox* cutMax = ui.cutMaxFreqCheckBox;
    if (graph == nullptr || bands == nullptr || slider == nullptr || spacing == nullptr || cutMax == nullptr
        || !settingsController)
        return false;
    if (state.bandCount < bands->minimum() || state.bandCount > bands->maximum()
        || settingsController->hasPendingEqEdits())
        return false;
    // The user's own unsaved edit must reach the profile before the panel is overwritten. Pending
    // kinds 3 and 4 need no save and are simply superseded.
    if (pendingEqSubmit.has_value() && *pendingEqSubmit <= 2 && !flushEqTopology(true))
        return false;
    const bool custom = state.topologyMode == 1;
    const double fMaxHz = custom ? kEqLayoutTopHz : kEqDefaultLayoutTopHz;
    if (!eqBandCentresValid(state.centersHz, kEqMinCentreHz, fMaxHz))
        return false;

    beginRestoreScope(true, SettingsController::RestoreKind::ActiveProfileChange);
    ++eqLayoutGuard;
    // The old value is put back afterwards, not false, so a nested call does not end the outer
    // one's state.
    const bool previousApplying = std::exchange(applyingEqState, true);
    {
        // Blocked so that setting the controls one by one does not run their handlers on a
        // half-applied state. The graph itself is not blocked.
        const QSignalBlocker blockSpacing(spacing);
        const QSignalBlocker blockCutMax(cutMax);
        const QSignalBlocker blockBands(bands);
        const QSignalBlocker blockSlider(slider);
        spacing->setChecked(state.logSpacing);
        cutMax->setChecked(state.cutMaxFreq);
        graph->setProperty("eqCutMaxFreq", state.cutMaxFreq);
        bands->setValue(state.bandCount);
        slider->setValue(state.bandCount);
        graph->setLogFrequencyAxis(state.logSpacing);
        graph->rebuildTopology(state.bandCount, kEqMinCentreHz, fMaxHz, state.centersHz);
        graph->setGainsDb(state.gainsDb);
        QVariantList types;
        QVariantList q;
        for (int i = 0; i < state.bandCount; ++i) {
            types.append(i < state.bandTypes.size() ? int(state.bandTypes[i]) : 0);
            q.append(i < state.bandQ.size() ? state.bandQ[i] : clampBandQ(std::nan("")));
        }
        graph->setEqBandTypes(types);
        graph->setEqBandQ(q);
    }
    applyingEqState = previousApplying;
    graph->setEqTopologyMode(custom ? EqGraphView::TopologyMode::Custom : EqGraphView::TopologyMode::Auto);

    const SettingsController::SaveResult saved = settingsController->saveEqState();
    // A paused save counts as success and the panel keeps the new state; any other result rolls it
    // back below.
    const bool result =
        saved == SettingsController::SaveResult::Saved || saved == SettingsController::SaveResult::Paused;
    if (!result) {
        settingsController->reloadEqState();
        const QSignalBlocker blockSlider(slider);
        slider->setValue(bands->value());
        graph->setLogFrequencyAxis(spacing->isChecked());
        graph->setProperty("eqCutMaxFreq", cutMax->isChecked());
    }
    // Set by hand and on both outcomes, because noteEqEdited leaves the flag alone while
    // applyingEqState is true.
    eqTopologyChangedInScope = true;
    setGraphModeForKind(graphEqKind() == 1 ? 4 : 3);
    eqLayoutGuard = std::max(0, eqLayoutGuard - 1);
    endRestoreScope(true);
    resetEqWeight();
    return result;
}

// Gives nullopt rather than a partial document when a control is missing or the centres do not fit
// the band count. All four arrays therefore have exactly n entries.
std::optional<QJsonObject> VantorelMainWindow::buildEqStateJson() const
{
    const EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr || ui.eqBandSpinBox == nullptr || ui.logLinFreqCheckBox == nullptr
        || ui.cutMaxFreqCheckBox == nullptr)
        return std::nullopt;
    const int n = panelEqBandCount();
    const bool automatic = graph->eqTopologyMode() == EqGraphView::TopologyMode::Auto;
    const QList<double>& centers = graph->centersHz();
    // The permitted top frequency follows the mode, so centres valid for a custom layout can be
    // refused for an automatic one.
    if (centers.size() != n || !eqBandCentresValid(centers, kEqMinCentreHz, automatic ? kEqDefaultLayoutTopHz : kEqLayoutTopHz))
        return std::nullopt;

    const EqBandValues values = eqBandValues(graph, n);
    QJsonArray centersJson;
    QJsonArray gains;
    QJsonArray types;
    QJsonArray q;
    for (int i = 0; i < n; ++i) {
        centersJson.append(centers[i]);
        gains.append(values.gainsDb[i]);
        types.append(vantorel::presets::eqBandTypeName(values.types[i]));
        q.append(values.q[i]);
    }
    return QJsonObject{
        {QStringLiteral("bands"), n},
        {QStringLiteral("log_spacing"), ui.logLinFreqCheckBox->isChecked()},
        {QStringLiteral("topology_mode"), vantorel::presets::eqTopologyModeName(automatic ? 0 : 1)},
        {QStringLiteral("cut_max_freq"), ui.cutMaxFreqCheckBox->isChecked()},
        {QStringLiteral("centers_hz"), centersJson},
        {QStringLiteral("gains_db"), gains},
        {QStringLiteral("band_types"), types},
        {QStringLiteral("band_q"), q},
    };
}

// Wraps the same state the builder above gives under "eq", beside a schema version, and passes its
// nullopt on.
std::optional<QJsonObject> VantorelMainWindow::eqPresetDocument() const
{
    const std::optional<QJsonObject> state = buildEqStateJson();
    if (!state)
        return std::nullopt;
    return QJsonObject{{QStringLiteral("schema_version"), 1}, {QStringLiteral("eq"), *state}};
}
