// The EQ panel as one: the graph's start-up set-up and signals, the band-count, spacing and
// cut-max controls, the simple and advanced views, the band-editing lock of the topology
// controls, the EQ weight, the live band energies and the preview rate. Edits reach the engine
// and the profile through the EQ submission (main_window_eq_submission.cpp).

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "lmu/input_rate.h"
#include "runtime/core/eq_limits.h"
#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/held_controls.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/searchable_combo_box.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Dynamic property in which setEqBandEditingEnabled parks a control's enabled state while band
// editing keeps it disabled. An invalid value means nothing is parked, so the property also tells
// whether the lock currently holds that control.
constexpr char kPrevEnabledProperty[] = "vantorel.eqEditBands.prevEnabled";
constexpr int32_t kCaptureActive = 2;
constexpr int kEqDataIncoming = 3;

// Makes the layout keep a hidden widget's place, so switching between the simple and the advanced
// rows does not shift what lies around them. Null is accepted because the callers pass ui pointers
// without checking them.
void keepSizeWhenHidden(QWidget* widget)
{
    if (widget == nullptr)
        return;
    // sizePolicy() returns a copy, so the changed policy has to be set back to take effect.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

// Builds the graph's first state from what it already holds and from the spacing, cut-max and dB
// check boxes. initEqualizerGraph calls it before making its own connections, so the changes made
// here do not come back through those handlers as edits.
void VantorelMainWindow::configureEqGraph()
{
    // Runs before the first restore: the factory layer is captured from the graph, and the
    // stored EQ is checked against its range.
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr)
        return;
    const int count = panelEqBandCount();
    QList<double> gains = graph->gainsDb();
    // The gain list has to match the band count: a short list is filled with 0 dB and a long one
    // loses its tail. With a count of 10 and 8 gains, the last two bands start flat.
    gains.resize(count, 0.0);
    for (double& gain : gains)
        gain = clampBandGainDb(gain);
    // A missing check box counts as logarithmic spacing, both for the axis and for the centres
    // computed below.
    const bool logSpacing = ui.logLinFreqCheckBox == nullptr || ui.logLinFreqCheckBox->isChecked();
    // Centres the graph already has are taken as they are. Automatic ones are computed just for an
    // empty list, and their second argument asks for linear spacing, hence the negation.
    QList<double> centres = graph->centersHz();
    if (centres.isEmpty())
        centres = automaticEqCentres(count, !logSpacing);
    // The start of the view depends on the lowest centres in use, so it is derived from the final
    // list, after the automatic centres have been filled in.
    graph->setViewStartFactor(EqGraphView::viewStartFactorFor(centres, fp::kEqMinCentreHz));
    graph->setMinimumGainAxisWidth(50);
    graph->setPreviewTiming(eqPreviewTiming());
    graph->setGainAxisRangeDb(fp::kEqMinGainDb, fp::kEqMaxGainDb);
    graph->setLogFrequencyAxis(logSpacing);
    // The cut-max state travels to the graph as a dynamic property; the toggled handler in
    // initEqTopologyControls writes the same one, so the name has to stay identical in both
    // places.
    graph->setProperty("eqCutMaxFreq", ui.cutMaxFreqCheckBox != nullptr && ui.cutMaxFreqCheckBox->isChecked());
    graph->setBands(centres, gains);
    graph->setCurveColors(QColor(120, 220, 120), QColor(60, 200, 255), QColor(120, 120, 120));
    if (ui.showEqdBCheckBox != nullptr)
        graph->setGainDisplayInDb(ui.showEqdBCheckBox->isChecked());
}

