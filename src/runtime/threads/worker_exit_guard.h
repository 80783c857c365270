#pragma once

// Marks a worker thread as the current worker of its thread for its lifetime and guarantees its
// exit on every way out of the thread body: should it end before marking itself exited, the
// destructor marks the worker stopped and exited, so the thread that stops it is not left waiting.
// (An exception escaping the body ends the process, which leaves nobody waiting either.)

#include "runtime/threads/worker_control.h"

namespace fp {

class WorkerExitGuard
{
public:
    explicit WorkerExitGuard(WorkerControl& control);
    WorkerExitGuard(const WorkerExitGuard&) = delete;
    WorkerExitGuard& operator=(const WorkerExitGuard&) = delete;
    ~WorkerExitGuard();

    // exited = 1 and every waiter woken; once.
    void markExited();

private:
    WorkerControl& control_;
    const WorkerControl* previous_;
    bool exited_ = false;
};

} // namespace fp
