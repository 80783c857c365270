// AutoProfileController: telemetry contexts, decisions, outcomes, holds and retries.

#include "settings/auto_profile_controller.h"

#include "app/core/logger.h"
#include "settings/profile_names.h"
#include "settings/store/settings_broker.h"

#include <QScopeGuard>

namespace {

const QString kModeGroup = QStringLiteral("AutoProfiles");
const QString kModeKey = QStringLiteral("mode");
// Built from the two strings above, which must stay ahead of it because these initializers run in
// order.
const QString kModePath = kModeGroup + QLatin1Char('/') + kModeKey;

using Readiness = SettingsController::ProfileChangeReadiness;
using Preparation = SettingsController::ProfileChangePreparation;
using CommitResult = SettingsTreeModel::CommitResult;

bool containsIgnoringCase(const QStringList& names, const QString& name)
{
    return names.contains(name, Qt::CaseInsensitive);
}

} // namespace

// A clock set in clock_ replaces the steady clock, so the pacing of waiting switches can be driven
// from outside.
std::chrono::steady_clock::time_point AutoProfileController::now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// The order is the precedence. Manual hides everything else, then come the telemetry states
// without a car, then a pending retry. A reason set by an outcome or a hold comes next, and only
// without one is the reason evaluated from the context.
AutoProfileController::Reason AutoProfileController::currentReason() const
{
    if (trigger_.mode == Mode::Manual)
        return Reason::Manual;
    if (telemetryState_ == TelemetryState::NoModel)
        return Reason::ModelUnavailable;
    if (telemetryState_ == TelemetryState::NoReport)
        return Reason::WaitingForCar;
    if (trigger_.retryPending)
        return Reason::NotSaving;
    if (explicitSet_)
        return explicitReason_;
    if (!trigger_.context)
        return Reason::WaitingForCar;
    return evaluateReason(*trigger_.context);
}

void AutoProfileController::emitStatus(Reason reason, const QString& detail)
{
    Status candidate;
    candidate.reason = reason;
    candidate.profile = activeProfileName();
    // The detail is kept for the two "new" reasons only. Callers may thus pass the previous
    // status_.detail along without a stale text showing under another reason.
    if (reason == Reason::NewForCar || reason == Reason::NewForCircuit)
        candidate.detail = detail;
    // The context outlives a loss of the car, so it is shown only while a car is reported.
    if (telemetryState_ == TelemetryState::CarReported)
        candidate.identity = trigger_.context;
    candidate.telemetryState = telemetryState_;
    // An unchanged status is neither logged nor signalled, which lets callers emit freely on
    // repeated reports.
    if (candidate == status_)
        return;
    status_ = std::move(candidate);
    logInfo("Profile from telemetry: '{}' {}{}", status_.profile, reasonText(status_.reason),
            status_.identity ? QStringLiteral(" (%1)").arg(identitySummary(*status_.identity)) : QString());
    emit statusChanged(status_);
}

void AutoProfileController::onTelemetry(quint16 simId, QByteArrayView modelField, QByteArrayView circuitField)
{
    // Compares the raw fields, so an unchanged report skips the trimming and allocation and reuses
    // the identity worked out before.
    if (!lastTelemetry_ || lastTelemetry_->simId != simId || QByteArrayView(lastTelemetry_->model) != modelField
        || QByteArrayView(lastTelemetry_->circuit) != circuitField) {
        lastTelemetry_ = TelemetryFields{simId, modelField.toByteArray(), circuitField.toByteArray(),
                                         identityFromTelemetry(simId, modelField, circuitField)};
    }
    // A copy (shared, not allocated): a decision may run a nested event loop that calls here again.
    const std::optional<CarIdentity> identity = lastTelemetry_->identity;
    // Only the first report without an identity does anything. The trigger keeps its old context,
    // so the same car coming back is not treated as new.
    if (!identity) {
        if (telemetryState_ == TelemetryState::NoModel)
            return;
        telemetryState_ = TelemetryState::NoModel;
        retryTimer_.stop();
        emitStatus(currentReason(), status_.detail);
        return;
    }

    const bool isNew = !trigger_.context || *identity != *trigger_.context;
    const TelemetryState previous = telemetryState_;
    telemetryState_ = TelemetryState::CarReported;
    // A new car voids what was decided for the old one. cancelRetry also moves the generation on,
    // which makes a decision still running for the old car stop at its next check.
    if (isNew) {
        cancelRetry();
        explicitSet_ = false;
        waitingSince_.reset();
    }
    // The update must stay first in this condition: a report that arrives during a decision is
    // then still recorded, although it starts no second decision.
    if (trigger_.updateContext(identity) && !deciding_) {
        // A switch that waits is asked again at a measured pace, not on every context: each try
        // reads the store and may make the main window flush its edits.
        const bool paced = !isNew && waitingSince_ && now() - *waitingSince_ < kWaitingRedecideInterval;
        if (!paced) {
            decideProfile();
            return;
        }
    }
    // Starts the timer again after a spell without a model stopped it while a retry was still
    // owed.
    if (trigger_.retryPending && !retryTimer_.isActive())
        retryTimer_.start();
    if (!isNew && previous == TelemetryState::CarReported)
        return;
    emitStatus(currentReason(), status_.detail);
}

