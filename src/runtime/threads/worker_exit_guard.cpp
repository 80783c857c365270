/*
 * Ties a worker's exit report to a scope; the exited flag keeps the destructor from marking the
 * worker stopped again once markExited has run.
 */
#include "runtime/threads/worker_exit_guard.h"

namespace fp {

WorkerExitGuard::WorkerExitGuard(WorkerControl& control)
    : control_(control)
    , previous_(exchangeCurrentWorker(&control))
{
}

WorkerExitGuard::~WorkerExitGuard()
{
    if (!exited_) {
        control_.markStopped(kDoorbellStopFlag);
        markExited();
    }
    exchangeCurrentWorker(previous_);
}

void WorkerExitGuard::markExited()
{
    if (exited_)
        return;
    exited_ = true;
    markWorkerExited(control_.exited);
}

} // namespace fp
