#pragma once

// Binary searches of an ascending run of doubles with no branch on the comparisons: the
// real-time windows search up to a few hundred values per frame, where a branch on each
// comparison is mispredicted about every other time. Same results as std::lower_bound and
// std::upper_bound.

#include <cstddef>

namespace fp {

namespace detail {

// The first position in [first, last) whose value is not before value; before(a, b) is a < b for
// a lower bound and !(b < a) for an upper bound.
template <typename Pointer, typename Before>
Pointer sortedSearch(Pointer first, Pointer last, double value, Before before)
{
    std::size_t length = static_cast<std::size_t>(last - first);
    if (length == 0)
        return first;
    // The answer lies in [first, first + length]; each step halves length and keeps it there.
    while (length > 1) {
        const std::size_t half = length / 2;
        first = before(first[half], value) ? first + half : first;
        length -= half;
    }
    return first + (before(*first, value) ? 1 : 0);
}

} // namespace detail

template <typename Pointer>
Pointer sortedLowerBound(Pointer first, Pointer last, double value)
{
    return detail::sortedSearch(first, last, value, [](double a, double b) { return a < b; });
}

template <typename Pointer>
Pointer sortedUpperBound(Pointer first, Pointer last, double value)
{
    return detail::sortedSearch(first, last, value, [](double a, double b) { return !(b < a); });
}

} // namespace fp
