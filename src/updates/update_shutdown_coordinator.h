#pragma once

// One negotiation with the running program about closing for an update: the approve hook is
// asked (from a queued call, so the caller's stack has unwound), the user is asked through
// askUser when the program needs a confirmation, and one decision is reported. A request that
// is refused, withdrawn or out of time gives the program back its window (restoreUi). Hooks may
// delete or restart the coordinator; every step after a hook or a signal checks that it still
// exists and that its request is still the current one. GUI thread only.

#include "updates/installer_shutdown_hooks.h"

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <limits>

namespace vantorel::updates {

class UpdateShutdownCoordinator : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle = 0, Asking = 1, AwaitingConfirmation = 2, Approved = 3, Quitting = 4 };

    static constexpr qint64 kNoDeadline = std::numeric_limits<qint64>::max();

    // clockMs: a monotonic time in milliseconds; empty for the steady clock.
    UpdateShutdownCoordinator(InstallerShutdownHooks hooks, QObject* parent, qint64 timeoutMs,
                              std::function<qint64()> clockMs = {});
    ~UpdateShutdownCoordinator() override;

    // Begins a request; only when idle.
    void start();
    // Withdraws a running request and restores the window; unless silent, and unless the
    // program had already approved, reports Cancelled.
    void abort(bool silent = false);
    // After approval: the quit hook runs from a queued call. Whether it was scheduled.
    bool proceedToQuit();

    State state() const { return state_; }

signals:
    void completed(vantorel::updates::ShutdownApproval decision);
    void awaitingConfirmation();
    void shutdownRefused();

private:
    void prepareShutdown(quint64 generation);
    void answer(quint64 generation, quint64 confirmation, ShutdownApproval decision);
    void finishWith(ShutdownApproval decision);
    void queuePrepare();
    void renewDeadline();
    bool deadlinePassed() const;

    InstallerShutdownHooks hooks_;
    qint64 timeoutMs_ = 0;
    qint64 deadlineMs_ = 0;
    State state_ = State::Idle;
    quint64 generation_ = 0;
    quint64 confirmation_ = 0;
    bool approving_ = false;
    std::function<qint64()> clockMs_;
};

} // namespace vantorel::updates
