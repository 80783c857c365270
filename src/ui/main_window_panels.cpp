// The feature panels of the window: tuning, EQ, under/oversteer, slew, presets, the wheel and its
// calibration, the game folder and profiles. The EQ panel is in main_window_eq_panel.cpp.
//
// Here: the runtime parameter bindings with their deferred push, the pairing of spin boxes with
// sliders, the stage switches and the stale-data policy controls.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "runtime/core/gen_param_types.h"
#include "runtime/core/stale_data_policy.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"
#include "ui/widgets/spin_box_slider_pairing.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMap>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <iterator>

// Makes the rows of the parameter table from the form member of each control. A friend of the
// window: the rows read its form and reach its change handlers. Every change only marks the
// parameters dirty; values are read again when the message is built, so a restore that writes
// controls with blocked signals is caught by the next flush.
struct RuntimeParamRows
{
    using Window = VantorelMainWindow;
    template <typename Widget>
    using Control = Widget* MainWindowForm::*;

    template <Control<QSpinBox> box, uint16_t key>
    static constexpr RuntimeParamBinding integer()
    {
        return {[](Window& w, fp::MsgSetParams& m) { m.setInt(key, (w.ui.*box)->value()); },
                [](Window& w) {
                    return QObject::connect(w.ui.*box, &QSpinBox::valueChanged, &w, &Window::onRuntimeParameterEdited);
                }};
    }

    template <Control<QDoubleSpinBox> box, uint16_t key>
    static constexpr RuntimeParamBinding real()
    {
        return {[](Window& w, fp::MsgSetParams& m) { m.setFloat(key, static_cast<float>((w.ui.*box)->value())); },
                [](Window& w) {
                    return QObject::connect(w.ui.*box, &QDoubleSpinBox::valueChanged, &w,
                                            &Window::onRuntimeParameterEdited);
                }};
    }

    template <Control<QCheckBox> box, uint16_t key, bool inverted = false>
    static constexpr RuntimeParamBinding checked()
    {
        return {[](Window& w, fp::MsgSetParams& m) { m.setBool(key, (w.ui.*box)->isChecked() != inverted); },
                [](Window& w) {
                    return QObject::connect(w.ui.*box, &QCheckBox::toggled, &w, &Window::onRuntimeParameterEdited);
                }};
    }

    // No current item (-1) is sent as the first.
    template <Control<QComboBox> box, uint16_t key>
    static constexpr RuntimeParamBinding index()
    {
        return {[](Window& w, fp::MsgSetParams& m) { m.setInt(key, std::max((w.ui.*box)->currentIndex(), 0)); },
                [](Window& w) {
                    return QObject::connect(w.ui.*box, &QComboBox::currentIndexChanged, &w,
                                            &Window::onRuntimeParameterEdited);
                }};
    }

    // Inside a restore scope the cut-max box only owes its push, which the scope's end settles.
    static constexpr RuntimeParamBinding cutMaxFreq()
    {
        return {[](Window& w, fp::MsgSetParams& m) {
                    m.setBool(fp::GEN_EQ_CUT_MAX_FREQ, w.ui.cutMaxFreqCheckBox->isChecked());
                },
                [](Window& w) {
                    return QObject::connect(w.ui.cutMaxFreqCheckBox, &QCheckBox::toggled, &w,
                                            &Window::onCutMaxFreqToggled);
                }};
    }
};

