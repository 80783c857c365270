#pragma once

class QWidget;

// Clears the minimised bit of the window state when it is set, then shows the widget; nothing
// for a null widget.
void restoreWindow(QWidget* widget);
