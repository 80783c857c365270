// SettingsBroker::readGroup of a 400-key profile, from a store reopened as after a restart (every
// value text): the read alone once Qt has parsed the file, and the read right after the file
// changed on disk, parse included.

#include "settings/store/settings_broker.h"
#include "settings/store/settings_store.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace {

constexpr int kProfileKeyCount = 400;

class ProfileStore
{
public:
    ProfileStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, folder_.filePath(QStringLiteral("system")));
        {
            const std::unique_ptr<QSettings> writer(createSettingsStore(nullptr));
            for (int i = 0; i < kProfileKeyCount; ++i) {
                const QString key = QStringLiteral("Vantorel/Profiles/Default/FFB Settings/panel%1/control%2/value")
                                        .arg(i / 20)
                                        .arg(i % 20);
                writer->setValue(key, i % 3 == 0 ? QVariant(i * 0.25) : QVariant(i));
            }
            writer->sync();
            fileName_ = writer->fileName();
        }
        touch();
    }

    // A change from outside: Qt parses the file again, and every value comes back as text.
    void touch()
    {
        QFile file(fileName_);
        if (file.open(QIODevice::Append))
            file.write("\n");
    }

private:
    QTemporaryDir folder_;
    QString fileName_;
};

void BM_ReadGroupReopened(benchmark::State& state)
{
    ProfileStore profile;
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    const SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    for (auto _ : state) {
        const QMap<QString, QVariant> values = broker.readGroup(QStringLiteral("Vantorel/Profiles/Default"));
        if (values.size() != kProfileKeyCount)
            state.SkipWithError("the profile lost keys");
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_ReadGroupReopened)->Unit(benchmark::kMicrosecond);

void BM_ReadGroupAfterTheFileChanged(benchmark::State& state)
{
    ProfileStore profile;
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    const SettingsBroker broker(store.get(), QStringLiteral("Vantorel"), nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        profile.touch();
        state.ResumeTiming();
        store->sync(); // notices the change and parses the file
        const QMap<QString, QVariant> values = broker.readGroup(QStringLiteral("Vantorel/Profiles/Default"));
        if (values.size() != kProfileKeyCount)
            state.SkipWithError("the profile lost keys");
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_ReadGroupAfterTheFileChanged)->Unit(benchmark::kMicrosecond);

} // namespace
