// Loading release notes into the self-contained text browser, and a storm of width changes over
// its images.
#include "ui/widgets/embedded_png_images.h"
#include "ui/widgets/png_data_url.h"
#include "ui/widgets/self_contained_text_browser.h"
#include "ui/widgets/self_contained_text_document.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using vantorel::widgets::EmbeddedPngImages;
using vantorel::widgets::SelfContainedTextBrowser;

constexpr int kImages = 4;
constexpr int kImageSide = 512;
// Compared with QString::size(), so it counts UTF-16 units; the markup is plain ASCII, one unit
// per byte.
constexpr qsizetype kDocumentBytes = 200 * 1024;

// The seed shifts red and blue, so each image encodes to different bytes: pixel (0, 0) is (0, 0,
// 0) for seed 0 and (40, 0, 60) for seed 1. The mask wraps channels, so x = 255 with seed 1 gives
// red 39.
QString pngDataUrl(int seed)
{
    QImage image(kImageSide, kImageSide, QImage::Format_RGB32);
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x)
            image.setPixel(x, y, qRgb((x + seed * 40) & 0xFF, (y * 2) & 0xFF, ((x ^ y) + seed * 60) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Release notes of about 200 KB: sections with paragraphs, an indented list, a table and one of
// the four images each, repeated until the size is reached.
const QString& releaseNotes()
{
    // Built on the first call and kept, so later calls cost no PNG encoding and every load gets
    // the same string.
    static const QString html = [] {
        QString images[kImages];
        for (int i = 0; i < kImages; ++i)
            images[i] = pngDataUrl(i);
        QString out = QStringLiteral("<h1>Vantorel 0.2.5</h1>");
        // Each image goes in once, ahead of the text, and its URL counts toward kDocumentBytes;
        // the sections below fill only what remains.
        for (int i = 0; i < kImages; ++i)
            out += QStringLiteral("<h2>Section %1</h2><p><img src=\"%2\"></p>").arg(i).arg(images[i]);
        // The size is checked before a section is added, so the result can overshoot by up to one
        // section.
        for (int section = 0; out.size() < kDocumentBytes; ++section) {
            out += QStringLiteral("<h3>Changes %1</h3><p>").arg(section);
            for (int i = 0; i < 20; ++i)
                out += QStringLiteral("The force pipeline now keeps its smoothing state across a profile switch. ");
            out += QStringLiteral("</p><ul><li>Slew rate presets</li><li><ul><li>Nested detail of the "
                                  "understeer cue</li></ul></li></ul><table border=\"1\"><tr><td>Stage</td><td>"
                                  "Change</td></tr><tr><td>EQ</td><td>Band limits widened</td></tr></table>");
        }
        return out;
    }();
    return html;
}

void BM_SetSelfContainedHtml(benchmark::State& state)
{
    // With 1, documentSize() is requested too, which makes Qt's rich-text layout finish the whole
    // document inside the timed loop.
    const bool layOut = state.range(0) != 0;
    const QString& html = releaseNotes();
    SelfContainedTextBrowser browser;
    browser.resize(800, 600);
    browser.show();
    // The counter is shared beyond this browser, so only the difference belongs to this run.
    const quint64 decodesBefore = vantorel::widgets::pngDecodeCount();
    for (auto _ : state) {
        browser.setSelfContainedHtml(html);
        if (layOut)
            benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
    }
    state.counters["html_kb"] = double(html.size()) / 1024.0;
    const QString scheme = QStringLiteral("data:");
    qsizetype urlBytes = 0;
    // Each URL runs from "data:" to the quote closing its src attribute;
    // "data:image/png;base64,AAAA" adds 26. Base64 has no colon, so no match starts inside a
    // payload.
    for (qsizetype at = html.indexOf(scheme); at >= 0; at = html.indexOf(scheme, at + 1))
        urlBytes += html.indexOf(QLatin1Char('"'), at) - at;
    state.counters["image_urls_kb"] = double(urlBytes) / 1024.0;
    state.counters["decodes_per_load"] =
        double(vantorel::widgets::pngDecodeCount() - decodesBefore) / double(state.iterations());
}
BENCHMARK(BM_SetSelfContainedHtml)->ArgName("full_layout")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 100 width changes without a pause, each followed by a paint, then 120 ms of quiet and one paint.
void BM_WidthStorm(benchmark::State& state)
{
    // Narrower than the 512-pixel images, as is every width in the storm.
    constexpr int kStartWidth = 480;
    QWidget window;
    window.resize(kStartWidth + 20, 620);
    auto* browser = new SelfContainedTextBrowser(&window);
    browser->setGeometry(0, 0, kStartWidth, 600);
    window.show();
    QString html;
    for (int i = 0; i < kImages; ++i)
        html += QStringLiteral("<p><img src=\"%1\"></p>").arg(pngDataUrl(i));
    browser->setSelfContainedHtml(html);
    EmbeddedPngImages& images = *browser->selfContainedDocument()->embeddedImages();

    // Draws straight into an offscreen image, so a paint happens at once instead of waiting for
    // the event loop.
    const auto paint = [&] {
        QImage canvas(browser->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        browser->document()->drawContents(&painter);
    };
    // Runs the event loop 30 ms past the repaint delay so that delayed work can fire, then paints
    // to include any scaling that paint triggers.
    const auto settle = [&] {
        QEventLoop quiet;
        QTimer::singleShot(EmbeddedPngImages::kRepaintDelayMs + 30, &quiet, &QEventLoop::quit);
        quiet.exec();
        paint();
    };

    double during = 0.0;
    double after = 0.0;
    for (auto _ : state) {
        // Untimed return to the start width, so each iteration's baseline count is taken from a
        // settled state.
        state.PauseTiming();
        browser->resize(kStartWidth, browser->height());
        settle();
        const int before = images.smoothScaleCount();
        state.ResumeTiming();

        // Widths run from 479 down to 280 and none repeats: i = 28 gives 283, i = 29 wraps to 476.
        for (int i = 0; i < 100; ++i) {
            browser->resize(kStartWidth - 1 - (i * 7) % 200, browser->height());
            paint();
        }

        state.PauseTiming();
        // Both sums use the same baseline, so the figure after the quiet includes the storm's own
        // rescales.
        during += images.smoothScaleCount() - before;
        settle();
        after += images.smoothScaleCount() - before;
        state.ResumeTiming();
    }
    state.counters["rescales_during_storm"] = during / double(state.iterations());
    state.counters["rescales_after_quiet"] = after / double(state.iterations());
}
// The count is fixed because the two settles per iteration are paused and would not count toward a
// time-based limit.
BENCHMARK(BM_WidthStorm)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
