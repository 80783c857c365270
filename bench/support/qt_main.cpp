// The main of every benchmark that needs a Qt event loop or the Logger and nothing else.
#include <QCoreApplication>

#include "app/core/logger.h"
#include "support/run_benchmarks.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::instance();
    return benchsupport::runBenchmarks(argc, argv);
}
