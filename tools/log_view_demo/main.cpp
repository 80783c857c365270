// The log view with a few hundred entries of every level from several threads, as a driver would
// see it after a session. Usage: log_view_demo [--screenshot FILE]

#include "app/appearance/color_scheme.h"
#include "app/core/logger.h"
#include "app/log/log_widget.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcDemoDevice, "vantorel.device")

void logSession()
{
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 2; ++worker) {
        workers.emplace_back([worker] {
            for (int i = 0; i < 60; ++i)
                Logger::instance().logFormatted(kLogDebug, QString(), "worker {} frame batch {} done", worker, i);
        });
    }
    for (std::thread& thread : workers)
        thread.join();

    logInfo("Vantorel {} starting", std::string("0.2.5"));
    logInfo("Runtime started: input worker on CPU 2, math processor on CPU 4, device driver on CPU 6");
    logInfo("Recording loaded: 48213 frames at 400 Hz");
    for (int lap = 1; lap <= 40; ++lap) {
        Logger::instance().logFormatted(kLogDebug, QString(), "lap {} telemetry period {} ns", lap, 2500000);
        if (lap % 3 == 0)
            logWarning("telemetry stalled for {} ms, holding force", 12u + static_cast<unsigned>(lap));
        if (lap % 7 == 0)
            logCritical("DirectInput SetParameters failed: DIERR_INPUTLOST (0x8007001E)");
        logInfo("profile {} applied", std::string(lap % 2 == 0 ? "GT3 Monza" : "Hypercar Le Mans"));
    }
    // A message in a tight loop folds into one row.
    for (int i = 0; i < 250; ++i)
        logWarning("paramValueAs clamped {} -> {} (value {})", std::string("slewRate"), std::string("200"),
                   std::string("250"));
    // Secrets never reach the view.
    logInfo("update check answered: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.abc");
    logInfo("consent saved with api_key=5f3c9a");
    qCWarning(lcDemoDevice) << "HID device list changed";
    logInfo("Wheel acquired: 8 buttons, constant force ready");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    forceColorScheme(ColorScheme::Dark); // the program's own palette
    Logger::instance();
    installLoggerMessageHandler();

    QString screenshot;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    if (at >= 0 && at + 1 < arguments.size())
        screenshot = arguments.at(at + 1);

    logSession();

    LogWidget view;
    view.setWindowTitle(QStringLiteral("Vantorel log"));
    view.resize(1280, 720);
    view.show();

    if (!screenshot.isEmpty()) {
        // A few drain ticks and the deferred autoscroll, then the picture.
        QTimer::singleShot(400, &view, [&view, screenshot] {
            const bool saved = view.grab().save(screenshot);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
