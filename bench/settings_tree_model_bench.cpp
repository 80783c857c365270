// The settings tree of a profile of 2,000 keys, read back as text as after a restart: 62 bound
// controls of mixed kinds stored with the value properties the program persists, plus plain keys
// in nested groups. A reload with the controls bound (budget 50 ms), the same with every writable
// property of the controls stored (2,500 keys), the reload unbound, and the refresh of one bound
// value whose row stays (an in-place update, not a reload). On the profile editor page: showing
// that profile, one keystroke in the tree filter over it, and one keystroke in the profile search
// over a list of 200 profiles (a screen frame at most).

#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"
#include "support/mixed_widgets.h"
#include "support/settings_profile_store.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

constexpr int kControlCount = 62;
constexpr int kProfileKeys = 2000;
const QString kProfileGroup = QStringLiteral("Vantorel/Profiles/Default");

// As the main window's controller binds its controls: values only, no fallbacks.
SettingsOptions treeProgramOptions()
{
    return benchsupport::controllerOptions();
}

// Every writable property of each control stored beside its value, as the store's own defaults do.
SettingsOptions everyPropertyOptions()
{
    SettingsOptions options;
    options.fallbackMode = kFallbacksOff;
    return options;
}

class Profile
{
public:
    explicit Profile(const SettingsOptions& options = treeProgramOptions())
        : options_(options)
    {
        for (int i = 0; i < kControlCount; ++i) {
            QWidget* widget = benchsupport::makeMixedWidget(i, &root_).widget;
            widget->setObjectName(QStringLiteral("c%1").arg(i));
            widget->setProperty("settings.key", QStringLiteral("FFB Settings/c%1").arg(i));
            controls_.push_back(widget);
        }
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_.filePath(QStringLiteral("system")));
        {
            const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
            writer->beginGroup(kProfileGroup);
            const QVariantMap captured = SettingsBroker::captureWidgets(controls_, options_);
            for (auto it = captured.cbegin(); it != captured.cend(); ++it)
                writer->setValue(it.key(), it.value());
            keyCount_ = static_cast<int>(captured.size());
            for (int i = 0; keyCount_ < kProfileKeys; ++i, ++keyCount_)
                writer->setValue(QStringLiteral("Extras/g%1/s%2/k%3").arg(i % 10).arg(i % 37).arg(i), i);
            writer->endGroup();
            writer->sync();
            QFile file(writer->fileName());
            if (file.open(QIODevice::Append))
                file.write("\n");
        }
        store_.reset(createSettingsStore(nullptr));
        model_.setSettingsSource(store_.get());
        model_.setRootGroup(kProfileGroup);
        model_.setActiveGroup(kProfileGroup);
    }

    void bind(bool bound)
    {
        model_.setBindingOptions(bound ? QList<QWidget*>(controls_.cbegin(), controls_.cend()) : QList<QWidget*>(),
                                 options_);
    }

    SettingsTreeModel& model() { return model_; }
    QSettings* storePointer() { return store_.get(); }
    QSettings& store() { return *store_; }
    int keyCount() const { return keyCount_; }

private:
    SettingsOptions options_;
    QWidget root_;
    std::vector<QWidget*> controls_;
    QTemporaryDir folder_;
    std::unique_ptr<QSettings> store_;
    SettingsTreeModel model_;
    int keyCount_ = 0;
};

void reload(benchmark::State& state, bool bound, const SettingsOptions& options = treeProgramOptions())
{
    Profile profile(options);
    profile.bind(bound);
    for (auto _ : state)
        profile.model().reload();
    if (profile.model().rowCount() != 1)
        state.SkipWithError("the tree has no top row");
    state.counters["keys"] = profile.keyCount();
}

void BM_ReloadBound(benchmark::State& state)
{
    reload(state, true);
}
BENCHMARK(BM_ReloadBound)->Unit(benchmark::kMillisecond);

// About 40 keys a control: the same reload over 2,500 keys, most of them the controls' own.
void BM_ReloadBoundEveryProperty(benchmark::State& state)
{
    reload(state, true, everyPropertyOptions());
}
BENCHMARK(BM_ReloadBoundEveryProperty)->Unit(benchmark::kMillisecond);

void BM_ReloadUnbound(benchmark::State& state)
{
    reload(state, false);
}
BENCHMARK(BM_ReloadUnbound)->Unit(benchmark::kMillisecond);