// Asked after each call that may have run other code. A lost car, another context, a moved
// generation or a change already settled makes the snapshot stale, and the decision then ends
// without reporting an outcome.
bool AutoProfileController::decisionStillCurrent(const CarIdentity& snapshot, quint64 generation) const
{
    return generation == generation_ && telemetryState_ == TelemetryState::CarReported && trigger_.context
        && *trigger_.context == snapshot && trigger_.changed;
}

// Goes through readiness, resolution, an optional assignment write and the activation, in that
// order. Each stage can end the decision, through reportOutcome, through holdProfile, or silently
// when the snapshot has gone stale.
void AutoProfileController::decideProfile()
{
    if (telemetryState_ != TelemetryState::CarReported || !trigger_.context || broker_ == nullptr
        || controller_ == nullptr || deciding_)
        return;
    const CarIdentity snapshot = *trigger_.context;

    // Blocks a nested decision from telemetry or the retry timer until the guard below clears it.
    deciding_ = true;
    const WriteFailureNotice previousNotice = controller_->writeFailureNotice();
    controller_->setWriteFailureNotice(WriteFailureNotice::Quiet);
    const bool previousCollecting = collectingFailures_;
    // The settings controller outlives this object in the window; the guard still checks, as a
    // hook may have torn things down.
    QPointer<SettingsController> controller(controller_);
    // Runs on every return below, so the notice setting, the collecting flag and deciding_ are put
    // back however the decision ends.
    const auto restore = qScopeGuard([this, controller, previousNotice, previousCollecting] {
        collectingFailures_ = previousCollecting;
        if (!controller.isNull())
            controller->setWriteFailureNotice(previousNotice);
        deciding_ = false;
    });

    // Must come before the generation is read, since it increments it; the other way round the
    // decision would find itself stale at its first check. It also empties retryGroups_ before new
    // refusals are collected.
    cancelRetry();
    const quint64 generation = generation_;
    collectingFailures_ = true;

    const Preparation preparation =
        trigger_.mode == Mode::SavedAndNewForCircuits && snapshot.circuit.isEmpty() ? Preparation::AskOnly
                                                                                    : Preparation::Flush;
    const Readiness readiness = controller_->profileChangeReadiness(preparation);
    if (!decisionStillCurrent(snapshot, generation))
        return;
    // Failed and Waiting differ in effect: Failed pauses saving and starts the retry timer, while
    // Waiting leaves the saving state alone and is asked again from later telemetry reports.
    switch (readiness) {
    case Readiness::Proceed:
        break;
    case Readiness::EqWriteUnflushed:
        reportOutcome(Outcome::Failed, Reason::NotSaving, QString());
        return;
    case Readiness::Wait:
        reportOutcome(Outcome::Waiting,
                      controller_->profileOperationCount() > 0 ? Reason::WaitsForProfileEditor
                                                               : Reason::SwitchWaiting,
                      QString());
        return;
    case Readiness::Closing:
        reportOutcome(Outcome::Waiting, Reason::PausedForUpdate, QString());
        return;
    case Readiness::EqWriteDropped:
        reportOutcome(Outcome::Waiting, Reason::WaitsForEditorChanges, QString());
        return;
    default:
        reportOutcome(Outcome::Waiting, Reason::SwitchWaiting, QString());
        return;
    }

    const Resolution resolution = resolveProfile(snapshot);
    if (resolution.reason == Reason::WaitingForCircuit) {
        holdProfile(Reason::WaitingForCircuit, true);
        return;
    }
    if (resolution.profile.isEmpty()) {
        // Mode 1 without its default profile: a later write of that profile brings the retry forward.
        retryGroups_.insert(broker_->profileGroup(controller_->defaultProfileName()));
        reportOutcome(Outcome::Failed, Reason::NotSaving, QString());
        return;
    }
    if (resolution.createAs) {
        // The assignment is written before the switch, so a refused write ends the decision with
        // the active profile unchanged.
        const bool written = writeAssignment(*resolution.createAs, resolution.profile, WriteFailureNotice::Quiet);
        if (!decisionStillCurrent(snapshot, generation))
            return;
        if (!written) {
            reportOutcome(Outcome::Failed, Reason::NotSaving, QString());
            return;
        }
    }
    // Concerns a target that is already active while its saving is paused. If the reload does not
    // succeed, the outcome is Waiting, which leaves saving paused.
    if (resolution.profile.compare(controller_->activeProfileName(), Qt::CaseInsensitive) == 0
        && controller_->isProfileSavingPaused()) {
        if (!controller_->reloadActiveProfile()) {
            reportOutcome(Outcome::Waiting, Reason::SwitchWaiting, QString());
            return;
        }
    }
    const QString active =
        controller_->activateProfileForTelemetry(resolution.profile, editor_.data(), resolution.copiedFrom, false);
    if (!decisionStillCurrent(snapshot, generation))
        return;
    // Success is judged by the profile that is active afterwards. If another one is active, a
    // target that exists counts as waiting, and one missing from the list as failed.
    if (active.compare(resolution.profile, Qt::CaseInsensitive) == 0)
        reportOutcome(Outcome::Done, resolution.reason, resolution.copiedFrom);
    else if (containsIgnoringCase(broker_->profileNames(), resolution.profile))
        reportOutcome(Outcome::Waiting, Reason::SwitchWaiting, QString());
    else
        reportOutcome(Outcome::Failed, Reason::NotSaving, QString());
}

