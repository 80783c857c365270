// Capture and restore of 300 bound widgets of mixed kinds with the program's options (extra
// properties, user property and state on). Budgets: capture under 20 ms; restore of the
// 300-widget profile from a store reopened as after a restart (every value text) under 50 ms;
// the same restore of values only, and a restore that first parses the changed file, beside it.

#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"
#include "support/mixed_widgets.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kWidgetCount = 300;
const QString kProfile = QStringLiteral("Default");
const QString kOtherProfile = QStringLiteral("Other");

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

    // Moves every value one step, so a restore of the other panel's profile changes them all.
    void nudgeValues()
    {
        for (QWidget* widget : widgets_) {
            if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
                spin->stepBy(1);
            else if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
                slider->setValue(slider->value() + 1);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                button->toggle();
            else if (auto* edit = qobject_cast<QLineEdit*>(widget))
                edit->setText(edit->text() + QStringLiteral(" 2"));
            else if (auto* edit = qobject_cast<QTextEdit*>(widget))
                edit->setHtml(edit->toHtml().replace(QStringLiteral("Spa"), QStringLiteral("Monza")));
            else if (auto* combo = qobject_cast<SearchableComboBox*>(widget))
                combo->setCurrentSourceIndex(combo->sourceIndex((combo->currentSourceIndex().row() + 1) % combo->count()));
            else if (auto* combo = qobject_cast<QComboBox*>(widget))
                combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
            else if (auto* tabs = qobject_cast<QTabWidget*>(widget))
                tabs->setCurrentIndex((tabs->currentIndex() + 1) % tabs->count());
            else if (auto* graph = qobject_cast<EqGraphView*>(widget))
                graph->setEqGainsDb({1.0, -1.0, 2.0, -2.0});
        }
    }

private:
    QWidget root_;
    std::vector<QWidget*> widgets_;
};

// The store of a sandbox folder holding one panel's capture as the profile "Default" and another
// panel's as "Other".
class CapturedProfileStore
{
public:
    CapturedProfileStore(const BoundPanel& panel, const BoundPanel& other)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_.filePath(QStringLiteral("system")));
        const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
        for (const auto& [name, source] : {std::pair{kProfile, &panel}, std::pair{kOtherProfile, &other}}) {
            const QVariantMap captured = SettingsBroker::captureWidgets(source->widgets(), programOptions());
            writer->beginGroup(QStringLiteral("Vantorel/Profiles/") + name);
            for (auto it = captured.cbegin(); it != captured.cend(); ++it)
                writer->setValue(it.key(), it.value());
            writer->endGroup();
            keyCount_ = static_cast<int>(captured.size());
        }
        writer->sync();
        fileName_ = writer->fileName();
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

// Restores the two profiles by turns into a third panel, so every restore changes every value.
void restoreProfile(benchmark::State& state, bool parseEachTime, const SettingsOptions& options = programOptions())
{
    const BoundPanel source;
    BoundPanel nudged;
    nudged.nudgeValues();
    CapturedProfileStore profiles(source, nudged);
    profiles.touch();
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    const BoundPanel target;
    // The first restore reads the file Qt has not parsed yet; a parse is timed on its own below.
    LoadReport report = broker.loadProfile(kOtherProfile, target.widgets(), options);
    bool otherNext = false;
    for (auto _ : state) {
        if (parseEachTime) {
            state.PauseTiming();
            profiles.touch();
            state.ResumeTiming();
            store->sync(); // notices the change and parses the file
        }
        report = broker.loadProfile(otherNext ? kOtherProfile : kProfile, target.widgets(), options);
        otherNext = !otherNext;
        if (report.restoredCount != kWidgetCount)
            state.SkipWithError("a widget was not restored");
    }
    state.counters["keys"] = profiles.keyCount();
    state.counters["adjusted"] = report.adjustedCount;
    state.counters["messages"] = static_cast<double>(report.messages.size());
}

void BM_Restore300WidgetsReopened(benchmark::State& state)
{
    restoreProfile(state, false);
}
BENCHMARK(BM_Restore300WidgetsReopened)->Unit(benchmark::kMillisecond);

// The same profile restored with values only (no "props/" entries read), to show what the extra
// properties of the program's options cost.
void BM_Restore300WidgetsValuesOnly(benchmark::State& state)
{
    SettingsOptions options = programOptions();
    options.persistExtraProperties = false;
    options.useUserProperty = false;
    restoreProfile(state, false, options);
}
BENCHMARK(BM_Restore300WidgetsValuesOnly)->Unit(benchmark::kMillisecond);

void BM_Restore300WidgetsAfterTheFileChanged(benchmark::State& state)
{
    restoreProfile(state, true);
}
BENCHMARK(BM_Restore300WidgetsAfterTheFileChanged)->Unit(benchmark::kMillisecond);

} // namespace
