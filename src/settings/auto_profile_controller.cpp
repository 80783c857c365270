// AutoProfileController: construction, the assignment store and the choice rules.

#include "settings/auto_profile_controller.h"

#include "settings/profile_names.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/stored_profile_name.h"
#include "ui/settings_editor/settings_editor_widget.h"

AutoProfileController::AutoProfileController(SettingsBroker* broker, SettingsController* controller,
                                             SettingsEditorWidget* editor, QObject* parent)
    : QObject(parent)
    , broker_(broker)
    , controller_(controller)
    , editor_(editor)
{
    // The static's initialiser runs once per process, so further controllers do not register the
    // type again.
    static const bool registered = [] {
        qRegisterMetaType<AutoProfileController::Status>();
        return true;
    }();
    Q_UNUSED(registered);

    retryTimer_.setInterval(kRetryIntervalMs);
    retryTimer_.setSingleShot(false);
    connect(&retryTimer_, &QTimer::timeout, this, &AutoProfileController::onRetryTimer);
    if (controller_ != nullptr) {
        connect(controller_, &SettingsController::settingsWriteResult, this,
                &AutoProfileController::onSettingsWriteResult);
        connect(controller_, &SettingsController::profileActivated, this, &AutoProfileController::onProfileActivated);
        status_.profile = controller_->activeProfileName();
    }
}

QString AutoProfileController::activeProfileName() const
{
    return controller_ != nullptr ? controller_->activeProfileName() : QString();
}

QMap<QString, QMap<QString, QVariant>> AutoProfileController::readAssignmentGroups() const
{
    QMap<QString, QMap<QString, QVariant>> groups;
    if (broker_ == nullptr)
        return groups;
    const QMap<QString, QVariant> values = broker_->readGroup(kAutoProfileAssignmentsGroup);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Splits at the first slash only: a key "abc/profile" becomes the value "profile" in group
        // "abc". A key without a slash belongs to no group and is dropped.
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        if (slash >= 0)
            groups[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }
    return groups;
}

QMap<QString, QString> AutoProfileController::readAssignmentMap() const
{
    QMap<QString, QString> assignments;
    const QMap<QString, QMap<QString, QVariant>> groups = readAssignmentGroups();
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        // A group without a profile value assigns nothing and is left out of the map.
        const auto profile = it.value().constFind(kAssignmentProfileKey);
        if (profile != it.value().cend())
            assignments.insert(QString(kAutoProfileAssignmentsGroup) + QLatin1Char('/') + it.key(),
                               profile->toString());
    }
    return assignments;
}

std::optional<QString> AutoProfileController::readAssignment(const CarIdentity& identity) const
{
    if (broker_ == nullptr || identity.model.isEmpty() || identity.simId == 0)
        return std::nullopt;
    const QMap<QString, QVariant> values = broker_->readGroup(assignmentGroup(identity));
    const QString profile = values.value(kAssignmentProfileKey).toString();
    // The values count only if the group's own fields agree with the identity and the name can
    // serve as a key segment. Otherwise callers see the same result as for no assignment at all.
    if (!storedAssignmentMatches(values, identity) || !isValidKeySegment(profile))
        return std::nullopt;
    return profile;
}

bool AutoProfileController::writeAssignment(const CarIdentity& identity, const QString& profile,
                                            WriteFailureNotice notice)
{
    const QString group = assignmentGroup(identity);
    QVariantMap values{{kAssignmentSimKey, static_cast<int>(identity.simId)},
                       {kAssignmentModelKey, identity.model},
                       {kAssignmentProfileKey, profile}};
    // Without a circuit the key is left out, so an assignment for the car alone carries no track
    // value.
    if (!identity.circuit.isEmpty())
        values.insert(kAssignmentTrackKey, identity.circuit);
    const bool written = broker_ != nullptr
        && broker_->importGroupValues(group, values, RestoreMode::Replace, WidgetWriteIntent::PlainValues);
    // A refused group is remembered for the retry only while failures are being collected; the
    // signal below goes out for both results.
    if (!written && collectingFailures_)
        retryGroups_.insert(group);
    emit settingsWriteResult({group},
                             written ? SettingsTreeModel::CommitResult::Committed
                                     : SettingsTreeModel::CommitResult::Refused,
                             notice);
    return written;
}

