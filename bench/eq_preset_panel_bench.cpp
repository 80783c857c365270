// The window's EQ preset panel over 100 custom presets, offscreen:
// - the edited marks with the current preset's state cached, the cost of every EQ edit;
// - a pick that asks no question (the live EQ is the current preset's): resolve twice, apply,
//   save the profile, and one listing of the library to select the picked row.

#include "app/core/logger.h"
#include "main_window_test_access.h"
#include "support/eq_preset_document.h"
#include "support/main_window_parts.h"
#include "ui/widgets/searchable_combo_box.h"
#include "support/drop_log.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

using benchsupport::dropLog;

using Access = VantorelMainWindowTestAccess;
constexpr int kPresets = 100;

// A window whose preset library holds kPresets custom EQ presets and no installed ones.
struct PanelWindow
{
    PanelWindow()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("settings"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
        const QString custom = folder.filePath("user/db/profiles/eq/custom");
        QDir().mkpath(custom);
        QDir().mkpath(folder.filePath("install"));
        for (int i = 0; i < kPresets; ++i) {
            QFile file(custom + QStringLiteral("/Preset %1.json").arg(i, 3, 10, QLatin1Char('0')));
            if (file.open(QIODevice::WriteOnly))
                file.write(QJsonDocument(benchsupport::eqPresetDocument(QStringLiteral("Preset %1").arg(i), 600))
                               .toJson(QJsonDocument::Compact));
        }
        window = std::make_unique<VantorelMainWindow>(
            benchsupport::windowBundle(std::make_unique<RuntimeController>(*buffers, sender, nullptr, nullptr)),
            nullptr, nullptr, nullptr, VantorelMainWindow::TrayAvailability::Unavailable, nullptr,
            QStringList{folder.filePath("install")}, folder.filePath("user"));
        combo = window->findChild<SearchableComboBox*>(QStringLiteral("eqProfileSelectionComboBox"));
        dropLog();
    }
    ~PanelWindow()
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dropLog();
    }

    // The row's preset picked as a person does; false unless it became the current one.
    bool pick(int row)
    {
        const QVariant identity = combo->itemData(row);
        combo->setCurrentIndex(row);
        emit combo->activatedData(identity);
        const auto current = Access::currentEqPreset(*window);
        return current && current->identity == identity.toString();
    }

    QTemporaryDir folder;
    std::unique_ptr<fp::RunTimeBuffers> buffers = std::make_unique<fp::RunTimeBuffers>();
    fp::MathCommandSender sender{*buffers};
    std::unique_ptr<VantorelMainWindow> window;
    SearchableComboBox* combo = nullptr;
};

void BM_EditedMarksWithAValidCache(benchmark::State& state)
{
    PanelWindow panel;
    if (panel.combo == nullptr || panel.combo->count() != kPresets + 1 || !panel.pick(1)) {
        state.SkipWithError("the presets did not list");
        return;
    }
    Access::updateEqPresetEditedMarks(*panel.window);
    for (auto _ : state)
        Access::updateEqPresetEditedMarks(*panel.window);
    state.counters["rows"] = panel.combo->count();
}
BENCHMARK(BM_EditedMarksWithAValidCache)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PickWithoutQuestionAmongCustomPresets(benchmark::State& state)
{
    PanelWindow panel;
    if (panel.combo == nullptr || panel.combo->count() != kPresets + 1) {
        state.SkipWithError("the presets did not list");
        return;
    }
    int row = 1;
    for (auto _ : state) {
        if (!panel.pick(row)) {
            state.SkipWithError("a pick was refused");
            break;
        }
        row = row % kPresets + 1;
    }
    dropLog();
}
BENCHMARK(BM_PickWithoutQuestionAmongCustomPresets)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