// Turns an outcome into the trigger's state, the pacing time, the pause of saving and the retry
// timer, and lastly the status.
void AutoProfileController::reportOutcome(Outcome outcome, Reason reason, const QString& detail)
{
    trigger_.handleOutcome(outcome);
    // Each waiting outcome restarts the interval, so onTelemetry measures it from the latest try
    // and not from the first.
    if (outcome == Outcome::Waiting)
        waitingSince_ = now();
    else
        waitingSince_.reset();
    if (outcome == Outcome::Done) {
        cancelRetry();
        if (controller_ != nullptr && controller_->isProfileSavingPaused())
            controller_->setProfileSavingPaused(false);
    } else if (outcome == Outcome::Failed) {
        if (controller_ != nullptr)
            controller_->setProfileSavingPaused(true);
        // A running timer is left alone, since starting it again would push its next tick back.
        if (telemetryState_ == TelemetryState::CarReported && trigger_.context && !retryTimer_.isActive())
            retryTimer_.start();
        // Repeated failures for one identity give one warning. Failures for car A, then B, then A
        // again give three.
        if (trigger_.context != lastFailedIdentity_) {
            lastFailedIdentity_ = trigger_.context;
            logWarning("Profile from telemetry: the profile for {} could not be opened; edits are not saved until "
                       "it opens",
                       trigger_.context ? identitySummary(*trigger_.context) : QString());
        }
    }
    explicitReason_ = reason;
    explicitSet_ = true;
    emitStatus(reason, detail);
}

