// Restore scopes: a burst of control writes by a profile load, a preset or a reset is only noted
// while a scope is open, and settled once, with at most one EQ update, one gains push and one
// parameter push, when the outermost scope ends. And the pass that applies everything once more
// after such a restore, since the writes ran with the controls' signals blocked.

#include "ui/vantorel_main_window.h"

#include "ui/diagnostics/under_oversteer_presenter.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/held_controls.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <cmath>
#include <utility>

namespace {

// Smaller moves are rounding in the store's text form, not edits.
constexpr double kGainToleranceDb = 1e-9;

QList<double> graphGains(const EqGraphView* graph)
{
    QList<double> gains;
    if (graph == nullptr)
        return gains;
    for (const QVariant& gain : graph->eqGainsDb())
        gains.append(gain.toDouble());
    return gains;
}

bool gainsDiffer(const QList<double>& a, const QList<double>& b)
{
    if (a.size() != b.size())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(std::abs(a.at(i) - b.at(i)) <= kGainToleranceDb))
            return true;
    }
    return false;
}

} // namespace

void VantorelMainWindow::initHeldControls()
{
    heldControls = new HeldControls(this);
    if (EqGraphView* graph = ui.eqGraphicsView)
        heldControls->addControl(graph, [graph] { graph->cancelGesture(); });
}

void VantorelMainWindow::beginRestoreScope(bool settleAtEnd, SettingsController::RestoreKind kind)
{
    if (restoreDepth == 0) {
        // Values from the store are about to take the place of those under the hand: whatever
        // it began (a held control, a scroll, an open popup, a band dialog) ends here, without a
        // commit, before anything of the state it leaves is noted, even when the new values
        // equal the old. What it applied live stays; what it held back for its release goes with
        // it. The user's own change to the active profile ends only the gesture that made it.
        if (heldControls != nullptr && kind == SettingsController::RestoreKind::Replacement)
            heldControls->letGoOfAll();
        eqFlushTimer.stop();
        paramPushTimer.stop();
        lastEqSaveResult = 0;
        paramsPushedAtScopeEnd = false;
        eqTopologyChangedInScope = false;
        eqGainsChangedInScope = false;
        paramsPendingAfterRestore = false;
        quietRestoreScope = !settleAtEnd;
        eqGainsSnapshot = graphGains(ui.eqGraphicsView);
        eqPropertySnapshot = ui.eqGraphicsView != nullptr ? ui.eqGraphicsView->propertySnapshot() : QVariantMap();
        applyingEqState = false;
        // A profile loads: a way out that reaches the window meanwhile waits for the load's end.
        profileLoadScope = kind == SettingsController::RestoreKind::Replacement;
        if (profileLoadScope)
            ++profileLoadsInProgress;
    }
    ++restoreDepth;
}

void VantorelMainWindow::endRestoreScope(bool)
{
    if (restoreDepth <= 0) {
        restoreDepth = 0;
        return;
    }
    if (--restoreDepth > 0)
        return;
    if (std::exchange(profileLoadScope, false))
        --profileLoadsInProgress;

    const QVariantMap propertiesBefore = std::exchange(eqPropertySnapshot, {});
    settleRestoreScope();
    // The restore wrote the five slew values, and the Attack Smoothness stored beside them, with
    // signals blocked: it shows what the five give, whatever the store held for it.
    syncSlewAttackSmoothness(1);
    // A band dialog left open would go on editing values the restore replaced.
    if (EqGraphView* graph = ui.eqGraphicsView; graph != nullptr && graph->propertySnapshot() != propertiesBefore)
        graph->closeParamDialogs();
}

