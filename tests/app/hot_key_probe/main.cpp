// The global shortcuts in a program of their own, as the hot-key tests run it on a display of
// theirs. Arguments: the F-keys to register (none: the program's whole table). It reports on
// stdout, one line each:
//   log <level> <message>    the registrar's Logger lines
//   unavailable <keys>       the F-keys that could not be registered, comma separated
//   ready                    registration is done
//   triggered <value>        a shortcut arrived (the GlobalShortcut value)
// It quits when its stdin closes.

#include "../probe_output.h"
#include "app/core/logger.h"
#include "app/global_shortcut_registrar.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <unistd.h>

using testsupport::say;
using testsupport::sayLogs;

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);

    std::vector<ShortcutBinding> table;
    for (const QString& argument : app.arguments().mid(1)) {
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