// Start-up entry for the graph: configures it, gives it its response function and then connects
// it. The order matters, because the handlers should see a graph that already has its bands and
// ranges.
void VantorelMainWindow::initEqualizerGraph()
{
    configureEqGraph();
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr)
        return;
    graph->setResponseProvider(eqResponseDb, 512);
    if (QCheckBox* inDb = ui.showEqdBCheckBox) {
        // The check box and the graph drive each other here. The pair comes to rest because
        // QCheckBox emits toggled just for a real change of state, so the echo of a value it
        // already holds goes no further.
        connect(inDb, &QCheckBox::toggled, graph, &EqGraphView::setGainDisplayInDb);
        connect(graph, &EqGraphView::gainDisplayFormatChanged, inDb, &QCheckBox::setChecked);
        // After a profile change the graph is given the box's format outright. If the new profile
        // has the same box state, toggled does not fire and could not bring a differing graph back
        // in line.
        if (settingsController)
            connect(settingsController.get(), &SettingsController::profileActivated, graph,
                    [graph, inDb] { graph->setGainDisplayInDb(inDb->isChecked()); });
    }
    if (settingsController)
        connect(settingsController.get(), &SettingsController::profileActivated, graph,
                &EqGraphView::noteStateReplaced);
    // The graph and the window each keep a band-editing flag. A change that starts in the graph
    // comes in here; setEqBandEditingEnabled writes back to the graph just when the two flags
    // differ, which ends the exchange.
    connect(graph, &EqGraphView::editBandsEnabledChanged, this,
            [this](bool enabled) { setEqBandEditingEnabled(enabled); });
    // The signal reports later changes alone, so the state the graph starts with is taken over by
    // a direct call.
    setEqBandEditingEnabled(graph->editBandsEnabled());
    graph->show();
    // Both boxes decide whether energies are drawn, so a toggle re-evaluates them at once instead
    // of waiting for the next update of the input status.
    for (QCheckBox* box : {ui.showEqWidgetCheckBox, ui.enableEqCheckBox}) {
        if (box != nullptr)
            connect(box, &QCheckBox::toggled, this, [this] { updateEqBandEnergies(); });
    }
    connect(graph, &EqGraphView::syncedToEngine, this, [] { Logger::instance().logFormatted(kLogDebug, QString(), "EQ view synced to engine"); });
}

