#pragma once

// The trace engine of one overlay plot window: a ring of time-stamped sample sets drawn as the
// last windowSeconds of every channel. The picture is kept in a raster a little wider than the
// plot; each render scrolls it by whole device pixels, redraws only the columns that changed
// (older dirty columns within the caller's time budget) and hands out the raster shifted by the
// remaining fraction of a pixel. A display delay keeps the right edge behind the present, so
// samples that arrive late are in place when their column scrolls into view and is drawn.
//
// Times are steady-clock nanoseconds; the caller passes now. UI thread only, not shared.

#include "ui/diagnostics/column_ring.h"
#include "ui/diagnostics/overlay_pixel_kernels.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

class QPainter;

// The plot the trace is drawn for: its logical size, its device pixel ratio and the value range
// from the bottom row to the top row.
struct TraceView
{
    QSize size;
    double devicePixelRatio = 1.0;
    double yMin = -1.0;
    double yMax = 1.0;

    bool operator==(const TraceView&) const = default;
};

struct TraceStyle
{
    std::span<const QColor> colours; // one per channel, in channel order
    double traceWidth = 2.0;         // logical pixels
    double opacity = 1.0;            // clamped to 0..1 when used
    // Premultiplied pictures of the plot's device size to lay the trace over and to lay over the
    // trace, so the caller draws one finished picture instead of three; each is ignored when null
    // or of another size or format. A change of their pixels shows through their cacheKey.
    const QImage* underlay = nullptr;
    const QImage* overlay = nullptr;
};

struct TraceFrame
{
    const QImage* image = nullptr; // the renderer's picture, valid until its next call; null when refused
    int drawnColumns = 0;
    int pendingColumns = 0; // dirty columns of the plot left for later renders
    bool underlaid = false; // the picture holds the style's underlay beneath the trace
    bool overlaid = false;  // and its overlay above it
};

struct RasterGeometry
{
    QSize deviceSize;
    int rasterWidth = 0;
    int leadMargin = 0;
    double pixelsPerSecond = 0.0;
    double deviceWidth = 0.0;
    bool valid = false;

    bool operator==(const RasterGeometry&) const = default;
};

// The sample set at or before a time and the one after it (the same one again when the time is
// on it or past the newest). The value pointers stay valid until the next append.
struct SampleBracket
{
    int64_t firstTime = 0;
    const double* firstValues = nullptr;
    int64_t secondTime = 0;
    const double* secondValues = nullptr;
    std::size_t valueCount = 0;
    bool found = false;
};

// The samples of one pixel column while a channel is drawn: its first, lowest, highest and last
// point are all a column adds to the line, however many samples cross it.
struct ColumnExtremes
{
    int64_t column = 0;
    std::size_t firstIndex = 0;
    std::size_t minIndex = 0;
    std::size_t maxIndex = 0;
    std::size_t lastIndex = 0;
    QPointF first;
    QPointF min;
    QPointF max;
    QPointF last;
    bool active = false;
};

class OverlayTraceRenderer
{
public:
    static constexpr int64_t kMaxDisplayDelayMs = 500;
    static constexpr int64_t kUnbudgeted = std::numeric_limits<int64_t>::max();

    OverlayTraceRenderer();

