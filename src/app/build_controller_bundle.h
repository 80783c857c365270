#pragma once

// Start-up's step between the engine and the main window: the UI-side controllers that talk to
// the engine and to the maker's service, created in a fixed order and handed over as one bundle.
// Main thread, once, after the runtime exists and before the main window.

#include "ui/ui_controller_bundle.h"

#include <QString>
#include <QUrl>

namespace fp {
class Runtime;
struct RunTimeBuffers;
} // namespace fp

namespace vantorel {

// The update controller, the installation reporter, the crash-upload controller, the telemetry
// controller (linked to the crash-upload controller) and the runtime controller over the
// buffers' UI-side rings and the device driver's write records. An invalid apiBase means the
// default service address.
UiControllerBundle buildControllerBundle(fp::RunTimeBuffers& buffers, fp::Runtime& runtime, const QUrl& apiBase);

// The crash-upload controller's toasts go to the log: nothing for a blank title, the title alone
// for a blank body, else "title: body", each with its runs of blanks made single.
void logToast(const QString& title, const QString& body);

} // namespace vantorel
