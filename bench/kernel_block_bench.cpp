// Start-up cost of the filter kernels: the three per-period blocks the runtime builds before
// its workers start (404 row resamplings with their centroid correction).

#include "runtime/pipeline/kernel_block.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_BuildThreeKernelBlocks(benchmark::State& state)
{
    auto blocks = std::make_unique<fp::KernelBlock[]>(fp::kKernelBlockCount);
    for (auto _ : state) {
        for (std::size_t i = 0; i < fp::kKernelBlockCount; ++i)
            benchmark::DoNotOptimize(fp::buildKernelBlock(blocks[i], fp::kKernelBlockPeriodsNs[i]));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildThreeKernelBlocks)->Unit(benchmark::kMillisecond);

} // namespace