namespace {

using Rows = RuntimeParamRows;
using Form = MainWindowForm;

// Row order is the entry order of every message.
const RuntimeParamBinding kRuntimeParamBindings[] = {
    Rows::integer<&Form::blendOrigFFBSpinBox, fp::GEN_BLEND_ORIGINAL_PERCENT>(),
    Rows::real<&Form::overallGainDoubleSpinBox, fp::GEN_OVERALL_GAIN>(),
    Rows::cutMaxFreq(),
    Rows::real<&Form::noiseSmoothnessDoubleSpinBox, fp::GEN_SMOOTHNESS>(),
    Rows::real<&Form::understeerGainDoubleSpinBox, fp::GEN_UNDERSTEER_GAIN>(),
    Rows::real<&Form::underOverThresholdDoubleSpinBox, fp::GEN_UO_THRESHOLD_DEG>(),
    Rows::checked<&Form::understeerDecreaseCheckBox, fp::GEN_UNDERSTEER_DECREASE>(),
    Rows::real<&Form::understeerConstDoubleSpinBox, fp::GEN_UNDERSTEER_CONST>(),
    Rows::index<&Form::understeerFeelComboBox, fp::GEN_UNDERSTEER_FEEL>(),
    Rows::real<&Form::understeerEffectWeightDoubleSpinBox, fp::GEN_UNDERSTEER_EFFECT_WEIGHT>(),
    Rows::checked<&Form::understeerTextureCheckBox, fp::GEN_UNDERSTEER_TEXTURE>(),
    Rows::checked<&Form::understeerSmoothOnsetCheckBox, fp::GEN_UNDERSTEER_SMOOTH_ONSET>(),
    // The box offers the countersteer assist; the engine's key says whether oversteer lightens.
    Rows::checked<&Form::oversteerCountersteerAssistCheckBox, fp::GEN_OVERSTEER_DECREASE, true>(),
    Rows::real<&Form::oversteerGainDoubleSpinBox, fp::GEN_OVERSTEER_GAIN>(),
    Rows::real<&Form::oversteerConstDoubleSpinBox, fp::GEN_OVERSTEER_CONST>(),
    Rows::index<&Form::oversteerFeelComboBox, fp::GEN_OVERSTEER_FEEL>(),
    Rows::real<&Form::oversteerEffectWeightDoubleSpinBox, fp::GEN_OVERSTEER_EFFECT_WEIGHT>(),
    Rows::checked<&Form::oversteerTextureCheckBox, fp::GEN_OVERSTEER_TEXTURE>(),
    Rows::checked<&Form::oversteerSmoothOnsetCheckBox, fp::GEN_OVERSTEER_SMOOTH_ONSET>(),
    Rows::real<&Form::underOverSpeedRefDoubleSpinBox, fp::GEN_UO_SPEED_REF_KMH>(),
    Rows::real<&Form::crashMaxGDoubleSpinBox, fp::GEN_CRASH_MAX_G>(),
    Rows::integer<&Form::crashDurationSpinBox, fp::GEN_CRASH_DURATION_MS>(),
    Rows::real<&Form::absIntensityDoubleSpinBox, fp::GEN_ABS_INTENSITY>(),
    Rows::checked<&Form::enableAbsEffectCheckBox, fp::GEN_ABS_ENABLE>(),
    Rows::real<&Form::curbIntensityDoubleSpinBox, fp::GEN_CURB_INTENSITY>(),
    Rows::checked<&Form::enableCurbEffectCheckBox, fp::GEN_CURB_ENABLE>(),
    Rows::real<&Form::flatCurbIntensityDoubleSpinBox, fp::GEN_FLAT_CURB_INTENSITY>(),
    Rows::checked<&Form::enableFlatCurbEffectCheckBox, fp::GEN_FLAT_CURB_ENABLE>(),
    Rows::checked<&Form::enableLockupEffectCheckBox, fp::GEN_LOCKUP_ENABLE>(),
    Rows::real<&Form::wheelLockIntensityDoubleSpinBox, fp::GEN_LOCKUP_INTENSITY>(),
    Rows::checked<&Form::enableSlewRateCheckBox, fp::GEN_SLEW_ENABLE>(),
    Rows::real<&Form::riseSlewRateDoubleSpinBox, fp::GEN_SLEW_RISE>(),
    Rows::real<&Form::fallSlewRateDoubleSpinBox, fp::GEN_SLEW_FALL>(),
    Rows::real<&Form::jerkSlewRateDoubleSpinBox, fp::GEN_SLEW_JERK>(),
    Rows::real<&Form::softKneeSlewRateDoubleSpinBox, fp::GEN_SLEW_SOFT_KNEE>(),
    Rows::real<&Form::smoothingFactorSlewRateDoubleSpinBox, fp::GEN_SLEW_SMOOTHING_FACTOR>(),
};
static_assert(std::size(kRuntimeParamBindings) == 36, "one message carries every bound key");
static_assert(std::size(kRuntimeParamBindings) <= fp::kMsgSetParamsCapacity);

void setFrom(fp::StageBits& bits, fp::StageBits::Bit bit, const QCheckBox* box)
{
    bits.set(bit, box != nullptr && box->isChecked());
}

// Spin boxes and sliders by the base name of their object names: the name less the length of the
// type's suffix, which is not checked. A name shorter than its suffix has no base and pairs with
// nothing; a later widget of one base replaces an earlier one.
template <typename Widget>
void addByBaseName(QMap<QString, Widget*>& map, Widget* widget, qsizetype suffixLength)
{
    const QString name = widget->objectName();
    if (name.size() >= suffixLength)
        map.insert(name.left(name.size() - suffixLength), widget);
}

double sliderScale(const QDoubleSpinBox* box)
{
    double scale = 1.0;
    for (int i = 0; i < box->decimals(); ++i)
        scale *= 10.0;
    return scale;
}

} // namespace