void VantorelMainWindow::settleRestoreScope()
{
    const bool quiet = std::exchange(quietRestoreScope, false);
    if (quiet) {
        // Start-up sends the EQ, the stage bits and the parameters itself once it is built.
        eqSubmittedRevision = eqRevision;
        eqTopologyChangedInScope = false;
        eqGainsChangedInScope = false;
        paramsPendingAfterRestore = false;
        settleEqAfterRestore();
        return;
    }
    EqGraphView* graph = ui.eqGraphicsView;
    if (!eqTopologyChangedInScope && !eqGainsChangedInScope && graph != nullptr
        && gainsDiffer(graphGains(graph), eqGainsSnapshot))
        eqGainsChangedInScope = true;

    if (eqTopologyChangedInScope) {
        const bool custom = graph != nullptr && graph->eqTopologyMode() == EqGraphView::TopologyMode::Custom;
        const int kind = custom ? 4 : 3;
        if (submitEqTopology(kind)) {
            // The EQ update carries the cut-max state: no parameter push follows.
            eqTopologyChangedInScope = false;
            eqGainsChangedInScope = false;
            paramsPendingAfterRestore = false;
            settleEqAfterRestore();
            return;
        }
        const bool userPending = userEqEditPending();
        if (userPending) {
            pendingEqSubmit = custom ? 1 : 0;
        } else {
            ++eqRevision;
            pendingEqSubmit = kind;
        }
        eqTopologyChangedInScope = false;
        if (!userPending)
            eqSavedRevision = eqRevision;
        paramsPushedAtScopeEnd = false;
        eqGainsSnapshot.clear();
        applyingEqState = false;
        if (!eqFlushTimer.isActive())
            eqFlushTimer.start();
        return;
    }

    if (eqGainsChangedInScope) {
        if (!submitEqGains()) {
            // The mark and any owed parameter push stay for the retry.
            if (!paramPushTimer.isActive())
                paramPushTimer.start();
            settleEqAfterRestore();
            return;
        }
        eqGainsChangedInScope = false;
    }
    if (paramsPendingAfterRestore && !paramsPushedAtScopeEnd) {
        if (!runtimeController || !runtimeController->flushParamsNow()) {
            if (!paramPushTimer.isActive())
                paramPushTimer.start();
            settleEqAfterRestore();
            return;
        }
        paramsPushedAtScopeEnd = true;
    }
    paramsPendingAfterRestore = false;
    eqTopologyChangedInScope = false;
    eqGainsChangedInScope = false;
    settleEqAfterRestore();
}

void VantorelMainWindow::settleEqAfterRestore()
{
    const bool userPending = userEqEditPending();
    const bool unsubmitted = pendingEqSubmit.has_value() && eqSubmittedRevision != eqRevision;
    // Restored values count as saved; a user edit still waiting does not.
    if (!userPending)
        eqSavedRevision = eqRevision;
    paramsPushedAtScopeEnd = false;
    eqGainsSnapshot.clear();
    applyingEqState = false;
    if (userPending || unsubmitted) {
        if (!eqFlushTimer.isActive())
            eqFlushTimer.start();
    } else {
        pendingEqSubmit.reset();
    }
}

