#pragma once

// A thread's wait for a descriptor to become readable, which another thread can cut short by
// ringing. Linux: poll on the descriptor and an eventfd. One thread waits; any thread rings.

namespace platform {

class DescriptorWait
{
public:
    enum class Woken { Readable, Rung, Failed };

    DescriptorWait();
    ~DescriptorWait();

    DescriptorWait(const DescriptorWait&) = delete;
    DescriptorWait& operator=(const DescriptorWait&) = delete;

    bool valid() const { return wake_ >= 0; }

    // Blocks until `descriptor` is readable (data, its end, an error) or ring() was called; a
    // descriptor below 0 waits for the ring alone. A ring is taken by the wait that reports it;
    // rings before the wait are kept for it. Failed when the descriptor is not open.
    Woken wait(int descriptor);
    void ring();

private:
    int wake_ = -1;
};

} // namespace platform
