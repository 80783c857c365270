/*
 * Scrolls, clears and draws a picture whose ring columns are stored rotated. The methods that
 * touch ring pixels go through forEachRun, which splits a shown span where the ring wraps. setSize
 * must succeed first: it makes the image and, through restart, sets the bounds the rest rely on.
 */
#include "ui/diagnostics/column_ring.h"

#include <QPainter>

#include <cstring>

bool ColumnRing::setSize(QSize size, QImage::Format format, int left)
{
    // clear and unrolled address columns as 4 bytes each, which only 32-bit pixels allow.
    Q_ASSERT(QImage::toPixelFormat(format).bitsPerPixel() == 32);
    if (image_.size() != size || image_.format() != format)
        image_ = QImage(size, format);
    if (image_.isNull())
        return false;
    restart(left);
    return true;
}

void ColumnRing::restart(int left)
{
    Q_ASSERT(left >= 0 && left < image_.width());
    left_ = left;
    width_ = image_.width() - left;
    start_ = 0;
}

void ColumnRing::scroll(int n)
{
    Q_ASSERT(n >= 0 && n < width_);
    // With width_ 100 and start_ 95, a scroll by 10 wraps the start to 5.
    start_ = (start_ + n) % width_;
}

void ColumnRing::clear(int shown, int count)
{
    forEachRun(shown, count, [this](int at, int, int n) {
        for (int y = 0; y < image_.height(); ++y)
            std::memset(image_.scanLine(y) + static_cast<std::ptrdiff_t>(at) * 4, 0, static_cast<std::size_t>(n) * 4);
    });
}

QImage ColumnRing::unrolled() const
{
    // Stored and shown order agree here, so the implicitly shared image is returned without
    // copying pixels.
    if (start_ == 0)
        return image_;
    QImage unrolled(image_.size(), image_.format());
    if (unrolled.isNull())
        return unrolled;
    for (int y = 0; y < image_.height(); ++y) {
        const uchar* in = image_.constScanLine(y);
        uchar* out = unrolled.scanLine(y);
        std::memcpy(out, in, static_cast<std::size_t>(left_) * 4);
        forEachRun(left_, width_, [in, out](int at, int shown, int n) {
            std::memcpy(out + static_cast<std::ptrdiff_t>(shown) * 4, in + static_cast<std::ptrdiff_t>(at) * 4,
                        static_cast<std::size_t>(n) * 4);
        });
    }
    return unrolled;
}

void ColumnRing::draw(QPainter& painter, double ratio) const
{
    const int height = image_.height();
    const auto blit = [&](int at, int from, int count) {
        if (count > 0)
            painter.drawImage(QRectF(at / ratio, 0.0, count / ratio, height / ratio), image_, QRectF(from, 0, count, height));
    };
    blit(0, 0, left_);
    // The runs arrive as stored, shown, while blit takes the target column first, hence the swap.
    forEachRun(left_, width_, [&blit](int at, int shown, int n) { blit(shown, at, n); });
}