void VantorelMainWindow::reapplyRestoredSettings(bool panelOnly)
{
    // Changes made from here on are the program's, not the user's: no preset auto-save follows.
    const bool previousPresetApply = std::exchange(presetApplyInProgress, true);

    // A preset or a factory reset never moves the EQ weight.
    const QList<double> referenceGains = eqWeightReferenceGains;
    const int weight = ui.eqWeightSpinBox != nullptr ? ui.eqWeightSpinBox->value() : 0;
    const int weightSlider = ui.eqWeightHorizontalSlider != nullptr ? ui.eqWeightHorizontalSlider->value() : 0;

    const bool ownScope = restoreDepth == 0;
    // A scope of its own brackets a preset or factory values, the user's change to the active
    // profile; an activation's pass runs inside the activation's scope.
    if (ownScope)
        beginRestoreScope(true, panelOnly ? SettingsController::RestoreKind::ActiveProfileChange
                                          : SettingsController::RestoreKind::Replacement);

    if (!panelOnly) {
        dropPendingEqPresetAutoSave();
        copyLinkedUndersteerValues();
        resyncPresetPanelsAfterRestore();
    } else {
        enableVehiclePanels();
    }

    updateFeelWeightVisibility();
    if (underOversteerPresenter)
        underOversteerPresenter->refreshCuePlots();
    if (!panelOnly)
        resetEqWeight();

    resyncAllSliders();

    // Window settings with no change signal of their own.
    if (ui.globalDisplayScaleDoubleSpinBox != nullptr)
        applyGlobalDisplayScale(ui.globalDisplayScaleDoubleSpinBox->value());
    if (ui.alwaysOnTopCheckBox != nullptr)
        setAlwaysOnTop(ui.alwaysOnTopCheckBox->checkState());
    applyOverlayVisibility();

    if (runtimeController)
        runtimeController->scheduleParamsFlush();
    applyStaleDataPolicy();
    refreshExtraEffectsEnabled();
    syncLutCheckBox();
    if (runtimeController)
        runtimeController->applyStageBits(stageBits(0));
    applyEqFrequencyAxis();
    const bool custom =
        ui.eqGraphicsView != nullptr && ui.eqGraphicsView->eqTopologyMode() == EqGraphView::TopologyMode::Custom;
    noteEqEdited(false, custom ? 4 : 3, nullptr);
    flushEqTopology(false);
    updateEqBandEnergies();
    refreshProfileList();
    scheduleTelemetrySnapshotRefresh();
    if (!panelOnly)
        dropStalePendingPresetSaves();

    if (ownScope)
        endRestoreScope(true);

    if (panelOnly)
        putBackEqWeight(referenceGains, weight, weightSlider);
    presetApplyInProgress = previousPresetApply;
}

void VantorelMainWindow::putBackEqWeight(const QList<double>& referenceGains, int weight, int weightSlider)
{
    eqWeightReferenceGains = referenceGains;
    if (ui.eqWeightSpinBox != nullptr) {
        const QSignalBlocker blocker(ui.eqWeightSpinBox);
        ui.eqWeightSpinBox->setValue(weight);
    }
    if (ui.eqWeightHorizontalSlider != nullptr) {
        const QSignalBlocker blocker(ui.eqWeightHorizontalSlider);
        ui.eqWeightHorizontalSlider->setValue(weightSlider);
    }
}

void VantorelMainWindow::applyEqFrequencyAxis()
{
    // The restore wrote the spacing box with its signals blocked.
    if (ui.eqGraphicsView != nullptr && ui.logLinFreqCheckBox != nullptr)
        ui.eqGraphicsView->setLogFrequencyAxis(ui.logLinFreqCheckBox->isChecked());
}

void VantorelMainWindow::dropPendingEqPresetAutoSave()
{
    pendingEqPresetAutoSave.reset();
}

VantorelMainWindow::UndersteerTwins VantorelMainWindow::understeerTwins() const
{
    return {{{
                {ui.understeerGainDoubleSpinBox, ui.oversteerGainDoubleSpinBox},
                {ui.understeerConstDoubleSpinBox, ui.oversteerConstDoubleSpinBox},
                {ui.understeerEffectWeightDoubleSpinBox, ui.oversteerEffectWeightDoubleSpinBox},
            }},
            {{
                {ui.understeerTextureCheckBox, ui.oversteerTextureCheckBox},
                {ui.understeerSmoothOnsetCheckBox, ui.oversteerSmoothOnsetCheckBox},
            }}};
}

void VantorelMainWindow::copyLinkedUndersteerValues()
{
    if (ui.underOverLinkCheckBox == nullptr || !ui.underOverLinkCheckBox->isChecked() || linkCopyInProgress)
        return;
    // The twins' own change signals fire; this flag keeps them from copying back.
    const bool previous = std::exchange(linkCopyInProgress, true);
    const UndersteerTwins twins = understeerTwins();
    for (const auto& [understeer, oversteer] : twins.spinBoxes) {
        if (understeer != nullptr && oversteer != nullptr)
            oversteer->setValue(understeer->value());
    }
    for (const auto& [understeer, oversteer] : twins.checkBoxes) {
        if (understeer != nullptr && oversteer != nullptr)
            oversteer->setChecked(understeer->isChecked());
    }
    linkCopyInProgress = previous;
}

