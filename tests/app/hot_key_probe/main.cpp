// The global shortcuts in a program of their own, as the hot-key tests run it on a display of
// theirs. Arguments: the F-keys to register (none: the program's whole table), and "--window"
// to connect them to a main window as start-up does ("--shot=<png>" then also saves a picture of
// the screen once the window and its overlays are up). It reports on stdout, one line each:
//   log <level> <message>    the registrar's Logger lines
//   unavailable <keys>       the F-keys that could not be registered, comma separated
//   status <message>         with --window: the window's status-bar message
//   ready                    registration is done
//   triggered <value>        a shortcut arrived (the GlobalShortcut value)
//   overlays <a> <b> <c>     with --window, after each shortcut and at ready: 1 for each of the
//                            FFB, Slip Angles and Pedals overlays that is visible, 0 otherwise
//   shot saved <path>        with --shot, a picture taken (also 0.5 s after each shortcut)
// It quits when its stdin closes.

#include "../probe_output.h"
#include "../../support/refused_port.h"
#include "app/core/default_service_url.h"
#include "app/core/logger.h"
#include "app/global_shortcut_registrar.h"
#include "runtime/engine/runtime_controller.h"
#include "ui/diagnostics/transparent_plot_label.h"
#include "ui/vantorel_main_window.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <unistd.h>

using testsupport::say;
using testsupport::sayLogs;

namespace {

// The main window with the least set of controllers it needs, and no tray.
struct ProbeWindow
{
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender mathSender{*buffers};
    std::unique_ptr<VantorelMainWindow> window;

    ProbeWindow()
    {
        UiControllerBundle bundle;
        bundle.runtime = std::make_unique<RuntimeController>(*buffers, mathSender, nullptr, nullptr);
        bundle.update = std::make_unique<vantorel::updates::ClientUpdateController>(
            vantorel::updates::ClientUpdateController::Config{});
        bundle.installationReport = std::make_unique<vantorel::installations::InstallationReportingController>(
            vantorel::installations::InstallationReportingController::Options{});
        window = std::make_unique<VantorelMainWindow>(std::move(bundle), nullptr, nullptr, nullptr,
                                                      VantorelMainWindow::TrayAvailability::Unavailable);
    }

    QString overlays() const
    {
        QString line = QStringLiteral("overlays");
        for (const char* title : {"FFB", "Slip Angles", "Pedals"}) {
            bool visible = false;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (qobject_cast<TransparentPlotLabel*>(top) != nullptr && top->windowTitle() == QLatin1String(title))
                    visible = top->isVisible();
            }
            line += visible ? QStringLiteral(" 1") : QStringLiteral(" 0");
        }
        return line;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Update checks meet a refused loopback port, never the maker's service.
    setDefaultServiceBaseUrlForTesting(
        QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(testsupport::refusedLoopbackPort())));
    const QStringList arguments = app.arguments().mid(1);
    const bool withWindow = arguments.contains(QStringLiteral("--window"));
    QString shot;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("--shot=")))
            shot = argument.mid(7);
    }

    std::vector<ShortcutBinding> table;
    for (const QString& argument : arguments) {
        const auto binding = std::find_if(kGlobalShortcutTable.begin(), kGlobalShortcutTable.end(),
                                          [&](const ShortcutBinding& b) { return b.fKey == argument.toInt(); });
        if (binding != kGlobalShortcutTable.end())
            table.push_back(*binding);
    }
    if (table.empty())
        table.assign(kGlobalShortcutTable.begin(), kGlobalShortcutTable.end());

    GlobalShortcutRegistrar registrar(table);
    sayLogs();
    QStringList unavailable;
    for (const int key : registrar.unavailableKeys())
        unavailable << QString::number(key);
    say(QStringLiteral("unavailable ") + unavailable.join(QLatin1Char(',')));
    QObject::connect(&registrar, &GlobalShortcutRegistrar::triggered, &app, [](GlobalShortcut shortcut) {
        sayLogs();
        say(QStringLiteral("triggered %1").arg(static_cast<int>(shortcut)));
    });

    std::unique_ptr<ProbeWindow> probeWindow;
    if (withWindow) {
        probeWindow = std::make_unique<ProbeWindow>();
        VantorelMainWindow& window = *probeWindow->window;
        window.show();
        QObject::connect(&registrar, &GlobalShortcutRegistrar::triggered, &window,
                         &VantorelMainWindow::runGlobalShortcutAction);
        QObject::connect(&registrar, &GlobalShortcutRegistrar::triggered, &app, [&probeWindow, shot] {
            say(probeWindow->overlays());
            if (!shot.isEmpty()) {
                // Once the switched overlays are drawn.
                QTimer::singleShot(500, qApp, [shot] {
                    static int taken = 0;
                    QString path = shot;
                    path.replace(QLatin1String(".png"), QStringLiteral("-after-key-%1.png").arg(++taken));
                    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
                    say(QStringLiteral("shot saved ") + path);
                });
            }
        });
        window.showShortcutConflicts(registrar.unavailableKeys());
        say(QStringLiteral("status ") + window.statusBar()->currentMessage());
        QCoreApplication::processEvents(); // the overlays' first show and layout
        QCoreApplication::processEvents();
        say(probeWindow->overlays());
        if (!shot.isEmpty()) {
            QTimer::singleShot(1000, &app, [shot] {
                const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
                say(saved ? QStringLiteral("shot saved") : QStringLiteral("shot failed"));
            });
        }
    }

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char buffer[64];
        if (::read(0, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
