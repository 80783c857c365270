/*
 * Keeps timed sample sets in a ring, draws them as lines into a raster that scrolls with time, and
 * composes the visible part into the picture handed out. Appending notes which stretch of time
 * changed; render scrolls the raster by whole columns, turns those times into dirty columns,
 * redraws them newest first and lets compose apply the remaining fraction of a column. Dirty flags
 * are indexed by logical column and move with the scroll, while ink marks are indexed by stored
 * column and stay put. A changed view or style, or time running backwards, restarts the raster at
 * the current display time.
 */
#include "ui/diagnostics/overlay_trace_renderer.h"

#include "platform/steady_time.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// The kernels read pixels as 32-bit premultiplied words, in which an empty pixel is 0; the ink
// search relies on that too.
constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;
constexpr double kNsPerSecond = 1e9;
// A position computed as 6.9999995 is meant to be 7; without this tolerance floor would put the
// same sample now in column 6, now in 7.
constexpr double kSnap = 1e-6;
constexpr double kMaxRasterSide = 16384.0;
// Sample columns are kept within this far of the raster, so a wild time stamp stays a number
// the painter can take.
constexpr double kMaxColumn = 1e15;
// Points are drawn relative to this origin; the line is clipped 2^20 columns beyond the run.
constexpr double kPaintOrigin = 1536.0;
constexpr double kClipReach = 1048576.0;
// Gaps between runs of pixels to compose again narrower than this are composed too.
constexpr int kRunBridge = 16;

// later − earlier in nanoseconds, exact unless the difference leaves the int64 range.
double nanosBetween(int64_t later, int64_t earlier)
{
    // Subtracting as integers comes first because a double holds whole numbers exactly only up to
    // 2^53, about 104 days of nanoseconds; two later stamps converted first would already be
    // rounded.
    int64_t difference = 0;
    if (!__builtin_sub_overflow(later, earlier, &difference))
        return static_cast<double>(difference);
    return static_cast<double>(later) - static_cast<double>(earlier);
}

int64_t saturatedAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum can overflow only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

double snapped(double x)
{
    const double whole = std::round(x);
    return std::abs(x - whole) <= kSnap ? whole : x;
}

