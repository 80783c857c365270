/*
 * Carries a close request from start() through a queued prepareShutdown(), which asks the approve
 * hook and either settles the request or waits for the user's answer(). A user's approval leads
 * back to the approve hook for a second asking. finishWith() settles the outcome, and after an
 * approval proceedToQuit() queues the quit hook. Starting a request or aborting a live one raises
 * generation_, which turns queued calls and late answers of the earlier one into no-ops.
 */
#include "updates/update_shutdown_coordinator.h"

#include "platform/steady_time.h"

#include <QPointer>

namespace vantorel::updates {

UpdateShutdownCoordinator::UpdateShutdownCoordinator(InstallerShutdownHooks hooks, QObject* parent,
                                                     qint64 timeoutMs, std::function<qint64()> clockMs)
    : QObject(parent)
    , hooks_(std::move(hooks))
    , timeoutMs_(timeoutMs)
    , clockMs_(std::move(clockMs))
{
    if (!clockMs_)
        clockMs_ = [] { return static_cast<qint64>(platform::steadyNowNs() / 1000000); };
}

UpdateShutdownCoordinator::~UpdateShutdownCoordinator()
{
    // Silent, so no signal leaves a dying object, but restoreUi still runs if a request was open
    // or approved.
    abort(true);
}

void UpdateShutdownCoordinator::renewDeadline()
{
    const qint64 now = clockMs_();
    // Comparing against the remainder avoids overflow in now + timeoutMs_. At 1000 with a timeout
    // of 500 the deadline is 1500; a timeout of kNoDeadline stays without one.
    deadlineMs_ = timeoutMs_ >= kNoDeadline - now ? kNoDeadline : now + timeoutMs_;
}

bool UpdateShutdownCoordinator::deadlinePassed() const
{
    return deadlineMs_ != kNoDeadline && clockMs_() >= deadlineMs_;
}

void UpdateShutdownCoordinator::queuePrepare()
{
    QMetaObject::invokeMethod(this, [this, generation = generation_] { prepareShutdown(generation); },
                              Qt::QueuedConnection);
}

void UpdateShutdownCoordinator::start()
{
    if (state_ != State::Idle)
        return;
    ++generation_;
    state_ = State::Asking;
    renewDeadline();
    queuePrepare();
}

void UpdateShutdownCoordinator::prepareShutdown(quint64 generation)
{
    // approving_ turns away a call delivered while the approve hook is still running, as when that
    // hook spins an event loop.
    if (generation != generation_ || state_ != State::Asking || approving_)
        return;
    if (deadlinePassed()) {
        finishWith(ShutdownApproval::Refused);
        return;
    }
    // The local copy keeps the running callable alive if it deletes the coordinator.
    const InstallerShutdownHooks hooks = hooks_;
    approving_ = true;
    const QPointer<UpdateShutdownCoordinator> self(this);
    const ShutdownApproval answer = hooks.approve ? hooks.approve() : ShutdownApproval::Refused;
    if (self == nullptr)
        return;
    approving_ = false;
    if (generation != generation_ || state_ != State::Asking) {
        // Aborted or restarted during the call: undo a preparation the request no longer wants.
        if (answer == ShutdownApproval::Approved) {
            const auto restore = hooks_.restoreUi;
            if (restore)
                restore();
            if (self == nullptr)
                return;
        }
        // The new request's own queued call may have been turned away by approving_, so it is
        // queued again.
        if (state_ == State::Asking)
            queuePrepare();
        return;
    }
    // The hook itself may have used up the time; even an approval then counts as refused, and
    // restoreUi undoes its preparation.
    if (deadlinePassed()) {
        finishWith(ShutdownApproval::Refused);
        return;
    }
    if (answer == ShutdownApproval::NeedsConfirmation && hooks.askUser) {
        state_ = State::AwaitingConfirmation;
        // One request can ask the user more than once. The number ties a callback to its round, so
        // calling an old one again has no effect.
        const quint64 confirmation = ++confirmation_;
        emit awaitingConfirmation();
        if (self == nullptr || generation != generation_ || state_ != State::AwaitingConfirmation)
            return;
        const auto askUser = hooks_.askUser;
        if (askUser) {
            askUser([self, generation, confirmation](ShutdownApproval decision) {
                if (self != nullptr)
                    self->answer(generation, confirmation, decision);
            });
        }
        return;
    }
    finishWith(answer == ShutdownApproval::Approved ? ShutdownApproval::Approved : ShutdownApproval::Refused);
}

void UpdateShutdownCoordinator::answer(quint64 generation, quint64 confirmation, ShutdownApproval decision)
{
    if (generation != generation_ || confirmation != confirmation_ || state_ != State::AwaitingConfirmation)
        return;
    if (decision == ShutdownApproval::Approved) {
        // No deadline ran while the user decided; the program gets its full time again.
        state_ = State::Asking;
        renewDeadline();
        // The hook may ask for confirmation again, which opens another round.
        prepareShutdown(generation);
    } else if (decision == ShutdownApproval::Cancelled) {
        finishWith(ShutdownApproval::Cancelled);
    } else {
        finishWith(ShutdownApproval::Refused);
    }
}

void UpdateShutdownCoordinator::finishWith(ShutdownApproval decision)
{
    // The state is settled before any hook or signal runs, so a handler of completed() can call
    // proceedToQuit() or start() directly.
    state_ = decision == ShutdownApproval::Approved ? State::Approved : State::Idle;
    if (decision == ShutdownApproval::Approved) {
        emit completed(ShutdownApproval::Approved);
        return;
    }
    const quint64 generation = generation_;
    const QPointer<UpdateShutdownCoordinator> self(this);
    const auto restore = hooks_.restoreUi;
    if (restore)
        restore();
    // A start() or abort() inside the hook can raise the generation, and this older outcome then
    // goes unreported.
    if (self == nullptr || generation != generation_)
        return;
    if (decision == ShutdownApproval::Refused) {
        emit shutdownRefused();
        if (self == nullptr || generation != generation_)
            return;
    }
    emit completed(decision);
}

void UpdateShutdownCoordinator::abort(bool silent)
{
    if (state_ != State::Asking && state_ != State::AwaitingConfirmation && state_ != State::Approved)
        return;
    const State previous = state_;
    state_ = State::Idle;
    // Raised before restoreUi, so a start() from within that hook begins a new request and
    // suppresses the old one's Cancelled.
    const quint64 generation = ++generation_;
    const QPointer<UpdateShutdownCoordinator> self(this);
    const auto restore = hooks_.restoreUi;
    if (restore)
        restore();
    if (silent || previous == State::Approved || self == nullptr || generation != generation_)
        return;
    emit completed(ShutdownApproval::Cancelled);
}

bool UpdateShutdownCoordinator::proceedToQuit()
{
    if (state_ != State::Approved)
        return false;
    // From here on start() and abort() return at once, so the queued quit cannot be withdrawn
    // through them.
    state_ = State::Quitting;
    QMetaObject::invokeMethod(
        this,
        [this, generation = generation_] {
            if (generation != generation_ || state_ != State::Quitting)
                return;
            // Copied because quitting may destroy the coordinator, and hooks_ with it, while the
            // hook runs.
            const auto quit = hooks_.quit;
            if (quit)
                quit();
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace vantorel::updates
