// The three overlay plot windows (FFB, slip angles, pedals): styling, visibility, placement and
// their saved look.
//
// Least forms (the overlay work completes them): initOverlayPlots and refreshOverlayScale.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"

void VantorelMainWindow::initOverlayPlots()
{
    logNotAvailable("VantorelMainWindow::initOverlayPlots");
}

void VantorelMainWindow::refreshOverlayScale()
{
    logNotAvailable("VantorelMainWindow::refreshOverlayScale");
}