    // One sample set; ignored unless it holds exactly one value per channel. A time older than
    // the newest is stamped with the newest, so the ring never goes back in time.
    void appendSamples(int64_t time, std::span<const double> values);
    // Empties the ring; the next render rebuilds.
    void setChannelCount(std::size_t n);
    std::size_t channelCount() const { return channelCount_; }
    // 0..500 ms; anything else, or the current delay, is ignored.
    void setDisplayDelay(int64_t ms);
    int64_t displayDelayMs() const { return displayDelayMs_; }
    double windowSeconds() const { return windowSeconds_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t sampleCount() const { return count_; }

    TraceFrame render(const TraceView& view, const TraceStyle& style, int64_t now, int64_t budgetNs);

    // Every sample has reached the visible area (or there is none).
    bool isCaughtUp(int64_t now) const;
    // The time at the plot's right edge: now less the delay, but never past the newest sample.
    int64_t displayTime(int64_t now) const;
    SampleBracket sampleBracket(int64_t t) const;

private:
    static constexpr int kRunColumns = 64;

    std::size_t slotOf(std::size_t index) const { return (head_ + index) % capacity_; }
    int64_t timeAt(std::size_t index) const { return timestamps_[slotOf(index)]; }
    int64_t newestTime() const { return timeAt(count_ - 1); }
    std::size_t lowerBound(int64_t t) const; // first index whose time >= t
    std::size_t upperBound(int64_t t) const; // first index whose time > t

    std::size_t computeCapacity() const;
    void resizeRing(std::size_t newCapacity);
    void releaseStorage();
    RasterGeometry computeGeometry(const TraceView& view, const TraceStyle& style) const;

    double columnOf(int64_t t) const;
    int64_t timeOfColumn(double x) const;
    std::optional<int> markDirtyTimeRange(int64_t t1, int64_t t2);
    double scrollColumns(double x);
    void flagColumn(int column);

    void redrawRunsDown(int from, int to);
    void redrawColumns(int a, int b);
    void paintChannelRun(std::size_t channel, std::size_t lo, std::size_t hi, int a, int b);
    void flushColumn(ColumnExtremes& record);
    void drawPolyline(QPainter& painter, double left, double right);
    void compose(double shift, const QImage* underlay, const QImage* overlay);
    void composeChanged(double shift, bool blends, const QImage* underlay, const QImage* overlay);
    uint64_t inkOf(int logical) const { return rasterInk_[static_cast<std::size_t>(raster_.stored(logical))]; }
    void noteInk(int a, int b);

    std::size_t channelCount_ = 0;
    double windowSeconds_ = 5.0;
    int64_t displayDelayMs_ = 25;
    std::vector<int64_t> timestamps_;
    std::vector<double> values_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    int64_t earliestChangeTime_ = 0;
    bool hasChanges_ = false;
    int64_t firstEvictedTime_ = 0;
    bool hasEvictions_ = false;
    bool needsRebuild_ = true;
    QSize deviceSize_;
    int rasterWidth_ = 0;
    int leadMargin_ = 0;
    double pixelsPerSecond_ = 0.0;
    double deviceWidth_ = 0.0;
    TraceView view_{QSize(), 1.0, -1.0, 1.0};
    std::vector<QColor> colours_;
    double traceWidth_ = 0.0;
    double opacity_ = 0.0;
    int64_t originTime_ = 0;
    int64_t scrolledColumns_ = 0;
    // The raster's logical columns are its ring's shown columns.
    ColumnRing raster_;
    QImage columnScratch_;
    QImage output_;
    bool outputValid_ = false;
    double outputShift_ = 0.0;
    qint64 outputUnderlayKey_ = 0; // 0: none
    qint64 outputOverlayKey_ = 0;
    std::vector<InkSpan> overlayInk_; // of the overlay whose key is overlayInkKey_
    qint64 overlayInkKey_ = 0;
    // Where the trace has ink, by blocks of inkBlockRows_ rows (bit k: the rows from
    // k·inkBlockRows_): in each stored raster column, and in each output column as last composed.
    // A new shift composes again only the blocks of either; the rest of the picture is the
    // underlay and overlay as they were.
    int inkBlockRows_ = 1;
    std::vector<uint64_t> rasterInk_;
    std::vector<uint64_t> outputInk_;
    std::vector<uint64_t> blockColumns_; // per block, a bit per output column to compose
    std::vector<InkSpan> blockRuns_;     // the columns of one block to compose
    bool outputWhole_ = false;           // output_ was composed whole since it was made
    std::vector<char> dirtyColumns_;
    std::vector<QPointF> polyline_;
    int drawnThisRender_ = 0;
};
