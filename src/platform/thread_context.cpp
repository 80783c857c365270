/*
 * Fills a plain register record either from getcontext for the running thread or from the frame
 * the kernel hands a signal handler. Both ways end in copyRegisters, a raw memory copy that is
 * right only while the Register enum follows the order of gregs; the static_asserts check the
 * count and a sample of the indexes. For the running thread, three registers are then replaced so
 * that the record describes the caller.
 */
#include "platform/thread_context.h"

#include <csignal>
#include <cstring>

#include <sys/ucontext.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(ProcessorContext::RegisterCount == NGREG);
constexpr bool sameIndex(ProcessorContext::Register ours, int kernels)
{
    return static_cast<int>(ours) == kernels;
}
static_assert(sameIndex(ProcessorContext::R8, REG_R8) && sameIndex(ProcessorContext::R15, REG_R15) &&
              sameIndex(ProcessorContext::Rdi, REG_RDI) && sameIndex(ProcessorContext::Rbp, REG_RBP) &&
              sameIndex(ProcessorContext::Rax, REG_RAX) && sameIndex(ProcessorContext::Rsp, REG_RSP) &&
              sameIndex(ProcessorContext::Rip, REG_RIP) && sameIndex(ProcessorContext::Eflags, REG_EFL) &&
              sameIndex(ProcessorContext::FaultAddress, REG_CR2));

void copyRegisters(const mcontext_t& machine, ProcessorContext& context)
{
    static_assert(sizeof machine.gregs == sizeof context.registers);
    std::memcpy(context.registers, machine.gregs, sizeof context.registers);
}

bool carriesFaultAddress(int signalNumber)
{
    return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL || signalNumber == SIGFPE;
}

} // namespace

void captureCurrentContext(ProcessorContext& context) noexcept
{
    ucontext_t current;
    if (::getcontext(&current) != 0) {
        // There is no return value, so a failure shows as a record of zeros.
        context = {};
        return;
    }
    copyRegisters(current.uc_mcontext, context);
    // This frame: the caller's frame pointer, then the return address into the caller.
    const auto* frame = static_cast<const uint64_t*>(__builtin_frame_address(0));
    context.registers[ProcessorContext::Rip] = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    // With the frame pointer at address F, F holds the caller's rbp and F + 8 the return address,
    // so the stack pointer after the return is F + 16.
    context.registers[ProcessorContext::Rsp] = reinterpret_cast<uint64_t>(frame + 2);
    context.registers[ProcessorContext::Rbp] = frame[0];
}

uint32_t currentThreadId() noexcept
{
    return static_cast<uint32_t>(::gettid());
}

namespace detail {

void copySignalFrame(const void* signalInfo, const void* signalContext, SignalInfo& info,
                     ProcessorContext& context) noexcept
{
    // Cleared first, because a positive code on a signal outside carriesFaultAddress fills neither
    // the sender nor the address.
    info = {};
    context = {};
    if (signalInfo != nullptr) {
        const auto& raw = *static_cast<const siginfo_t*>(signalInfo);
        info.signalNumber = raw.si_signo;
        info.code = raw.si_code;
        info.errorNumber = raw.si_errno;
        // The union holds the sender for a sent signal, the address for a fault.
        if (raw.si_code <= 0) {
            info.senderProcessId = raw.si_pid;
            info.senderUserId = raw.si_uid;
        } else if (carriesFaultAddress(raw.si_signo)) {
            info.faultAddress = reinterpret_cast<uint64_t>(raw.si_addr);
        }
    }
    if (signalContext != nullptr)
        copyRegisters(static_cast<const ucontext_t*>(signalContext)->uc_mcontext, context);
}

} // namespace detail

} // namespace platform
