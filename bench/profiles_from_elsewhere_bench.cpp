// Profile start-up (SettingsController::initializeProfiles) with 400 bound spin boxes (22 of them
// under released names), and what the carry of released-layout profiles (each backed up first)
// and the installed-profile import add to it. The INI store holds a factory layer of 400 keys and `profiles`
// user profiles of 400 keys (0: the first start after installing; 20: a heavy store), read back
// as text as after a restart.
//   Plain:      no released-layout profile, no installed file (a start-up without them).
//   FirstStart: 5 released-layout profiles and 10 installed profiles of 400 values, all new.
//   NextStart:  the same once everything is carried, backed up and imported.
// Budget: FirstStart no more than 500 ms above Plain. Wall time: the syncs count.

#include "settings/released_backups.h"
#include "settings/settings_controller.h"
#include "support/settings_profile_store.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

using benchsupport::kBase;
using benchsupport::ProfileStore;
using benchsupport::SpinPanel;

constexpr int kReleasedNames = 22;
constexpr int kReleasedProfiles = 5;
constexpr int kInstalledProfiles = 10;
const QString kInstalledGroupStart = QStringLiteral("Vantorel/Profiles/Installed");

enum Scenario
{
    Plain = 0,
    FirstStart = 1,
    NextStart = 2,
};

class StartUp
{
public:
    StartUp()
    {
        qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
        for (int i = 0; i < kReleasedNames; ++i) {
            QWidget* spin = panel_.widgets().at(i);
            const QString key = QStringLiteral("FFB Settings/s%1").arg(i);
            spin->setProperty("settings.key", key);
            options_.releasedGroups.append({QStringLiteral("legacy/s%1").arg(i), key});
        }
        options_.fallbackMode = kFallbacksOff;
    }

    // The store as the scenario starts from; outside the timing.
    void prepare(Scenario scenario, int userProfiles)
    {
        controller_.reset();
        broker_.reset();
        store_.reset();
        QDir(home_.path()).removeRecursively();
        QDir().mkpath(installedFolder());
        profiles_.fill(userProfiles);
        // Every start captures the factory layer from the controls: the same values each time.
        for (int i = 0; i < benchsupport::kKeysPerProfile; ++i)
            panel_.spin(i)->setValue(i);
        store_.reset(createSettingsStore(nullptr));
        broker_ = std::make_unique<SettingsBroker>(store_.get(), kBase, nullptr);
        if (scenario != Plain) {
            for (int p = 0; p < kReleasedProfiles; ++p) {
                QMap<QString, QVariant> values;
                for (int i = 0; i < kReleasedNames; ++i)
                    values.insert(QStringLiteral("legacy/s%1/props/value").arg(i), 100 + p + i);
                broker_->saveValues(QStringLiteral("Vantorel/Profiles/Old%1").arg(p), values,
                                    WidgetWriteIntent::PlainValues);
            }
            const QByteArray document = broker_->exportWidgetGroupJson(QStringLiteral("Vantorel/Factory"), QString(),
                                                                       panel_.widgets(), options_, {});
            for (int f = 0; f < kInstalledProfiles; ++f) {
                QFile file(installedFolder() + QStringLiteral("/Installed%1.json").arg(f));
                file.open(QIODevice::WriteOnly);
                file.write(document);
            }
        }
        controller_ = std::make_unique<SettingsController>(broker_.get(), options_, nullptr,
                                                           QStringList{home_.filePath(QStringLiteral("install"))});
        controller_->setBoundWidgets(panel_.widgets());
        QObject::connect(controller_.get(), &SettingsController::settingsWriteResult, controller_.get(),
                         [this](const QStringList& keys, SettingsTreeModel::CommitResult result) {
                             if (result != SettingsTreeModel::CommitResult::Committed)
                                 ++failed_;
                             else if (keys.size() == 1 && keys.first().startsWith(kInstalledGroupStart)
                                      && !keys.first().contains(QStringLiteral("/ProfileInfo")))
                                 ++imported_;
                         });
        QObject::connect(controller_.get(), &SettingsController::releasedProfilesCarried, controller_.get(),
                         [this](int count, const QString&) { carried_ = count; });
        if (scenario == NextStart)
            run();
        failed_ = imported_ = carried_ = 0;
    }

    void run() { controller_->initializeProfiles(QStringLiteral("Default")); }

    // Only the two steps, without the rest of start-up (factory capture, sim records, applying).
    void runCarryAndImport()
    {
        controller_->carryReleasedProfiles();
        controller_->runInstalledProfileImport();
    }

    bool ranAsExpected(Scenario scenario) const
    {
        const int carried = scenario == Plain ? 0 : kReleasedProfiles;
        const int imported = scenario == FirstStart ? kInstalledProfiles : 0;
        return failed_ == 0 && carried_ == carried && imported_ == imported;
    }

private:
    QString installedFolder() const { return home_.filePath(QStringLiteral("install/db/profiles")); }

    ProfileStore profiles_; // the store, in a folder of its own
    SpinPanel panel_;
    SettingsOptions options_ = benchsupport::valuesOnly();
    QTemporaryDir home_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
    std::unique_ptr<SettingsController> controller_;
    int failed_ = 0;
    int imported_ = 0;
    int carried_ = 0;
};

template <bool wholeStartUp>
void BM_ProfilesFromElsewhere(benchmark::State& state)
{
    const auto scenario = static_cast<Scenario>(state.range(0));
    StartUp startUp;
    for (auto _ : state) {
        state.PauseTiming();
        startUp.prepare(scenario, static_cast<int>(state.range(1)));
        state.ResumeTiming();
        if constexpr (wholeStartUp)
            startUp.run();
        else
            startUp.runCarryAndImport();
        if (!startUp.ranAsExpected(scenario)) {
            state.SkipWithError("the start-up steps did not do what the scenario needs");
            break;
        }
    }
}
BENCHMARK_TEMPLATE(BM_ProfilesFromElsewhere, true)
    ->Name("BM_ProfileStartUp")
    ->ArgNames({"scenario", "profiles"})
    ->ArgsProduct({{Plain, FirstStart, NextStart}, {0, 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_ProfilesFromElsewhere, false)
    ->Name("BM_CarryAndImportOnly")
    ->ArgNames({"scenario", "profiles"})
    ->ArgsProduct({{Plain, FirstStart, NextStart}, {0, 20}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
