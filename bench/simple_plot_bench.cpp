// One repaint of a simple plot at its preferred 640 x 420 with three curves of 1001 points, a
// band, two labelled markers and the grid, rendered offscreen into an image.

#include "ui/widgets/simple_plot_widget.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>

namespace {

void BM_SimplePlotPaintThreeCurves(benchmark::State& state)
{
    SimplePlotWidget plot;
    plot.resize(plot.sizeHint());
    plot.setTitle(QStringLiteral("Response"));
    plot.setAxisUnits(QStringLiteral("Hz"), QStringLiteral("dB"));
    for (int curve = 0; curve < 3; ++curve) {
        plot.setCurveFromFunction(QString::number(curve),
                                  [curve](double x) { return std::sin(x * (curve + 1)) * (curve + 1); }, 1001,
                                  std::nullopt, SimplePlotWidget::NoSymbol, 3, 1, false, 0.05, std::pair{0.0, 10.0});
    }
    plot.autoScale(0.05);
    plot.setBands({{2.0, 4.0, QColor(90, 180, 255, 40)}});
    plot.addMarker({1, 5.0, QStringLiteral("5 Hz"), QColor(240, 200, 80), 1.0, Qt::DashLine, false});
    plot.addMarker({0, 1.0, QStringLiteral("+1"), QColor(255, 90, 120), 1.0, Qt::SolidLine, true});
    QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        plot.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_SimplePlotPaintThreeCurves)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
