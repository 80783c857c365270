/*
 * Fixes the slider's range and the conversions in both directions once per pairing, then leaves
 * them in lambdas that hold the widget pointers. A slider move goes through setSpinValue into the
 * spin box; a spin box change runs sync, which places the slider. That same closure also runs once
 * at setup and again from resyncAllSliders.
 */
#include "ui/widgets/spin_box_slider_pairing.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVariant>

#include <cmath>
#include <type_traits>

namespace {

constexpr int kLogSliderSteps = 1000;

// Half away from zero, as the slider positions are defined.
int roundToInt(double value)
{
    return static_cast<int>(std::lround(value));
}

template<typename SpinBox>
void setSpinValue(SpinBox* spinBox, double value)
{
    if constexpr (std::is_same_v<SpinBox, QSpinBox>)
        spinBox->setValue(static_cast<int>(value)); // truncated, not rounded
    else
        spinBox->setValue(value);
}

template<typename SpinBox>
void pair(SpinBox* spinBox, QSlider* slider, double scale, SliderSyncs& sliderSyncs, QObject* context)
{
    using Value = decltype(spinBox->value());
    const double minimum = static_cast<double>(spinBox->minimum());
    // The mapping takes the logarithm of value over minimum, so a minimum of zero or below uses
    // the linear branch even when the property is set.
    const bool logarithmic = slider->property("logarithmicSlider").toBool() && minimum > 0.0;

    std::function<void()> sync;
    if (logarithmic) {
        // For 1 to 100 this is ln 100, about 4.605; position 500 then gives exp(2.303), or 10.
        const double logRange = std::log(static_cast<double>(spinBox->maximum()) / minimum);
        // Set before the connections exist: clamping the slider's old position to the new range
        // would otherwise overwrite the spin box value.
        slider->setRange(0, kLogSliderSteps);
        slider->setSingleStep(1);
        sync = [spinBox, slider, scale, minimum, logRange] {
            const double value = static_cast<double>(spinBox->value());
            // With 1 to 100 and scale 10, position 501 gives 10.05, which rounds to 100 units just
            // as 10.0 does, so the slider stays at 501 instead of jumping to 500.
            const int shown = roundToInt(minimum * std::exp(slider->value() * logRange / kLogSliderSteps) * scale);
            // The slider already stands for this value at the spin box's precision: leave it, or a
            // typed value would nudge it by a step.
            if (shown == roundToInt(value * scale))
                return;
            const QSignalBlocker block(slider);
            slider->setValue(roundToInt(std::log(value / minimum) * kLogSliderSteps / logRange));
        };
        QObject::connect(slider, &QSlider::valueChanged, spinBox, [spinBox, minimum, logRange](int position) {
            setSpinValue(spinBox, minimum * std::exp(position * logRange / kLogSliderSteps));
        });
    } else {
        slider->setRange(roundToInt(minimum * scale), roundToInt(static_cast<double>(spinBox->maximum()) * scale));
        slider->setSingleStep(roundToInt(static_cast<double>(spinBox->singleStep()) * scale));
        sync = [spinBox, slider, scale] {
            const QSignalBlocker block(slider);
            slider->setValue(roundToInt(static_cast<double>(spinBox->value()) * scale));
        };
        QObject::connect(slider, &QSlider::valueChanged, spinBox,
                         [spinBox, scale](int position) { setSpinValue(spinBox, position / scale); });
    }

    sync();
    QObject::connect(spinBox, &SpinBox::valueChanged, context, [sync](Value) { sync(); });
    // The connection above holds its own copy, so the original can be moved away.
    sliderSyncs.push_back(std::move(sync));
}

} // namespace

void pairSpinBoxWithSlider(QDoubleSpinBox* spinBox, QSlider* slider, double scale, SliderSyncs& sliderSyncs,
                           QObject* context)
{
    pair(spinBox, slider, scale, sliderSyncs, context);
}

void pairSpinBoxWithSlider(QSpinBox* spinBox, QSlider* slider, double scale, SliderSyncs& sliderSyncs,
                           QObject* context)
{
    pair(spinBox, slider, scale, sliderSyncs, context);
}

void resyncAllSliders(const SliderSyncs& sliderSyncs)
{
    for (const std::function<void()>& sync : sliderSyncs)
        sync();
}
