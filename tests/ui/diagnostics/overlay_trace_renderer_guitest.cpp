/*
 * Checks the renderer that keeps timed sample sets in a ring and draws them as a scrolling trace.
 * Samples enter through appendSamples, the display time runs behind the clock by the display
 * delay, and render draws the columns that the new display time needs. The first tests cover the
 * ring and its time lookups, the next ones the ink in single pictures. The last ones feed a
 * jittered stream and compare incremental pictures with ones drawn or composed from scratch, at
 * several device pixel ratios.
 */
#include "ui/diagnostics/overlay_trace_renderer.h"
#include "support/image_difference.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

namespace {

constexpr int64_t kT0 = 100 * kS; // an arbitrary steady-clock instant

const std::vector<QColor> kTwoColours{QColor(255, 0, 0), QColor(255, 255, 0)};
const std::vector<QColor> kOneColour{QColor(255, 0, 0)};

TraceView viewOf(int width, int height, double ratio = 1.0)
{
    return TraceView{QSize(width, height), ratio, -1.0, 1.0};
}

TraceStyle styleOf(const std::vector<QColor>& colours)
{
    return TraceStyle{colours, 2.0, 1.0};
}

OverlayTraceRenderer rendererWith(std::size_t channels, int64_t delayMs)
{
    OverlayTraceRenderer renderer;
    renderer.setChannelCount(channels);
    renderer.setDisplayDelay(delayMs);
    return renderer;
}

// The span points into the initializer list, which lives only until this call returns.
void append(OverlayTraceRenderer& renderer, int64_t t, std::initializer_list<double> values)
{
    renderer.appendSamples(t, std::span<const double>(values.begin(), values.size()));
}

// Looks at alpha alone, over the full height of one device pixel column, so ink of whatever colour
// counts.
bool columnIsEmpty(const QImage& image, int x)
{
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) != 0)
            return false;
    }
    return true;
}

TEST(OverlayTraceRenderer, RingCapacityFollowsTheDisplayDelay)
{
    struct Case
    {
        int64_t delayMs;
        int64_t expectedDelayMs;
        std::size_t capacity;
    };
    // 500 is the longest delay accepted here. 501 and -1 are refused and leave a new renderer at
    // 25 ms, with the capacity that belongs to it.
    for (const Case& c : {Case{25, 25, 2750}, Case{0, 0, 2750}, Case{500, 500, 2751}, Case{501, 25, 2750},
                          Case{-1, 25, 2750}}) {
        OverlayTraceRenderer renderer;
        renderer.setDisplayDelay(c.delayMs);
        EXPECT_EQ(renderer.displayDelayMs(), c.expectedDelayMs) << c.delayMs;
        EXPECT_EQ(renderer.capacity(), c.capacity) << c.delayMs;
    }
}

TEST(OverlayTraceRenderer, ResizingTheRingKeepsTheNewestSamples)
{
    OverlayTraceRenderer renderer = rendererWith(1, 500);
    // Fills the ring exactly, with values 0 to 2750, so that the loss of one slot below has to
    // cost one sample.
    for (int i = 0; i < 2751; ++i)
        append(renderer, kT0 + i * kMs, {double(i)});
    renderer.setDisplayDelay(0); // 2751 -> 2750
    ASSERT_EQ(renderer.sampleCount(), 2750u);
    const SampleBracket newest = renderer.sampleBracket(kT0 + 2750 * kMs);
    ASSERT_TRUE(newest.found);
    EXPECT_EQ(newest.firstValues[0], 2750.0);
    // Value 0 was the sample at kT0. The oldest one left is a millisecond later, so nothing
    // brackets kT0 any more.
    EXPECT_FALSE(renderer.sampleBracket(kT0).found) << "the oldest was dropped";
}

