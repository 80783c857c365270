#pragma once

// Makes the active profile follow the car and circuit the game reports. Each telemetry context
// names an identity; when a new one arrives in an automatic mode the controller decides: it asks
// the settings controller whether a switch may happen now, resolves the profile from the stored
// assignments (a car model, or a model at a circuit, to a profile) or names a new one, records a
// new profile's assignment first and then has the settings controller create and activate it.
// A decision ends Done, Waiting (the switch must wait; tried again on a later context) or Failed
// (the profile cannot be opened: saving is paused and a retry runs every 10 s, or at once when a
// write that failed meanwhile succeeds). After every change it publishes its status.
//
// GUI thread only. Calls into the settings controller can run the main window's code and
// re-enter this object: `deciding` keeps a second decision out, and `generation` lets a decision
// (or a deferred retry) see that something newer overtook it.
//
// Split by concern: auto_profile_controller.cpp holds construction, the assignment store and the
// choice rules; auto_profile_switching.cpp the decisions, outcomes and retries;
// auto_profile_assignments.cpp the operations the user starts; auto_profile_texts.cpp the texts.

#include "settings/auto_profile_identity.h"
#include "settings/auto_profile_trigger.h"
#include "settings/settings_controller.h"

#include <QByteArrayView>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class SettingsBroker;
class SettingsEditorWidget;

class AutoProfileController : public QObject
{
    Q_OBJECT

public:
    using CarIdentity = AutoProfileCarIdentity;
    using Mode = AutoProfileMode;
    using IdentityText = AutoProfileIdentityText;
    using Outcome = AutoProfileTrigger::Outcome;
    using ProfileChangeReadiness = SettingsController::ProfileChangeReadiness;
    using WriteFailureNotice = SettingsController::WriteFailureNotice;

    enum class TelemetryState : quint8
    {
        NoReport = 0,    // no context since start
        CarReported = 1, // the last context gave an identity
        NoModel = 2,     // the last context gave none
    };

    enum class Reason : quint8
    {
        Manual = 0,
        WaitingForCar = 1,
        ModelUnavailable = 2,
        SavedForCar = 3,
        SavedForCircuit = 4,
        NewForCar = 5,
        NewForCircuit = 6,
        NoneSavedForCar = 7,
        WaitingForCircuit = 8,
        PickedByHand = 9,
        WaitsForProfileEditor = 11,
        WaitsForEditorChanges = 12,
        SwitchWaiting = 13,
        PausedForUpdate = 14,
        NotSaving = 15,
        ResetByClearAll = 16,
    };

    enum class AssignResult : quint8
    {
        Assigned = 0,
        NoCar = 1,
        NoCircuit = 2,
        ServicesMissing = 3,
        ChoiceChanged = 4,
        NotReady = 5, // the readiness is in lastAssignReadiness
        WriteFailed = 6,
    };

    struct Status
    {
        Reason reason = Reason::WaitingForCar;
        QString profile; // active when the status was made
        QString detail;  // the copy source, for reasons 5 and 6 only
        std::optional<CarIdentity> identity; // while a car is reported
        TelemetryState telemetryState = TelemetryState::NoReport;

        bool operator==(const Status& other) const = default;
    };

    struct Resolution
    {
        QString profile;
        Reason reason = Reason::PickedByHand;
        QString copiedFrom;
        std::optional<CarIdentity> createAs; // a new profile's assignment
    };

    // A re-decision of the same identity after a Waiting outcome waits at least this long.
    static constexpr std::chrono::milliseconds kWaitingRedecideInterval{250};
    static constexpr int kRetryIntervalMs = 10000;

    AutoProfileController(SettingsBroker* broker, SettingsController* controller, SettingsEditorWidget* editor,
                          QObject* parent);

    // ---- Choice (auto_profile_controller.cpp) ----
    // Assignment group name -> its values, from one read of every assignment.
    QMap<QString, QMap<QString, QVariant>> readAssignmentGroups() const;
    // Assignment group path -> stored profile name, ordered by group path.
    QMap<QString, QString> readAssignmentMap() const;
    std::optional<QString> readAssignment(const CarIdentity& identity) const;
    bool writeAssignment(const CarIdentity& identity, const QString& profile, WriteFailureNotice notice);
    Resolution resolveProfile(const CarIdentity& identity) const;
    Reason evaluateReason(const CarIdentity& identity) const;