// Connects the controls that decide where the bands lie. In the noteEqEdited calls the first
// argument says whether a slider is still being dragged, the second is the kind of change and the
// third is the control it came from. The cut-max click is connected before the null check below,
// so it works without the band controls.
void VantorelMainWindow::initEqTopologyControls()
{
    // A click is the user's: the engine gets the cut at once, besides the 50 ms flush of toggled.
    if (ui.cutMaxFreqCheckBox != nullptr) {
        // clicked is emitted for a user's action and not for setChecked, which keeps restores out
        // of this path. The zero timer lets the handlers of the same click finish first, so the
        // push sees the state they leave.
        connect(ui.cutMaxFreqCheckBox, &QCheckBox::clicked, this, [this] {
            if (runtimeController && restoreDepth < 1)
                QTimer::singleShot(0, this, [this] { pushCutMaxParamsNow(); });
        });
    }
    QSpinBox* bands = ui.eqBandSpinBox;
    QSlider* slider = ui.eqBandHorizontalSlider;
    EqGraphView* graph = ui.eqGraphicsView;
    if (bands == nullptr || slider == nullptr || graph == nullptr)
        return;

    connect(bands, &QSpinBox::valueChanged, this, [this, bands] { noteEqEdited(false, 0, bands); });
    // Leaving the field or pressing Enter ends the edit, so the change is flushed then rather than
    // left to the timer.
    connect(bands, &QSpinBox::editingFinished, this, [this] { flushEqTopology(false); });
    // The first press stores what dropEqBandGesture needs to undo the drag: revision, band count,
    // pending submission, pending preset save and topology mode. A nested press just raises the
    // count, so the starting point is not overwritten by a value from the middle of the drag.
    connect(slider, &QSlider::sliderPressed, this, [this, bands, graph] {
        if (eqBandSliderHoldCount++ == 0)
            eqBandGesture = EqBandGesture{eqRevision, bands->value(), pendingEqSubmit, pendingEqPresetAutoSave,
                                          graph->eqTopologyMode() == EqGraphView::TopologyMode::Custom};
    });
    // A normal release accepts the drag. The stored gesture goes before the flush, so that a later
    // letGo for the slider finds nothing to undo. The count is held at zero or above in case a
    // release arrives without its press.
    connect(slider, &QSlider::sliderReleased, this, [this] {
        eqBandSliderHoldCount = std::max(0, eqBandSliderHoldCount - 1);
        if (eqBandSliderHoldCount == 0)
            eqBandGesture.reset();
        flushEqTopology(false);
    });
    if (heldControls != nullptr) {
        // A slider let go through HeldControls had no regular release, so its drag is undone
        // instead of submitted. The signal reports other controls too, hence the comparison.
        connect(heldControls, &HeldControls::letGo, this, [this, slider](QWidget* control) {
            if (control == slider)
                dropEqBandGesture();
        });
    }
    // Slider changes name the spin box as their origin, the same as typed ones, so both ways of
    // setting the band count are recorded against one control. isSliderDown() marks the
    // intermediate values of a drag.
    connect(slider, &QSlider::valueChanged, this,
            [this, bands, slider] { noteEqEdited(slider->isSliderDown(), 0, bands); });

    if (QCheckBox* spacing = ui.logLinFreqCheckBox) {
        // The axis follows the box in every case, restores included. What else happens depends on
        // the topology: with automatic centres the spacing moves the bands, with custom centres it
        // changes the axis alone.
        connect(spacing, &QCheckBox::toggled, this, [this, graph, spacing](bool checked) {
            graph->setLogFrequencyAxis(checked);
            const bool custom = graph->eqTopologyMode() == EqGraphView::TopologyMode::Custom;
            // Inside a restore a toggle is not a user's edit. It is just remembered that automatic
            // centres have to be worked out again, unless an EQ state is being applied at that
            // moment or the centres are custom.
            if (restoreDepth > 0) {
                if (!applyingEqState && !custom)
                    eqTopologyChangedInScope = true;
                return;
            }
            if (custom) {
                // The engine already has the centres: only the profile must learn the spacing.
                noteEqEdited(false, 2, spacing);
                flushEqTopology(false);
            } else {
                // Automatic centres depend on the spacing, so this is recorded as kind 0, like a
                // change of the band count, and is left to the delayed flush.
                noteEqEdited(false, 0, spacing);
            }
            updateEqPresetEditedMarks();
        });
    }
    if (QCheckBox* cutMax = ui.cutMaxFreqCheckBox) {
        // The curve is redrawn before the guard below, so a restore or a preset that moves the box
        // also shows the right response. Just a change outside those two goes on to be recorded
        // and flushed.
        connect(cutMax, &QCheckBox::toggled, this, [this, graph, cutMax](bool checked) {
            graph->setProperty("eqCutMaxFreq", checked);
            graph->markResponseDirty();
            graph->applyPendingRenderUpdates(false);
            graph->viewport()->update();
            updateEqPresetEditedMarks();
            if (presetApplyInProgress || restoreDepth > 0)
                return;
            noteEqEdited(false, 2, cutMax);
            flushEqTopology(false);
        });
    }
    connect(graph, &EqGraphView::topologyChanged, this, &VantorelMainWindow::onEqTopologyChanged);
}

// Takes over band positions the user edited in the graph. Changes made under eqLayoutGuard or
// outside band editing are ignored, so the window's own layout work is not recorded as a user's
// edit. The band count controls are brought in line first and the edit is noted last.
void VantorelMainWindow::onEqTopologyChanged(const std::vector<double>& centresHz, double, double,
                                             const QStringList& changedProperties)
{
    if (eqLayoutGuard > 0 || !eqBandEditingEnabled)
        return;
    if (settingsController && !changedProperties.isEmpty())
        settingsController->noteEqStateEdited(ui.eqGraphicsView, changedProperties);
    // The count shown is kept within the engine's band limits, whatever number of centres the
    // signal carries.
    const int count = std::clamp(static_cast<int>(centresHz.size()), fp::kEqMinBands, fp::kEqMaxBands);
    // Stays null when a band was merely moved. It names the spin box just when the number of bands
    // changed, so the edit is attributed to a control whose value really differs.
    QObject* changed = nullptr;
    if (ui.eqBandSpinBox != nullptr && ui.eqBandSpinBox->value() != count) {
        // Without the blocker, valueChanged would record the same change a second time as kind 0,
        // the kind used for a count set by hand, next to the kind 1 noted at the end.
        const QSignalBlocker blocker(ui.eqBandSpinBox);
        ui.eqBandSpinBox->setValue(count);
        changed = ui.eqBandSpinBox;
    }
    if (ui.eqBandHorizontalSlider != nullptr && ui.eqBandHorizontalSlider->value() != count) {
        const QSignalBlocker blocker(ui.eqBandHorizontalSlider);
        ui.eqBandHorizontalSlider->setValue(count);
    }
    noteEqEdited(false, 1, changed);
}

