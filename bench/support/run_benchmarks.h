#pragma once

#include <benchmark/benchmark.h>

namespace benchsupport {

// Google Benchmark's own main, for benchmarks whose main must first set up something of its own.
inline int runBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport
