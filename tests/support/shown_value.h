#pragma once

// What a value control shows: a combo box's row, a slider's position, a spin box's value.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>
#include <QSpinBox>
#include <QWidget>

inline double shownValue(const QWidget* control)
{
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentIndex();
    if (const auto* slider = qobject_cast<const QSlider*>(control))
        return slider->value();
    if (const auto* integer = qobject_cast<const QSpinBox*>(control))
        return integer->value();
    return static_cast<const QDoubleSpinBox*>(control)->value();
}
