// The game-file jobs: one empty job from enqueue to its completion on the GUI thread (a thread
// started and joined per job), the controller file read at its 4 MiB limit, and an input status
// that leaves the bound FFB rate as it is (every status the engine publishes goes through it).

#include "calibration/lmu_control_reader.h"
#include "lmu/lmu_file_read_queue.h"
#include "ui/game_files/lmu_input_rate_controller.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

void BM_EmptyJobEnqueueToCompletion(benchmark::State& state)
{
    LMUFileReadQueue queue;
    QObject owner;
    for (auto _ : state) {
        bool completed = false;
        queue.enqueue(LMUFileReadQueue::kControlsRead, &owner, [] { return LMUFileReadQueue::Body([] {}); },
                      [&] { completed = true; });
        while (!completed)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
BENCHMARK(BM_EmptyJobEnqueueToCompletion)->Unit(benchmark::kMicrosecond);

void BM_ReadControls4MiB(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("direct input.json");
    QByteArray bytes = R"({"Devices": {"Wheel": {"product guid": "{0A1B}", "options": {"Steering Wheel Maximum Rotation": 900}}},
 "Input": {"Steer Right": {"device": "Wheel", "id": 1}, "Steer Left": {"device": "Wheel", "id": 0}}, "Padding": ")";
    bytes += QByteArray(vantorel::calibration::LmuControlReader::kMaxFileBytes - bytes.size() - 2, 'x');
    bytes += "\"}";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
    file.close();
    vantorel::calibration::LmuControlReader reader;
    const auto read = reader.readOperation([path] { return std::optional(path); });
    for (auto _ : state) {
        const auto snapshot = read();
        if (snapshot->status != vantorel::calibration::LmuControlSnapshot::ReadNow)
            std::abort();
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadControls4MiB)->Unit(benchmark::kMillisecond);

void BM_BindIncomingRateUnchanged(benchmark::State& state)
{
    LMUFileReadQueue queue;
    LmuFfbRateComboBox combo;
    LmuInputRateController controller(queue, combo, nullptr, nullptr);
    fp::UiInputStats stats;
    stats.captureState = 2;
    stats.inputEpoch = 1;
    stats.timing = {2'500'000, 2'500'000, 192.0, true};
    controller.bindIncomingRate(stats);
    for (auto _ : state)
        controller.bindIncomingRate(stats);
}
BENCHMARK(BM_BindIncomingRateUnchanged);

} // namespace