TEST(OverlayTraceRenderer, AnEmptyRingTakesItsStorageWithItsFirstSampleAtTheCapacityThen)
{
    OverlayTraceRenderer renderer = rendererWith(2, 25);
    renderer.setDisplayDelay(500); // 2750 -> 2751 while empty
    // One set more than the 2751 slots, so the first is overwritten. The second channel is the
    // negative of the first, which would show values stored in the wrong channel.
    for (int i = 0; i < 2752; ++i)
        append(renderer, kT0 + i * kMs, {double(i), -double(i)});
    ASSERT_EQ(renderer.sampleCount(), 2751u);
    const SampleBracket newest = renderer.sampleBracket(kT0 + 2751 * kMs);
    ASSERT_TRUE(newest.found);
    EXPECT_EQ(newest.firstValues[0], 2751.0);
    EXPECT_EQ(newest.firstValues[1], -2751.0);
    EXPECT_FALSE(renderer.sampleBracket(kT0).found) << "the oldest was dropped";

    // Other channels start an empty ring again, filled as one of their width.
    renderer.setChannelCount(3);
    EXPECT_EQ(renderer.sampleCount(), 0u);
    append(renderer, kT0, {7.0, 8.0, 9.0});
    // Finding the set at kT0 also shows that the old newest time is forgotten. Otherwise this set
    // would count as late and be stamped with the time of the last set before the change.
    const SampleBracket only = renderer.sampleBracket(kT0);
    ASSERT_TRUE(only.found);
    ASSERT_EQ(only.valueCount, 3u);
    EXPECT_EQ(only.firstValues[2], 9.0);
}

TEST(OverlayTraceRenderer, AppendKeepsTimeOrderAndDropsSetsOfTheWrongSize)
{
    OverlayTraceRenderer none;
    append(none, kT0, {});
    append(none, kT0, {1.0});
    EXPECT_EQ(none.sampleCount(), 0u) << "no channels: every append is ignored";

    OverlayTraceRenderer renderer = rendererWith(2, 25);
    append(renderer, kT0 + 10 * kMs, {1.0, 2.0});
    append(renderer, kT0 + 5 * kMs, {3.0, 4.0}); // late: stamped with the newest time
    append(renderer, kT0 + 20 * kMs, {5.0});
    append(renderer, kT0 + 20 * kMs, {5.0, 6.0, 7.0});
    EXPECT_EQ(renderer.sampleCount(), 2u);
    // Two sets now share the time kT0 + 10 ms; the lookup returns the one appended last.
    const SampleBracket bracket = renderer.sampleBracket(kT0 + 10 * kMs);
    ASSERT_TRUE(bracket.found);
    EXPECT_EQ(bracket.firstTime, kT0 + 10 * kMs);
    EXPECT_EQ(bracket.firstValues[0], 3.0) << "the late set is the newest";
}

TEST(OverlayTraceRenderer, SampleBracketFindsTheSetsAroundATime)
{
    OverlayTraceRenderer renderer = rendererWith(1, 25);
    EXPECT_FALSE(renderer.sampleBracket(kT0).found) << "empty ring";
    append(renderer, kT0, {1.0});
    append(renderer, kT0 + 10 * kMs, {2.0});
    append(renderer, kT0 + 20 * kMs, {3.0});
    struct Case
    {
        int64_t t;
        bool found;
        double first;
        double second;
    };
    // One nanosecond before the first sample there is no bracket. On a sample both sides are that
    // sample, between two samples they are its neighbours, and from the newest on both sides are
    // the newest.
    for (const Case& c : {Case{kT0 - 1, false, 0, 0}, Case{kT0 + 10 * kMs, true, 2.0, 2.0},
                          Case{kT0 + 14 * kMs, true, 2.0, 3.0}, Case{kT0 + 20 * kMs, true, 3.0, 3.0},
                          Case{kT0 + 90 * kMs, true, 3.0, 3.0}}) {
        const SampleBracket bracket = renderer.sampleBracket(c.t);
        ASSERT_EQ(bracket.found, c.found) << c.t - kT0;
        if (!c.found)
            continue;
        EXPECT_EQ(bracket.valueCount, 1u);
        EXPECT_EQ(bracket.firstValues[0], c.first) << c.t - kT0;
        EXPECT_EQ(bracket.secondValues[0], c.second) << c.t - kT0;
    }
}