// Undoes a band slider drag that ended without a release: revision, pending submission, pending
// preset save, both count controls and the topology mode return to their values at the press. It
// does nothing when no gesture is stored, for instance after a normal release.
void VantorelMainWindow::dropEqBandGesture()
{
    if (!eqBandGesture)
        return;
    // The member is emptied before anything else happens, so a second call during the steps below
    // returns at once.
    const EqBandGesture gesture = *std::exchange(eqBandGesture, std::nullopt);
    // Example: the press stored revision 7 and the drag raised it to 9. If the submitted and saved
    // revisions are still 7 or lower, it goes back to 7. If 8 was already submitted or saved, the
    // values stay, because the controls would otherwise disagree with what was applied.
    eqBandSliderHoldCount = 0;
    // What of the drag already reached the engine or the profile stays as applied.
    if (eqRevision == gesture.revision || eqSubmittedRevision > gesture.revision
        || eqSavedRevision > gesture.revision)
        return;
    eqRevision = gesture.revision;
    pendingEqSubmit = gesture.pendingKind;
    pendingEqPresetAutoSave = gesture.autoSave;
    // The timer stops just when nothing was pending before the drag. An older edit that was still
    // waiting keeps its flush.
    if (!pendingEqSubmit)
        eqFlushTimer.stop();
    if (QSpinBox* bands = ui.eqBandSpinBox) {
        // Blocked, because the restored count would otherwise come in as a new edit and raise the
        // revision again.
        const QSignalBlocker blocker(bands);
        bands->setValue(gesture.bandCount);
    }
    if (QSlider* slider = ui.eqBandHorizontalSlider) {
        const QSignalBlocker blocker(slider);
        slider->setValue(gesture.bandCount);
    }
    if (EqGraphView* graph = ui.eqGraphicsView)
        graph->setEqTopologyMode(gesture.customTopology ? EqGraphView::TopologyMode::Custom
                                                        : EqGraphView::TopologyMode::Auto);
}

// Locks the spacing box, the band spin box and its label while the bands are edited in the graph,
// and gives them back their earlier state afterwards. The early return for an unchanged flag also
// ends the echo from the graph's editBandsEnabledChanged.
void VantorelMainWindow::setEqBandEditingEnabled(bool wanted)
{
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph != nullptr)
        graph->setBandEditingAvailable(true);
    if (wanted == eqBandEditingEnabled)
        return;
    // Set before the graph is touched below, so that its change signal finds the flag already
    // equal and returns.
    eqBandEditingEnabled = wanted;
    for (QWidget* widget : {static_cast<QWidget*>(ui.logLinFreqCheckBox), static_cast<QWidget*>(ui.eqBandSpinBox),
                            static_cast<QWidget*>(ui.eqBandsLabel)}) {
        if (widget == nullptr)
            continue;
        const QVariant stored = widget->property(kPrevEnabledProperty);
        if (wanted) {
            // The state is stored once per lock. Storing it again while the control is disabled
            // would record false, and unlocking would then leave the control disabled for good.
            if (!stored.isValid())
                widget->setProperty(kPrevEnabledProperty, widget->isEnabled());
            widget->setEnabled(false);
        } else if (stored.isValid()) {
            // A control that was disabled before the lock stays disabled after it. Setting an
            // invalid QVariant removes the dynamic property, which makes the next lock store a
            // fresh state.
            widget->setEnabled(stored.toBool());
            widget->setProperty(kPrevEnabledProperty, QVariant());
        }
    }
    if (graph != nullptr && graph->editBandsEnabled() != wanted)
        graph->setEditBandsEnabled(wanted);
}

QList<QWidget*> VantorelMainWindow::eqSimpleRows() const
{
    return {ui.eqWeightLabel, ui.eqWeightSpinBox, ui.eqWeightHorizontalSlider};
}

