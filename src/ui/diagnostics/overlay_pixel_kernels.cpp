/*
 * Blends rows of premultiplied 32-bit pixels: a raster row read at a fraction of a column, over an
 * optional underlay and under an optional overlay. composeRingShifted turns the shift into a
 * weight of 0 to 256 and walks the rows, composeRingRow cuts a row at the ring's seam into
 * stretches of contiguous memory, and composePixels does the arithmetic on them. The vector loops
 * leave a remainder of up to three pixels to the scalar ones, so both kinds of helper must round
 * alike or the result would depend on where a stretch begins.
 */
#include "ui/diagnostics/overlay_pixel_kernels.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace overlay_pixels {
namespace {

// Premultiplied pixels, each 8-bit channel on its own: the raster's pixel shifted by a fraction
// of a column, ((256 − a)·p + a·q + 128) >> 8; a pixel laid over another as the raster engine's
// source-over does it, s + d·(255 − alpha(s)) / 255 with the division rounded as it rounds it,
// (x + (x >> 8) + 128) >> 8.
uint32_t shiftedPixel(uint32_t p, uint32_t q, uint32_t a)
{
    constexpr uint32_t kLanes = 0x00ff00ffu;
    // The weight a runs from 0 to 256, so b cannot wrap and a = 256 gives q exactly. With p = 200,
    // q = 100 and a = 64 a channel is (192·200 + 64·100 + 128) >> 8 = 175.
    const uint32_t b = 256 - a;
    // Two 8-bit channels per lane pair; b·p + a·q + 128 stays below 2^16, so lanes never carry.
    const uint32_t low = (((p & kLanes) * b + (q & kLanes) * a + 0x00800080u) >> 8) & kLanes;
    // These two channels were moved down a byte before the multiplication, so their results
    // already lie in the upper byte of each lane and masking off the fraction replaces the shift.
    const uint32_t high = (((p >> 8) & kLanes) * b + ((q >> 8) & kLanes) * a + 0x00800080u) & ~kLanes;
    return low | high;
}

uint32_t pixelOver(uint32_t s, uint32_t d)
{
    constexpr uint32_t kLanes = 0x00ff00ffu;
    // Example for one channel: s = 128 with alpha 128 over d = 200 leaves a = 127 and x = 25400;
    // (25400 + 99 + 128) >> 8 = 100, so the result is 228.
    const uint32_t a = 255 - (s >> 24);
    uint32_t rb = (d & kLanes) * a;
    rb = ((rb + ((rb >> 8) & kLanes) + 0x00800080u) >> 8) & kLanes;
    uint32_t ag = ((d >> 8) & kLanes) * a;
    ag = (ag + ((ag >> 8) & kLanes) + 0x00800080u) & ~kLanes;
    // A plain addition is enough because a premultiplied channel is at most its alpha, so the
    // scaled d fits in what is left of the byte and nothing carries into the next channel.
    return s + (rb | ag);
}

#ifdef __SSE2__
bool allZero(__m128i x)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xffff;
}

__m128i shiftedPixels(__m128i p, __m128i q, __m128i weightP, __m128i weightQ)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const auto blend = [&](__m128i p16, __m128i q16) {
        // The largest sum is 255·256 + 128 = 65408, which fits 16 bits unsigned but not signed, so
        // the shift that follows has to be the logical one.
        const __m128i sum =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p16, weightP), _mm_mullo_epi16(q16, weightQ)), half);
        return _mm_srli_epi16(sum, 8);
    };
    const __m128i low = blend(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
    return _mm_packus_epi16(low, high);
}

__m128i pixelsOver(__m128i s, __m128i d)
{
    const __m128i lanes = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(128);
    __m128i alpha = _mm_srli_epi32(s, 24);
    // The alpha is copied into both halves of the pixel, so one multiplication scales two channels
    // by the same 255 − alpha.
    alpha = _mm_sub_epi16(_mm_set1_epi16(255), _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
    __m128i rb = _mm_mullo_epi16(_mm_and_si128(d, lanes), alpha);
    __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(d, 8), alpha);
    rb = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half), 8);
    ag = _mm_andnot_si128(lanes, _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half));
    return _mm_add_epi8(s, _mm_or_si128(rb, ag));
}
#endif

// out[j] for j < n: the raster's pixels p[j] and q[j] shifted by a, laid over under[j] and
// beneath over[j] where those are given. Most of the plot has no trace and no foreground: those
// pixels are the underlay's as it is.
void composePixels(const uint32_t* p, const uint32_t* q, const uint32_t* under, const uint32_t* over, uint32_t* out,
                   int n, uint32_t a)
{
    int j = 0;
#ifdef __SSE2__
    const __m128i weightP = _mm_set1_epi16(static_cast<short>(256 - a));
    const __m128i weightQ = _mm_set1_epi16(static_cast<short>(a));
    for (; j + 4 <= n; j += 4) {
        const __m128i pj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        __m128i pixel = pj;
        // At weight 0 the caller passes no q, so it must not be read.
        if (a != 0) {
            const __m128i qj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + j));
            pixel = allZero(_mm_or_si128(pj, qj)) ? _mm_setzero_si128() : shiftedPixels(pj, qj, weightP, weightQ);
        }
        if (under != nullptr) {
            const __m128i uj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + j));
            // The shortcut gives the same bits as the blend: an empty pixel over d = 200 yields
            // (51000 + 199 + 128) >> 8 = 200.
            pixel = allZero(pixel) ? uj : pixelsOver(pixel, uj);
        }
        if (over != nullptr) {
            const __m128i oj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(over + j));
            if (!allZero(oj))
                pixel = pixelsOver(oj, pixel);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), pixel);
    }
