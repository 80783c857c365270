// The automatic profile choice on the store of 20 profiles of 400 keys, read back as text as after
// a restart, with the 400 spin boxes bound:
// - a telemetry context whose identity did not change (target: at least 1,000,000 a second, and
//   no store read: nothing may be asked of the settings controller);
// - one decision that ends Waiting after resolving the profile from the store (the switch is
//   refused by the settings controller at activation), and one the settings controller refuses
//   before anything is read;
// - the cost per context while such a switch waits, at the game's 400 contexts a second (a clock
//   of the benchmark's own advances 2.5 ms per context, so a decision runs every 250 ms).

#include "settings/auto_profile_controller.h"
#include "settings/settings_controller.h"
#include "support/bound_controller.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <chrono>
#include <memory>

namespace {

using Readiness = SettingsController::ProfileChangeReadiness;
using Preparation = SettingsController::ProfileChangePreparation;
using Notice = SettingsController::WriteFailureNotice;

QByteArray field(const char* text)
{
    QByteArray bytes(text);
    bytes.resize(64, '\0');
    return bytes;
}

struct AutoProfiles : benchsupport::BoundController
{
    explicit AutoProfiles(AutoProfileMode mode)
    {
        controller->setDefaultProfileForTesting(QStringLiteral("P00"));
        controller->setProfileChangeReadinessHook([this](Notice, Preparation) {
            ++asked;
            if (editorChangesPending)
                return Readiness::EqWriteDropped;
            // The decision may go ahead; the activation that follows is refused.
            return (refuseActivation && asked % 2 == 0) ? Readiness::Wait : Readiness::Proceed;
        });
        autoProfiles = std::make_unique<AutoProfileController>(&broker, controller.get(), nullptr, nullptr);
        autoProfiles->setSteadyClockForTesting([this] { return now; });
        // The car is assigned to P03, which exists, so a decision resolves it from the store.
        autoProfiles->writeAssignment({1, "Porsche 963", ""}, QStringLiteral("P03"), Notice::Notify);
        for (int i = 0; i < 20; ++i)
            autoProfiles->writeAssignment({1, QByteArray("Car ") + QByteArray::number(i), ""},
                                          QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')), Notice::Notify);
        autoProfiles->setMode(mode);
    }

    std::unique_ptr<AutoProfileController> autoProfiles;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    long asked = 0;
    bool refuseActivation = true;
    bool editorChangesPending = false;
};

void BM_TelemetryUnchangedIdentity(benchmark::State& state)
{
    AutoProfiles bench(AutoProfileMode::SavedAndNew);
    bench.refuseActivation = false;
    const QByteArray model = field("Porsche 963");
    const QByteArray circuit = field("Le Mans");
    bench.autoProfiles->onTelemetry(1, model, circuit);
    if (bench.controller->activeProfileName() != QStringLiteral("P03"))
        state.SkipWithError("the first context did not switch to the assigned profile");
    const long askedBefore = bench.asked;
    for (auto _ : state)
        bench.autoProfiles->onTelemetry(1, model, circuit);
    if (bench.asked != askedBefore)
        state.SkipWithError("an unchanged identity decided again");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TelemetryUnchangedIdentity);

// With editor changes pending the settings controller answers at once that they wait: nothing is
// read from the store.
void BM_WaitingDecision(benchmark::State& state, bool editorChangesPending,
                        AutoProfileController::Reason expected, const char* notWaiting)
{
    AutoProfiles bench(AutoProfileMode::SavedAndNew);
    bench.editorChangesPending = editorChangesPending;
    bench.autoProfiles->onTelemetry(1, field("Porsche 963"), field("Le Mans"));
    for (auto _ : state)
        bench.autoProfiles->decideProfile();
    if (bench.autoProfiles->status().reason != expected)
        state.SkipWithError(notWaiting);
}
BENCHMARK_CAPTURE(BM_WaitingDecision, SwitchWaiting, false, AutoProfileController::Reason::SwitchWaiting,
                  "the decision did not wait")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_WaitingDecision, ForEditorChanges, true, AutoProfileController::Reason::WaitsForEditorChanges,
                  "the decision did not wait for the editor")
    ->Unit(benchmark::kMicrosecond);

void BM_WaitingContextAt400PerSecond(benchmark::State& state)
{
    AutoProfiles bench(AutoProfileMode::SavedAndNew);
    const QByteArray model = field("Porsche 963");
    const QByteArray circuit = field("Le Mans");
    bench.autoProfiles->onTelemetry(1, model, circuit);
    const long askedBefore = bench.asked;
    for (auto _ : state) {
        bench.now += std::chrono::microseconds(2500);
        bench.autoProfiles->onTelemetry(1, model, circuit);
    }
    // Two questions per decision: the decision's and the refused activation's.
    state.counters["decisions"] = static_cast<double>(bench.asked - askedBefore) / 2.0;
    if (bench.autoProfiles->status().reason != AutoProfileController::Reason::SwitchWaiting)
        state.SkipWithError("the switch did not wait");
}
BENCHMARK(BM_WaitingContextAt400PerSecond)->Unit(benchmark::kNanosecond);

} // namespace
