// The cost of the settings store's transactional writes on an INI store of 20 profiles of 400 keys
// each, read back as text as after a restart: one user edit saved into a profile (budget 30 ms, the
// check that the file reached the disk whole included), and a reset of the whole store from 400
// widgets (budget 300 ms). Then the settings JSON document
// at its size limit: writing and reading 128 KiB (budget 10 ms each).

#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_store.h"
#include "support/settings_profile_store.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSettings>

#include <memory>
#include <vector>

namespace {

using benchsupport::ProfileStore;
using benchsupport::SpinPanel;
using benchsupport::kBase;
using benchsupport::valuesOnly;

void BM_SaveProfileOneWidget(benchmark::State& state)
{
    ProfileStore profiles;
    SpinPanel panel;
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), kBase, nullptr);
    const SettingsOptions options = valuesOnly();
    int value = 0;
    for (auto _ : state) {
        panel.spin(123)->setValue(++value % 1000);
        if (!broker.saveProfile(QStringLiteral("P07"), panel.widgets(), options, {}, {}, std::nullopt,
                                std::vector<QWidget*>{panel.spin(123)}))
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_SaveProfileOneWidget)->Unit(benchmark::kMillisecond);

void BM_ResetStoreFromWidgets(benchmark::State& state)
{
    ProfileStore profiles;
    SpinPanel panel;
    const std::unique_ptr<QSettings> store(createSettingsStore(nullptr));
    SettingsBroker broker(store.get(), kBase, nullptr);
    broker.setReservedGroups({QStringLiteral("License")}, nullptr);
    const SettingsOptions options = valuesOnly();
    for (auto _ : state) {
        state.PauseTiming();
        profiles.fill();
        store->sync();
        state.ResumeTiming();
        if (!broker.resetStoreFromWidgets(QStringLiteral("Default"), panel.widgets(), options, {}, {}))
            state.SkipWithError("the reset failed");
    }
}
BENCHMARK(BM_ResetStoreFromWidgets)->Unit(benchmark::kMillisecond);

// Flat values whose compact document is just under 128 KiB: mixed numbers, texts and lists, two
// to four levels deep.
QVariantMap valuesNearTheLimit()
{
    QVariantMap values;
    for (int i = 0;; ++i) {
        const QString key = QStringLiteral("FFB Settings/panel%1/control%2/value").arg(i / 40).arg(i % 40);
        switch (i % 4) {
        case 0:
            values.insert(key, i * 0.125);
            break;
        case 1:
            values.insert(key, QStringLiteral("text value %1").arg(i));
            break;
        case 2:
            values.insert(key, QVariantList{i, i + 0.5, true});
            break;
        default:
            values.insert(key, i);
            break;
        }
        if (i % 100 == 0 && settingsJsonFromValues(values, {}, true).size() > 127 * 1024)
            return values;
    }
}

void BM_WriteSettingsJson128KiB(benchmark::State& state)
{
    const QJsonObject payload = *nestSettingsValues(valuesNearTheLimit());
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray document = writeSettingsJson(payload, false);
        bytes = document.size();
        benchmark::DoNotOptimize(document);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteSettingsJson128KiB)->Unit(benchmark::kMillisecond);

void BM_ParseSettingsJson128KiB(benchmark::State& state)
{
    const QByteArray document = settingsJsonFromValues(valuesNearTheLimit(), {}, false);
    for (auto _ : state) {
        if (!SettingsBroker::parseSettingsJson(document))
            state.SkipWithError("the document was refused");
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_ParseSettingsJson128KiB)->Unit(benchmark::kMillisecond);

// As an installed profile comes: with a SHA-256 digest, so the canonical payload is built and hashed.
void BM_ParseHashedSettingsJson128KiB(benchmark::State& state)
{
    const std::optional<QJsonObject> payload = nestSettingsValues(valuesNearTheLimit());
    const QByteArray canonical = QJsonDocument::fromVariant(jsonValueToVariant(*payload)).toJson(QJsonDocument::Compact);
    QJsonObject envelope{{QStringLiteral("version"), 1}, {QStringLiteral("payload"), *payload},
                         {QStringLiteral("hashAlg"), QStringLiteral("sha256")},
                         {QStringLiteral("contentHash"),
                          QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex())}};
    const QByteArray document = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        if (!SettingsBroker::parseSettingsJson(document))
            state.SkipWithError("the document was refused");
    }
    state.counters["bytes"] = static_cast<double>(document.size());
}
BENCHMARK(BM_ParseHashedSettingsJson128KiB)->Unit(benchmark::kMillisecond);

} // namespace