    // ---- Texts (auto_profile_texts.cpp) ----
    static QString reasonText(Reason reason);
    static QString statusTip(const Status& status);
    static QString statusHeadline(const Status& status);
    static QString statusDetailLines(const Status& status);
    static QString statusDetailText(const Status& status);
    static QString assignmentConfirmationText(const QString& profile, const CarIdentity& identity);
    static QString assignmentDoneText(const QString& profile, const CarIdentity& identity);

    // ---- The user's operations (auto_profile_assignments.cpp) ----
    std::optional<CarIdentity> currentCarIdentity(bool withCircuit) const;
    AssignResult assignProfile(bool withCircuit, const CarIdentity& expected, const QString& profile);
    // Display texts of the verified assignments that use the profile, sorted ignoring case.
    QStringList assignmentList(const QString& profile) const;
    // Group paths of every assignment that names the profile, verified or not.
    QStringList assignmentsForProfile(const QString& profile) const;
    QStringList reservedProfileNames() const;
    std::optional<CarIdentity> activeAssignmentUsing(const QString& profile) const;
    void forgetAssignment(const std::optional<CarIdentity>& identity);
    void holdForManualPick(bool resumeSaving);
    void reloadAfterClearAll();

    // ---- Switching (auto_profile_switching.cpp) ----
    void loadMode();
    // Stores the mode and decides again; false when it could not be stored.
    bool setMode(Mode mode);
    // One telemetry context with the game's two fixed-size text fields.
    void onTelemetry(quint16 simId, QByteArrayView modelField, QByteArrayView circuitField);

    const Status& status() const { return status_; }
    Mode mode() const { return trigger_.mode; }
    ProfileChangeReadiness lastAssignReadiness() const { return lastAssignReadiness_; }
    TelemetryState telemetryState() const { return telemetryState_; }

    void holdProfile(Reason reason, bool resumeSaving);
    void decideProfile();
    void reportOutcome(Outcome outcome, Reason reason, const QString& detail);
    void cancelRetry();
    void emitStatus(Reason reason, const QString& detail);
    Reason currentReason() const;

    // Test seam: the steady clock that paces re-decisions after a Waiting outcome.
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    void setSteadyClockForTesting(SteadyClock clock) { clock_ = std::move(clock); }
    bool isRetryTimerActive() const { return retryTimer_.isActive(); }

public slots:
    void onRetryTimer();
    void onSettingsWriteResult(const QStringList& keys, SettingsTreeModel::CommitResult result);
    void onProfileActivated(const QString& key);

signals:
    void statusChanged(const AutoProfileController::Status& status);
    void settingsWriteResult(const QStringList& keys, SettingsTreeModel::CommitResult result,
                             SettingsController::WriteFailureNotice notice);

private:
    bool decisionStillCurrent(const CarIdentity& snapshot, quint64 generation) const;
    Mode storedMode() const;
    QString activeProfileName() const;
    std::chrono::steady_clock::time_point now() const;

    SettingsBroker* broker_;
    SettingsController* controller_;
    QPointer<SettingsEditorWidget> editor_;
    AutoProfileTrigger trigger_;
    TelemetryState telemetryState_ = TelemetryState::NoReport;
    Status status_;
    Reason explicitReason_ = Reason::WaitingForCar;
    bool explicitSet_ = false;
    QTimer retryTimer_;
    QSet<QString> retryGroups_;
    quint64 generation_ = 0;
    bool collectingFailures_ = false;
    bool deciding_ = false;
    std::optional<CarIdentity> lastFailedIdentity_;
    ProfileChangeReadiness lastAssignReadiness_ = ProfileChangeReadiness::Proceed;
    // When the last decision ended Waiting; cleared by any other end, a hold, a new identity or a
    // mode change.
    std::optional<std::chrono::steady_clock::time_point> waitingSince_;
    SteadyClock clock_;
    // The last telemetry fields and the identity read from them: the game repeats the same bytes
    // with every drain, and they need not be read again.
    struct TelemetryFields
    {
        quint16 simId = 0;
        QByteArray model;
        QByteArray circuit;
        std::optional<CarIdentity> identity;
    };
    std::optional<TelemetryFields> lastTelemetry_;
};

Q_DECLARE_METATYPE(AutoProfileController::Status)