#endif
    for (; j < n; ++j) {
        uint32_t pixel = a != 0 ? shiftedPixel(p[j], q[j], a) : p[j];
        if (under != nullptr)
            pixel = pixelOver(pixel, under[j]);
        if (over != nullptr)
            pixel = pixelOver(over[j], pixel);
        out[j] = pixel;
    }
}

void layOverlay(const uint32_t* over, uint32_t* out, int n)
{
    int j = 0;
#ifdef __SSE2__
    for (; j + 4 <= n; j += 4) {
        const __m128i oj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(over + j));
        if (allZero(oj))
            continue;
        // The result goes back to where the lower picture was read, so laying the same overlay
        // twice would darken or thicken its translucent parts.
        __m128i* to = reinterpret_cast<__m128i*>(out + j);
        _mm_storeu_si128(to, pixelsOver(oj, _mm_loadu_si128(to)));
    }
#endif
    for (; j < n; ++j)
        out[j] = pixelOver(over[j], out[j]);
}

} // namespace

// The pixels whose pair lies before the ring's seam, the one across it, then those after it.
void composeRingRow(const uint32_t* in, int stored, int start, uint32_t* out, int from, int to, uint32_t a,
                    const uint32_t* under, const uint32_t* over)
{
    const auto segment = [&](int at, const uint32_t* p, int n) {
        if (n > 0)
            composePixels(p, a != 0 ? p + 1 : nullptr, under != nullptr ? under + at : nullptr,
                          over != nullptr ? over + at : nullptr, out + at, n, a);
    };
    // The first logical column whose pair (or, unshifted, whose pixel) is not wholly before the seam.
    const int seam = a != 0 ? stored - 1 - start : stored - start;
    // With stored = 10, start = 7 and a shift, the seam is 2: columns 0 and 1 read the pairs 7, 8
    // and 8, 9, column 2 pairs 9 with 0, and column 3 goes on from 0. Clamping keeps a range that
    // lies wholly on one side of the seam in one stretch.
    const int before = std::clamp(seam, from, to);
    segment(from, in + start + from, before - from);
    int after = std::max(from, seam);
    if (a != 0 && seam >= from && seam < to) {
        composePixels(in + stored - 1, in, under != nullptr ? under + seam : nullptr,
                      over != nullptr ? over + seam : nullptr, out + seam, 1, a);
        after = seam + 1;
    }
    if (after < to)
        segment(after, in + start + after - stored, to - after);
}

} // namespace overlay_pixels

void composeRingShifted(const QImage& raster, int start, QImage& output, double shift, const QImage* underlay,
                        const QImage* overlay, std::span<const InkSpan> overlayInk)
{
    // A shift below 1/512 rounds to 0 and becomes a plain copy; one close to 1 rounds to 256 and
    // shows the next column whole.
    const auto a = static_cast<uint32_t>(std::lround(std::clamp(shift, 0.0, 1.0) * 256.0));
    const int width = output.width();
    const int stored = raster.width();
    const int rows = std::min(output.height(), raster.height());
    // The last output column also reads the raster column after it; without that column the output
    // is left as it was.
    if (a != 0 && stored < width + 1)
        return;
    const auto rowsOf = [width, rows](const QImage* image) {
        // A picture smaller than the area read is treated as absent, since its rows are indexed
        // over the full width.
        return image != nullptr && image->width() >= width && image->height() >= rows ? image : nullptr;
    };
    underlay = rowsOf(underlay);
    overlay = rowsOf(overlay);
    const auto lineOf = [](const QImage* image, int y) {
        return image != nullptr ? reinterpret_cast<const uint32_t*>(image->constScanLine(y)) : nullptr;
    };
    for (int y = 0; y < rows; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(raster.constScanLine(y));
        auto* out = reinterpret_cast<uint32_t*>(output.scanLine(y));
        const uint32_t* under = lineOf(underlay, y);
        // Laid row by row after the rest where its ink is known, with the rest where not.
        const bool overLater = overlay != nullptr && static_cast<std::size_t>(y) < overlayInk.size();
        const uint32_t* over = overLater ? nullptr : lineOf(overlay, y);
        overlay_pixels::composeRingRow(in, stored, start, out, 0, std::min(width, stored), a, under, over);
        if (overLater) {
            const InkSpan ink = overlayInk[static_cast<std::size_t>(y)];
            // The overlay may be wider than the output, so its span is cut to the columns being
            // written.
            const int from = std::min(ink.from, width);
            const int to = std::min(ink.to, width);
            if (from < to)
                overlay_pixels::layOverlay(lineOf(overlay, y) + from, out + from, to - from);
        }
    }
}

void findInk(const QImage& image, std::vector<InkSpan>& spans)
{
    spans.assign(static_cast<std::size_t>(image.height()), InkSpan{});
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        int from = 0;
        while (from < image.width() && line[from] == 0)
            ++from;
        // In an empty row from has reached the width, so the span comes out as width to width and
        // is skipped when laid.
        int to = image.width();
        while (to > from && line[to - 1] == 0)
            --to;
        spans[static_cast<std::size_t>(y)] = InkSpan{from, to};
    }
}

void composeShifted(const QImage& raster, QImage& output, double shift, const QImage* underlay,
                    const QImage* overlay)
{
    // A plain raster is a ring that starts at column 0; without ink spans the overlay is blended
    // in the same sweep as the rest.
    composeRingShifted(raster, 0, output, shift, underlay, overlay);
}
