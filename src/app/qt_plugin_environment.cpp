/*
 * Takes the listed Qt variables out of the process environment and reports their values.
 */
#include "app/qt_plugin_environment.h"

#include <QtGlobal>

QList<RemovedEnvironmentVariable> stripQtPluginEnvironment()
{
    QList<RemovedEnvironmentVariable> removed;
    for (const char* name : kQtPluginEnvironmentVariables) {
        if (!qEnvironmentVariableIsSet(name))
            continue;
        // Copied before the unset below, after which the value could no longer be read.
        removed.append({QString::fromLatin1(name), qEnvironmentVariable(name)});
        qunsetenv(name);
    }
    return removed;
}
