#pragma once

#include <array>
#include <cstdint>

namespace fp {

// The last 32 successful write times of the wheel and their median (the element at n/2 in
// ascending order, so the upper median for even n). A sorted copy is kept beside the ring, so an
// update costs two short moves instead of a sort.
class WriteLatencyWindow
{
public:
    static constexpr int kCapacity = 32;

    void add(int64_t us);
    void clear();

    int64_t medianUs() const { return medianUs_; }
    int count() const { return count_; }
    bool full() const { return filled_; }

private:
    std::array<int64_t, kCapacity> ring_{};
    std::array<int64_t, kCapacity> sorted_{};
    int position_ = 0;
    int count_ = 0;
    bool filled_ = false;
    int64_t medianUs_ = 0;
};

} // namespace fp