QList<QWidget*> VantorelMainWindow::eqAdvancedRows() const
{
    return {ui.cutMaxFreqCheckBox, ui.logLinFreqCheckBox, ui.eqBandsLabel, ui.eqBandSpinBox,
            ui.eqBandHorizontalSlider};
}

QList<QWidget*> VantorelMainWindow::eqAdvancedOnlyWidgets() const
{
    return {ui.showEqdBCheckBox, ui.showEqWidgetCheckBox, ui.eqProfileSelectionComboBox,
            ui.eqPresetActionsToolButton, ui.ffbEqualizerLabel};
}

// Reserves the place of both views' widgets before the first one is hidden, then shows the view
// that matches the button's present state.
void VantorelMainWindow::initEqAdvancedToggle()
{
    if (ui.advancedEqControlsPushButton == nullptr)
        return;
    for (const QList<QWidget*>& group : {eqAdvancedOnlyWidgets(), eqSimpleRows(), eqAdvancedRows()}) {
        for (QWidget* widget : group)
            keepSizeWhenHidden(widget);
    }
    keepSizeWhenHidden(ui.ffbEqualizerSimpleLabel);
    setEqAdvancedVisible(ui.advancedEqControlsPushButton->isChecked());
}

// Switches between the two views; the button's text names the view a click would lead to. The
// weight is reset on each switch, so the gains shown at that moment become its new reference and
// the weight controls go back to the middle.
void VantorelMainWindow::setEqAdvancedVisible(bool advanced)
{
    if (QPushButton* button = ui.advancedEqControlsPushButton)
        button->setText(advanced ? tr("Simple EQ") : tr("Advanced EQ"));
    for (const QList<QWidget*>& group : {eqAdvancedOnlyWidgets(), eqAdvancedRows()}) {
        for (QWidget* widget : group) {
            if (widget != nullptr)
                widget->setVisible(advanced);
        }
    }
    for (QWidget* widget : eqSimpleRows() + QList<QWidget*>{ui.ffbEqualizerSimpleLabel}) {
        if (widget != nullptr)
            widget->setVisible(!advanced);
    }
    for (const QList<QWidget*>& group : {eqSimpleRows(), eqAdvancedRows()}) {
        for (QWidget* widget : group)
            keepSizeWhenHidden(widget);
    }
    resetEqWeight();
    // The layouts are activated after the visibility changes, the inner grid first and then the
    // tab that holds it.
    activateShownLayout(ui.ffbGridLayout);
    if (ui.ffbTab != nullptr)
        activateShownLayout(ui.ffbTab->layout());
}

// ---- EQ weight ----------------------------------------------------------------------------

void VantorelMainWindow::initEqWeightControls()
{
    // The weight needs the graph, the spin box and the slider together; without one of them none
    // is connected. The reset comes before the connections, so the starting position is not
    // applied as a change.
    EqGraphView* graph = ui.eqGraphicsView;
    QSpinBox* weight = ui.eqWeightSpinBox;
    QSlider* slider = ui.eqWeightHorizontalSlider;
    if (graph == nullptr || weight == nullptr || slider == nullptr)
        return;
    resetEqWeight();
    connect(weight, &QSpinBox::valueChanged, this, [this](int value) { applyEqWeight(value); });
    // While the slider is down, applyEqWeight just previews. At the release the spin box value
    // need not change, so no valueChanged would follow, and the commit has to be asked for here.
    connect(slider, &QSlider::sliderReleased, this, [this, weight] { applyEqWeight(weight->value()); });
    if (heldControls != nullptr) {
        connect(heldControls, &HeldControls::letGo, this, [this, slider](QWidget* control) {
            if (control == slider)
                dropEqWeightPreview();
        });
    }
    // New or moved bands make the old reference useless, since its gains belong to other centres.
    connect(graph, &EqGraphView::topologyChanged, this, [this] { resetEqWeight(); });
    // A gain edited by hand becomes the new reference.
    connect(graph, &EqGraphView::gainsCommitted, this, [this] {
        if (!applyingEqWeight)
            resetEqWeight();
    });
}

