#include "platform/fault_guard.h"

#include <atomic>
#include <mutex>

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

namespace platform {
namespace {

struct GuardFrame
{
    sigjmp_buf jump;
    const MemoryRange* ranges;
    std::size_t rangeCount;
    GuardFrame* previous;
    volatile sig_atomic_t signal;
};

// Initial-exec TLS is a plain offset from the thread pointer: safe to read in a signal handler.
thread_local GuardFrame* tGuardTop __attribute__((tls_model("initial-exec"))) = nullptr;

std::atomic<bool> gInstalled{false};
std::mutex gInstallMutex;
struct sigaction gPreviousBus {};
struct sigaction gPreviousSegv {};

bool contains(const GuardFrame& frame, const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::size_t i = 0; i < frame.rangeCount; ++i) {
        const auto begin = reinterpret_cast<std::uintptr_t>(frame.ranges[i].begin);
        if (at >= begin && at - begin < frame.ranges[i].bytes)
            return true;
    }
    return false;
}

void passOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = signal == SIGBUS ? gPreviousBus : gPreviousSegv;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Default action (an ignored fault would only repeat forever): a kernel-raised fault repeats
    // on return and now kills; a sent signal is raised again and delivered after the return.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}

void onFault(int signal, siginfo_t* info, void* context)
{
    GuardFrame* frame = tGuardTop;
    if (frame != nullptr && info != nullptr && info->si_code > 0 && contains(*frame, info->si_addr)) {
        frame->signal = signal;
        // The kernel blocked this signal for the handler; the jump skips the return that would
        // unblock it, so unblock it here (the mask is otherwise as the guard found it).
        sigset_t faulting;
        sigemptyset(&faulting);
        sigaddset(&faulting, signal);
        pthread_sigmask(SIG_UNBLOCK, &faulting, nullptr);
        siglongjmp(frame->jump, 1);
    }
    passOn(signal, info, context);
}

} // namespace

void installFaultGuard()
{
    if (gInstalled.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(gInstallMutex);
    if (gInstalled.load(std::memory_order_relaxed))
        return;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &gPreviousBus);
    sigaction(SIGSEGV, &action, &gPreviousSegv);
    gInstalled.store(true, std::memory_order_release);
}

FaultResult runGuarded(std::span<const MemoryRange> ranges, GuardedBody body, void* context)
{
    installFaultGuard();
    GuardFrame frame;
    frame.ranges = ranges.data();
    frame.rangeCount = ranges.size();
    frame.previous = tGuardTop;
    frame.signal = 0;
    // The mask is not saved: that would cost a system call on every guarded access.
    if (sigsetjmp(frame.jump, 0) != 0) {
        tGuardTop = frame.previous;
        return {true, static_cast<uint32_t>(frame.signal)};
    }
    tGuardTop = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuardTop = frame.previous;
    return {};
}

} // namespace platform
