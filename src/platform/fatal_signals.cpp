#include "platform/fatal_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <pthread.h>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

std::atomic<FatalSignalHandler> gHandler{nullptr};

void onFatalSignal(int signalNumber, siginfo_t* signalInfo, void* signalContext)
{
    const int savedErrno = errno;
    const FatalSignalHandler handler = gHandler.load(std::memory_order_acquire);
    if (handler != nullptr) {
        SignalInfo info;
        ProcessorContext context;
        detail::copySignalFrame(signalInfo, signalContext, info, context);
        handler(signalNumber, info, context);
    }
    // The signal stays blocked until we return. A fault re-executes and dies by the default
    // action; a signal that was sent is raised again and delivered once we return.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signalNumber, &fallback, nullptr);
    raise(signalNumber);
    errno = savedErrno;
}

} // namespace

int installFatalSignalHandler(FatalSignalHandler handler)
{
    gHandler.store(handler, std::memory_order_release);
    struct sigaction action{};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    int firstError = 0;
    for (int signalNumber : kFatalSignals) {
        if (sigaction(signalNumber, &action, nullptr) != 0 && firstError == 0)
            firstError = errno;
    }
    return firstError;
}

void failFast() noexcept
{
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGABRT, &fallback, nullptr);
    sigset_t abortOnly;
    sigemptyset(&abortOnly);
    sigaddset(&abortOnly, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abortOnly, nullptr);
    std::abort();
    std::_Exit(1); // should abort ever return
}

} // namespace platform
