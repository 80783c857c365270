// The kill-and-restart loop, long: the stand-in game is killed (its objects left behind) and
// started again, round after round, half the rounds found before they publish, while a capture
// session reads it as the input worker does. Reports how long each round took to be back on live
// data, from the new game's first publication: mean, maximum, and the rounds that never were
// (stuck) or that opened what the killed game left behind (early). Argument: the rounds.

#include "standin_restarts.h"

#include <benchmark/benchmark.h>

namespace {

void BM_KillAndRestartTheGame(benchmark::State& state)
{
    standin::RestartOptions options;
    options.standinPath = VANTOREL_LMU_STANDIN_PATH;
    options.rounds = static_cast<int>(state.range(0));
    options.maxStartDelayMs = 1900;
    standin::RestartReport report;
    for (auto _ : state)
        report = standin::runRestartRounds(options);
    if (!report.failure.empty()) {
        state.SkipWithError(report.failure.c_str());
        return;
    }
    int early = 0;
    for (const standin::RestartRound& round : report.rounds)
        early += round.connectedEarly ? 1 : 0;
    state.counters["rounds"] = static_cast<double>(report.rounds.size());
    state.counters["stuck"] = report.stuckRounds();
    state.counters["early"] = early;
    state.counters["reattach_mean_ms"] = static_cast<double>(report.meanReattachNs()) / 1e6;
    state.counters["reattach_max_ms"] = static_cast<double>(report.maxReattachNs()) / 1e6;
}

BENCHMARK(BM_KillAndRestartTheGame)->Arg(150)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
