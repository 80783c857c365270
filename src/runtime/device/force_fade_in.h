#pragma once

// The fade-in of the device worker after every change that could make the wheel jump: the
// written force is the frame's force times a factor that rises linearly from 0 to 1 over the
// fade's length. The factor advances by the time between two writes, but by at most kMaxStepNs
// per write, so a wheel that gets few frames still takes many writes to reach full force.
// Device-worker thread only.

#include <cstdint>

namespace fp {

class ForceFadeIn
{
public:
    static constexpr int64_t kChangeNs = 200'000'000; // a new source, a LUT or device change
    static constexpr int64_t kEnableNs = 500'000'000; // the output switched on
    static constexpr int64_t kMaxStepNs = 20'000'000;

    // What the next write uses; commit() it once the write reached the wheel.
    struct Step
    {
        int64_t elapsedNs = 0;
        int64_t nowNs = 0;
        double factor = 1.0;
    };

    // Starts again from 0 with lengthNs; a fade still running with a longer length keeps it.
    void restart(int64_t lengthNs);
    // Ends the fade: full force from the next write on.
    void finish();

    bool running() const { return elapsedNs_ < lengthNs_; }
    int64_t lengthNs() const { return lengthNs_; }

    // Only while running: the first write after a restart gets factor 0.
    Step next(int64_t nowNs) const;
    void commit(const Step& step);

private:
    int64_t lengthNs_ = kChangeNs;
    int64_t elapsedNs_ = kChangeNs; // not running
    int64_t lastWriteNs_ = 0;
    bool haveLastWrite_ = false;
};

} // namespace fp
