#pragma once

// Shows a message box that start-up has prepared. The program runs it modally; a test passes its
// own presenter, since a modal box would wait for a click that never comes offscreen.

#include <functional>

class QMessageBox;

using MessageBoxPresenter = std::function<void(QMessageBox& box)>;

// Runs the box modally until the user closes it.
void execMessageBox(QMessageBox& box);
