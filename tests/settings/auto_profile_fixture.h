#pragma once

// An automatic profile controller over the settings controller of ControllerTest, with a store
// prepared beforehand (profiles, assignments, mode) and opened fresh or as after a restart, a
// steady clock of the test's own, a readiness hook the test steers, and every status and write
// result recorded.

#include "settings/auto_profile_controller.h"

#include "settings_controller_fixture.h"

#include <QByteArray>
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace settingstest {

inline const QString kDefault = QStringLiteral("Default");

struct AutoWrite
{
    QStringList keys;
    int result = -1;
    int notice = -1;

    bool operator==(const AutoWrite& other) const = default;
};

inline void PrintTo(const AutoWrite& written, std::ostream* out)
{
    *out << "{" << written.keys.join(QStringLiteral(", ")).toStdString() << "} -> " << written.result << " notice "
         << written.notice;
}

// A telemetry text field: the text, then NUL bytes up to the game's 64 bytes.
inline QByteArray telemetryField(const char* text)
{
    QByteArray bytes(text);
    bytes.resize(64, '\0');
    return bytes;
}

inline QString assignmentGroupOf(const AutoProfileCarIdentity& identity)
{
    return QStringLiteral("AutoProfiles/Assignments/") + assignmentKey(identity);
}

class AutoProfileTest : public ControllerTest
{
protected:
    using Auto = AutoProfileController;
    using Reason = AutoProfileController::Reason;
    using Mode = AutoProfileMode;
    using Identity = AutoProfileCarIdentity;
    using Readiness = SettingsController::ProfileChangeReadiness;
    using Preparation = SettingsController::ProfileChangePreparation;
    using Notice = SettingsController::WriteFailureNotice;

    void TearDown() override
    {
        autoProfiles.reset();
        ControllerTest::TearDown();
    }

    // Writes into the store before the controllers open it: the given profiles (the panel's
    // values), then whatever the step writes through a broker of its own.
    void prepare(const QStringList& profiles, const std::function<void(SettingsBroker&, AutoProfileController&)>& step = {})
    {
        const std::unique_ptr<QSettings> setup = SettingsStoreSandbox::openStore();
        SettingsBroker setupBroker(setup.get(), kBase, nullptr);
        for (const QString& name : profiles)
            ASSERT_TRUE(setupBroker.saveProfile(name, bound(), windowOptions(), {}, {}, std::nullopt, std::nullopt));
        if (step) {
            AutoProfileController writer(&setupBroker, nullptr, nullptr, nullptr);
            step(setupBroker, writer);
        }
        setup->sync();
    }

    // The controllers over the prepared store, Default active and default, the mode loaded.
    void startAuto(StoreOpening opening = StoreOpening::Fresh, const QString& active = kDefault)
    {
        autoProfiles.reset();
        start(windowOptions(), opening);
        controller->setActiveProfileForTesting(active);
        controller->setDefaultProfileForTesting(kDefault);
        controller->setProfileChangeReadinessHook([this](Notice notice, Preparation preparation) {
            asked.emplace_back(notice, preparation);
            return hook ? hook() : readiness;
        });
        controller->watchBoundControls();
        autoProfiles = std::make_unique<AutoProfileController>(broker.get(), controller.get(), nullptr, nullptr);
        autoProfiles->setSteadyClockForTesting([this] { return clock; });
        QObject::connect(autoProfiles.get(), &AutoProfileController::statusChanged, autoProfiles.get(),
                         [this](const Auto::Status& status) { statuses.push_back(status); });
        QObject::connect(autoProfiles.get(), &AutoProfileController::settingsWriteResult, autoProfiles.get(),
                         [this](const QStringList& keys, CommitResult result, Notice notice) {
                             autoWrites.push_back({keys, static_cast<int>(result), static_cast<int>(notice)});
                             events.append(QStringLiteral("assignment ") + keys.join(QLatin1Char(',')));
                         });
        QObject::connect(controller.get(), &SettingsController::settingsWriteResult, controller.get(),
                         [this](const QStringList& keys, CommitResult) {
                             events.append(QStringLiteral("controller ") + keys.join(QLatin1Char(',')));
                         });
        autoProfiles->loadMode();
        clearAll();
    }

    void report(quint16 sim, const char* model, const char* circuit)
    {
        autoProfiles->onTelemetry(sim, telemetryField(model), telemetryField(circuit));
    }

    void clearAll()
    {
        clearRecords();
        statuses.clear();
        autoWrites.clear();
        asked.clear();
        events.clear();
        testsupport::takeLogLines();
    }

    QStringList storedProfiles() const { return broker->profileNames(); }

    std::unique_ptr<AutoProfileController> autoProfiles;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
    Readiness readiness = Readiness::Proceed;
    std::function<Readiness()> hook;
    std::vector<std::pair<Notice, Preparation>> asked;
    std::vector<Auto::Status> statuses;
    std::vector<AutoWrite> autoWrites;
    QStringList events;
};

} // namespace settingstest
