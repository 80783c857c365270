#pragma once

// Ends the start's hold on work left for the window's first paint (app/core/after_first_paint.h)
// once the window has been painted.

#include <QWidget>

// A shown window that is never exposed (minimised at once) paints nothing: the held work goes
// after this long anyway.
inline constexpr int kFirstPaintPatienceMs = 2000;

// Releases the held work as the shown window is first exposed, which paints it, or is hidden
// before, or after kFirstPaintPatienceMs; at once when it is exposed already or not shown. The
// work is queued, so it runs after the expose has painted the window. GUI thread only.
void releaseWorkAfterFirstPaintOf(QWidget& window);