// Ends the pending decision without switching profile. Saving is resumed before the pending edits
// are saved, and both steps are skipped if it was not paused.
void AutoProfileController::holdProfile(Reason reason, bool resumeSaving)
{
    trigger_.settle();
    cancelRetry();
    waitingSince_.reset();
    if (controller_ != nullptr && controller_->isProfileSavingPaused()) {
        controller_->setProfileSavingPaused(false);
        if (resumeSaving)
            controller_->savePendingEdits();
    }
    explicitReason_ = reason;
    explicitSet_ = true;
    // Uses currentReason instead of the given reason, so Manual or a missing car still takes
    // precedence in the status.
    emitStatus(currentReason(), QString());
}

void AutoProfileController::cancelRetry()
{
    // Also invalidates retries already queued by onSettingsWriteResult, which stopping the timer
    // alone would not do.
    ++generation_;
    retryGroups_.clear();
    retryTimer_.stop();
}

void AutoProfileController::onRetryTimer()
{
    if (!trigger_.retryPending || telemetryState_ != TelemetryState::CarReported || !trigger_.context) {
        retryTimer_.stop();
        return;
    }
    // deciding_ is tested first, so a tick during a decision does not take the pending retry and
    // lose it.
    if (!deciding_ && trigger_.takePending())
        decideProfile();
}

// Links failed decisions to later writes: keys refused while a decision runs are remembered, and a
// later successful write of one of them brings the retry forward instead of waiting for the timer.
void AutoProfileController::onSettingsWriteResult(const QStringList& keys, SettingsTreeModel::CommitResult result)
{
    if (result == CommitResult::Refused) {
        if (collectingFailures_) {
            for (const QString& key : keys)
                retryGroups_.insert(key);
        }
        return;
    }
    if (result != CommitResult::Committed || telemetryState_ != TelemetryState::CarReported || !trigger_.context
        || !trigger_.retryPending)
        return;
    for (const QString& key : keys) {
        if (!retryGroups_.contains(key))
            continue;
        const CarIdentity carried = *trigger_.context;
        const quint64 generation = generation_;
        // Runs from the event loop, after the code that reported this write has returned. The
        // captured car and generation drop the retry if anything changed meanwhile, and the return
        // below limits one commit to one queued retry.
        QTimer::singleShot(0, this, [this, carried, generation] {
            if (decisionStillCurrent(carried, generation))
                onRetryTimer();
        });
        return;
    }
}

void AutoProfileController::onProfileActivated(const QString& key)
{
    Q_UNUSED(key);
    // Repeats the last reason so that the status picks up the new profile name. During a decision
    // this is left to the outcome, which would otherwise follow a half-finished status.
    if (!deciding_)
        emitStatus(status_.reason, status_.detail);
}

// The mode takes effect only once it is stored. On a refusal the trigger keeps the old mode, and
// the write result is signalled either way.
bool AutoProfileController::setMode(Mode mode)
{
    if (broker_ == nullptr) {
        emit settingsWriteResult({kModePath}, CommitResult::Refused, WriteFailureNotice::Notify);
        return false;
    }
    const bool stored =
        broker_->saveValues(kModeGroup, {{kModeKey, static_cast<int>(mode)}}, WidgetWriteIntent::PlainValues);
    emit settingsWriteResult({kModePath}, stored ? CommitResult::Committed : CommitResult::Refused,
                             WriteFailureNotice::Notify);
    if (!stored)
        return false;
    const bool due = trigger_.setMode(mode);
    cancelRetry();
    explicitSet_ = false;
    waitingSince_.reset();
    // Manual makes no further tries that could end a pause, so saving is resumed here.
    if (mode == Mode::Manual && controller_ != nullptr && controller_->isProfileSavingPaused())
        controller_->setProfileSavingPaused(false);
    if (due && telemetryState_ == TelemetryState::CarReported && trigger_.context) {
        decideProfile();
        return true;
    }
    emitStatus(currentReason(), status_.detail);
    return true;
}

AutoProfileController::Mode AutoProfileController::storedMode() const
{
    // Without a broker an empty value is passed on, which gives the default mode.
    return autoProfileModeFromVariant(broker_ != nullptr ? broker_->value(kModePath, QVariant()) : QVariant());
}

void AutoProfileController::loadMode()
{
    // The returned flag is ignored, so loading a mode starts no decision by itself; a later
    // telemetry report can.
    trigger_.setMode(storedMode());
    explicitSet_ = false;
    emitStatus(currentReason(), status_.detail);
}