void refreshKeyBound(benchmark::State& state, bool inForce)
{
    Profile profile;
    profile.bind(true);
    SettingsTreeModel& model = profile.model();
    if (inForce)
        model.setInForceHandler({[](const QString&, QMap<QString, QVariant>&) {}, [](const QString&) { return false; }});
    // The spin box c0 holds its value under its explicit key.
    const QString key = QStringLiteral("FFB Settings/c0/props/value");
    if (!model.indexForKey(key).isValid()) {
        state.SkipWithError("no row for the bound value");
        return;
    }
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    int value = 0;
    for (auto _ : state) {
        profile.store().setValue(kProfileGroup + QLatin1Char('/') + key, ++value % 1000);
        model.refreshKey(key);
    }
    if (resets != 0)
        state.SkipWithError("the refresh reloaded the tree");
}

void BM_RefreshKeyBound(benchmark::State& state)
{
    refreshKeyBound(state, false);
}
BENCHMARK(BM_RefreshKeyBound)->Unit(benchmark::kMillisecond);

// As the program binds the tree: with the hook that gives the values in force.
void BM_RefreshKeyBoundInForce(benchmark::State& state)
{
    refreshKeyBound(state, true);
}
BENCHMARK(BM_RefreshKeyBoundInForce)->Unit(benchmark::kMillisecond);

// The page over the same profile, bound as the program binds it, with the profile shown.
class ShownProfile
{
public:
    ShownProfile()
        : broker_(profile_.storePointer(), QStringLiteral("Vantorel"), nullptr)
    {
        page_.setSettingsBroker(&broker_);
        page_.setActiveProfile(QStringLiteral("Default"));
        page_.resize(1400, 900);
        page_.show();
    }

    SettingsEditorWidget& page() { return page_; }

    QLineEdit* filter() { return edit(QStringLiteral("Filter by setting, value or ID")); }
    QLineEdit* profileSearch() { return edit(QStringLiteral("Search profiles")); }

private:
    QLineEdit* edit(const QString& placeholder)
    {
        for (QLineEdit* edit : page_.findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == placeholder)
                return edit;
        }
        return nullptr;
    }

    Profile profile_;
    SettingsBroker broker_;
    SettingsEditorWidget page_;
};

void BM_PageShowProfile(benchmark::State& state)
{
    ShownProfile shown;
    for (auto _ : state)
        shown.page().showProfile(QStringLiteral("Default"));
    if (shown.page().model()->rowCount() != 1)
        state.SkipWithError("the tree has no top row");
}
BENCHMARK(BM_PageShowProfile)->Unit(benchmark::kMillisecond);

// A key typed and taken back, in turns: each iteration is one keystroke, with the tree expanded.
void BM_PageFilterKeystroke(benchmark::State& state)
{
    ShownProfile shown;
    QLineEdit* filter = shown.filter();
    if (filter == nullptr) {
        state.SkipWithError("no tree filter");
        return;
    }
    filter->setText(QStringLiteral("k1"));
    bool longer = true;
    for (auto _ : state) {
        filter->setText(longer ? QStringLiteral("k12") : QStringLiteral("k1"));
        longer = !longer;
    }
}
BENCHMARK(BM_PageFilterKeystroke)->Unit(benchmark::kMillisecond);

// The same in the profile search over 200 profiles, the shown one among them: "GT3 1" to "GT3 12"
// and back hides and shows most of the list on each keystroke.
void BM_PageProfileSearchKeystroke200Profiles(benchmark::State& state)
{
    ShownProfile shown;
    QStringList names{QStringLiteral("Default")};
    for (int i = 1; i < 200; ++i)
        names.append(QStringLiteral("GT3 %1").arg(i));
    shown.page().setProfileList(names, QStringLiteral("Default"), true);
    QLineEdit* search = shown.profileSearch();
    if (search == nullptr) {
        state.SkipWithError("no profile search");
        return;
    }
    search->setText(QStringLiteral("GT3 1"));
    bool longer = true;
    for (auto _ : state) {
        search->setText(longer ? QStringLiteral("GT3 12") : QStringLiteral("GT3 1"));
        QCoreApplication::processEvents(); // the list's delayed layout and repaint belong to it
        longer = !longer;
    }
}
BENCHMARK(BM_PageProfileSearchKeystroke200Profiles)->Unit(benchmark::kMillisecond);

} // namespace
