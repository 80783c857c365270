#pragma once

// The picture of a trace that scrolls left by whole device pixels: its columns from `left` on are
// kept as a ring, so a scroll moves the ring's start instead of the pixels, and only the columns
// that come in at the right are drawn again. The columns left of it (a scale, say) stay where
// they are. Shown column x (left <= x < the picture's width) is stored at column
// left + (x - left + start) mod ringWidth. Each user composes its own picture over and around
// the ring: the wheel health scope a trace over a still picture, the overlays a trace shifted by
// a fraction of a column between an underlay and an overlay. GUI thread only.

#include <QImage>
#include <QSize>

#include <algorithm>
#include <cmath>

class QPainter;

class ColumnRing
{
public:
    // How many columns beyond a point's column a line through it can touch: half the pen's width,
    // rounded up, and margin columns more for what the pen adds there (antialiasing, its caps and
    // joins). Whole columns, as a double: a wild pen stays a number to check before it is an int.
    static double reach(double penWidth, int margin) { return std::ceil(penWidth / 2.0) + margin; }

    // A picture of this size and format (of 32-bit pixels), its old pixels kept when it had them;
    // the ring restarts at column left (0 <= left < width). False when the picture cannot be made.
    bool setSize(QSize size, QImage::Format format, int left = 0);
    // The ring from column left, its first shown column stored first.
    void restart(int left = 0);

    QImage& image() { return image_; }
    const QImage& image() const { return image_; }
    int left() const { return left_; }
    int width() const { return width_; } // of the ring
    int start() const { return start_; }

    // Moves the picture n columns left (0 <= n < width()): shown column x shows what column x + n
    // showed; the ring's last n columns show what its first n did, for the caller to draw anew.
    void scroll(int n);
    // The stored column of shown column x of the ring.
    int stored(int x) const
    {
        Q_ASSERT(x >= left_ && x < left_ + width_ && start_ >= 0 && start_ < width_);
        return left_ + (x - left_ + start_) % width_;
    }
    // Calls visit(stored, shown, count) for the one or two runs of stored columns that hold the
    // ring's shown columns shown .. shown + count - 1 (left <= shown, count <= width()).
    template <typename Visit>
    void forEachRun(int shown, int count, Visit&& visit) const;
    // Sets every pixel of the ring's shown columns shown .. shown + count - 1 to 0.
    void clear(int shown, int count);

    // The picture as shown.
    QImage unrolled() const;
    // Draws the picture as shown at the painter's origin, a device pixel being 1 / ratio.
    void draw(QPainter& painter, double ratio) const;

private:
    QImage image_;
    int left_ = 0;
    int width_ = 1;
    int start_ = 0;
};

template <typename Visit>
void ColumnRing::forEachRun(int shown, int count, Visit&& visit) const
{
    Q_ASSERT(shown >= left_ && count >= 0 && count <= width());
    const int at = stored(shown);
    const int head = std::min(count, left_ + width_ - at);
    visit(at, shown, head);
    if (head < count)
        visit(left_, shown + head, count - head);
}
