#pragma once

// The wheel over a scrolling page scrolls the page. A value control on it (a slider, a spin box,
// a combo box) changes by the wheel only while it has the focus the user gave it by a click or
// Tab, as on a web page: else the wheel scrolls the page until a control comes under the pointer
// and then changes that control, and a spin box or a combo box takes the focus from the wheel
// alone.

class QAbstractScrollArea;

// For every value control that the area's page holds now: the wheel no longer gives it the focus,
// and goes on to its parents, up to the area, while it has none.
void takeWheelOnlyWithFocus(QAbstractScrollArea& area);
