#pragma once

// How the calibration dialog asks the main window for a test pulse on the selected wheel: a steady
// force of strength (0..1 of full output) for duration, then zero. True when the pulse was queued;
// false when it could not be (no runtime, no wheel selected, or another test still waiting). The
// main window runs the pulse and reports it to the calibration gate.

#include <chrono>
#include <functional>

using TestPulseSender = std::function<bool(float strength, std::chrono::seconds duration)>;