// Takes the present gains as the reference and puts both weight controls at 50, the value at which
// weightedEqGains adds nothing. The curve therefore looks the same before and after.
void VantorelMainWindow::resetEqWeight()
{
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr || ui.eqWeightSpinBox == nullptr || ui.eqWeightHorizontalSlider == nullptr)
        return;
    eqWeightReferenceGains = graph->gainsDb();
    putBackEqWeight(eqWeightReferenceGains, 50, 50);
}

// Ends a weight drag that had no release: the reference gains return to the curve and the controls
// to 50. Nothing is committed.
void VantorelMainWindow::dropEqWeightPreview()
{
    // A drag only previews on the curve; its release would have committed.
    EqGraphView* graph = ui.eqGraphicsView;
    // The gains are put back just when their number still fits the graph; a reference from another
    // band count has no place on it. The flag keeps a gainsCommitted from this step from being
    // taken as a hand edit, and it is restored on leaving the block.
    if (graph != nullptr && graph->gainsDb().size() == eqWeightReferenceGains.size()) {
        const QScopedValueRollback applying(applyingEqWeight, true);
        graph->setGainsDb(eqWeightReferenceGains);
    }
    putBackEqWeight(eqWeightReferenceGains, 50, 50);
}

// Tilts the reference gains by a weight from 0 to 100, with 50 as neutral. Above 50 the low bands
// rise and the high ones fall; below 50 just the low bands fall. The reference comes back
// unchanged when the lists differ in length or no centre is finite and positive.
QList<double> VantorelMainWindow::weightedEqGains(const QList<double>& referenceDb, const QList<double>& centresHz,
                                                 int weight)
{
    if (referenceDb.size() != centresHz.size())
        return referenceDb;
    // Maps the weight to -1 to 1: 0 gives -1, 50 gives 0, 75 gives 0.5 and 100 gives 1. Values
    // outside the range are clamped first.
    const double f = (std::clamp(weight, 0, 100) - 50) / 50.0;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    for (const double c : centresHz) {
        if (std::isfinite(c) && c > 0.0) {
            lowest = std::min(lowest, c);
            highest = std::max(highest, c);
        }
    }
    if (!std::isfinite(lowest))
        return referenceDb;
    const double lo = std::log(std::max(lowest, 1e-9));
    // The upper end is kept at least 0.1 percent above the lower one, so the span cannot be zero.
    // With a single band, k is 0 and the band is treated as the lowest.
    const double hi = std::log(std::max(lowest * 1.001, std::max(highest, 1e-9)));
    const double span = std::max(hi - lo, 1e-9);
    QList<double> gains = referenceDb;
    for (qsizetype i = 0; i < gains.size(); ++i) {
        // k is the band's place on a logarithmic scale between the lowest and the highest centre.
        // With centres from 10 to 1000 Hz, 100 Hz lies at 0.5. The low share falls from 1 at the
        // bottom to 0 at the top; at 0.5 it is about 0.42.
        const double k = std::clamp((std::log(std::max(centresHz[i], 1e-9)) - lo) / span, 0.0, 1.0);
        const double lowBoost = std::pow(1.0 - k, 1.25);
        // The high cut begins at k = 0.55 and is complete at 0.90, with a smooth step between them
        // that has no kink at either end.
        const double r = std::clamp((k - 0.55) / 0.35, 0.0, 1.0);
        double delta = 0.0;
        // At weight 100 the lowest band gets +4 dB and the highest -10 dB; at 75 these are +2 and
        // -5 dB. At weight 0 the lowest band gets -4 dB and the highest stays where it is.
        if (f > 0.0)
            delta = f * (4.0 * lowBoost - 10.0 * r * r * (3.0 - 2.0 * r));
        else if (f < 0.0)
            delta = f * 4.0 * lowBoost;
        gains[i] = std::clamp(referenceDb[i] + delta, fp::kEqMinGainDb, fp::kEqMaxGainDb);
    }
    return gains;
}

