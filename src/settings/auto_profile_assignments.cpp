// AutoProfileController: the operations the user starts from the profile panels.

#include "settings/auto_profile_controller.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"

#include <algorithm>

// Gives the identity an assignment would be made for: the whole context with its circuit, or its
// modelIdentity for the car alone. Empty when no car is reported, or when a circuit is wanted and
// the context has none.
std::optional<AutoProfileController::CarIdentity> AutoProfileController::currentCarIdentity(bool withCircuit) const
{
    if (telemetryState_ != TelemetryState::CarReported || !trigger_.context)
        return std::nullopt;
    if (!withCircuit)
        return trigger_.context->modelIdentity();
    if (trigger_.context->circuit.isEmpty())
        return std::nullopt;
    return trigger_.context;
}

AutoProfileController::AssignResult AutoProfileController::assignProfile(bool withCircuit, const CarIdentity& expected,
                                                                         const QString& profile)
{
    // Runs before and after the readiness request, as that call can change the very state checked
    // here. Missing services are tested first and a changed choice last, so the result names the
    // most basic obstacle.
    const auto precondition = [&]() -> std::optional<AssignResult> {
        if (controller_ == nullptr || broker_ == nullptr)
            return AssignResult::ServicesMissing;
        if (telemetryState_ != TelemetryState::CarReported || !trigger_.context)
            return AssignResult::NoCar;
        if (withCircuit && trigger_.context->circuit.isEmpty())
            return AssignResult::NoCircuit;
        if (currentCarIdentity(withCircuit) != expected || controller_->activeProfileName() != profile)
            return AssignResult::ChoiceChanged;
        return std::nullopt;
    };
    if (const std::optional<AssignResult> refused = precondition())
        return *refused;
    // Asking may flush the main window's pending edits, which can change what was asked about.
    lastAssignReadiness_ = controller_->profileChangeReadiness(SettingsController::ProfileChangePreparation::Flush);
    if (const std::optional<AssignResult> refused = precondition())
        return *refused;
    if (lastAssignReadiness_ != ProfileChangeReadiness::Proceed)
        return AssignResult::NotReady;

    // Copies taken before the write, which emits a signal whose receivers may bring in another
    // context or a newer decision. The hold below is then left out, but the assignment stands and
    // the result is still Assigned.
    const std::optional<CarIdentity> context = trigger_.context;
    const quint64 generation = generation_;
    if (!writeAssignment(expected, profile, WriteFailureNotice::Notify))
        return AssignResult::WriteFailed;
    if (controller_ != nullptr && trigger_.context == context && generation_ == generation
        && controller_->activeProfileName() == profile)
        holdProfile(evaluateReason(*context), true);
    return AssignResult::Assigned;
}

QStringList AutoProfileController::assignmentList(const QString& profile) const
{
    QStringList texts;
    if (profile.isEmpty() || broker_ == nullptr)
        return texts;
    const QMap<QString, QMap<QString, QVariant>> groups = readAssignmentGroups();
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const QMap<QString, QVariant>& values = it.value();
        const auto named = values.constFind(kAssignmentProfileKey);
        if (named == values.cend() || named->toString().compare(profile, Qt::CaseInsensitive) != 0)
            continue;
        const std::optional<SimId> sim = simIdFromVariant(values.value(kAssignmentSimKey));
        if (!sim)
            continue;
        const std::optional<CarIdentity> identity =
            identityFromTelemetry(*sim, values.value(kAssignmentModelKey).toByteArray(),
                                  values.value(kAssignmentTrackKey).toByteArray());
        // The group must carry the key derived from its own values, so one whose fields were
        // altered or that lies under another name is not listed.
        if (!identity || !storedAssignmentMatches(values, *identity) || it.key() != assignmentKey(*identity))
            continue;
        const IdentityText text = identityText(*identity);
        texts.append(text.circuit.isEmpty() ? tr("%1 (%2)").arg(text.model, text.simName)
                                            : tr("%1 at %2 (%3)").arg(text.model, text.circuit, text.simName));
    }
    std::sort(texts.begin(), texts.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return texts;
}

QStringList AutoProfileController::assignmentsForProfile(const QString& profile) const
{
    QStringList groups;
    // An empty name matches nothing, not even an assignment that was stored with an empty profile
    // name.
    if (profile.isEmpty())
        return groups;
    const QMap<QString, QString> assignments = readAssignmentMap();
    for (auto it = assignments.cbegin(); it != assignments.cend(); ++it) {
        if (it.value().compare(profile, Qt::CaseInsensitive) == 0)
            groups.append(it.key());
    }
    return groups;
}

// resolveProfile treats these names as taken when it makes up a new one, even if the profile
// itself is gone. Names that are no valid key segment are dropped, and a name shared by several
// assignments appears several times.
QStringList AutoProfileController::reservedProfileNames() const
{
    QStringList names;
    const QMap<QString, QString> assignments = readAssignmentMap();
    for (const QString& name : assignments) {
        if (isValidKeySegment(name))
            names.append(name);
    }
    return names;
}

// Resolves the present context afresh to see whether a saved assignment leads to this profile. The
// result is the whole context, circuit included, even when the match came from the assignment for
// the car alone.
std::optional<AutoProfileController::CarIdentity> AutoProfileController::activeAssignmentUsing(
    const QString& profile) const
{
    if (!trigger_.context || trigger_.mode == Mode::Manual)
        return std::nullopt;
    const Resolution resolution = resolveProfile(*trigger_.context);
    if ((resolution.reason == Reason::SavedForCar || resolution.reason == Reason::SavedForCircuit)
        && resolution.profile.compare(profile, Qt::CaseInsensitive) == 0)
        return trigger_.context;
    return std::nullopt;
}

// Only an identity equal to the whole present context cancels the pending retry and drops the
// explicit reason; another leaves both alone. The status is sent either way, with its detail text
// unchanged.
void AutoProfileController::forgetAssignment(const std::optional<CarIdentity>& identity)
{
    if (identity && trigger_.context && *identity == *trigger_.context) {
        trigger_.settle();
        cancelRetry();
        explicitSet_ = false;
    }
    emitStatus(currentReason(), status_.detail);
}

void AutoProfileController::holdForManualPick(bool resumeSaving)
{
    holdProfile(Reason::PickedByHand, resumeSaving);
}

void AutoProfileController::reloadAfterClearAll()
{
    // The mode is read from the store before the hold, so the hold does not run under the mode
    // kept in memory until now.
    trigger_.setMode(storedMode());
    holdProfile(Reason::ResetByClearAll, true);
}
