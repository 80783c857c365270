#pragma once

// A list of names as one phrase for a button or message: "LMU", "LMU and hint",
// "LMU, hint and default". Translated in the main window's context, where the calibration texts
// that use it live.

#include <QString>
#include <QStringList>

namespace vantorel::widgets {

// One text unchanged; two fill "%1 and %2"; more join all but the last with ", " and fill the
// same pattern with that and the last. No texts give an empty text.
QString joinWithAnd(const QStringList& texts);

} // namespace vantorel::widgets