// Computes the curve for a weight and shows it. It starts from the stored reference and not from
// the gains on screen, so moving the weight back and forth does not add up, and returning to 50
// gives the reference back.
void VantorelMainWindow::applyEqWeight(int weight)
{
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr || ui.eqWeightSpinBox == nullptr || ui.eqWeightHorizontalSlider == nullptr
        || applyingEqWeight)
        return;
    const QList<double> gains = graph->gainsDb();
    const QList<double>& centres = graph->centersHz();
    if (gains.isEmpty() || centres.isEmpty() || gains.size() != centres.size())
        return;
    // The bands changed since the reference was taken. It is renewed and the weight returns to the
    // middle; the requested weight is dropped, as it was meant for the old bands.
    if (eqWeightReferenceGains.size() != gains.size()) {
        resetEqWeight();
        return;
    }
    if (std::none_of(centres.cbegin(), centres.cend(), [](double c) { return std::isfinite(c) && c > 0.0; }))
        return;
    // The flag covers both the preview and the commit. Without it the gainsCommitted handler would
    // take the weighted curve as the new reference and put the controls back to 50.
    applyingEqWeight = true;
    graph->setGainsDb(weightedEqGains(eqWeightReferenceGains, centres, weight));
    // While the slider is dragged the curve only previews; its release commits.
    if (!ui.eqWeightHorizontalSlider->isSliderDown())
        graph->commitGains();
    applyingEqWeight = false;
}

// ---- Band energies ------------------------------------------------------------------------

void VantorelMainWindow::updateEqBandEnergies()
{
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr)
        return;
    const fp::UiInputStats* stats = previousInputStatus ? &*previousInputStatus : nullptr;
    if (stats == nullptr || !stats->timing.valid || !stats->timing.isValid()) {
        graph->setBandEnergyEnabled(false);
        eqBandEnergies.clear();
        // Forgetting the token lets the next usable frame through even if it carries the receipt
        // time that was drawn last.
        eqEnergiesFrameToken.reset();
        return;
    }
    graph->setBandEnergyEnabled(true);
    const bool eqOn = ui.enableEqCheckBox != nullptr && ui.enableEqCheckBox->isChecked();
    const bool shown = ui.showEqWidgetCheckBox != nullptr && ui.showEqWidgetCheckBox->isChecked();
    if (!eqOn && !shown) {
        eqBandEnergies.clear();
        eqEnergiesFrameToken.reset();
        graph->clearBandEnergies();
        return;
    }
    // Stale or held force keeps the last energies on screen.
    if (stats->forceStale || stats->zeroInjection || dataState != kEqDataIncoming)
        return;
    if (!latestPowerSpectrum)
        return;
    // Nobody sees the graph (another page, the window minimised or in the tray): the spectrum is
    // not even read, and the graph lets its levels go, so the first frame once it is seen again
    // sets them at once instead of smoothing on from what it showed before.
    if (!graph->seenByUser()) {
        graph->clearBandEnergies();
        return;
    }
    // The engine names the frame its spectrum belongs to by the frame's force receipt time. A
    // frame is smoothed in once, however many drains see it, so attack and release do not depend
    // on the game's rate; a frame the engine had not processed yet is asked for again.
    const auto token = static_cast<uint64_t>(stats->lastForceReceiptNs);
    if (eqEnergiesFrameToken == token)
        return;
    latestPowerSpectrum(eqBandEnergies, token);
    // An empty answer returns before the token is stored, so the next call asks for the same frame
    // again.
    if (eqBandEnergies.empty())
        return;
    eqEnergiesFrameToken = token;
    eqBandEnergyList.resize(static_cast<qsizetype>(eqBandEnergies.size()));
    std::copy(eqBandEnergies.cbegin(), eqBandEnergies.cend(), eqBandEnergyList.begin());
    graph->setBandEnergies(eqBandEnergyList);
}

// ---- Preview rate -------------------------------------------------------------------------

