#include "app/init_math_params.h"

#include "app/core/logger.h"
#include "runtime/engine/runtime.h"
#include "ui/device_list_relay.h"
#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QDoubleSpinBox>

#include <cstdint>

namespace {

constexpr double kKmhPerMps = 3.6;

template <typename Control>
const Control* control(const QWidget& window, const char* name)
{
    const auto* found = window.findChild<Control*>(QLatin1String(name));
    if (found == nullptr)
        logWarning("The main window has no control {}; the engine keeps its default for it", name);
    return found;
}

void readValue(const QWidget& window, const char* name, double& field)
{
    if (const auto* box = control<QDoubleSpinBox>(window, name))
        field = box->value();
}

void readChecked(const QWidget& window, const char* name, bool& field, bool inverted = false)
{
    if (const auto* box = control<QCheckBox>(window, name))
        field = box->isChecked() != inverted;
}

} // namespace

fp::UnderOversteerConfig underOversteerConfigFromControls(const QWidget& window)
{
    fp::UnderOversteerConfig config;
    readValue(window, "underOverThresholdDoubleSpinBox", config.slipReferenceDeg);
    readValue(window, "understeerGainDoubleSpinBox", config.understeerStrength);
    readValue(window, "understeerConstDoubleSpinBox", config.understeerShape);
    readChecked(window, "understeerDecreaseCheckBox", config.understeerLightens);
    config.understeerFeel = static_cast<uint8_t>(fp::CueFeel::Smooth);
    readValue(window, "understeerEffectWeightDoubleSpinBox", config.understeerPulseWeight);
    readChecked(window, "understeerTextureCheckBox", config.understeerBipolar, true);
    readChecked(window, "understeerSmoothOnsetCheckBox", config.understeerSmoothOnset);
    readValue(window, "oversteerGainDoubleSpinBox", config.oversteerStrength);
    readValue(window, "oversteerConstDoubleSpinBox", config.oversteerShape);
    readChecked(window, "oversteerCountersteerAssistCheckBox", config.oversteerLightens, true);
    config.oversteerFeel = static_cast<uint8_t>(fp::CueFeel::Smooth);
    readValue(window, "oversteerEffectWeightDoubleSpinBox", config.oversteerPulseWeight);
    readChecked(window, "oversteerTextureCheckBox", config.oversteerBipolar, true);
    readChecked(window, "oversteerSmoothOnsetCheckBox", config.oversteerSmoothOnset);
    if (const auto* box = control<QDoubleSpinBox>(window, "underOverSpeedRefDoubleSpinBox"))
        config.speedRampMps = box->value() / kKmhPerMps;
    return config;
}

void initMathParams(VantorelMainWindow& window, fp::Runtime& runtime)
{
    if (const auto* box = control<QDoubleSpinBox>(window, "noiseSmoothnessDoubleSpinBox"))
        runtime.math().setOefSmoothness(box->value());
    runtime.math().setUnderOversteerConfig(underOversteerConfigFromControls(window));

    // Runs on the device driver's thread. Shut-down stops the workers before the window goes; the
    // relay drops a list that would still arrive after it.
    runtime.device().setDeviceListCallback(
        [relay = window.deviceListRelay()](fp::FfbDeviceList list) { relay->post(std::move(list)); });
    runtime.device().setCooperativeWindow(
        reinterpret_cast<platform::NativeWindow>(static_cast<uintptr_t>(window.winId())));
}
