#include "platform/alternate_signal_stack.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform {

AlternateSignalStack::~AlternateSignalStack()
{
    if (!installed_)
        return;
    // Put back what the thread had, so nothing outlives our memory pointing at it.
    stack_t previous{};
    previous.ss_sp = previousBase_;
    previous.ss_size = previousSize_;
    previous.ss_flags = previousBase_ == nullptr ? SS_DISABLE : previousFlags_ & ~SS_ONSTACK;
    sigaltstack(&previous, nullptr);
}

int AlternateSignalStack::ensure(std::size_t minimumBytes)
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0)
        return errno;
    if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= minimumBytes)
        return 0;
    if (installed_) // someone replaced ours since; theirs stays
        return 0;

    const long systemMinimum = sysconf(_SC_MINSIGSTKSZ);
    const std::size_t size = minimumBytes + (systemMinimum > 0 ? static_cast<std::size_t>(systemMinimum) : MINSIGSTKSZ);
    // Left unwritten: zeroing it would touch every page of a stack that a signal may never use.
    auto memory = std::make_unique_for_overwrite<unsigned char[]>(size);
    stack_t replacement{};
    replacement.ss_sp = memory.get();
    replacement.ss_size = size;
    replacement.ss_flags = 0;
    if (sigaltstack(&replacement, nullptr) != 0)
        return errno;
    if ((current.ss_flags & SS_DISABLE) == 0) {
        previousBase_ = current.ss_sp;
        previousSize_ = current.ss_size;
        previousFlags_ = current.ss_flags;
    }
    memory_ = std::move(memory);
    size_ = size;
    installed_ = true;
    return 0;
}

std::size_t AlternateSignalStack::currentSize()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0)
        return 0;
    return current.ss_size;
}

} // namespace platform
