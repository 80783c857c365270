#pragma once

// The program loads Qt plug-ins only from its installation. Variables that would point Qt at
// other plug-ins, or let a tester inject code, are removed before the application object exists;
// start-up logs them once the Logger is in place.

#include <QList>
#include <QString>

struct RemovedEnvironmentVariable
{
    QString name;
    QString value;
};

// The names checked, in order.
inline constexpr const char* kQtPluginEnvironmentVariables[] = {
    "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH",
    "QT_OPENGL_DLL",
    "QT_LOAD_TESTABILITY",
};

// Removes every one of those variables that is set; returns them with their values, in the
// order of the names. Main thread, before any other thread exists.
QList<RemovedEnvironmentVariable> stripQtPluginEnvironment();
