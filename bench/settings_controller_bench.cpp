// The settings controller on an INI store of 20 profiles of 400 keys each, read back as text as
// after a restart: a user edit of a bound spin box until its settingsWriteResult (budget 30 ms),
// and a slider drag of 100 steps over a paired spin box with every step saved (budget 3 s).
// Profile start-up over the same 20 profiles with 300 bound widgets (budget 1 s) and a profile
// switch (budget 100 ms); a value commit of 20 keys from the profile editor into the active profile
// (apply, verify, save; budget 100 ms), and the crash-context record of 300 bound widgets of mixed
// kinds. Wall time, since the save's file sync is part of what a user waits for.

#include "settings/settings_controller.h"
#include "support/bound_controller.h"
#include "support/mixed_widgets.h"
#include "support/settings_profile_store.h"
#include "ui/widgets/spin_box_slider_pairing.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QSlider>

#include <memory>

namespace {

using benchsupport::kBase;
using benchsupport::ProfileStore;
using benchsupport::SpinPanel;

using benchsupport::kActiveProfile;

// The bound controller, counting its write results.
struct ControllerBoundPanel : benchsupport::BoundController
{
    ControllerBoundPanel()
    {
        QObject::connect(controller.get(), &SettingsController::settingsWriteResult, controller.get(),
                         [this](const QStringList&, SettingsTreeModel::CommitResult result) {
                             if (result == SettingsTreeModel::CommitResult::Committed)
                                 ++written;
                             else
                                 ++failed;
                         });
    }

    int written = 0;
    int failed = 0;
};

void BM_UserEditToWriteResult(benchmark::State& state)
{
    ControllerBoundPanel bound;
    int value = 0;
    for (auto _ : state) {
        const int before = bound.written;
        bound.panel.spin(123)->setValue(++value % 1000);
        if (bound.written != before + 1 || bound.failed != 0)
            state.SkipWithError("the edit was not saved");
    }
}
BENCHMARK(BM_UserEditToWriteResult)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SliderDrag100StepsSaved(benchmark::State& state)
{
    constexpr int kSteps = 100;
    ControllerBoundPanel bound;
    QSlider slider;
    SliderSyncs syncs;
    pairSpinBoxWithSlider(bound.panel.spin(200), &slider, 1.0, syncs, &slider);
    bool up = true;
    for (auto _ : state) {
        const int before = bound.written;
        // Back and forth, so every step changes the value.
        for (int step = 1; step <= kSteps; ++step)
            slider.setValue(up ? 200 + step : 200 + kSteps - step);
        up = !up;
        if (bound.written != before + kSteps || bound.failed != 0)
            state.SkipWithError("a step of the drag was not saved");
    }
}
BENCHMARK(BM_SliderDrag100StepsSaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_EditorValueCommit20Keys(benchmark::State& state)
{
    ControllerBoundPanel bound;
    auto* editor = new SettingsEditorWidget();
    const std::unique_ptr<SettingsEditorWidget> owner(editor);
    bound.controller->setUiBindings(editor, {}, {}, {}, kActiveProfile, {});
    SettingsTreeModel& model = *editor->model();
    int round = 0;
    for (auto _ : state) {
        QMap<QString, QVariant> values;
        ++round;
        for (int i = 0; i < 20; ++i)
            values.insert(QStringLiteral("panel/s%1/value").arg(i * 17), (round * 31 + i) % 1000);
        if (model.commitValues(model.currentTarget(), values) != SettingsTreeModel::CommitResult::Committed
            || bound.panel.spin(17)->value() != values.value(QStringLiteral("panel/s17/value")).toInt())
            state.SkipWithError("the commit did not go through");
    }
}
BENCHMARK(BM_EditorValueCommit20Keys)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's options (extra properties kept), a profile stored from the widgets and read back
// as text: every captured value is compared with the store.
void BM_ProfileRecordJson300Widgets(benchmark::State& state)
{
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QWidget root;
    root.setObjectName(QStringLiteral("panel"));
    root.setProperty("settings.root", true);
    std::vector<QWidget*> widgets;
    for (int i = 0; i < 300; ++i) {
        QWidget* widget = benchsupport::makeMixedWidget(i, &root).widget;
        widget->setObjectName(QStringLiteral("w%1").arg(i));
        widgets.push_back(widget);
    }
    SettingsOptions options;
    options.fallbackMode = kFallbacksOff;
    {
        const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
        SettingsBroker broker(writer.get(), kBase, nullptr);
        if (!broker.saveProfile(kActiveProfile, widgets, options, {}, {}, std::nullopt, std::nullopt))
            state.SkipWithError("the profile was not stored");
        QFile file(writer->fileName());
        if (file.open(QIODevice::Append))
            file.write("\n");
    }
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), kBase, nullptr);
    SettingsController controller(&broker, options, nullptr, QStringList());
    controller.setBoundWidgets(widgets);
    controller.setActiveProfileForTesting(kActiveProfile);
    qsizetype entries = 0;
    for (auto _ : state) {
        const QJsonObject record = controller.profileRecordJson();
        entries = record.value(QStringLiteral("settings")).toArray().size();
        if (!record.value(QStringLiteral("profileStored")).toBool())
            state.SkipWithError("the stored profile did not read as stored");
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ProfileRecordJson300Widgets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first 300 spin boxes, as the main window binds its controls before start-up.
std::vector<QWidget*> firstWidgets(const SpinPanel& panel, std::size_t count)
{
    return {panel.widgets().cbegin(), panel.widgets().cbegin() + static_cast<std::ptrdiff_t>(count)};
}

void BM_InitializeProfiles20Profiles300Widgets(benchmark::State& state)
{
    ProfileStore profiles;
    SpinPanel panel;
    const std::vector<QWidget*> widgets = firstWidgets(panel, 300);
    for (auto _ : state) {
        state.PauseTiming();
        // Argument 1: every start is the first, each profile still lacks its sim record; 0: the
        // records are there from the start before (only the first iteration writes them).
        if (state.range(0) == 1 || state.iterations() == 0)
            profiles.fill();
        const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
        SettingsBroker broker(store.get(), kBase, nullptr);
        SettingsController controller(&broker, benchsupport::controllerOptions(), nullptr, QStringList());
        controller.setBoundWidgets(widgets);
        state.ResumeTiming();
        if (controller.initializeProfiles(QStringLiteral("Default")) != kActiveProfile)
            state.SkipWithError("the remembered profile was not started");
    }
}
BENCHMARK(BM_InitializeProfiles20Profiles300Widgets)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

void BM_ActivateProfile(benchmark::State& state)
{
    ProfileStore profiles;
    SpinPanel panel;
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), kBase, nullptr);
    SettingsController controller(&broker, benchsupport::controllerOptions(), nullptr, QStringList());
    controller.setBoundWidgets(firstWidgets(panel, 300));
    controller.initializeProfiles(QStringLiteral("Default"));
    bool flip = false;
    for (auto _ : state) {
        const QString target = (flip = !flip) ? QStringLiteral("P03") : QStringLiteral("P05");
        if (controller.activateProfileForTelemetry(target, nullptr, QString(), false) != target)
            state.SkipWithError("the profile was not activated");
    }
}
BENCHMARK(BM_ActivateProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
