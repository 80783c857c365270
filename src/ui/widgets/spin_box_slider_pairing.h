#pragma once

// Keeps a tuning spin box and the slider beside it in step, linearly or on a logarithmic scale.
// The spin box holds the value: the slider follows it with its own signals blocked, so a typed
// value never echoes back, while a slider move sets the spin box and so reaches every listener of
// its valueChanged like a typed value.
//
// Scale: one slider unit is 1/scale of the spin box (1 for a QSpinBox, 10^decimals for a
// QDoubleSpinBox). The slider's "logarithmicSlider" property, with a spin box minimum above 0,
// maps slider 0..1000 onto minimum..maximum logarithmically. The spin box's range is read once
// here: a later range change is not seen by the pair.
//
// Each pairing appends its spin-box-to-slider sync to sliderSyncs, which the owner keeps as long as
// both widgets live; resyncAllSliders runs them all, e.g. after a profile set many spin boxes.

#include <functional>
#include <vector>

class QDoubleSpinBox;
class QObject;
class QSlider;
class QSpinBox;

using SliderSyncs = std::vector<std::function<void()>>;

// context: the object whose lifetime bounds the spin-box-to-slider connection (the window).
void pairSpinBoxWithSlider(QDoubleSpinBox* spinBox, QSlider* slider, double scale, SliderSyncs& sliderSyncs,
                           QObject* context);
void pairSpinBoxWithSlider(QSpinBox* spinBox, QSlider* slider, double scale, SliderSyncs& sliderSyncs,
                           QObject* context);

void resyncAllSliders(const SliderSyncs& sliderSyncs);
