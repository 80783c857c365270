// Attack Smoothness on the slew panel: moving it writes the five limiter values along the curve of
// slew_smoothness.h; changing one of the five moves it to the step that answers most alike. Two
// guards keep the directions apart: slewProgrammaticChange while the curve writes the values,
// slewSmoothnessSync while the found step is shown.

#include "ui/vantorel_main_window.h"

#include "lmu/input_rate.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/slew_smoothness.h"

#include <QDoubleSpinBox>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace {

// The step length the force output runs at: the EQ preview's, else the game's fallback rate.
double outputStepMs(const MainWindowForm& form)
{
    if (form.eqGraphicsView != nullptr) {
        if (const std::optional<EqPreviewTiming>& timing = form.eqGraphicsView->previewTiming())
            return static_cast<double>(timing->periodNs) / 1'000'000.0;
    }
    const std::optional<lmu::InputRateSpec> fallback = lmu::inputRateSpec(lmu::InputRate::Rate400Hz);
    return fallback ? static_cast<double>(fallback->periodNs) / 1'000'000.0 : 2.5;
}

} // namespace

void VantorelMainWindow::initSlewControls()
{
    if (ui.slewAttackSmoothnessSpinBox == nullptr || ui.riseSlewRateDoubleSpinBox == nullptr
        || ui.fallSlewRateDoubleSpinBox == nullptr || ui.jerkSlewRateDoubleSpinBox == nullptr)
        return;
    syncSlewAttackSmoothness(0);
    connect(ui.slewAttackSmoothnessSpinBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (!slewSmoothnessSync && !slewProgrammaticChange)
            applySlewAttackSmoothness(value);
    });
    for (QDoubleSpinBox* box : {ui.riseSlewRateDoubleSpinBox, ui.fallSlewRateDoubleSpinBox,
                                ui.jerkSlewRateDoubleSpinBox, ui.softKneeSlewRateDoubleSpinBox,
                                ui.smoothingFactorSlewRateDoubleSpinBox}) {
        if (box != nullptr)
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] { syncSlewAttackSmoothness(0); });
    }
}

void VantorelMainWindow::applySlewAttackSmoothness(int step)
{
    const SlewParams values = slewParamsForSmoothness(ui, step);
    if (!values.valid)
        return;
    const QJsonObject before = presetPanelValues(PresetPanel::Slew);
    {
        const QScopedValueRollback guard(slewProgrammaticChange, true);
        ui.riseSlewRateDoubleSpinBox->setValue(values.rise);
        ui.fallSlewRateDoubleSpinBox->setValue(values.fall);
        ui.jerkSlewRateDoubleSpinBox->setValue(values.jerk);
        ui.softKneeSlewRateDoubleSpinBox->setValue(values.softKnee);
        ui.smoothingFactorSlewRateDoubleSpinBox->setValue(values.smoothing);
    }
    // One move is one user edit of the slew preset: one automatic save check for all five values.
    if (presetPanelValues(PresetPanel::Slew) != before)
        onVehiclePanelEdited(PresetPanel::Slew);
    if (runtimeController)
        runtimeController->scheduleParamsFlush();
}

void VantorelMainWindow::syncSlewAttackSmoothness(int mode)
{
    if (slewProgrammaticChange || ui.slewAttackSmoothnessSpinBox == nullptr)
        return;
    int step = 0;
    const bool complete = ui.riseSlewRateDoubleSpinBox != nullptr && ui.fallSlewRateDoubleSpinBox != nullptr
        && ui.jerkSlewRateDoubleSpinBox != nullptr && ui.softKneeSlewRateDoubleSpinBox != nullptr
        && ui.smoothingFactorSlewRateDoubleSpinBox != nullptr;
    if (complete) {
        SlewParams current;
        current.rise = ui.riseSlewRateDoubleSpinBox->value();
        current.fall = ui.fallSlewRateDoubleSpinBox->value();
        current.jerk = ui.jerkSlewRateDoubleSpinBox->value();
        current.softKnee = ui.softKneeSlewRateDoubleSpinBox->value();
        current.smoothing = ui.smoothingFactorSlewRateDoubleSpinBox->value();
        current.valid = true;
        const double dtMs = outputStepMs(ui);
        step = slewSmoothnessStepFor(ui, slewStepLagArea(current, dtMs), dtMs);
    }
    if (mode == 1) {
        {
            const QSignalBlocker blocker(ui.slewAttackSmoothnessSpinBox);
            ui.slewAttackSmoothnessSpinBox->setValue(step);
        }
        if (QSlider* slider = ui.slewAttackSmoothnessHorizontalSlider) {
            const QSignalBlocker blocker(slider);
            slider->setValue(step);
        }
        return;
    }
    const QScopedValueRollback guard(slewSmoothnessSync, true);
    ui.slewAttackSmoothnessSpinBox->setValue(step);
}
