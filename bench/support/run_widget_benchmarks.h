#pragma once

// The main of a benchmark that builds widgets: an offscreen QApplication unless the caller chose
// a platform, then Google Benchmark.

#include "support/run_benchmarks.h"

#include <QApplication>
#include <QByteArray>

namespace benchsupport {

inline int runWidgetBenchmarks(int& argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

} // namespace benchsupport