EqPreviewTiming VantorelMainWindow::eqPreviewTiming() const
{
    // Collects what the preview is computed with: the period, the cut frequency and the upper
    // limit, together with their source. Measured timing comes first, then the configured rate,
    // then 400 Hz.
    const fp::UiInputStats* stats = previousInputStatus ? &*previousInputStatus : nullptr;
    const bool measured = stats != nullptr && stats->timing.valid && stats->timing.isValid();
    std::optional<lmu::InputRateSpec> entry;
    // The capture's own period names the rate only when it is one of the game's exactly.
    if (measured && stats->captureState == kCaptureActive && !stats->playbackActive)
        entry = lmu::inputRateSpecForPeriod(stats->timing.periodNs);
    // Also reached with a measured period that matches no rate of the game. The upper limit then
    // comes from the configured or the fallback rate, while the period below is still the measured
    // one.
    if (!entry)
        entry = configuredInputRate ? configuredInputRate : lmu::inputRateSpec(lmu::InputRate::Rate400Hz);
    EqPreviewTiming timing;
    // 0 stands for measured force, 1 for the configured rate and 2 for the fallback;
    // refreshEqPreviewRate chooses its text by these numbers.
    timing.source = measured ? 0 : (configuredInputRate ? 1 : 2);
    timing.maxFrequencyHz = entry->eqUpperLimitHz;
    timing.rateDescriptor = eqRateDescriptorForLimit(entry->eqUpperLimitHz);
    if (measured) {
        timing.periodNs = stats->timing.periodNs;
        timing.cutFrequencyHz = stats->timing.maxFrequencyHz;
    } else {
        timing.periodNs = entry->periodNs;
        timing.cutFrequencyHz = entry->eqUpperLimitHz;
    }
    return timing;
}

// Replaces the rate note at the end of a tool tip and keeps the help text before it. The
// accessible description holds the last note, which is how the old one is recognised. A tip that
// no longer ends with it is kept whole, and the new note is added below.
void VantorelMainWindow::appendPreviewRateNote(QWidget* widget, const QString& text)
{
    if (widget == nullptr)
        return;
    const QString previous = widget->accessibleDescription();
    QString tip = widget->toolTip();
    if (!previous.isEmpty()) {
        // For "Help", a line break and the old note, the note's length plus one is cut off, which
        // takes the line break too and leaves "Help". A tip that was nothing but the note becomes
        // empty, so no blank line is put in front of the new one.
        if (tip.endsWith(QLatin1Char('\n') + previous))
            tip.chop(previous.size() + 1);
        else if (tip == previous)
            tip.clear();
    }
    if (!tip.isEmpty())
        tip += QLatin1Char('\n');
    tip += text;
    widget->setToolTip(tip);
    widget->setAccessibleDescription(text);
}

// Passes a changed preview timing to the graph, the noted widgets, the under- and oversteer
// presenter and the attack smoothness. Equal timing returns early, so repeated calls do not
// rebuild tool tips or recompute anything.
void VantorelMainWindow::refreshEqPreviewRate()
{
    const EqPreviewTiming timing = eqPreviewTiming();
    if (lastEqPreviewTiming && *lastEqPreviewTiming == timing)
        return;
    // A first known period re-derives Attack Smoothness too: the set-up may have stepped the
    // limiter at another.
    const bool periodChanged = !lastEqPreviewTiming || lastEqPreviewTiming->periodNs != timing.periodNs;
    lastEqPreviewTiming = timing;
    if (ui.eqGraphicsView != nullptr)
        ui.eqGraphicsView->setPreviewTiming(timing);

    // The period is in nanoseconds: 2500000 gives "400" and 3000000 gives "333.333", since six
    // significant digits are kept.
    const QString rate = QString::number(1e9 / static_cast<double>(timing.periodNs), 'g', 6);
    QString text;
    if (timing.source == 0)
        text = tr("Preview at %1 Hz (incoming force)").arg(rate);
    else if (timing.source == 1)
        text = tr("Preview at %1 Hz (configured LMU rate)").arg(rate);
    else
        text = tr("Preview at %1 Hz (fallback)").arg(rate);
    const QList<QWidget*> noted{ui.eqGraphicsView, ui.slewAttackSmoothnessSpinBox,
                                ui.slewAttackSmoothnessHorizontalSlider, ui.understeerDisplayWidget,
                                ui.oversteerDisplayWidget};
    for (QWidget* widget : noted)
        appendPreviewRateNote(widget, text);
    if (underOversteerPresenter)
        underOversteerPresenter->setUpdateRate(timing.periodNs);
    // The smoothness depends on the period alone, so a change of source or limit at the same
    // period leaves it as it is.
    if (periodChanged)
        syncSlewAttackSmoothness(1);
}
