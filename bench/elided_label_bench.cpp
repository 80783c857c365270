// One repaint of an elided label after its text changed, as at the screen's pace while driving:
// the whole status line with a lap time that moved on, whole when it fits and cut when the bar is
// narrow, or the lap time alone, as the live status line shows it in a label of its own.
//
// For an instruction count, which a busy machine cannot skew:
//   valgrind --tool=callgrind --toggle-collect='ElidedLabel::paintEvent*' bench_elided_label --paints=2000
// then divide the inclusive count of ElidedLabel::paintEvent by its calls.

#include "ui/widgets/elided_label.h"

#include "support/run_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

enum ShownText { kWholeLine = 0, kLapTimeAlone = 1 };

QString lapStatus(ShownText shown, int paint)
{
    const int millis = 83456 + paint * 17;
    if (shown == kLapTimeAlone) {
        return QStringLiteral("%1:%2.%3")
            .arg(millis / 60000, 2, 10, QLatin1Char('0'))
            .arg(millis / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(millis % 1000, 3, 10, QLatin1Char('0'));
    }
    // The lap slot as the window words it: lap, time, circuit and car.
    return QStringLiteral("Receiving data | 400 Hz | Profile: GT3 | Lap %1 %2:%3.%4 | Circuit de la Sarthe | "
                          "Hypercar 7")
        .arg(12 + paint / 1000)
        .arg(millis / 60000)
        .arg(millis / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(millis % 1000, 3, 10, QLatin1Char('0'));
}

struct ShownElidedLabel
{
    ShownElidedLabel(int width, ShownText shown)
        : shown(shown)
    {
        label.setAutoFillBackground(true);
        label.setText(lapStatus(shown, 0));
        label.resize(width, label.sizeHint().height());
        label.show();
        QApplication::processEvents();
    }

    void paint(int paint)
    {
        label.setText(lapStatus(shown, paint));
        label.repaint();
    }

    ShownText shown;
    ElidedLabel label;
};

constexpr int kWideEnough = 800;
constexpr int kCutting = 150;
// More than the last-level cache of the machines this runs on.
constexpr std::size_t kCacheFlushBytes = std::size_t{64} << 20;

void BM_ElidedLabelNewLapTimeRepaint(benchmark::State& state)
{
    ShownElidedLabel shown(static_cast<int>(state.range(0)), static_cast<ShownText>(state.range(1)));
    int paint = 0;
    for (auto _ : state)
        shown.paint(++paint);
}
BENCHMARK(BM_ElidedLabelNewLapTimeRepaint)
    ->Args({kWideEnough, kWholeLine})
    ->Args({kCutting, kWholeLine})
    ->Args({kWideEnough, kLapTimeAlone})
    ->Unit(benchmark::kMicrosecond);

// The same repaint as the running window meets it: between two frames the GUI thread's other work
// (plots, images) has pushed the fonts' tables and the glyph cache out of the CPU caches. Only the
// repaint is timed.
void BM_ElidedLabelNewLapTimeRepaintColdCaches(benchmark::State& state)
{
    ShownElidedLabel shown(static_cast<int>(state.range(0)), static_cast<ShownText>(state.range(1)));
    std::vector<unsigned char> elsewhere(kCacheFlushBytes);
    int paint = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < elsewhere.size(); at += 64)
            elsewhere[at] = static_cast<unsigned char>(elsewhere[at] + 1);
        benchmark::ClobberMemory();
        const auto start = std::chrono::steady_clock::now();
        shown.paint(++paint);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ElidedLabelNewLapTimeRepaintColdCaches)
    ->Args({kWideEnough, kWholeLine})
    ->Args({kCutting, kWholeLine})
    ->Args({kWideEnough, kLapTimeAlone})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --paints=N [--width=W] [--time-alone]: N repaints and nothing else, for a profiler's counts.
    int paints = 0;
    int width = kWideEnough;
    ShownText shown = kWholeLine;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--paints=", 9) == 0)
            paints = QByteArray(argv[i] + 9).toInt();
        else if (std::strncmp(argv[i], "--width=", 8) == 0)
            width = QByteArray(argv[i] + 8).toInt();
        else if (std::strcmp(argv[i], "--time-alone") == 0)
            shown = kLapTimeAlone;
    }
    if (paints > 0) {
        ShownElidedLabel label(width, shown);
        for (int paint = 1; paint <= paints; ++paint)
            label.paint(paint);
        return 0;
    }
    return benchsupport::runBenchmarks(argc, argv);
}
