#pragma once

// Brings whatever the program shows to the front when a later launch hands over before the main
// window exists: the active modal widget, else the active window, else the last visible
// top-level widget. Nothing shown: nothing happens. GUI thread.

void bringApplicationToFront();