// Looks for a saved profile at the circuit, then for the car, and last names a new one.
// SavedAndNewForCircuits uses the car's assignment only as a copy source, and SavedOnly falls back
// to the default profile instead of naming a new one. Nothing is written here: the caller gets a
// proposal to act on.
AutoProfileController::Resolution AutoProfileController::resolveProfile(const CarIdentity& identity) const
{
    const Mode mode = trigger_.mode;
    if (broker_ == nullptr || controller_ == nullptr || mode == Mode::Manual)
        return {QString(), Reason::PickedByHand, QString(), std::nullopt};
    // This mode assigns profiles to a car at a circuit, so nothing can be chosen until the circuit
    // is known.
    if (mode == Mode::SavedAndNewForCircuits && identity.circuit.isEmpty())
        return {QString(), Reason::WaitingForCircuit, QString(), std::nullopt};

    const QStringList names = sanitizedProfileNames(broker_->profileNames());
    std::optional<QString> circuitAssignment;
    if (!identity.circuit.isEmpty()) {
        circuitAssignment = readAssignment(identity);
        if (circuitAssignment) {
            // If the named profile no longer exists the search goes on, but circuitAssignment
            // keeps the name for the step that makes it again.
            if (const std::optional<QString> stored = storedProfileName(names, *circuitAssignment))
                return {*stored, Reason::SavedForCircuit, QString(), std::nullopt};
        }
    }
    const std::optional<QString> modelAssignment = readAssignment(identity.modelIdentity());
    const std::optional<QString> modelProfile =
        modelAssignment ? storedProfileName(names, *modelAssignment) : std::nullopt;
    if (mode != Mode::SavedAndNewForCircuits && modelProfile)
        return {*modelProfile, Reason::SavedForCar, QString(), std::nullopt};
    if (mode == Mode::SavedOnly) {
        // The profile stays empty when the default one is not among the stored names.
        return {storedProfileName(names, controller_->defaultProfileName()).value_or(QString()),
                Reason::NoneSavedForCar, QString(), std::nullopt};
    }

    const bool forCircuit = mode == Mode::SavedAndNewForCircuits;
    const Reason reason = forCircuit ? Reason::NewForCircuit : Reason::NewForCar;
    // modelProfile can be set here only in SavedAndNewForCircuits, as the other modes have already
    // returned it; without it the active profile is copied.
    const QString source = modelProfile ? *modelProfile : controller_->activeProfileName();
    // An assignment whose profile is gone: the profile is made again under the recorded name.
    if (const std::optional<QString>& relevant = forCircuit ? circuitAssignment : modelAssignment)
        return {*relevant, reason, source, std::nullopt};

    const CarIdentity created = forCircuit ? identity : identity.modelIdentity();
    // Names held by assignments count as taken, so a new profile cannot land on the name of a
    // missing one that is still assigned.
    const QString name =
        uniqueNumberedName(autoProfileBaseName(identityText(created)), names + reservedProfileNames());
    // Only this path fills createAs, because the new profile has no assignment yet, while one made
    // again above already has its own.
    return {name, reason, source, created};
}

// Explains the active profile: the resolved reason holds only if resolving leads to that same
// profile, ignoring case, and otherwise it counts as picked by hand. WaitingForCircuit is passed
// on first, since it comes with an empty profile name and would fail that comparison.
AutoProfileController::Reason AutoProfileController::evaluateReason(const CarIdentity& identity) const
{
    const Resolution resolution = resolveProfile(identity);
    if (resolution.reason == Reason::WaitingForCircuit)
        return Reason::WaitingForCircuit;
    if (controller_ != nullptr && !resolution.profile.isEmpty()
        && resolution.profile.compare(controller_->activeProfileName(), Qt::CaseInsensitive) == 0)
        return resolution.reason;
    return Reason::PickedByHand;
}
