// libFuzzer target: the level curve's stroke rasteriser (rasteriseStroke) on any path, pen, shift
// and clip, its coordinates and width as any double (huge, tiny, not a number, infinite) or as a
// small number a graph would hold. It must write only inside the image and the clip, finish, and
// stay clear of undefined behaviour (the preset's sanitizers).
//
//   cmake --preset fuzz && cmake --build --preset fuzz --target vantorel_stroke_raster_fuzzer
//   build/fuzz/fuzz/vantorel_stroke_raster_fuzzer -max_total_time=600 fuzz/corpus/stroke_raster

#include "ui/eq_editor/eq_stroke_raster.h"

#include <QPainterPath>
#include <QPen>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The input, read front to back; zeros once it runs out.
class FuzzInput
{
public:
    FuzzInput(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool done() const { return at_ >= size_; }

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    int16_t small()
    {
        const int low = byte();
        const int high = byte();
        return static_cast<int16_t>(low | (high << 8));
    }

    // A flag byte picks any 8 bytes as a double, or a small number in sixteenths of a pixel.
    double number()
    {
        if ((byte() & 1) == 0)
            return small() / 16.0;
        double value = 0.0;
        uint8_t bytes[sizeof value] = {};
        for (uint8_t& b : bytes)
            b = byte();
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr QRgb kFuzzColour = 0xffb4ffb4;
// Each line of the image is followed by this many pixels that belong to no line: a write that ran
// past a line's end lands there.
constexpr int kGuardPixels = 8;
constexpr QRgb kGuard = 0x5a5a5a5a;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const int width = 1 + in.byte() % 96;
    const int height = 1 + in.byte() % 96;
    const QRect clip(in.small() % 128, in.small() % 128, in.small() % 160, in.small() % 160);
    QPen pen(QColor::fromRgba(kFuzzColour), in.number());
    pen.setCosmetic(true);
    const uint8_t style = in.byte();
    pen.setCapStyle(style % 3 == 0 ? Qt::SquareCap : style % 3 == 1 ? Qt::RoundCap : Qt::FlatCap);
    const QPointF shift(in.number(), in.number());
    QPainterPath path;
    while (!in.done() && path.elementCount() < 4096) {
        const uint8_t op = in.byte();
        const QPointF p(in.number(), in.number());
        switch (op % 4) {
        case 0:
            path.moveTo(p);
            break;
        case 1:
            path.lineTo(p);
            break;
        default: {
            const QPointF c2(in.number(), in.number());
            const QPointF end(in.number(), in.number());
            path.cubicTo(p, c2, end);
            break;
        }
        }
    }

    const int stride = width + kGuardPixels;
    std::vector<QRgb> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), kGuard);
    QImage image(reinterpret_cast<uchar*>(pixels.data()), width, height, stride * 4,
                 QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * stride, width, 0u);
    rasteriseStroke(image, path, pen, shift, clip, kFuzzColour);
    const QRect inside = clip & image.rect();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x) {
            const QRgb pixel = pixels[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            const bool drawable = x < width && inside.contains(x, y);
            if (!drawable && pixel != (x < width ? 0u : kGuard)) {
                std::fprintf(stderr, "wrote %08x at %d, %d outside the clip (%d, %d, %d x %d) of a %d x %d image\n",
                             pixel, x, y, clip.x(), clip.y(), clip.width(), clip.height(), width, height);
                std::abort();
            }
        }
    }
    return 0;
}