TEST(OverlayTraceRenderer, DisplayTimeStopsAtTheNewestSample)
{
    OverlayTraceRenderer renderer = rendererWith(1, 25);
    // With an empty ring there is no newest sample to stop at, so the display time is just the
    // clock minus the delay, and the renderer counts as caught up.
    EXPECT_TRUE(renderer.isCaughtUp(kT0));
    EXPECT_EQ(renderer.displayTime(kT0), kT0 - 25 * kMs);
    append(renderer, kT0, {0.0});
    // 10 ms - 25 ms = -15 ms, which is still before the only sample, so the trace has some way to
    // go.
    EXPECT_EQ(renderer.displayTime(kT0 + 10 * kMs), kT0 - 15 * kMs);
    EXPECT_FALSE(renderer.isCaughtUp(kT0 + 10 * kMs));
    // The clock minus the delay would be 1975 ms past the sample; the display time is held at the
    // sample instead.
    EXPECT_EQ(renderer.displayTime(kT0 + 2 * kS), kT0);
    // Reaching the newest sample exactly is enough to be caught up.
    EXPECT_TRUE(renderer.isCaughtUp(kT0 + 25 * kMs));
}

// At 500 x 150, device pixel ratio 1 and no delay, the plot shows 100 px a second and its right
// edge is the newest sample.
TEST(OverlayTraceRenderer, ANotANumberBreaksTheLine)
{
    OverlayTraceRenderer renderer = rendererWith(1, 0);
    append(renderer, kT0 + 1000 * kMs, {0.5});
    append(renderer, kT0 + 1500 * kMs, {-0.5});
    append(renderer, kT0 + 2000 * kMs, {std::nan("")});
    append(renderer, kT0 + 3000 * kMs, {0.5});
    append(renderer, kT0 + 3500 * kMs, {-0.5});
    // With the right edge at 3500 ms, the samples at 1000 and 1500 ms fall on columns 250 and 300,
    // and those at 3000 and 3500 ms on 450 and 500. Columns 275 and 475 are the middles of the two
    // lines.
    const TraceFrame frame = renderer.render(viewOf(500, 150), styleOf(kOneColour), kT0 + 3500 * kMs,
                                             OverlayTraceRenderer::kUnbudgeted);
    ASSERT_NE(frame.image, nullptr);
    EXPECT_FALSE(columnIsEmpty(*frame.image, 275)) << "the line before the gap";
    EXPECT_FALSE(columnIsEmpty(*frame.image, 475)) << "the line after the gap";
    // The gap runs from 300 to 450; ten columns at either end are left out to allow for the width
    // of the line's ends.
    for (int x = 310; x <= 440; ++x)
        ASSERT_TRUE(columnIsEmpty(*frame.image, x)) << "ink across the gap at column " << x;
}

