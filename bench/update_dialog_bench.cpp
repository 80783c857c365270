// The update dialog's refresh for one received chunk of a download, and release notes at their
// size cap loaded, prepared and restyled, then restyled again after a palette change.
#include "ui/widgets/self_contained_text_browser.h"
#include "updates/client_update_dialog.h"
#include "updates/release_notes_style.h"

#include <QApplication>
#include <QPalette>

#include <benchmark/benchmark.h>

namespace {

using namespace vantorel::updates;

// An updater whose commands all have empty bodies, so nothing starts, cancels or installs; its
// state changes only when a benchmark writes updateState or calls received().
class DownloadingUpdater : public InstallerUpdater
{
public:
    using InstallerUpdater::InstallerUpdater;
    void enable(InstallerShutdownHooks) override {}
    void setPublishedInstaller(std::optional<PublishedInstaller>) override {}
    void startDownload() override {}
    void cancel() override {}
    void install() override {}
    void handleSetupClose() override {}
    void reset() override {}
    const InstallerUpdateState& state() const override { return updateState; }

    // Plays the arrival of one chunk. The count is stored before statusChanged is emitted, so a
    // directly connected slot that reads state() already sees the new number.
    void received(qint64 bytes)
    {
        updateState.receivedBytes = bytes;
        emit statusChanged();
    }

    InstallerUpdateState updateState;
};

// Notes of about 512 KiB: headings with version and date tables, paragraphs with links, code.
QString capNotes()
{
    QString html = QStringLiteral("<h1>Release notes</h1>");
    // The length is tested only between releases, so the text ends past 512000 characters by less
    // than one release. The text is pure ASCII, so characters and UTF-8 bytes are equal in number.
    for (int release = 0; html.size() < 500 * 1024; ++release) {
        // The day stays within 1 to 28: release 27 gives 28 and release 28 gives 1 again.
        html += QStringLiteral("<table><tr><td><h2>1.%1.0</h2></td><td>%2/6/2026</td></tr></table>")
                    .arg(release)
                    .arg(release % 28 + 1);
        for (int item = 0; item < 12; ++item) {
            html += QStringLiteral("<p style=\"font-family:Arial; color:#333\">Item %1 of release %2 with "
                                   "<a href=\"https://www.vantorel.example/issues/%1\">a link</a> and some words "
                                   "that make a line of ordinary length.</p>")
                        .arg(item)
                        .arg(release);
        }
        html += QStringLiteral("<pre>code sample %1\n  indented line</pre>").arg(release);
    }
    return html;
}

void BM_RefreshPerDownloadChunk(benchmark::State& state)
{
    DownloadingUpdater* updater = nullptr;
    ClientUpdateController::Config config;
    config.installedVersion = QStringLiteral("1.0.0");
    // The factory fills in a mid-download state before handing the updater over, and keeps a raw
    // pointer to it for the loop below. Ownership leaves with the returned pointer, and updater
    // stays null until the factory has run.
    config.installerUpdaterFactory = [&updater](QObject* parent) {
        auto made = std::make_unique<DownloadingUpdater>(parent);
        updater = made.get();
        PublishedInstaller installer;
        installer.version = QStringLiteral("1.1.0");
        installer.sizeBytes = 100LL * 1024 * 1024;
        made->updateState.keyState = 2;
        made->updateState.status = InstallerPhase::Downloading;
        made->updateState.installer = installer;
        return made;
    };
    ClientUpdateController controller(config);
    ClientUpdateDialog dialog(&controller, nullptr);
    qint64 received = 0;
    for (auto _ : state) {
        // Steps by 64 KiB and wraps at 100 MiB: the 1600th chunk gives 0, so the count never
        // reaches the installer's full size.
        received = (received + 65536) % (100LL * 1024 * 1024);
        updater->received(received);
    }
}
BENCHMARK(BM_RefreshPerDownloadChunk)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoadAndStyleCapNotes(benchmark::State& state)
{
    const QString html = capNotes();
    // The browser is a child of this widget and both are on the stack. Declared second, it is
    // destroyed first and leaves its parent; in the other order the parent would delete a stack
    // object.
    QWidget dialog;
    vantorel::widgets::SelfContainedTextBrowser browser(&dialog);
    for (auto _ : state) {
        browser.setSelfContainedHtml(html, prepareReleaseNotesDocument);
        applyReleaseNotesStyle(dialog, browser);
    }
    state.counters["bytes"] = static_cast<double>(html.toUtf8().size());
}
BENCHMARK(BM_LoadAndStyleCapNotes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RestyleAfterPaletteChange(benchmark::State& state)
{
    QWidget dialog;
    vantorel::widgets::SelfContainedTextBrowser browser(&dialog);
    // Loading and the first styling stay outside the loop, so the timing covers only the palette
    // change and the restyle.
    browser.setSelfContainedHtml(capNotes(), prepareReleaseNotesDocument);
    applyReleaseNotesStyle(dialog, browser);
    bool dark = false;
    for (auto _ : state) {
        QPalette palette = dialog.palette();
        // Flipping on each pass gives the dialog a palette whose Base and Text differ from those
        // of the pass before; the first pass is the dark one.
        dark = !dark;
        palette.setColor(QPalette::Base, dark ? QColor(0x202020) : Qt::white);
        palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
        dialog.setPalette(palette);
        applyReleaseNotesStyle(dialog, browser);
    }
}
BENCHMARK(BM_RestyleAfterPaletteChange)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace
