#pragma once

// The pulse that textures an under- or oversteer cue: a gain around 1 whose waveform repeats at
// 4 Hz for a faint cue and faster as the cue grows, in whole samples so every period has the
// same shape. The UI's cue plots run their own copies. Plain value object, no allocation.

#include <cstdint>

namespace fp {

struct PulseModulator
{
    int32_t phase = 0;
    int32_t periodSamples = 0; // 0: not running
    double periodDtS = 0.0;    // the time step the period was computed for

    // The gain for the next sample. feel: 0 smooth (no pulse), 1 triangle, 2 square, 3 raised
    // cosine; weight is the depth 0..1; bipolar pulses swing to 1 + weight as well. 1 (and the
    // pulse stopped) for a smooth feel, no depth, or a sample rate outside 40..10000 Hz.
    double gain(uint8_t feel, double weight, bool bipolar, double intensity, double dtS);

    void stop() { periodSamples = 0; }
};

} // namespace fp