// Half away from zero, saturated to the int range.
int roundedSide(double x)
{
    const double r = std::round(x);
    // Written as a negated comparison so that a value that is not a number also ends here instead
    // of reaching the cast, which is undefined for it.
    if (!(r < static_cast<double>(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    if (!(r > static_cast<double>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

} // namespace

OverlayTraceRenderer::OverlayTraceRenderer()
{
    resizeRing(computeCapacity());
}

std::size_t OverlayTraceRenderer::computeCapacity() const
{
    // The window plus the delay (at least half a second), at up to 500 sample sets a second.
    const double spanMs =
        std::max(static_cast<double>(displayDelayMs_) + 2.0, 500.0) + windowSeconds_ * 1000.0;
    // One slot for every 2 ms: with a 10 second window and no delay the span is 500 + 10000 ms,
    // giving 5250 slots.
    return std::max<std::size_t>(512, static_cast<std::size_t>(std::ceil(spanMs / 2.0)));
}

void OverlayTraceRenderer::resizeRing(std::size_t newCapacity)
{
    const std::size_t kept = std::min(newCapacity, count_);
    if (kept == 0) {
        // An empty ring holds no storage until its first sample, which may never come: the plots
        // are made at start, and those fed only while driving wait for a game.
        capacity_ = newCapacity;
        releaseStorage();
        return;
    }
    std::vector<int64_t> times(newCapacity, 0);
    std::vector<double> values(newCapacity * channelCount_, 0.0);
    for (std::size_t i = 0; i < kept; ++i) {
        // The newest samples survive a smaller ring: with 5 samples and room for 3, copying begins
        // at index 2.
        const std::size_t from = count_ - kept + i;
        times[i] = timeAt(from);
        std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(slotOf(from) * channelCount_), channelCount_,
                    values.begin() + static_cast<std::ptrdiff_t>(i * channelCount_));
    }
    // The members are replaced after the copy because timeAt and slotOf read the old head and
    // capacity. The copy is laid out oldest first, so the head returns to 0.
    timestamps_ = std::move(times);
    values_ = std::move(values);
    capacity_ = newCapacity;
    head_ = 0;
    count_ = kept;
}

void OverlayTraceRenderer::releaseStorage()
{
    // The size of 0 is what makes appendSamples set up the storage again at the next sample.
    timestamps_ = {};
    values_ = {};
    head_ = 0;
    count_ = 0;
}

void OverlayTraceRenderer::appendSamples(int64_t time, std::span<const double> values)
{
    // A set with the wrong number of values is dropped, since the values lie in rows of
    // channelCount_ and a short or long one would shift its neighbours.
    if (channelCount_ == 0 || values.size() != channelCount_)
        return;
    if (count_ == 0 && timestamps_.size() != capacity_) {
        timestamps_.assign(capacity_, 0);
        values_.assign(capacity_ * channelCount_, 0.0);
    }
    // The first sample counts as its own predecessor, so the changed range begins at its own time.
    const int64_t prev = count_ > 0 ? newestTime() : time;
    std::size_t slot = 0;
    if (count_ == capacity_) {
        slot = head_;
        // The first eviction since the last render is enough: times do not decrease, so later
        // evictions lie between it and the sample that is oldest when render looks.
        if (!hasEvictions_) {
            firstEvictedTime_ = timestamps_[slot];
            hasEvictions_ = true;
        }
        head_ = (head_ + 1) % capacity_;
    } else {
        slot = slotOf(count_);
        ++count_;
    }
    // A stamp older than the newest is raised to it: after 1000, a sample stamped 900 is stored as
    // 1000. The binary searches below need times that do not decrease.
    timestamps_[slot] = std::max(time, prev);
    std::copy(values.begin(), values.end(), values_.begin() + static_cast<std::ptrdiff_t>(slot * channelCount_));
    // From the previous sample: the whole new segment of the line changed.
    earliestChangeTime_ = hasChanges_ ? std::min(earliestChangeTime_, prev) : prev;
    hasChanges_ = true;
}

void OverlayTraceRenderer::setChannelCount(std::size_t n)
{
    // The stored values are laid out for the old count and cannot be read with the new one, so the
    // samples go, and with them the notes about their changes.
    channelCount_ = n;
    releaseStorage();
    hasChanges_ = false;
    hasEvictions_ = false;
    needsRebuild_ = true;
}

void OverlayTraceRenderer::setDisplayDelay(int64_t ms)
{
    // As an unsigned number a negative delay is huge, so one comparison rejects both ends of the
    // range.
    if (static_cast<uint64_t>(ms) > static_cast<uint64_t>(kMaxDisplayDelayMs) || ms == displayDelayMs_)
        return;
    // Set before computeCapacity, which reads it. The raster's width depends on the delay as well,
    // hence the rebuild even when the capacity stays the same.
    displayDelayMs_ = ms;
    const std::size_t capacity = computeCapacity();
    if (capacity != capacity_)
        resizeRing(capacity);
    needsRebuild_ = true;
}

bool OverlayTraceRenderer::isCaughtUp(int64_t now) const
{
    // With a delay of 50 ms and the newest sample at 1000 ms this turns true at 1050 ms; from then
    // on displayTime stands still until another sample arrives.
    return count_ == 0 || saturatedAdd(now, -displayDelayMs_ * 1'000'000) >= newestTime();
}

int64_t OverlayTraceRenderer::displayTime(int64_t now) const
{
    const int64_t delayed = saturatedAdd(now, -displayDelayMs_ * 1'000'000);
    // The plot's right end stops at the newest sample, so the trace stays in view when samples
    // cease instead of scrolling away.
    return count_ > 0 ? std::min(delayed, newestTime()) : delayed;
}

// Index of the first sample at or after t, or count_ if there is none. For times 10, 20, 20, 30
// and t = 20 this gives 1, where upperBound gives 3.
std::size_t OverlayTraceRenderer::lowerBound(int64_t t) const
{
    std::size_t lo = 0;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Index of the first sample later than t, so the one before it is the last at or before t, even
// among equal stamps.
std::size_t OverlayTraceRenderer::upperBound(int64_t t) const
{
    std::size_t lo = 0;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

SampleBracket OverlayTraceRenderer::sampleBracket(int64_t t) const
{
    SampleBracket bracket;
    const std::size_t k = upperBound(t);
    if (k == 0)
        return bracket;
    const std::size_t before = k - 1;
    // For times 10, 20, 30: t = 15 gives 10 and 20, t = 20 gives 20 twice, and t = 35 gives 30
    // twice. A time before the oldest sample has already returned.
    const std::size_t after = (timeAt(before) == t || before == count_ - 1) ? before : k;
    bracket.firstTime = timeAt(before);
    // The pointers lead into the ring itself and hold until a sample is appended or the ring is
    // resized or emptied.
    bracket.firstValues = values_.data() + slotOf(before) * channelCount_;
    bracket.secondTime = timeAt(after);
    bracket.secondValues = values_.data() + slotOf(after) * channelCount_;
    bracket.valueCount = channelCount_;
    bracket.found = true;
    return bracket;
}

RasterGeometry OverlayTraceRenderer::computeGeometry(const TraceView& view, const TraceStyle& style) const
{
    RasterGeometry geometry;
    const double ratio = view.devicePixelRatio;
    // Negated comparisons also turn away values that are not numbers. Two finite limits can still
    // have an infinite difference, so that is tested separately, and a height of at least 2 keeps
    // height − 1, used as a divisor later, above zero.
    if (!(std::isfinite(ratio) && ratio > 0.0) || !(std::isfinite(style.traceWidth) && style.traceWidth > 0.0)
        || !std::isfinite(style.opacity) || !std::isfinite(view.yMin) || !std::isfinite(view.yMax)
        || !(view.yMin < view.yMax) || !std::isfinite(view.yMax - view.yMin) || view.size.width() < 1
        || view.size.height() < 2)
        return geometry;
    geometry.deviceWidth = view.size.width() * ratio;
    geometry.pixelsPerSecond = geometry.deviceWidth / windowSeconds_;
    if (!std::isfinite(geometry.pixelsPerSecond))
        return geometry;
    // A segment's round caps and joins reach half the pen's width past its ends, and their
    // antialiasing one column more.
    const double leadMargin = ColumnRing::reach(style.traceWidth * ratio, 1);
    // Columns right of the plot for samples that have arrived but are not due yet: 450 device
    // pixels over 10 seconds are 45 a second, so a delay of 100 ms needs 4.5, rounded up to 5.
    const double delayColumns = std::ceil(static_cast<double>(displayDelayMs_) / 1000.0 * geometry.pixelsPerSecond);
    const double rasterWidth = std::round(geometry.deviceWidth) + delayColumns + leadMargin;
    const double deviceHeight = view.size.height() * ratio;
    // Tested while still floating point, so the casts below receive numbers that fit an int.
    if (!(rasterWidth <= kMaxRasterSide) || !(deviceHeight <= kMaxRasterSide))
        return geometry;
    geometry.leadMargin = static_cast<int>(leadMargin);
    geometry.rasterWidth = static_cast<int>(rasterWidth);
    geometry.deviceSize = QSize(roundedSide(geometry.deviceWidth), roundedSide(deviceHeight));
    // A very small ratio can round a side to 0, which leaves the geometry invalid.
    geometry.valid = !geometry.deviceSize.isEmpty();
    return geometry;
}

double OverlayTraceRenderer::columnOf(int64_t t) const
{
    // The origin time lies at the plot's right end until the raster scrolls. At 45 columns a
    // second and a width of 450, a sample 2 seconds before the origin is at 360, and at 350 after
    // 10 scrolled columns.
    return nanosBetween(t, originTime_) / kNsPerSecond * pixelsPerSecond_ - static_cast<double>(scrolledColumns_)
           + deviceWidth_;
}

int64_t OverlayTraceRenderer::timeOfColumn(double x) const
{
    const double offset =
        std::nearbyint((x + static_cast<double>(scrolledColumns_) - deviceWidth_) / pixelsPerSecond_ * kNsPerSecond);
    // Just below the int64 limit, so the cast is defined for a far-off column; the addition then
    // saturates.
    constexpr double kLimit = 9.2e18;
    return saturatedAdd(originTime_, static_cast<int64_t>(std::clamp(offset, -kLimit, kLimit)));
}

void OverlayTraceRenderer::flagColumn(int column)
{
    dirtyColumns_[static_cast<std::size_t>(column)] = 1;
}

std::optional<int> OverlayTraceRenderer::markDirtyTimeRange(int64_t t1, int64_t t2)
{
    const auto edge = [this](int64_t t, int margin) {
        const double column = std::floor(snapped(columnOf(t))) + margin;
        // Clamping to one column beyond either side keeps the cast defined and still tells a range
        // that misses the raster: it yields from > to, and nothing is marked.
        return static_cast<int>(std::clamp(column, -1.0, static_cast<double>(rasterWidth_)));
    };
    const int from = std::max(0, edge(t1, -leadMargin_));
    const int to = std::min(rasterWidth_ - 1, edge(t2, leadMargin_));
    if (from > to)
        return std::nullopt;
    for (int column = from; column <= to; ++column)
        flagColumn(column);
    return from;
}

double OverlayTraceRenderer::scrollColumns(double x)
{
    const double whole = std::floor(x);
    // Less than a column has passed, so the stored columns stay and the fraction alone goes to
    // compose.
    if (whole <= 0.0)
        return x - whole;
    const int n = static_cast<int>(whole); // x < rasterWidth
    const int kept = rasterWidth_ - n;
    // The columns scrolled out come back empty at the right end.
    raster_.clear(0, n);
    // Done before the scroll, while logical columns 0 to n − 1 still name the columns about to be
    // reused at the right end.
    raster_.forEachRun(0, n, [this](int stored, int, int count) {
        std::fill_n(rasterInk_.begin() + stored, count, uint64_t(0));
    });
    raster_.scroll(n);
    // After scrolling by 3, the flag of column 3 belongs to column 0; the last n flags are set
    // because their columns are now blank.
    std::copy(dirtyColumns_.begin() + n, dirtyColumns_.end(), dirtyColumns_.begin());
    std::fill(dirtyColumns_.begin() + kept, dirtyColumns_.end(), char(1));
    scrolledColumns_ += n;
    // The fraction may equal the last one although the columns beneath it have moved, so compose
    // must not take the output as current.
    outputValid_ = false;
    return x - whole;
}

TraceFrame OverlayTraceRenderer::render(const TraceView& view, const TraceStyle& style, int64_t now,
                                        int64_t budgetNs)
{
    const int64_t now0 = platform::steadyNowNs();
    // Colours are matched to channels by index, so a different count yields an empty frame before
    // anything is changed.
    if (style.colours.size() != channelCount_)
        return {};
    const RasterGeometry geometry = computeGeometry(view, style);
    if (!geometry.valid)
        return {};
    const double opacity = std::clamp(style.opacity, 0.0, 1.0);
    const int64_t d = displayTime(now);
    const bool styleChanged = style.traceWidth != traceWidth_ || opacity != opacity_
                              || !std::equal(style.colours.begin(), style.colours.end(), colours_.begin(),
                                             colours_.end());

    // A new logical size alone keeps the old picture, stretched onto the new time axis, until
    // its columns are redrawn.
    QImage carried;
    QRectF carriedRect;
    if (!styleChanged && !needsRebuild_ && !raster_.image().isNull() && view.size != view_.size
        && view.devicePixelRatio == view_.devicePixelRatio && view.yMin == view_.yMin && view.yMax == view_.yMax) {
        const double sx = geometry.pixelsPerSecond / pixelsPerSecond_;
        const double sy = static_cast<double>(view.size.height() - 1) / static_cast<double>(view_.size.height() - 1);
        // Where the old raster's first column falls on the new time axis. If the width doubles
        // from 100 to 200 with nothing scrolled and the same display time, this is -100·2 + 200 =
        // 0.
        const double left = (static_cast<double>(scrolledColumns_) - deviceWidth_) * sx
                            + nanosBetween(originTime_, d) / kNsPerSecond * geometry.pixelsPerSecond
                            + geometry.deviceWidth;
        // Taken now because the raster is resized further down.
        carried = raster_.unrolled();
        carriedRect = QRectF(left, 0.0, carried.width() * sx, carried.height() * sy);
    }

    const int visibleWidth = geometry.deviceSize.width();
    double shift = 0.0;
    int first = std::max(0, visibleWidth - kRunColumns);
    bool reset = true;
    const bool sameGeometry = geometry.deviceSize == deviceSize_ && geometry.rasterWidth == rasterWidth_
                              && geometry.leadMargin == leadMargin_ && geometry.pixelsPerSecond == pixelsPerSecond_
                              && geometry.deviceWidth == deviceWidth_;
    if (!needsRebuild_ && sameGeometry && view == view_ && !styleChanged) {
        const double j = snapped(nanosBetween(d, originTime_) / kNsPerSecond * pixelsPerSecond_
                                 - static_cast<double>(scrolledColumns_));
        // Time went back, or further than the raster reaches: start again.
        if (j >= 0.0 && j < rasterWidth_) {
            reset = false;
            // The scroll comes before the marking, since columnOf counts from the scrolled
            // position.
            shift = scrollColumns(j);
            if (hasChanges_ && count_ > 0) {
                const std::optional<int> changed = markDirtyTimeRange(earliestChangeTime_, newestTime());
                // Lowering first moves the changed columns into the part that is drawn regardless
                // of the budget.
                if (changed && *changed < first)
                    first = *changed;
            }
            // The line between the first evicted sample and the present oldest has lost its
            // points. These columns do not lower first, so their redrawing may wait for the
            // budget.
            if (hasEvictions_ && count_ > 0)
                markDirtyTimeRange(firstEvictedTime_, timeAt(0));
            hasChanges_ = false;
            hasEvictions_ = false;
        }
    } else {
        const int deviceHeight = geometry.deviceSize.height();
        const bool rasterMade = raster_.setSize(QSize(geometry.rasterWidth, deviceHeight), kFormat);
        if (columnScratch_.size() != QSize(kRunColumns, deviceHeight))
            columnScratch_ = QImage(kRunColumns, deviceHeight, kFormat);
        if (output_.size() != geometry.deviceSize || output_.devicePixelRatio() != view.devicePixelRatio) {
            output_ = QImage(geometry.deviceSize, kFormat);
            output_.setDevicePixelRatio(view.devicePixelRatio);
        }
        if (!rasterMade || columnScratch_.isNull() || output_.isNull()) {
            // With the flag set the next render comes through this branch again, even if the
            // raster was resized before another image could not be made.
            needsRebuild_ = true;
            return {};
        }
        // Rows are grouped so that at most 64 blocks cover the height and one bit each fits a
        // 64-bit mark: 200 rows give blocks of 4, hence 50 bits.
        inkBlockRows_ = std::max(1, (deviceHeight + 63) / 64);
        outputInk_.assign(static_cast<std::size_t>(geometry.deviceSize.width()), 0);
        // The output image may be new and hold undefined pixels, so the next compose has to write
        // it whole.
        outputWhole_ = false;
        deviceSize_ = geometry.deviceSize;
        rasterWidth_ = geometry.rasterWidth;
        leadMargin_ = geometry.leadMargin;
        pixelsPerSecond_ = geometry.pixelsPerSecond;
        deviceWidth_ = geometry.deviceWidth;
        view_ = view;
        colours_.assign(style.colours.begin(), style.colours.end());
        traceWidth_ = style.traceWidth;
        opacity_ = opacity;
    }

    if (reset) {
        raster_.image().fill(Qt::transparent);
        rasterInk_.assign(static_cast<std::size_t>(rasterWidth_), 0);
        raster_.restart();
        // From here on the display time lies at the plot's right end, and scrolling is counted
        // from it.
        originTime_ = d;
        scrolledColumns_ = 0;
        dirtyColumns_.assign(static_cast<std::size_t>(rasterWidth_), char(1));
        hasChanges_ = false;
        hasEvictions_ = false;
        needsRebuild_ = false;
        outputValid_ = false;
        shift = 0.0;
        first = std::max(0, visibleWidth - kRunColumns);
        if (!carried.isNull()) {
            QPainter painter(&raster_.image());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Replaces the cleared pixels outright instead of blending the stretched picture with
            // them.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            if (count_ > 0) {
                // Nothing is carried left of the oldest sample's reach, where the old picture
                // could still show samples that have left the ring.
                const double clipLeft = std::clamp(columnOf(timeAt(0)) - leadMargin_, 0.0,
                                                   static_cast<double>(rasterWidth_));
                painter.setClipRect(QRectF(clipLeft, 0.0, rasterWidth_ - clipLeft, raster_.image().height()));
            }
            painter.drawImage(carriedRect, carried);
            painter.end();
            // The columns stay dirty, but what they show meanwhile needs its marks, or a later
            // partial compose would not know which pixels to replace.
            noteInk(0, rasterWidth_ - 1);
        }
    }

    // The newest visible columns with the one right of the plot that the shift blends in, and
    // every column new samples touched, are always drawn; older dirty columns only within the
    // budget. The rest of the delayed area is drawn as it scrolls into view, once, rather than
    // again with every sample that lands in it.
    drawnThisRender_ = 0;
    const int edge = std::min(visibleWidth, rasterWidth_ - 1);
    redrawRunsDown(edge, std::max(0, visibleWidth - kRunColumns));
    if (visibleWidth > kRunColumns)
        redrawRunsDown(std::min(visibleWidth - kRunColumns - 1, rasterWidth_ - 1), first);
    bool drewOne = false;
    for (int right = first - 1; right >= 0; --right) {
        if (dirtyColumns_[static_cast<std::size_t>(right)] == 0)
            continue;
        // One run is drawn even when the time is already spent, so the backlog shrinks with each
        // render.
        if (drewOne && platform::steadyNowNs() - now0 >= budgetNs)
            break;
        int left = right;
        // A run is no wider than the scratch image it is painted in.
        while (left > 0 && dirtyColumns_[static_cast<std::size_t>(left - 1)] != 0 && right - left + 1 < kRunColumns)
            --left;
        redrawColumns(left, right);
        drewOne = true;
        right = left;
    }

    const auto fits = [this](const QImage* image) {
        // A layer of another size or format is left out, and the returned frame says whether each
        // one was laid.
        return image != nullptr && image->size() == output_.size() && image->format() == kFormat ? image : nullptr;
    };
    const QImage* underlay = fits(style.underlay);
    const QImage* overlay = fits(style.overlay);
    compose(shift, underlay, overlay);
    // Counts dirty columns up to the one blended in at the right edge; those further right are not
    // visible yet.
    const auto pending = static_cast<int>(
        std::count(dirtyColumns_.begin(), dirtyColumns_.begin() + static_cast<std::ptrdiff_t>(edge) + 1, char(1)));
    // The frame points at output_, which the next render writes again.
    return {&output_, drawnThisRender_, pending, underlay != nullptr, overlay != nullptr};
}

void OverlayTraceRenderer::redrawRunsDown(int from, int to)
{
    for (int right = from; right >= to; --right) {
        if (dirtyColumns_[static_cast<std::size_t>(right)] == 0)
            continue;
        int left = right;
        // The run also stops at the lower limit, so it does not take columns the caller left to
        // the budgeted loop.
        while (left > to && dirtyColumns_[static_cast<std::size_t>(left - 1)] != 0 && right - left + 1 < kRunColumns)
            --left;
        redrawColumns(left, right);
        right = left;
    }
}

void OverlayTraceRenderer::redrawColumns(int a, int b)
{
    {
        QPainter painter(&raster_.image());
        const int height = raster_.image().height();
        raster_.forEachRun(a, b - a + 1, [&painter, height](int stored, int, int count) {
            // Drawing transparent colour over the old pixels would leave them; in source mode it
            // erases them. The run may wrap around the ring, hence up to two pieces.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(QRect(stored, 0, count, height), Qt::transparent);
        });
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The opacity applies when the finished scratch is laid down, so strokes of one channel
        // that overlap do not add up to a denser colour.
        painter.setOpacity(opacity_);
        if (count_ >= 2) {
            const std::size_t start = lowerBound(timeOfColumn(a - leadMargin_));
            // One sample before the range and one at or after its end are included, since the
            // segments that enter and leave these columns end there. A single sample forms no
            // segment and draws nothing.
            const std::size_t lo = start > 0 ? start - 1 : 0;
            const std::size_t hi = std::min(count_ - 1, lowerBound(timeOfColumn(b + leadMargin_ + 1)));
            for (std::size_t channel = 0; channel < channelCount_; ++channel) {
                paintChannelRun(channel, lo, hi, a, b);
                raster_.forEachRun(a, b - a + 1, [&](int stored, int logical, int count) {
                    painter.drawImage(QPoint(stored, 0), columnScratch_, QRect(logical - a, 0, count, height));
                });
            }
        }
    }
    // The painter's scope has closed by here, so the marks are taken from the finished pixels.
    noteInk(a, b);
    std::fill(dirtyColumns_.begin() + a, dirtyColumns_.begin() + b + 1, char(0));
    drawnThisRender_ += b - a + 1;
    outputValid_ = false;
}

void OverlayTraceRenderer::paintChannelRun(std::size_t channel, std::size_t lo, std::size_t hi, int a, int b)
{
    // The scratch is shared by the channels, so what the previous one left must go first.
    columnScratch_.fill(Qt::transparent);
    QPainter painter(&columnScratch_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-kPaintOrigin, 0.0);
    const double ratio = view_.devicePixelRatio;
    painter.setPen(QPen(colours_[channel], ratio * traceWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double clipLeft = kPaintOrigin - kClipReach;
    const double clipRight = (b - a + 1) + kPaintOrigin + kClipReach;
    const double rows = view_.size.height() - 1;
    const double range = view_.yMax - view_.yMin;

    polyline_.clear();
    // Samples falling in the same column are reduced to at most four points, the first, the
    // topmost, the lowest and the last, which keep the line's vertical extent and its joins to the
    // neighbouring columns.
    ColumnExtremes record;
    for (std::size_t i = lo; i <= hi; ++i) {
        const double v = values_[slotOf(i) * channelCount_ + channel];
        // A missing value ends the line: what has been gathered is drawn, and the next number
        // starts another one.
        if (std::isnan(v)) {
            flushColumn(record);
            drawPolyline(painter, clipLeft, clipRight);
            continue;
        }
        const double t = std::clamp(columnOf(timeAt(i)), -kMaxColumn, kMaxColumn);
        // Positions are rounded to 1/256 of a column before the run's own offset is taken off, so
        // a sample gets the same fraction whichever run it is painted in.
        const QPointF point(std::round(t * 256.0) / 256.0 - a + kPaintOrigin,
                            ratio * std::clamp((1.0 - (v - view_.yMin) / range) * rows, 0.0, rows));
        // Uses the same snapping as markDirtyTimeRange, so a sample is grouped in the column that
        // was marked for it.
        const auto column = static_cast<int64_t>(std::floor(snapped(t)));
        if (record.active && record.column != column)
            flushColumn(record);
        if (record.active) {
            // y grows downwards, so min is the topmost point. The strict comparison keeps the
            // earliest of equal points.
            if (point.y() < record.min.y()) {
                record.min = point;
                record.minIndex = i;
            }
            if (point.y() > record.max.y()) {
                record.max = point;
                record.maxIndex = i;
            }
            record.last = point;
            record.lastIndex = i;
        } else {
            record = {column, i, i, i, i, point, point, point, point, true};
        }
    }
    flushColumn(record);
    drawPolyline(painter, clipLeft, clipRight);
}

void OverlayTraceRenderer::flushColumn(ColumnExtremes& record)
{
    if (!record.active)
        return;
    std::optional<std::size_t> previous;
    const auto add = [this, &previous](const QPointF& point, std::size_t index) {
        // The extremes are added in time order between first and last, so a sample with several
        // roles turns up in succession and is added once: first = min = 4 and max = last = 6 give
        // two points.
        if (previous != index)
            polyline_.push_back(point);
        previous = index;
    };
    add(record.first, record.firstIndex);
    if (record.minIndex <= record.maxIndex) {
        add(record.min, record.minIndex);
        add(record.max, record.maxIndex);
    } else {
        add(record.max, record.maxIndex);
        add(record.min, record.minIndex);
    }
    add(record.last, record.lastIndex);
    // Makes the next sample open a new record, also when it falls in the same column after a gap.
    record.active = false;
}

void OverlayTraceRenderer::drawPolyline(QPainter& painter, double left, double right)
{
    if (polyline_.size() >= 2) {
        const auto inside = std::find_if(polyline_.begin(), polyline_.end(),
                                         [left](const QPointF& p) { return p.x() > left; });
        std::size_t start = static_cast<std::size_t>(inside - polyline_.begin());
        if (start > 0)
            --start; // the segment into the clip interval
        std::size_t end = polyline_.size();
        // Points whose predecessor already lies at or past the right limit cannot add a visible
        // segment.
        while (end - start >= 2 && polyline_[end - 2].x() >= right)
            --end;
        if (end - start >= 2) {
            const auto onto = [](QPointF& moved, const QPointF& other, double x) {
                // Moves an end along its segment to the limit: from (0, 0) towards (10, 20) with x
                // = 4, f is 0.4 and the point becomes (4, 8). The two ends lie on different sides
                // of the limit, so the divisor is not 0.
                const double f = (x - moved.x()) / (other.x() - moved.x());
                moved = QPointF(x, moved.y() + (other.y() - moved.y()) * f);
            };
            if (polyline_[start].x() < left)
                onto(polyline_[start], polyline_[start + 1], left);
            if (polyline_[end - 1].x() > right)
                onto(polyline_[end - 1], polyline_[end - 2], right);
            painter.drawPolyline(polyline_.data() + start, static_cast<int>(end - start));
        }
    }
    // Emptied even when nothing was drawn, or a lone point would be joined to the line after the
    // gap.
    polyline_.clear();
}

void OverlayTraceRenderer::noteInk(int a, int b)
{
    const QImage& raster = raster_.image();
    raster_.forEachRun(a, b - a + 1, [this, &raster](int stored, int, int count) {
        uint64_t* marks = rasterInk_.data() + stored;
        // Old marks are dropped first, so a block that lost its trace no longer counts as inked.
        std::fill_n(marks, count, uint64_t(0));
        for (int y = 0; y < raster.height(); ++y) {
            const auto* line = reinterpret_cast<const uint32_t*>(raster.constScanLine(y)) + stored;
            const uint64_t block = uint64_t(1) << (y / inkBlockRows_);
            for (int i = 0; i < count; ++i) {
                if (line[i] != 0)
                    marks[i] |= block;
            }
        }
    });
}

void OverlayTraceRenderer::compose(double shift, const QImage* underlay, const QImage* overlay)
{
    // The cache key stands for a picture's content, so a layer that was redrawn is noticed without
    // comparing pixels; 0 means no layer.
    const qint64 underlayKey = underlay != nullptr ? underlay->cacheKey() : 0;
    const qint64 overlayKey = overlay != nullptr ? overlay->cacheKey() : 0;
    if (outputValid_ && shift == outputShift_ && underlayKey == outputUnderlayKey_ && overlayKey == outputOverlayKey_)
        return;
    // Output pixel j shows raster columns j and, shifted, j + 1.
    const bool blends = std::lround(std::clamp(shift, 0.0, 1.0) * 256.0) != 0;
    // The output already holds these layers in full, so pixels that neither had nor get any trace
    // are right as they are.
    if (outputWhole_ && underlayKey == outputUnderlayKey_ && overlayKey == outputOverlayKey_) {
        composeChanged(shift, blends, underlay, overlay);
    } else {
        // The overlay is mostly empty (a title, a panel): where its ink lies is found once per picture.
        if (overlay != nullptr && overlayKey != overlayInkKey_) {
            findInk(*overlay, overlayInk_);
            overlayInkKey_ = overlayKey;
        }
        composeRingShifted(raster_.image(), raster_.start(), output_, shift, underlay, overlay,
                           overlay != nullptr ? std::span<const InkSpan>(overlayInk_) : std::span<const InkSpan>());
        // Remembers which blocks now show the trace, so the next partial compose can restore the
        // layers where it has gone.
        for (int j = 0; j < output_.width(); ++j)
            outputInk_[static_cast<std::size_t>(j)] = inkOf(j) | (blends ? inkOf(j + 1) : 0);
        outputWhole_ = true;
    }
    outputShift_ = shift;
    outputUnderlayKey_ = underlayKey;
    outputOverlayKey_ = overlayKey;
    outputValid_ = true;
}

void OverlayTraceRenderer::composeChanged(double shift, bool blends, const QImage* underlay, const QImage* overlay)
{
    // The blocks of each output column that held the trace or will: a bit per column in each
    // block's row of words, so that a block's columns come out as runs.
    const int width = output_.width();
    const int words = (width + 63) / 64;
    const int blocks = (output_.height() + inkBlockRows_ - 1) / inkBlockRows_;
    blockColumns_.assign(static_cast<std::size_t>(blocks * words), 0);
    uint64_t anyBlock = 0;
    for (int j = 0; j < width; ++j) {
        const uint64_t ink = inkOf(j) | (blends ? inkOf(j + 1) : 0);
        uint64_t& shown = outputInk_[static_cast<std::size_t>(j)];
        // Old ink needs composing as much as new: where the trace has left, the underlay has to
        // come back.
        uint64_t need = ink | shown;
        shown = ink;
        anyBlock |= need;
        for (; need != 0; need &= need - 1) {
            const int block = std::countr_zero(need);
            // Column 70 is bit 6 of word 1 in its block's row.
            blockColumns_[static_cast<std::size_t>(block * words + j / 64)] |= uint64_t(1) << (j % 64);
        }
    }
    // The first column from `from` whose bit is `set`, or width.
    const auto next = [width, words](const uint64_t* bits, int from, bool set) {
        for (int word = from / 64; word < words; ++word) {
            uint64_t w = set ? bits[word] : ~bits[word];
            // Drops the bits before the starting column in its own word; from = 70 keeps word 1
            // from bit 6 on.
            if (word == from / 64)
                w &= ~uint64_t(0) << (from % 64);
            if (w != 0)
                return std::min(width, word * 64 + std::countr_zero(w));
        }
        return width;
    };
    const auto a = static_cast<uint32_t>(std::lround(std::clamp(shift, 0.0, 1.0) * 256.0));
    const auto lineOf = [](const QImage* image, int y) {
        return image != nullptr ? reinterpret_cast<const uint32_t*>(image->constScanLine(y)) : nullptr;
    };
    const auto* rasterBits = raster_.image().constBits();
    const qsizetype rasterStride = raster_.image().bytesPerLine();
    auto* outputBits = output_.bits();
    // The spans belong to the overlay last searched; for another one each row is taken as inked
    // over its full width.
    const bool inkKnown = overlay != nullptr && overlayInkKey_ == overlay->cacheKey();
    const qsizetype outputStride = output_.bytesPerLine();
    for (; anyBlock != 0; anyBlock &= anyBlock - 1) {
        const int block = std::countr_zero(anyBlock);
        const uint64_t* bits = blockColumns_.data() + static_cast<std::ptrdiff_t>(block) * words;
        const int top = block * inkBlockRows_;
        // The last block may be short: 198 rows in blocks of 4 end with rows 196 and 197.
        const int bottom = std::min(output_.height(), top + inkBlockRows_);
        // The block's runs first, then row by row, so each row is read and written in one sweep.
        blockRuns_.clear();
        for (int from = next(bits, 0, true); from < width;) {
            // Runs on whole groups of four pixels, bridging short gaps: a pixel composed again
            // comes out as it was, and a call costs more than a few pixels.
            int to = next(bits, from, false);
            for (int after = next(bits, to, true); after < width && after - to < kRunBridge;
                 after = next(bits, to, true))
                to = next(bits, after, false);
            // Runs 10..20 and 30..40 are 10 apart and merge, then widen to 8..40. Separate runs
            // stay at least 16 apart, so the rounding cannot make them overlap.
            blockRuns_.push_back(InkSpan{from & ~3, std::min(width, (to + 3) & ~3)});
            from = next(bits, to, true);
        }
        for (int y = top; y < bottom; ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(rasterBits + y * rasterStride);
            auto* out = reinterpret_cast<uint32_t*>(outputBits + y * outputStride);
            const uint32_t* under = lineOf(underlay, y);
            const uint32_t* over = lineOf(overlay, y);
            // The overlay is read only where its row has ink.
            const InkSpan ink = inkKnown && static_cast<std::size_t>(y) < overlayInk_.size()
                                    ? overlayInk_[static_cast<std::size_t>(y)]
                                    : InkSpan{0, width};
            for (const InkSpan& run : blockRuns_) {
                const bool inked = over != nullptr && run.from < ink.to && ink.from < run.to;
                // The pixels are built anew from the raster and the layers, not blended onto the
                // old output, so repeating them does no harm.
                overlay_pixels::composeRingRow(in, rasterWidth_, raster_.start(), out, run.from, run.to, a, under,
                                               inked ? over : nullptr);
            }
        }
    }
}
