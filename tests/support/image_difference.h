#pragma once

// How far two pictures of 32-bit pixels lie apart, for tests that compare a fast path's drawing
// with a whole or a library drawing.

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace testsupport {

// The largest difference of one 8-bit channel over the two pictures; 256 when their sizes differ.
inline int largestChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const uint8_t*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const uint8_t*>(b.constScanLine(y));
        for (int i = 0; i < a.width() * 4; ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

} // namespace testsupport
