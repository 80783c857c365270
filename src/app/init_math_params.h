#pragma once

// Start-up's hand-over of the main window's initial tuning values to the engine, before the
// workers start, so that the first force already follows the window's controls. Main thread.

#include "runtime/pipeline/under_oversteer_config.h"

class QWidget;
class VantorelMainWindow;

namespace fp {
class Runtime;
}

// The under/oversteer configuration from the window's controls (found by object name; the speed
// reference is in km/h). The two cue feels stay smooth until the first parameter message; a
// missing control keeps the field's default and is logged.
fp::UnderOversteerConfig underOversteerConfigFromControls(const QWidget& window);

// Copies the OEF smoothness and the under/oversteer configuration into the math processor, has
// the device driver hand every device list to the window (while it exists) and gives the device
// driver the window's native handle for DirectInput.
void initMathParams(VantorelMainWindow& window, fp::Runtime& runtime);
