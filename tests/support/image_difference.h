#pragma once

// How far two pictures of 32-bit pixels lie apart, for tests that compare a fast path's drawing
// with a whole or a library drawing.

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace testsupport {

// The largest difference of one 8-bit channel over the two pictures; 256 when their sizes differ.
// Both must be of one format of 32-bit pixels, each read as its four bytes: anything else fails
// the test and gives 256.
inline int largestChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 256;
    if (a.format() != b.format() || a.depth() != 32) {
        ADD_FAILURE() << "pictures of formats " << a.format() << " and " << b.format()
                      << " compared as pixels of four bytes";
        return 256;
    }
    int largest = 0;
    const auto rowBytes = static_cast<std::size_t>(a.width()) * 4;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const uint8_t*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const uint8_t*>(b.constScanLine(y));
        // An equal row, the usual one, costs one memcmp: some tests compare a picture every frame.
        if (std::memcmp(p, q, rowBytes) == 0)
            continue;
        for (int i = 0; i < a.width() * 4; ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

} // namespace testsupport
