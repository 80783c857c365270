// Capture and restore of 300 bound widgets of mixed kinds with the program's options (extra
// properties, user property and state on). Budgets: capture under 20 ms; restore of the
// 300-widget profile from a store reopened as after a restart (every value text) under 50 ms.

#include "settings/settings_broker.h"
#include "settings/settings_store.h"
#include "support/mixed_widgets.h"
#include "support/run_widget_benchmarks.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr int kWidgetCount = 300;
const QString kProfile = QStringLiteral("Default");

SettingsOptions programOptions()
{
    SettingsOptions options;
    options.fallbackMode = kFallbacksOff;
    return options;
}

// 300 widgets with stable keys ("Panel/w0" ...), holding values away from their defaults.
class BoundPanel
{
public:
    BoundPanel()
    {
        root_.setObjectName(QStringLiteral("Panel"));
        root_.setProperty("settings.root", true);
        for (int i = 0; i < kWidgetCount; ++i) {
            QWidget* widget = benchsupport::makeMixedWidget(i, &root_).widget;
            widget->setObjectName(QStringLiteral("w%1").arg(i));
            widgets_.push_back(widget);
        }
    }

    const std::vector<QWidget*>& widgets() const { return widgets_; }

private:
    QWidget root_;
    std::vector<QWidget*> widgets_;
};

// The store of a sandbox folder holding the panel's capture as the profile.
class ProfileStore
{
public:
    explicit ProfileStore(const BoundPanel& panel)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_.filePath(QStringLiteral("system")));
        const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
        const QVariantMap captured = SettingsBroker::captureWidgets(panel.widgets(), programOptions());
        writer->beginGroup(QStringLiteral("Vantorel/Profiles/") + kProfile);
        for (auto it = captured.cbegin(); it != captured.cend(); ++it)
            writer->setValue(it.key(), it.value());
        writer->endGroup();
        writer->sync();
        fileName_ = writer->fileName();
        keyCount_ = static_cast<int>(captured.size());
    }

    // A change from outside: Qt parses the file again, and every value comes back as text.
    void touch()
    {
        QFile file(fileName_);
        if (file.open(QIODevice::Append))
            file.write("\n");
    }

    int keyCount() const { return keyCount_; }

private:
    QTemporaryDir folder_;
    QString fileName_;
    int keyCount_ = 0;
};

void BM_Capture300Widgets(benchmark::State& state)
{
    const BoundPanel panel;
    const SettingsOptions options = programOptions();
    qsizetype keys = 0;
    for (auto _ : state) {
        const QVariantMap captured = SettingsBroker::captureWidgets(panel.widgets(), options);
        keys = captured.size();
        benchmark::DoNotOptimize(captured);
    }
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_Capture300Widgets)->Unit(benchmark::kMillisecond);

// Restores into a second panel, so every value really changes a widget.
void restoreProfile(benchmark::State& state, bool parseEachTime)
{
    const BoundPanel source;
    ProfileStore profile(source);
    profile.touch();
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    const BoundPanel target;
    const SettingsOptions options = programOptions();
    LoadReport report;
    for (auto _ : state) {
        if (parseEachTime) {
            state.PauseTiming();
            profile.touch();
            state.ResumeTiming();
            store->sync(); // notices the change and parses the file
        }
        report = broker.loadProfile(kProfile, target.widgets(), options);
        if (report.restoredCount != kWidgetCount)
            state.SkipWithError("a widget was not restored");
    }
    state.counters["keys"] = profile.keyCount();
    state.counters["adjusted"] = report.adjustedCount;
    state.counters["messages"] = static_cast<double>(report.messages.size());
}

void BM_Restore300WidgetsReopened(benchmark::State& state)
{
    restoreProfile(state, false);
}
BENCHMARK(BM_Restore300WidgetsReopened)->Unit(benchmark::kMillisecond);

void BM_Restore300WidgetsAfterTheFileChanged(benchmark::State& state)
{
    restoreProfile(state, true);
}
BENCHMARK(BM_Restore300WidgetsAfterTheFileChanged)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runWidgetBenchmarks(argc, argv);
}
