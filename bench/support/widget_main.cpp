// The main of the benchmarks that build widgets: an offscreen QApplication unless the caller chose
// a platform, the Logger, then Google Benchmark.
#include <QApplication>

#include "app/core/logger.h"
#include "support/run_benchmarks.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Logger::instance();
    return benchsupport::runBenchmarks(argc, argv);
}