fp::StageBits VantorelMainWindow::stageBits(int mode) const
{
    fp::StageBits bits;
    setFrom(bits, fp::StageBits::Eq, ui.enableEqCheckBox);
    setFrom(bits, fp::StageBits::SlewRate, ui.enableSlewRateCheckBox);
    // The word that travels with a LUT submission (mode 1) cannot wait for the engine to accept it.
    bits.set(fp::StageBits::Lut, selectedLutOn() && (mode == 1 || acceptedLutSubmissionId.has_value()));
    setFrom(bits, fp::StageBits::OefSmoothing, ui.enableOEFCheckBox);
    setFrom(bits, fp::StageBits::SlipUnderOversteer, ui.enableSlipUnderOversteerCheckBox);
    setFrom(bits, fp::StageBits::CrashOverride, ui.enableCrashOverrideCheckBox);
    setFrom(bits, fp::StageBits::FfbProcessing, ui.enableFFBProcessCheckBox);
    setFrom(bits, fp::StageBits::FfbForce, ui.enableFFBForceCheckBox);
    setFrom(bits, fp::StageBits::ExtraEffects, ui.enableExtraEffectsCheckBox);
    return bits;
}

void VantorelMainWindow::initFfbDataStaleControls()
{
    // The record is read again from all three controls; the signal's value is not used.
    for (QCheckBox* box : {ui.ffbDataStaleCheckBox, ui.telemetryDataStaleCheckBox}) {
        if (box != nullptr)
            connect(box, &QCheckBox::toggled, this, [this] { applyStaleDataPolicy(); });
    }
    if (ui.dataStaleSpinBox != nullptr)
        connect(ui.dataStaleSpinBox, &QSpinBox::valueChanged, this, [this] { applyStaleDataPolicy(); });
}

void VantorelMainWindow::initSpinboxAndSliders(QWidget* root)
{
    if (root == nullptr)
        return;
    QMap<QString, QSpinBox*> integers;
    QMap<QString, QDoubleSpinBox*> doubles;
    QMap<QString, QSlider*> sliders;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (auto* spinBox = qobject_cast<QSpinBox*>(widget))
            addByBaseName(integers, spinBox, 7); // "SpinBox"
        else if (auto* doubleSpinBox = qobject_cast<QDoubleSpinBox*>(widget))
            addByBaseName(doubles, doubleSpinBox, 13); // "DoubleSpinBox"
        else if (auto* slider = qobject_cast<QSlider*>(widget))
            addByBaseName(sliders, slider, 16); // "HorizontalSlider"
    }
    for (auto it = integers.cbegin(); it != integers.cend(); ++it) {
        if (QSlider* slider = sliders.value(it.key()))
            pairSpinBoxWithSlider(it.value(), slider, 1.0, sliderSyncs, this);
    }
    for (auto it = doubles.cbegin(); it != doubles.cend(); ++it) {
        if (QSlider* slider = sliders.value(it.key()))
            pairSpinBoxWithSlider(it.value(), slider, sliderScale(it.value()), sliderSyncs, this);
    }
}

void VantorelMainWindow::initApplyParams()
{
    for (const QMetaObject::Connection& connection : paramConnections)
        disconnect(connection);
    paramConnections.clear();

    std::vector<RuntimeController::ParamBinding> bindings;
    bindings.reserve(std::size(kRuntimeParamBindings));
    paramConnections.reserve(std::size(kRuntimeParamBindings));
    int connected = 0;
    int skipped = 0;
    for (const RuntimeParamBinding& row : kRuntimeParamBindings) {
        if (!row.enabled) {
            ++skipped;
            continue;
        }
        paramConnections.push_back(row.connect(*this));
        ++connected;
        if (row.apply != nullptr)
            bindings.emplace_back([this, apply = row.apply](fp::MsgSetParams& message) { apply(*this, message); });
    }
    logInfo("Runtime params: {} connected, {} skipped", connected, skipped);
    if (runtimeController)
        runtimeController->setParamBindings(std::move(bindings));
}

void VantorelMainWindow::initApplyStages()
{
    for (QCheckBox* box : {ui.enableEqCheckBox, ui.enableSlewRateCheckBox, ui.enableOEFCheckBox,
                           ui.enableSlipUnderOversteerCheckBox, ui.enableCrashOverrideCheckBox,
                           ui.enableFFBProcessCheckBox, ui.enableFFBForceCheckBox, ui.enableExtraEffectsCheckBox}) {
        if (box != nullptr)
            connect(box, &QCheckBox::stateChanged, this, &VantorelMainWindow::onApplyStages);
    }
    if (ui.enableLUTCheckBox != nullptr)
        connect(ui.enableLUTCheckBox, &QCheckBox::toggled, this, &VantorelMainWindow::handleLutCheckBoxToggled);
    // An effect box changes no stage bit: its value travels with the parameters.
    for (QCheckBox* box : {ui.enableAbsEffectCheckBox, ui.enableCurbEffectCheckBox, ui.enableFlatCurbEffectCheckBox,
                           ui.enableLockupEffectCheckBox}) {
        if (box != nullptr)
            connect(box, &QCheckBox::toggled, this, [this] { refreshExtraEffectsEnabled(); });
    }
}

