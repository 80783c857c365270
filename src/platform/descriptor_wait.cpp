/*
 * Blocks one thread in poll() on two descriptors, the caller's and an eventfd that ring() writes
 * to. The eventfd's counter holds rings until a wait reads it.
 */
#include "platform/descriptor_wait.h"

#include "platform/retry_on_interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

DescriptorWait::DescriptorWait()
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

DescriptorWait::~DescriptorWait()
{
    if (wake_ >= 0)
        ::close(wake_);
}

DescriptorWait::Woken DescriptorWait::wait(int descriptor)
{
    if (wake_ < 0)
        return Woken::Failed;
    pollfd waits[2] = {{wake_, POLLIN, 0}, {descriptor, POLLIN, 0}};
    // A negative descriptor shortens the array to the eventfd, and waits[1].revents stays 0.
    const int ready = retryOnInterrupt([&] { return ::poll(waits, descriptor >= 0 ? 2 : 1, -1); });
    if (ready < 0)
        return Woken::Failed;
    if ((waits[0].revents & POLLIN) != 0) {
        uint64_t rings = 0;
        [[maybe_unused]] const ssize_t got = retryOnInterrupt([&] { return ::read(wake_, &rings, sizeof rings); });
        // A ring wins when both are ready. The read resets the counter, so several earlier rings
        // end one wait.
        return Woken::Rung;
    }
    return (waits[1].revents & POLLNVAL) != 0 ? Woken::Failed : Woken::Readable;
}

void DescriptorWait::ring()
{
    if (wake_ < 0)
        return;
    const uint64_t one = 1;
    // Only a counter at its maximum refuses the write, and that wakes the waiter as well.
    [[maybe_unused]] const ssize_t written = retryOnInterrupt([&] { return ::write(wake_, &one, sizeof one); });
}

} // namespace platform
