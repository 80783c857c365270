#pragma once

// The pixel kernels of an overlay's picture, on premultiplied ARGB32 pixels: a raster shifted by
// a fraction of a column, and pictures laid over one another as the raster engine's source-over
// lays them, bit for bit. Four pixels at a time where SSE2 is there, one at a time elsewhere,
// with the same results.

#include <QImage>

#include <cstdint>
#include <span>
#include <vector>

// The columns of a row of a picture from its first pixel with ink to past its last.
struct InkSpan
{
    int from = 0;
    int to = 0;
};

// The picture handed out: output pixel j blends raster pixels j and j + 1, each 8-bit channel as
// ((256 − a)·p + a·q + 128) >> 8 with a = round(shift × 256), so the trace scrolls by fractions of
// a pixel without a redraw; shift 0 copies. The raster must be a column wider than the output.
// With an underlay of the output's size, each output pixel is then laid over the underlay's as
// the raster engine's source-over does it: p + u·(255 − alpha(p)) / 255, rounded as it rounds;
// and an overlay's pixels are laid over the result the same way.
void composeShifted(const QImage& raster, QImage& output, double shift, const QImage* underlay = nullptr,
                    const QImage* overlay = nullptr);
// The same from a raster kept as a ring whose logical column 0 is stored at column start. The
// overlay is laid only over the columns of each row its ink spans, when those are given.
void composeRingShifted(const QImage& raster, int start, QImage& output, double shift, const QImage* underlay,
                        const QImage* overlay, std::span<const InkSpan> overlayInk = {});
// Where each row of a picture has ink: from its first pixel that is not empty to past its last.
void findInk(const QImage& image, std::vector<InkSpan>& spans);

namespace overlay_pixels {
// Output pixels from .. to − 1 of one row as composeRingShifted makes them, with a = round(shift ×
// 256): read from a ring row of `stored` pixels whose logical column 0 is stored at column start,
// laid over the underlay's row and under the overlay's where those are given.
void composeRingRow(const uint32_t* in, int stored, int start, uint32_t* out, int from, int to, uint32_t a,
                    const uint32_t* under, const uint32_t* over);
} // namespace overlay_pixels