TEST(OverlayTraceRenderer, AColumnOfManySamplesDrawsItsFirstLowestHighestAndLast)
{
    // 1000 samples inside one 10 ms column; the reduced stream holds only the four that count.
    std::vector<std::pair<int64_t, double>> dense;
    // The times run from 2000.5 ms to 2009.491 ms, so the samples stay clear of both borders of
    // the column from 2000 to 2010 ms.
    for (int i = 0; i < 1000; ++i)
        dense.emplace_back(kT0 + 2000 * kMs + 500'000 + i * 9'000, 0.6 * std::sin(i * 0.37) + 0.2 * std::cos(i * 1.9));
    const auto [lowest, highest] = std::minmax_element(dense.begin(), dense.end(),
                                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // The iterators are compared, not the values, which puts the earlier of the two extremes
    // first. The order matters because a sample appended late would be stamped with the newest
    // time.
    std::vector<std::pair<int64_t, double>> reduced{dense.front(), *std::min(lowest, highest),
                                                    *std::max(lowest, highest), dense.back()};

    const auto draw = [](const std::vector<std::pair<int64_t, double>>& column) {
        OverlayTraceRenderer renderer = rendererWith(1, 0);
        // The samples at 0.0 on either side draw lines into and out of the column, so its first
        // and last values affect the picture as well as its extremes.
        append(renderer, kT0 + 1000 * kMs, {0.0});
        for (const auto& [t, v] : column)
            append(renderer, t, {v});
        append(renderer, kT0 + 3000 * kMs, {0.0});
        const TraceFrame frame = renderer.render(viewOf(500, 150), styleOf(kOneColour), kT0 + 3000 * kMs,
                                                 OverlayTraceRenderer::kUnbudgeted);
        // The deep copy outlives the renderer, which ends with this lambda. A null image stands
        // for a failed render and is caught by the assertion after the first call.
        return frame.image != nullptr ? frame.image->copy() : QImage();
    };
    const QImage fromDense = draw(dense);
    ASSERT_FALSE(fromDense.isNull());
    EXPECT_EQ(fromDense, draw(reduced));
}

TEST(OverlayTraceRenderer, AnInvalidViewOrStyleGivesNoImageAndKeepsTheState)
{
    OverlayTraceRenderer renderer = rendererWith(2, 25);
    append(renderer, kT0, {0.1, 0.2});
    append(renderer, kT0 + 100 * kMs, {0.3, 0.4});
    // The display time is now the newest sample, 125 ms - 25 ms = 100 ms.
    const int64_t now = kT0 + 125 * kMs;
    const TraceFrame first =
        renderer.render(viewOf(500, 150), styleOf(kTwoColours), now, OverlayTraceRenderer::kUnbudgeted);
    ASSERT_NE(first.image, nullptr);
    // A deep copy, so that later renders cannot alter the picture kept for comparison.
    const QImage before = first.image->copy();

    TraceView inverted = viewOf(500, 150);
    // yMin now equals yMax, which leaves a range without height.
    inverted.yMin = 1.0;
    // The sizes are too low, without width, too wide and too high; then come a pixel ratio of zero
    // and the empty value range.
    for (const TraceView& view : {viewOf(500, 1), viewOf(0, 150), viewOf(20000, 150), viewOf(500, 20000),
                                  viewOf(500, 150, 0.0), inverted}) {
        const TraceFrame frame = renderer.render(view, styleOf(kTwoColours), now, 0);
        EXPECT_EQ(frame.image, nullptr) << view.size.width() << "x" << view.size.height();
    }
    // Two channels need two colours, so this style is refused although the view is valid.
    EXPECT_EQ(renderer.render(viewOf(500, 150), styleOf(kOneColour), now, 0).image, nullptr) << "one colour";

    // Same view, style and time as the first call, with a budget of 0. If a refused call had
    // discarded the raster, columns would have to be drawn here.
    const TraceFrame again = renderer.render(viewOf(500, 150), styleOf(kTwoColours), now, 0);
    ASSERT_NE(again.image, nullptr);
    EXPECT_EQ(again.drawnColumns, 0) << "no rebuild after the refused calls";
    EXPECT_EQ(*again.image, before);
}

TEST(OverlayTraceRenderer, APauseLongerThanTheRasterOrTimeGoingBackResets)
{
    const TraceView view = viewOf(500, 150);
    // The plot and the column right of it that the shift blends in; the rest of the delayed area
    // waits until it scrolls into view.
    const int drawnOnReset = 500 + 1;
    OverlayTraceRenderer renderer = rendererWith(1, 25);
    int64_t t = kT0;
    for (; t <= kT0 + kS; t += 10 * kMs)
        append(renderer, t, {0.3});
    int64_t now = t;
    EXPECT_EQ(renderer.render(view, styleOf(kOneColour), now, OverlayTraceRenderer::kUnbudgeted).drawnColumns,
              drawnOnReset);

    // Steady: a frame later only the newest columns are drawn.
    append(renderer, now, {0.4});
    now += 16 * kMs;
    // 16 ms at 100 px a second moves the trace by 1.6 columns, so a handful of columns is enough;
    // the limit of 20 is far below a full redraw.
    const int steady = renderer.render(view, styleOf(kOneColour), now, OverlayTraceRenderer::kUnbudgeted).drawnColumns;
    EXPECT_GT(steady, 0);
    EXPECT_LT(steady, 20);

    // Data again after a pause longer than the raster's five seconds and a bit.
    now += 6 * kS;
    // Without this sample the display time would stay at the old newest one and nothing would
    // scroll. With it, the display time jumps to now - 30 ms, more than a raster's length ahead.
    append(renderer, now - 30 * kMs, {0.5});
    EXPECT_EQ(renderer.render(view, styleOf(kOneColour), now, OverlayTraceRenderer::kUnbudgeted).drawnColumns,
              drawnOnReset);

    // The clock going back.
    EXPECT_EQ(renderer.render(view, styleOf(kOneColour), now - 2 * kS, OverlayTraceRenderer::kUnbudgeted).drawnColumns,
              drawnOnReset);
}

// One stream: 400 Hz, two channels, arrival jitter within the display delay, a NaN gap, a pause
// and more samples than the ring holds.
struct StreamSample
{
    // When the sample was taken, in nanoseconds; this is the time given to the renderer.
    int64_t time;
    // When the sample reaches the renderer; it does not decrease along the stream, so the replay
    // loops can stop at the first sample that is not yet due.
    int64_t arrival;
    double values[2];
};

// Builds the same stream on each call, since the seed is fixed. Nine seconds at 400 Hz are 3600
// steps; the pause removes 320 and leaves 3280 samples, more than the 2750 slots of a ring at 25
// ms delay.
std::vector<StreamSample> jitteredStream()
{
    std::vector<StreamSample> stream;
    uint32_t seed = 12345;
    int64_t arrival = 0;
    for (int64_t k = 0; k < 9 * 400; ++k) {
        const int64_t t = kT0 + k * 2'500'000;
        const double s = double(k) / 400.0;
        if (s >= 3.0 && s < 3.8)
            continue; // the pause
        seed = seed * 1664525u + 1013904223u;
        // The jitter stays below 20 ms, so a sample arrives before the display time, 25 ms behind
        // the clock, gets to it. The maximum keeps a sample from overtaking an earlier one.
        arrival = std::max(arrival, t + int64_t(seed >> 8) % (20 * kMs));
        // Only the first channel has the gap; the second goes on, so a break in one line must not
        // break the other.
        const double a = (s >= 2.0 && s < 2.2) ? std::nan("") : 0.8 * std::sin(2 * M_PI * 0.7 * s);
        stream.push_back({t, arrival, {a, 0.5 * std::cos(2 * M_PI * 1.3 * s) + 0.1 * std::sin(2 * M_PI * 9 * s)}});
    }
    return stream;
}

// Renders the stream every 16 ms with no budget; at display times on whole columns it renders
// until nothing is pending and compares with one unbudgeted render of a fresh renderer.
// resizeTo, when given, replaces the view half way through.
int compareIncrementalWithFresh(const TraceView& initial, std::optional<TraceView> resizeTo)
{
    const std::vector<StreamSample> stream = jitteredStream();
    OverlayTraceRenderer incremental = rendererWith(2, 25);
    TraceView view = initial;
    std::size_t arrived = 0;
    int64_t originD = 0;
    int64_t lastCompared = 0;
    int compared = 0;
    // Arrivals lag by less than 20 ms, so samples are already there at the first frame.
    const int64_t start = kT0 + 40 * kMs;
    for (int64_t now = start; now < stream.back().arrival; now += 16 * kMs) {
        while (arrived < stream.size() && stream[arrived].arrival <= now) {
            incremental.appendSamples(stream[arrived].time, stream[arrived].values);
            ++arrived;
        }
        // True for a single frame, because the view equals the new one from then on.
        const bool resizing = resizeTo && now >= kT0 + 4500 * kMs && view != *resizeTo;
        if (resizing)
            view = *resizeTo;
        const TraceFrame frame = incremental.render(view, styleOf(kTwoColours), now, 0);
        // A gtest ASSERT needs a function returning void, so failures that end this helper are
        // recorded by hand.
        if (frame.image == nullptr) {
            ADD_FAILURE() << "no picture at " << now - kT0;
            return compared;
        }
        if (now == start || resizing) {
            // The first frame and the resize start a new raster; later movement is counted in
            // columns from the display time of that frame.
            originD = incremental.displayTime(now);
            continue;
        }
        const double pixelsPerSecond = view.size.width() * view.devicePixelRatio / 5.0;
        const double columns = double(incremental.displayTime(now) - originD) / kS * pixelsPerSecond;
        // At 100 px a second a 16 ms frame moves 1.6 columns, so the fifth frame, at 8 columns, is
        // the first on a whole one. The tolerance absorbs rounding in the division, and the 300 ms
        // spacing limits how often the stream is replayed into a fresh renderer.
        if (std::abs(columns - std::round(columns)) > 1e-6 || now - lastCompared < 300 * kMs)
            continue;
        lastCompared = now;

        TraceFrame settled = frame;
        // Repeating the call at the same time lets the pending columns be drawn a little at a
        // time. The bound of 1000 ends the test with a failure rather than a hang if they never
        // run out.
        for (int i = 0; settled.pendingColumns > 0 && i < 1000; ++i)
            settled = incremental.render(view, styleOf(kTwoColours), now, 0);
        EXPECT_EQ(settled.pendingColumns, 0);

        OverlayTraceRenderer fresh = rendererWith(2, 25);
        // Replays what has arrived so far, including samples the ring has since dropped, so both
        // rings end up with the same contents.
        for (std::size_t i = 0; i < arrived; ++i)
            fresh.appendSamples(stream[i].time, stream[i].values);
        const TraceFrame expected = fresh.render(view, styleOf(kTwoColours), now, OverlayTraceRenderer::kUnbudgeted);
        if (expected.image == nullptr) {
            ADD_FAILURE() << "no fresh picture at " << now - kT0;
            return compared;
        }
        EXPECT_EQ(expected.pendingColumns, 0);
        // Drawing in pieces may differ from drawing at once by rounding, hence the two levels of
        // tolerance per channel.
        EXPECT_LE(testsupport::largestChannelDifference(*settled.image, *expected.image), 2) << "at " << (now - kT0) / kMs << " ms";
        ++compared;
    }
    return compared;
}

// The device pixel ratios of 100 %, 125 %, 150 % and 200 % on Windows.
class OverlayTraceAtRatio : public ::testing::TestWithParam<double>
{
};

// The picture composed again only where the trace was or is equals the picture composed whole,
// frame for frame, over a background and under a foreground: through scrolling, a gap, a pause,
// a resize and a jump of the clock that starts the raster again.
TEST_P(OverlayTraceAtRatio, APictureComposedWhereTheTraceMovedEqualsOneComposedWhole)
{
    const double ratio = GetParam();
    // Layers of the plot's device size.
    const auto layers = [ratio](QSize logical) {
        // At 125 % a plot of 501 x 151 is 626.25 x 188.75 device pixels, rounded to 626 x 189.
        const QSize size(qRound(logical.width() * ratio), qRound(logical.height() * ratio));
        QImage under(size, QImage::Format_ARGB32_Premultiplied);
        under.fill(QColor(20, 40, 200, 128));
        QImage over(size, QImage::Format_ARGB32_Premultiplied);
        over.fill(Qt::transparent);
        QPainter painter(&under);
        painter.setPen(Qt::white);
        painter.drawLine(0, size.height() / 2, size.width(), size.height() / 2);
        // A painter works on one image at a time, so it has to finish this one before it begins
        // the next.
        painter.end();
        painter.begin(&over);
        painter.fillRect(QRect(30, size.height() - 50, 160, 40), QColor(0, 0, 0, 77));
        painter.fillRect(QRect(size.width() / 2 - 20, 8, 40, 12), Qt::white);
        return std::pair(under, over);
    };
    const std::vector<StreamSample> stream = jitteredStream();
    OverlayTraceRenderer changed = rendererWith(2, 25);
    OverlayTraceRenderer whole = rendererWith(2, 25);
    // Odd sizes: at 125 % and 150 % the plot's right and bottom edges fall inside a device pixel.
    TraceView view = viewOf(501, 151, ratio);
    auto [under, over] = layers(view.size);
    std::size_t arrived = 0;
    int compared = 0;
    const int64_t end = stream.back().arrival + 300 * kMs;
    const int64_t jump = 7 * kS;
    for (int64_t now = kT0 + 40 * kMs; now < end + jump + kS; now += 16 * kMs) {
        // The width test makes the resize happen once. The layers are rebuilt with it, since they
        // must match the plot's device size.
        if (view.size.width() == 501 && now >= kT0 + 4500 * kMs) {
            view = viewOf(401, 181, ratio);
            std::tie(under, over) = layers(view.size);
        }
        // The window is one frame wide, so the jump happens exactly once; afterwards now is far
        // beyond it.
        if (now >= end && now < end + 16 * kMs)
            now += jump; // the raster starts again, over the old picture
        while (arrived < stream.size() && stream[arrived].arrival <= now) {
            changed.appendSamples(stream[arrived].time, stream[arrived].values);
            whole.appendSamples(stream[arrived].time, stream[arrived].values);
            ++arrived;
        }
        // The stream has run out, so one set per frame keeps the trace moving. It lies 30 ms back,
        // just beyond the delay, so the display time follows it and leaps over the jump.
        if (now >= end) {
            const double late[] = {0.4, -0.4};
            changed.appendSamples(now - 30 * kMs, late);
            whole.appendSamples(now - 30 * kMs, late);
        }
        TraceStyle style = styleOf(kTwoColours);
        style.underlay = &under;
        style.overlay = &over;
        const TraceFrame frame = changed.render(view, style, now, 0);
        // A copy of the background each frame: a picture it has not seen, composed whole.
        const QImage fresh = under.copy();
        style.underlay = &fresh;
        // The budget is 0 as above, so both renderers have the same columns pending and even an
        // unfinished picture must match exactly.
        const TraceFrame expected = whole.render(view, style, now, 0);
        ASSERT_NE(frame.image, nullptr);
        ASSERT_NE(expected.image, nullptr);
        ASSERT_TRUE(frame.underlaid && frame.overlaid);
        ASSERT_EQ(testsupport::largestChannelDifference(*frame.image, *expected.image), 0) << "at " << (now - kT0) / kMs << " ms";
        ++compared;
    }
    // There are about 580 frames before the jump and 62 after it; the count shows that the loop
    // went through both.
    EXPECT_GT(compared, 600);
}

TEST_P(OverlayTraceAtRatio, IncrementalRenderEqualsFreshRender)
{
    EXPECT_GE(compareIncrementalWithFresh(viewOf(500, 150, GetParam()), std::nullopt), 10);
}

TEST_P(OverlayTraceAtRatio, IncrementalRenderEqualsFreshRenderAfterAResize)
{
    // 400 px over five seconds: a column is 12.5 ms at ratio 1.
    EXPECT_GE(compareIncrementalWithFresh(viewOf(500, 150, GetParam()), viewOf(400, 180, GetParam())), 5);
}

INSTANTIATE_TEST_SUITE_P(WindowsScales, OverlayTraceAtRatio, ::testing::Values(1.0, 1.25, 1.5, 2.0));

} // namespace