void VantorelMainWindow::applyStaleDataPolicy()
{
    if (!runtimeController)
        return;
    fp::StaleDataPolicy policy;
    policy.timeoutMs = ui.dataStaleSpinBox != nullptr ? ui.dataStaleSpinBox->value() : 100;
    policy.zeroOnStaleForce = ui.ffbDataStaleCheckBox != nullptr && ui.ffbDataStaleCheckBox->isChecked();
    policy.zeroOnStaleTelemetry =
        ui.telemetryDataStaleCheckBox != nullptr && ui.telemetryDataStaleCheckBox->isChecked();
    runtimeController->setStaleDataPolicy(policy);
}

void VantorelMainWindow::refreshExtraEffectsEnabled()
{
    if (ui.enableExtraEffectsCheckBox == nullptr)
        return;
    const bool on = ui.enableExtraEffectsCheckBox->isChecked();
    struct Group
    {
        QCheckBox* effect;
        QWidget* label;
        QWidget* value;
        QWidget* slider;
    };
    const Group groups[] = {
        {ui.enableAbsEffectCheckBox, ui.absIntensityLabel, ui.absIntensityDoubleSpinBox,
         ui.absIntensityHorizontalSlider},
        {ui.enableCurbEffectCheckBox, ui.curbIntensityLabel, ui.curbIntensityDoubleSpinBox,
         ui.curbIntensityHorizontalSlider},
        {ui.enableFlatCurbEffectCheckBox, ui.flatCurbIntensityLabel, ui.flatCurbIntensityDoubleSpinBox,
         ui.flatCurbIntensityHorizontalSlider},
        {ui.enableLockupEffectCheckBox, ui.wheelLockIntensityLabel, ui.wheelLockIntensityDoubleSpinBox,
         ui.wheelLockIntensityHorizontalSlider},
    };
    for (const Group& group : groups) {
        if (group.effect != nullptr)
            group.effect->setEnabled(on);
        const bool valuesOn = on && group.effect != nullptr && group.effect->isChecked();
        for (QWidget* widget : {group.label, group.value, group.slider}) {
            if (widget != nullptr)
                widget->setEnabled(valuesOn);
        }
    }
}

void VantorelMainWindow::retryDeferredRuntimePush()
{
    // An open restore scope settles what is owed when it ends.
    if (restoreDepth > 0)
        return;
    if (eqGainsChangedInScope) {
        if (!submitEqGains()) {
            if (!paramPushTimer.isActive())
                paramPushTimer.start();
            return;
        }
        eqGainsChangedInScope = false;
    }
    if (!paramsPendingAfterRestore) {
        paramsPushedAtScopeEnd = false;
        return;
    }
    pushOwedParams();
}

void VantorelMainWindow::pushCutMaxParamsNow()
{
    if (!runtimeController || restoreDepth >= 1)
        return;
    pushOwedParams();
}

void VantorelMainWindow::pushOwedParams()
{
    if (runtimeController && runtimeController->flushParamsNow()) {
        paramsPendingAfterRestore = false;
        refreshEqLiveOverlaySoon();
        return;
    }
    paramsPendingAfterRestore = true;
    if (!paramPushTimer.isActive())
        paramPushTimer.start();
}

// The engine takes the message at its next wake; a few looks over the following frames catch the
// graph's live overlay up with it.
void VantorelMainWindow::refreshEqLiveOverlaySoon()
{
    EqGraphView* graph = ui.eqGraphicsView;
    if (graph == nullptr)
        return;
    for (const int delayMs : {0, 15, 40})
        QTimer::singleShot(delayMs, graph, &EqGraphView::refreshLiveOverlay);
}

void VantorelMainWindow::refreshStagesAndDeviceSettings()
{
    onApplyStages();
    resendDeviceSettings(0);
}

void VantorelMainWindow::onApplyStages()
{
    refreshExtraEffectsEnabled();
    syncLutCheckBox();
    if (runtimeController)
        runtimeController->applyStageBits(stageBits(0));
}

void VantorelMainWindow::onApplyParams()
{
    if (runtimeController)
        runtimeController->flushParamsNow();
}
