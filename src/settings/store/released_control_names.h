#pragma once

// The controls that version 0.1.0 stored under keys of their own ("under_oversteer/…",
// "slew/…"). Profiles written by that version still hold values there; the released-layout carry
// brings them under the controls' keys of today.

#include "settings/store/settings_options.h"

#include <QList>
#include <QWidget>

#include <array>
#include <string_view>
#include <vector>

struct ReleasedControlName
{
    std::string_view objectName;
    std::string_view releasedPrefix;
};

inline constexpr std::array<ReleasedControlName, 22> kReleasedControlNames{{
    {"underOverThresholdDoubleSpinBox", "under_oversteer/under_over_threshold_deg"},
    {"underOverLinkCheckBox", "under_oversteer/link_under_over"},
    {"understeerDecreaseCheckBox", "under_oversteer/understeer_lighten_cue"},
    {"understeerGainDoubleSpinBox", "under_oversteer/understeer_strength"},
    {"understeerConstDoubleSpinBox", "under_oversteer/understeer_response_shape"},
    {"understeerFeelComboBox", "under_oversteer/understeer_feel_index"},
    {"understeerEffectWeightDoubleSpinBox", "under_oversteer/understeer_effect_weight"},
    {"understeerTextureCheckBox", "under_oversteer/understeer_texture_only"},
    {"understeerSmoothOnsetCheckBox", "under_oversteer/understeer_smooth_onset"},
    {"oversteerCountersteerAssistCheckBox", "under_oversteer/oversteer_countersteer_cue"},
    {"oversteerGainDoubleSpinBox", "under_oversteer/oversteer_strength"},
    {"oversteerConstDoubleSpinBox", "under_oversteer/oversteer_response_shape"},
    {"oversteerFeelComboBox", "under_oversteer/oversteer_feel_index"},
    {"oversteerEffectWeightDoubleSpinBox", "under_oversteer/oversteer_effect_weight"},
    {"oversteerTextureCheckBox", "under_oversteer/oversteer_texture_only"},
    {"oversteerSmoothOnsetCheckBox", "under_oversteer/oversteer_smooth_onset"},
    {"underOverSpeedRefDoubleSpinBox", "under_oversteer/speed_ref_kmh"},
    {"riseSlewRateDoubleSpinBox", "slew/rise_percent_per_ms"},
    {"fallSlewRateDoubleSpinBox", "slew/fall_percent_per_ms"},
    {"jerkSlewRateDoubleSpinBox", "slew/jerk_percent_per_ms2"},
    {"softKneeSlewRateDoubleSpinBox", "slew/soft_knee_percent"},
    {"smoothingFactorSlewRateDoubleSpinBox", "slew/param_smooth"},
}};

// One entry per released control among the widgets (matched by object name) that carries a
// "settings.key", in table order: its released prefix and that key.
QList<ReleasedControlGroup> releasedControlGroups(const std::vector<QWidget*>& widgets);
