/*
 * Checks composeShifted, which makes a picture from a trace raster by blending each pixel with its
 * right neighbour according to a fractional shift. The rasters are one column wider than the
 * output, because output column x reads raster columns x and x + 1. The first two tests recompute
 * the blend in integer arithmetic and demand identical pixels. The last one lays the trace between
 * two layers and takes QPainter's result as the reference.
 */
#include "ui/diagnostics/overlay_pixel_kernels.h"

#include "support/image_difference.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

namespace {

TEST(OverlayPixelKernels, ComposeCopiesOrBlendsNeighbouringPixels)
{
    QImage raster(3, 1, QImage::Format_ARGB32_Premultiplied);
    const uint32_t p = 0x80402010u;
    const uint32_t q = 0xff00ff7fu;
    raster.setPixel(0, 0, p);
    raster.setPixel(1, 0, q);
    raster.setPixel(2, 0, p);
    QImage output(2, 1, QImage::Format_ARGB32_Premultiplied);

    composeShifted(raster, output, 0.0);
    EXPECT_EQ(output.pixel(0, 0), p);
    EXPECT_EQ(output.pixel(1, 0), q);

    composeShifted(raster, output, 0.5);
    // At half a pixel both neighbours weigh 128 out of 256, and the added 128 rounds to nearest.
    // The alphas of p and q give (128 * 128 + 128 * 255 + 128) >> 8 = 192. The weights sum to 256,
    // so a channel stays within 255 and cannot spill into the next one.
    const auto blend = [](uint32_t a, uint32_t b) {
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8)
            result |= (((128 * ((a >> shift) & 0xff)) + (128 * ((b >> shift) & 0xff)) + 128) >> 8) << shift;
        return result;
    };
    EXPECT_EQ(output.pixel(0, 0), blend(p, q));
    EXPECT_EQ(output.pixel(1, 0), blend(q, p));
}

TEST(OverlayPixelKernels, ComposeBlendsEveryPixelOfAWideRaster)
{
    // Empty stretches, ink next to them and a width that is not a multiple of four.
    constexpr int kWidth = 23;
    QImage raster(kWidth + 1, 3, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 7;
    for (int y = 0; y < raster.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(raster.scanLine(y));
        for (int x = 0; x <= kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The empty stretch ends at column 8, 9 or 10 depending on the row, and column 15 is a
            // lone hole, so the border between empty and inked pixels falls at several positions.
            line[x] = (x < 8 + y || x == 15) ? 0u : seed;
        }
    }
    QImage output(kWidth, 3, QImage::Format_ARGB32_Premultiplied);
    for (const double shift : {0.25, 0.5, 0.999, 1.0}) {
        composeShifted(raster, output, shift);
        // 0.999 * 256 = 255.744 rounds to 256, the same weight as a shift of 1.0, where the output
        // is exactly the right neighbour.
        const auto a = static_cast<uint32_t>(std::lround(shift * 256.0));
        for (int y = 0; y < raster.height(); ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(raster.constScanLine(y));
            const auto* out = reinterpret_cast<const uint32_t*>(output.constScanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                uint32_t expected = 0;
                for (int bit = 0; bit < 32; bit += 8)
                    expected |= (((256 - a) * ((in[x] >> bit) & 0xff) + a * ((in[x + 1] >> bit) & 0xff) + 128) >> 8)
                                << bit;
                ASSERT_EQ(out[x], expected) << "shift " << shift << " at " << x << ", " << y;
            }
        }
    }
}

TEST(OverlayPixelKernels, ATraceLaidBetweenAnUnderlayAndAnOverlayIsWhatThePainterDrawsOfTheThree)
{
    // Opaque, translucent and empty pixels in all three, at both shifts, over a width that is not
    // a multiple of four: the one picture equals the underlay, the trace and the overlay drawn by
    // the painter in turn.
    constexpr int kWidth = 27;
    constexpr int kRows = 4;
    QImage raster(kWidth + 1, kRows, QImage::Format_ARGB32_Premultiplied);
    QImage underlay(kWidth, kRows, QImage::Format_ARGB32_Premultiplied);
    QImage overlay(kWidth, kRows, QImage::Format_ARGB32_Premultiplied);
    uint32_t seed = 99;
    const auto premultiplied = [&seed](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        // One diagonal in five is empty and one is opaque. The layers pass x + 1 and x + 2, so
        // these diagonals are staggered and do not coincide between the three images.
        const int alpha = (x + y) % 5 == 0 ? 0 : (x + y) % 5 == 1 ? 255 : int(seed >> 24);
        return qPremultiply(qRgba(int(seed & 0xff), int((seed >> 8) & 0xff), int((seed >> 16) & 0xff), alpha));
    };
    for (int y = 0; y < kRows; ++y) {
        for (int x = 0; x <= kWidth; ++x) {
            const QRgb trace = premultiplied(x, y);
            raster.setPixel(x, y, (x >= 4 && x < 12) ? 0u : trace);
            if (x < kWidth) {
                underlay.setPixel(x, y, premultiplied(x + 1, y));
                const QRgb over = premultiplied(x + 2, y);
                overlay.setPixel(x, y, x < 16 ? 0u : over);
            }
        }
    }
    for (const double shift : {0.0, 0.375}) {
        QImage trace(kWidth, kRows, QImage::Format_ARGB32_Premultiplied);
        composeShifted(raster, trace, shift);
        QImage expected(kWidth, kRows, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The inner scope ends the painter before expected is read.
            QPainter painter(&expected);
            painter.drawImage(QPoint(0, 0), underlay);
            painter.drawImage(QPoint(0, 0), trace);
            painter.drawImage(QPoint(0, 0), overlay);
        }
        QImage laid(kWidth, kRows, QImage::Format_ARGB32_Premultiplied);
        // laid is not cleared first, so the call has to write each pixel itself, including those
        // where the trace is empty.
        composeShifted(raster, laid, shift, &underlay, &overlay);
        EXPECT_EQ(testsupport::largestChannelDifference(laid, expected), 0) << "shift " << shift;
    }
}

} // namespace
