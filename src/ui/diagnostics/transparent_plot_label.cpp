/*
 * Paints a frameless, always-on-top plot whose traces scroll with time, and lets the user move,
 * resize and configure it with the mouse. Samples enter through appendSamples, which feeds the
 * trace renderer and the value readout and wakes the frame tick; the tick asks for repaints and
 * stops itself once the picture no longer changes. paintEvent renews only layers that are out of
 * date, in the order background, title, panel, foreground, because each step reads results of the
 * ones before it. Setters store a value, mark the layers it touches as dirty and call update().
 * Sizes are kept unscaled, and applyScaledSize turns them into window pixels.
 */
#include "ui/diagnostics/transparent_plot_label.h"

#include "platform/steady_time.h"
#include "ui/widgets/device_pixel_ratio_change.h"
#include "ui/widgets/elided_label.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QCloseEvent>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// Opaque colours as 0xAARRGGBB for channels that bring no valid colour of their own. The index
// wraps, so a seventh channel gets the first entry again.
const std::array<QRgb, 6> kChannelPalette{0xffff0000, 0xffffff00, 0xff00ff00, 0xffffa500, 0xff00bfff, 0xffff69b4};
// The readout dims 0.5 s after the last sample set; the steady watch looks again after that.
constexpr int kStaleWatchMs = 501;
// Room at the plot's left edge for the pen and the column that holds the run's first sample.
constexpr int64_t kSteadyMarginNs = 250'000'000;
// Time the renderer is given for each paint, 2 ms in nanoseconds. Columns it could not finish come
// back as pending and keep the frame tick running.
constexpr int64_t kTraceBudgetNs = 2'000'000;
constexpr double kTraceOpacity = 200.0 / 255.0;
// A range limit closer to zero than this gets no dashed line, since it would lie on the zero line.
constexpr double kNearZero = 1e-9;
// Bounds for a side of the plot before scaling; resizeFromDrag scales them to window pixels before
// it clamps.
constexpr double kMinPlotSide = 50.0;
constexpr double kMaxPlotSide = 4000.0;
// Limits the unscaled width the user can choose, while kMaxTracePenWidth limits the pen after
// scaling: a scaled width of 80 is cut to 64.
constexpr int kMaxTraceWidth = 16;
constexpr int kMaxTracePenWidth = 64;
// Used when the widget's font is sized in pixels, because pointSizeF() then returns -1.
constexpr double kDefaultTitlePointSize = 11.0;

// Halves go away from zero: 250 pixels at a ratio of 1.25 are 312.5 and give 313.
int roundedHalfAway(double x)
{
    return static_cast<int>(std::round(x));
}

} // namespace

// An overlay's frame tick: an animation without end, so that Qt's animation timer, which wakes
// the GUI thread once a frame for every animation running in it, drives it. Three shown overlays
// wake the thread once a frame rather than three times. It runs only while its overlay has
// something to show.
class OverlayFrameTick : public QAbstractAnimation
{
public:
    // The plot is also the QObject parent, so Qt deletes the tick together with it.
    explicit OverlayFrameTick(TransparentPlotLabel* plot) : QAbstractAnimation(plot), plot_(plot) {}

    // In Qt a duration of -1 means undefined: the animation goes on until stop() is called.
    int duration() const override { return -1; }

    // Starts the tick unless it runs already, so callers may ask on every sample. start() calls
    // updateCurrentTime before it returns, and starting_ keeps that call from reaching
    // frameTick().
    void run()
    {
        if (state() == Running)
            return;
        starting_ = true;
        start();
        starting_ = false;
    }

protected:
    void updateCurrentTime(int timeMs) override
    {
        // A start sets the time at once: the first frame is the timer's next.
        if (starting_)
            return;
        // frameTick() may stop this very animation, which is why the state is asked again below
        // before a restart.
        plot_->frameTick();
        // Qt counts an animation's time in int milliseconds, which a stream shown for 25 days
        // would overflow: a day in, the count starts again.
        if (timeMs >= kRestartMs && state() == Running) {
            // Starting from the stopped state puts the time back to zero. Going through run() also
            // keeps the restart from delivering a second tick for the same frame.
            stop();
            run();
        }
    }

private:
    // One day is 86,400,000 ms, far below the int limit of 2,147,483,647.
    static constexpr int kRestartMs = 24 * 60 * 60 * 1000;

    TransparentPlotLabel* plot_;
    bool starting_ = false;
};

TransparentPlotLabel::TransparentPlotLabel(QWidget* parent)
    : QLabel(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , clock_(&platform::steadyNowNs)
{
    frameTick_ = new OverlayFrameTick(this);
    // Registers the enum with Qt's type system so that userDragEnded can also carry it through a
    // queued connection.
    qRegisterMetaType<TransparentPlotLabel::DragOutcome>();
    // Over the game: it must not take the keyboard, nor end the program when closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Lets the alpha of the painted background reach the screen, so that what lies behind the
    // window shines through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Without tracking, move events come only while a button is held, and the resize cursor would
    // not appear when the pointer merely passes over an edge.
    setMouseTracking(true);

    titlePointSize_ = font().pointSizeF() > 0.0 ? font().pointSizeF() : kDefaultTitlePointSize;
    applyScaledSize(false);
    readout_.setRange(yMin_, yMax_);
    if (isVisible()) {
        shown_ = true;
        startRepaintTimer();
    }
}

// Replaces the time source, in nanoseconds; an empty function brings the steady clock back. The
// clock must share its time base with the sample times, because steadyAcrossPlot compares the two.
void TransparentPlotLabel::setClockForTesting(std::function<int64_t()> clock)
{
    clock_ = clock ? std::move(clock) : std::function<int64_t()>(&platform::steadyNowNs);
}

// ---- Setters --------------------------------------------------------------------------------

void TransparentPlotLabel::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    setWindowTitle(title);
    titleDirty_ = true;
    // The title is not in the background layer, but rebuildBackground also asks for a new panel
    // layout, which reads the title's baseline. It marks the foreground dirty as well, so an
    // emptied title disappears although layoutTitle is then skipped.
    backgroundDirty_ = true;
    update();
}

// Replaces the channels and drops the samples held for the old ones; an empty list is ignored.
// channels_, channelColours_ and defaultColours_ keep the same length and order, so one index fits
// all three.
void TransparentPlotLabel::setChannels(const std::vector<Channel>& channels)
{
    if (channels.empty())
        return;
    channels_ = channels;
    channelColours_.clear();
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        if (!channels_[i].color.isValid())
            channels_[i].color = QColor::fromRgba(kChannelPalette[i % kChannelPalette.size()]);
        channelColours_.push_back(channels_[i].color);
    }
    // Remembered so that setChannelColor can return to this colour when it is handed an invalid
    // one.
    defaultColours_ = channelColours_;
    // Must follow the assignment of channels_, whose size it passes on to the renderer and the
    // readout.
    forgetSamples();
    panelLayoutDirty_ = true;
    update();
}

void TransparentPlotLabel::setChannelColor(std::size_t index, const QColor& color)
{
    if (index >= channels_.size())
        return;
    // An invalid colour means back to the default from setChannels. An index past the last channel
    // has already been turned away, so the lookup is in range.
    const QColor colour = color.isValid() ? color : defaultColours_[index];
    if (colour == channelColours_[index])
        return;
    channels_[index].color = colour;
    channelColours_[index] = colour;
    // The value panel's base is painted with the channel colours into the foreground layer; the
    // trace takes them anew at each paint.
    foregroundDirty_ = true;
    update();
}

void TransparentPlotLabel::setBackgroundColor(const QColor& color)
{
    if (!color.isValid())
        return;
    // The colour's own alpha has no effect on the fill, because rebuildBackground puts
    // backgroundAlpha_ in its place.
    backgroundColour_ = color;
    backgroundDirty_ = true;
    titleDirty_ = true; // the title's colour follows the background
    update();
}

void TransparentPlotLabel::setBackgroundAlpha(int alpha)
{
    // Out-of-range input is limited rather than refused: 300 becomes 255 and -5 becomes 0.
    backgroundAlpha_ = std::clamp(alpha, 0, 255);
    backgroundDirty_ = true;
    update();
}

void TransparentPlotLabel::setUpperLimitLineColor(const QColor& color)
{
    if (color == upperLimitLineColour_)
        return;
    upperLimitLineColour_ = color;
    backgroundDirty_ = true;
    update();
}

void TransparentPlotLabel::setLowerLimitLineColor(const QColor& color)
{
    if (color == lowerLimitLineColour_)
        return;
    lowerLimitLineColour_ = color;
    backgroundDirty_ = true;
    update();
}

// The format shapes both the axis labels in the background and the width of the value column, so
// both have to be made again.
void TransparentPlotLabel::setValueFormat(const PlotValueFormat& format)
{
    readout_.setFormat(format);
    backgroundDirty_ = true;
    panelLayoutDirty_ = true;
    update();
}

// Returns false and keeps the old range when a limit is NaN or infinite, or when min is not below
// max. The difference is tested too: -1.5e308 and 1.5e308 are finite, but their distance overflows
// to infinity. valueToY divides by this distance and relies on it being finite and above zero.
bool TransparentPlotLabel::setYAxisRange(double min, double max)
{
    if (!std::isfinite(min) || !std::isfinite(max) || !(min < max) || !std::isfinite(max - min))
        return false;
    yMin_ = min;
    yMax_ = max;
    readout_.setRange(min, max);
    backgroundDirty_ = true;
    update();
    return true;
}

void TransparentPlotLabel::setAxisLabelsAlwaysShown(bool shown)
{
    if (shown == axisLabelsAlwaysShown_)
        return;
    axisLabelsAlwaysShown_ = shown;
    backgroundDirty_ = true;
    update();
}

// Takes an unscaled size and ignores one with a side of zero or less. The signal goes out even if
// the size is the one already set.
void TransparentPlotLabel::setPlotSize(const QSizeF& size)
{
    if (size.isEmpty())
        return;
    plotSize_ = size;
    applyScaledSize(false);
    emit screenContextChanged();
}

// ---- Size -----------------------------------------------------------------------------------

QSize TransparentPlotLabel::scaledPlotSize(const UiScale& scale) const
{
    return UiScale::scaledSize(plotSize_, scale);
}

QSize TransparentPlotLabel::sizeHint() const
{
    return scaledPlotSize(UiScale::forWidget(this));
}

void TransparentPlotLabel::refreshScaledSize()
{
    applyScaledSize(false);
}

// Goes back to the plot size recorded at the last left press, and so works after the drag has
// ended too. Nothing happens, and no signal is sent, if that size is empty or is the current one.
void TransparentPlotLabel::revertDragResize()
{
    if (pressPlotSize_.isEmpty())
        return;
    if (qFuzzyCompare(pressPlotSize_.width(), plotSize_.width())
        && qFuzzyCompare(pressPlotSize_.height(), plotSize_.height()))
        return;
    plotSize_ = pressPlotSize_;
    applyScaledSize(false);
    emit screenContextChanged();
}

// Works out the window size and the pen width from the unscaled values and the widget's present
// scale. It has to run after a change of plotSize_, traceWidth_ or the scale. Pass true while Qt
// reports a screen change, so that the native window is left alone.
void TransparentPlotLabel::applyScaledSize(bool fromScreenEvent)
{
    const UiScale scale = UiScale::forWidget(this);
    const QSize size = UiScale::scaledSize(plotSize_, scale);
    if (size.isValid()) {
        if (this->size() != size) {
            setFixedSize(size);
            resize(size);
        }
        // During a screen change the native window is being resized by the system already.
        if (QWindow* window = windowHandle(); window != nullptr && window->size() != size && !fromScreenEvent)
            window->resize(size);
    }
    // Worked out even when the size stays the same, since the trace width alone may have changed.
    // The lower bound keeps the line visible at small scales.
    tracePenWidth_ = std::clamp(UiScale::scaled(traceWidth_, scale), 1, kMaxTracePenWidth);
    // Line widths and label fonts follow the scale as well, so the background is renewed even at
    // an unchanged size.
    backgroundDirty_ = true;
    update();
}

// ---- Samples and the repaint timer ----------------------------------------------------------

void TransparentPlotLabel::appendSamples(int64_t time, std::span<const double> values)
{
    // Off the screen (its box unticked, or hidden by the system) the plot takes nothing: it
    // starts again from the samples that come once it shows.
    if (!shown_)
        return;
    renderer_.appendSamples(time, values);
    // The readout and the run detection work with one value per channel, so a set of another
    // length does not reach them.
    if (!channels_.empty() && values.size() == channels_.size()) {
        // The age must be asked before markSampleSet, which makes this arrival the latest one. It
        // is measured by the clock at arrival, not by the sample's own time.
        const int64_t now = clock_();
        // A panel dimmed for want of samples lights up again.
        if (readout_.isStale(now))
            steadyShown_ = false;
        readout_.markSampleSet(now);
        noteSampleValues(time, values);
    }
    // Nothing on the screen would change, so the frame tick stays off and only the watch for
    // dimming is armed.
    if (steadyShown_) {
        watchForStaleness();
        return;
    }
    if (shown_)
        startRepaintTimer();
}

// Arms the watch only while a steady picture includes the value panel, as only the panel changes
// when samples stop. A running watch is left alone: restarting it with each sample would push its
// end away for as long as samples come.
void TransparentPlotLabel::watchForStaleness()
{
    if (steadyShown_ && valuePanelInUse() && !staleWatch_.isActive())
        staleWatch_.start(kStaleWatchMs, this);
}

// Tracks the run of identical sample sets whose start steadyAcrossPlot compares with the plot's
// left edge. After forgetSamples runValues_ is empty, so the next set begins a run. Within a
// stream a time that goes back is lifted: 100 after 120 counts as 120, so runStart_ does not move
// backwards.
void TransparentPlotLabel::noteSampleValues(int64_t time, std::span<const double> values)
{
    // Compared bit for bit, so a repeated NaN continues the run as well.
    // As the renderer stores it: never before the previous sample.
    lastSampleTime_ = runValues_.empty() ? time : std::max(time, lastSampleTime_);
    const bool same = runValues_.size() == values.size()
                      && std::memcmp(runValues_.data(), values.data(), values.size() * sizeof(double)) == 0;
    if (same)
        return;
    runValues_.assign(values.begin(), values.end());
    runStart_ = lastSampleTime_;
    // New values have to scroll in, so the picture is no longer steady and appendSamples goes on
    // to start the frame tick.
    steadyShown_ = false;
}

bool TransparentPlotLabel::steadyAcrossPlot(int64_t now) const
{
    // Every sample from the plot's left edge to its right one carries the run's values: the trace
    // is a flat line that scrolling leaves as it is.
    if (runValues_.empty())
        return false;
    // Seconds to nanoseconds. With a window of 10 s the run must have begun at least 10.25 s
    // before the display time, which belongs to the right edge of the plot.
    const auto windowNs = static_cast<int64_t>(renderer_.windowSeconds() * 1e9);
    return renderer_.displayTime(now) - windowNs - kSteadyMarginNs >= runStart_;
}

// One nameless channel is enough to switch off the value panel and its menu entry; without
// channels the answer is false too.
bool TransparentPlotLabel::allChannelsNamed() const
{
    return !channels_.empty()
           && std::none_of(channels_.begin(), channels_.end(), [](const Channel& c) { return c.name.isEmpty(); });
}

bool TransparentPlotLabel::valuePanelInUse() const
{
    return valuesShown_ && allChannelsNamed();
}

// The tick is a child object, which Qt deletes only after this class's own members are gone.
// Stopping it here ends the ticks while everything frameTick() reads still exists.
TransparentPlotLabel::~TransparentPlotLabel()
{
    frameTick_->stop();
}

bool TransparentPlotLabel::isRepaintTimerActive() const
{
    return frameTick_->state() == QAbstractAnimation::Running;
}

void TransparentPlotLabel::startRepaintTimer()
{
    frameTick_->run();
}

void TransparentPlotLabel::stopRepaintTimer()
{
    frameTick_->stop();
}

void TransparentPlotLabel::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == staleWatch_.timerId()) {
        // A basic timer repeats until stopped. Stopping it makes the watch a single shot and lets
        // watchForStaleness arm it again, as that skips an active timer.
        staleWatch_.stop();
        // Samples have stopped: clearing steadyShown_ lets the frame tick repaint the panel
        // dimmed. If they kept coming, the other branch looks again 501 ms later.
        if (steadyShown_ && readout_.isStale(clock_())) {
            steadyShown_ = false;
            if (shown_)
                startRepaintTimer();
        } else {
            watchForStaleness();
        }
        return;
    }
    QLabel::timerEvent(event);
}

// Runs once a frame while the tick is on. The repaint is requested before the decision to stop, so
// the last change is still painted when the tick ends in the same call.
void TransparentPlotLabel::frameTick()
{
    if (shown_ && !steadyShown_)
        update();
    const int64_t now = clock_();
    // An idle overlay does no periodic work: the timer runs only while the trace or the panel
    // still has something to show, and not while the samples only repeat what is shown.
    const bool traceMoving = !renderer_.isCaughtUp(now) || pendingColumns_ != 0;
    const bool panelSettling = valuePanelInUse() && !readout_.isQuiet(now);
    if (!shown_ || steadyShown_ || !(traceMoving || panelSettling))
        stopRepaintTimer();
}

// ---- Painting -------------------------------------------------------------------------------

int TransparentPlotLabel::valueToY(double v) const
{
    // Row 0 stands for yMax_ and row height - 1 for yMin_. With a range of -1 to 1 and a height of
    // 201 there are 200 steps: 0.5 lands on row 50, 0 on row 100, and 2 is held at row 0.
    const int rows = std::max(0, height() - 1);
    if (rows == 0)
        return 0;
    // Clamped before rounding, so a value far outside the range cannot overflow the integer.
    return static_cast<int>(std::lround(std::clamp((1.0 - (v - yMin_) / (yMax_ - yMin_)) * rows, 0.0,
                                                   static_cast<double>(rows))));
}

// Paints the fill, the zero line, the dashed limits and the axis labels into an image of device
// resolution; its pixel ratio lets all coordinates stay logical. It also records the label
// rectangles and the reserve that layoutPanel reads, and so must run before it.
void TransparentPlotLabel::rebuildBackground(const UiScale& scale, const QFont& font, QSize deviceSize, double ratio)
{
    const auto s = [&scale](double x) { return UiScale::scaled(x, scale); };
    const int w = width();
    const int h = height();
    const int labelMargin = std::max(6, s(8));

    background_ = QImage(deviceSize, QImage::Format_ARGB32_Premultiplied);
    background_.setDevicePixelRatio(ratio);
    background_.fill(Qt::transparent);
    // The fresh image has its full zero line again. paintEvent sees the difference from the cut it
    // wants and cuts anew.
    backgroundCut_ = QRectF();
    QPainter painter(&background_);
    painter.setFont(font);
    QColor fill = backgroundColour_;
    fill.setAlpha(backgroundAlpha_);
    painter.fillRect(QRect(0, 0, w, h), fill);

    const int lineWidth = std::max(1, s(1));
    painter.setPen(QPen(zeroLineColour_, lineWidth, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int y0 = valueToY(0.0);
    painter.drawLine(0, y0, w, y0);
    // Zero outside the range: doubled one row inside the edge, so it stays visible.
    if (h > 1 && y0 <= 0)
        painter.drawLine(0, 1, w, 1);
    else if (h > 1 && y0 >= h - 1)
        painter.drawLine(0, h - 2, w, h - 2);

    if (std::abs(yMax_) > kNearZero) {
        painter.setPen(QPen(upperLimitLineColour_, lineWidth, Qt::DashLine));
        painter.drawLine(0, valueToY(yMax_), w, valueToY(yMax_));
    }
    if (std::abs(yMin_) > kNearZero) {
        painter.setPen(QPen(lowerLimitLineColour_, lineWidth, Qt::DashLine));
        painter.drawLine(0, valueToY(yMin_), w, valueToY(yMin_));
    }

    painter.setPen(textColourOver(backgroundColour_));
    QFont labelFont = UiScale::scaledFont(this, font, axisLabelPointSize_);
    labelFont.setBold(true);
    painter.setFont(labelFont);
    const QFontMetrics metrics(labelFont);
    const int gap = std::max(2, s(4));
    const int a = metrics.ascent();
    const int d = metrics.descent();
    const QString topText = readout_.axisLabelText(yMax_);
    const QString bottomText = readout_.axisLabelText(yMin_);
    const QString zeroText = readout_.axisLabelText(0.0);
    // The top label hangs below its line and the bottom label stands above its own, both held
    // between ascent and height - descent so that no glyph leaves the plot. With height 200,
    // ascent 12, descent 3 and gap 4, yMax_ on row 0 gives baseline 16 and yMin_ on row 199 gives
    // 192.
    const int topBaseline = std::min(h - d, std::max(valueToY(yMax_) + a + gap, a));
    const int bottomBaseline = std::min(h - d, std::max(valueToY(yMin_) - gap - d, a));
    // Centres the glyphs on the zero line. Their box is measured from the baseline with y growing
    // downwards, so a centre at -5 and zero on row 100 give a baseline of 105.
    const int zeroBaseline =
        std::min(h - d, std::max(valueToY(0.0) - metrics.tightBoundingRect(zeroText).center().y(), a));

    axisLabelRects_.clear();
    axisLabelReserve_ = metrics.horizontalAdvance(QStringLiteral("0%")) + labelMargin;
    const bool maxShown = std::abs(yMax_) > kNearZero;
    const bool minShown = std::abs(yMin_) > kNearZero;
    const auto draw = [&](const QString& text, int baseline) {
        painter.drawText(labelMargin, baseline, text);
        // Only labels that are really drawn leave a rectangle for the panel layout.
        axisLabelRects_.emplace_back(labelMargin, baseline - a, metrics.horizontalAdvance(text), metrics.height());
    };
    if (axisLabelsAlwaysShown_ || maxShown)
        draw(topText, topBaseline);
    // The zero label needs both limits to differ from zero, or it would repeat the top or bottom
    // label.
    if (axisLabelsAlwaysShown_ && minShown && maxShown)
        draw(zeroText, zeroBaseline);
    if (axisLabelsAlwaysShown_ || minShown)
        draw(bottomText, bottomBaseline);

    backgroundDirty_ = false;
    // The panel's place depends on the labels just drawn, and the foreground holds the panel's
    // base, so both follow a new background.
    panelLayoutDirty_ = true;
    foregroundDirty_ = true;
}

void TransparentPlotLabel::layoutTitle(const UiScale& scale, const QFont& font)
{
    titleFont_ = UiScale::scaledFont(this, font, titlePointSize_);
    titleFont_.setBold(true);
    const QFontMetrics metrics(titleFont_);
    const int margin = std::max(8, UiScale::scaled(12, scale));
    // Leaves a margin on both sides: at a width of 300 and a margin of 12, 276 pixels remain. In a
    // very narrow plot the width stops at zero instead of going negative.
    elidedTitle_ = elideToWidth(metrics, title_, Qt::ElideRight, std::max(0, width() - 2 * margin));
    titlePos_ = QPoint((width() - metrics.horizontalAdvance(elidedTitle_)) / 2, margin + metrics.ascent());
    titleColour_ = textColourOver(backgroundColour_);
    titleLayoutSize_ = size();
    titleDirty_ = false;
    foregroundDirty_ = true;
}

// Collects what the panel has to fit around. The axis label rectangles come from rebuildBackground
// and the title's baseline and font from layoutTitle, so both must be up to date before this runs.
void TransparentPlotLabel::layoutPanel(const UiScale& scale, const QFont& font)
{
    std::vector<QString> names;
    for (const Channel& channel : channels_)
        names.push_back(channel.name);
    ValuePanelInputs inputs;
    inputs.widget = this;
    inputs.scale = scale;
    inputs.font = font;
    inputs.axisLabelPointSize = axisLabelPointSize_;
    inputs.names = names;
    inputs.widgetSize = size();
    inputs.titleShown = !title_.isEmpty();
    if (inputs.titleShown) {
        inputs.titleBaseline = titlePos_.y();
        inputs.titleDescent = QFontMetrics(titleFont_).descent();
    }
    inputs.axisLabelRects = axisLabelRects_;
    inputs.axisLabelReserve = axisLabelReserve_;
    inputs.background = backgroundColour_;
    panelLayout_ = layoutValuePanel(inputs, readout_);
    foregroundDirty_ = true;
    // The cached picture of the value texts was painted for the old layout.
    valueTextsDirty_ = true;
}

QImage TransparentPlotLabel::layerImage(QSize deviceSize, double ratio) const
{
    // Text takes the size it would take on the window.
    constexpr double kInchesPerMetre = 1.0 / 0.0254;
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Font sizes in points are turned into pixels through the image's resolution. At 96 dpi this
    // gives 96 / 0.0254, rounded to 3780 dots per metre.
    image.setDotsPerMeterX(qRound(logicalDpiX() * kInchesPerMetre));
    image.setDotsPerMeterY(qRound(logicalDpiY() * kInchesPerMetre));
    image.fill(Qt::transparent);
    return image;
}

// Holds what changes seldom: the title and the panel's base. The last two arguments are remembered
// at the end, and paintEvent compares them to tell whether this layer still fits.
void TransparentPlotLabel::rebuildForeground(QSize deviceSize, double ratio, bool panelShown, bool stale)
{
    foreground_ = layerImage(deviceSize, ratio);
    QPainter painter(&foreground_);
    if (!title_.isEmpty()) {
        painter.setFont(titleFont_);
        painter.setPen(titleColour_);
        painter.drawText(titlePos_, elidedTitle_);
    }
    if (panelShown)
        paintValuePanelBase(painter, panelLayout_, channelColours_, stale);
    foregroundDirty_ = false;
    foregroundPanel_ = panelShown;
    foregroundStale_ = stale;
}

// Text is slow to draw, so the value texts are kept as a small image of their own. It is painted
// again only if a text, the layout, the pixel ratio or the dimming differs from what it shows.
void TransparentPlotLabel::paintValueTexts(QPainter& painter, double ratio, bool stale)
{
    const std::size_t rows = panelLayout_.names.size();
    bool same = !valueTextsDirty_ && stale == valueTextsStale_ && valueTexts_.devicePixelRatio() == ratio
                && valueTextsShown_.size() == rows;
    for (std::size_t i = 0; same && i < rows; ++i)
        same = valueTextsShown_[i] == readout_.valueText(i);
    if (!same) {
        // On whole device pixels, with room for glyphs that reach past their advance.
        const QRectF area = valuePanelTextsRect(panelLayout_);
        // Four logical pixels on each side, rounded up to whole device pixels: 5 at a ratio of
        // 1.25 and 6 at 1.5.
        const double margin = std::ceil(4.0 * ratio);
        const QRect device = QRectF(area.x() * ratio - margin, area.y() * ratio - margin,
                                    area.width() * ratio + 2.0 * margin, area.height() * ratio + 2.0 * margin)
                                 .toAlignedRect();
        valueTexts_ = layerImage(device.size(), ratio);
        // Back to logical coordinates. Multiplied by the ratio it gives whole device pixels again,
        // so the image is drawn without being resampled.
        valueTextsOrigin_ = QPointF(device.topLeft()) / ratio;
        QPainter texts(&valueTexts_);
        // Panel coordinates are relative to the plot, while this image begins at the origin of the
        // text area.
        texts.translate(-valueTextsOrigin_);
        paintValuePanelTexts(texts, panelLayout_, readout_, stale);
        valueTextsShown_.clear();
        for (std::size_t i = 0; i < rows; ++i)
            valueTextsShown_.push_back(readout_.valueText(i));
        valueTextsStale_ = stale;
        valueTextsDirty_ = false;
    }
    painter.drawImage(valueTextsOrigin_, valueTexts_);
}

// The part of the zero line, with its doubled copy at an edge, that lies under the value panel;
// empty if they do not meet. The rows must be chosen as in rebuildBackground, or the wrong strip
// is cut.
QRectF TransparentPlotLabel::zeroLineCut(const UiScale& scale) const
{
    const int h = height();
    const int t = std::max(1, UiScale::scaled(1, scale));
    const int y0 = valueToY(0.0);
    int y1 = y0;
    if (h >= 2 && y0 <= 0)
        y1 = 1;
    else if (h >= 2 && y0 >= h - 1)
        y1 = h - 2;
    // One line width of room on both sides. For zero on row 100 and a width of 1 the band covers
    // rows 99 to 101; for zero on row 0, doubled on row 1, it covers -1 to 2.
    const QRectF band(0, std::min(y0, y1) - t, width(), std::abs(y0 - y1) + 2 * t + 1);
    return band.intersected(panelLayout_.panelRect);
}

void TransparentPlotLabel::cutBackground(const QRectF& cut, const UiScale& scale, const QFont& font, QSize deviceSize,
                                         double ratio)
{
    // A cut overwrites the pixels of the line, so an earlier one can be undone only by painting
    // the whole background again.
    if (!backgroundCut_.isEmpty()) {
        // The line under the old cut comes back; the labels, and so the panel's place, stay.
        const bool layoutDirty = panelLayoutDirty_;
        rebuildBackground(scale, font, deviceSize, ratio);
        // Otherwise the next paint would lay out the panel once more although nothing about its
        // place has changed.
        panelLayoutDirty_ = layoutDirty;
    }
    // Set after the rebuild, which resets it.
    backgroundCut_ = cut;
    if (cut.isEmpty())
        return;
    QColor fill = backgroundColour_;
    fill.setAlpha(backgroundAlpha_);
    QPainter painter(&background_);
    // Replaces the pixels. Blending a translucent fill over them would leave the line visible and
    // make the strip denser than its surroundings.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(cut, fill);
}

void TransparentPlotLabel::paintEvent(QPaintEvent*)
{
    if (!shown_)
        return;
    const UiScale scale = UiScale::forWidget(this);
    QPainter painter(this);
    const QFont font = painter.font();
    const double ratio = devicePixelRatioF();
    const QSize deviceSize(roundedHalfAway(width() * ratio), roundedHalfAway(height() * ratio));
    // Comes first, as it may mark the panel layout and the foreground dirty for the steps below.
    if (backgroundDirty_ || background_.size() != deviceSize || background_.devicePixelRatio() != ratio)
        rebuildBackground(scale, font, deviceSize, ratio);
    if (!title_.isEmpty() && (titleDirty_ || size() != titleLayoutSize_))
        layoutTitle(scale, font);

    const int64_t now = clock_();
    const bool panelInUse = valuePanelInUse();
    if (panelInUse) {
        const bool changed = readout_.refresh(renderer_, now);
        // New values alone do not move the panel. It is laid out again only when its inputs, the
        // widget's size or the width needed by the value column have changed.
        if (panelLayoutDirty_ || panelLayout_.widgetSize != size()
            || (changed && valueColumnWidth(readout_, QFontMetricsF(panelLayout_.font)) != panelLayout_.valueWidth))
            layoutPanel(scale, font);
        // Cleared only while the panel is in use. A change made while the values are hidden stays
        // noted until they are shown.
        panelLayoutDirty_ = false;
    }

    const bool panelShown = panelInUse && !panelLayout_.names.empty();
    const QRectF cut = panelShown ? zeroLineCut(scale) : QRectF();
    // Also true when the panel has gone; the empty cut then brings the whole zero line back.
    if (cut != backgroundCut_)
        cutBackground(cut, scale, font, deviceSize, ratio);

    const bool stale = readout_.isStale(now);
    const bool foregroundInUse = !title_.isEmpty() || panelShown;
    if (foregroundInUse
        && (foregroundDirty_ || foreground_.size() != deviceSize || foreground_.devicePixelRatio() != ratio
            || foregroundPanel_ != panelShown || foregroundStale_ != stale))
        rebuildForeground(deviceSize, ratio, panelShown, stale);

    // The renderer is offered both layers and may merge them into its frame. Its underlaid and
    // overlaid flags say whether it did, and a layer it left out is drawn separately, below or
    // above the trace.
    TraceStyle style{channelColours_, static_cast<double>(tracePenWidth_), kTraceOpacity};
    style.underlay = &background_;
    style.overlay = foregroundInUse ? &foreground_ : nullptr;
    const TraceFrame frame = renderer_.render(TraceView{size(), ratio, yMin_, yMax_}, style, now, kTraceBudgetNs);
    // The window is cleared before a paint, so the finished plot is drawn over nothing. Not
    // copied in source mode: the raster engine hands a copy that tall to its thread pool, while
    // a blend stays on this thread.
    if (!frame.underlaid)
        painter.drawImage(QPoint(0, 0), background_);
    if (frame.image != nullptr)
        painter.drawImage(QPoint(0, 0), *frame.image);
    if (foregroundInUse && !frame.overlaid)
        painter.drawImage(QPoint(0, 0), foreground_);
    pendingColumns_ = frame.pendingColumns;
    // The time budget ran out before the trace was complete, so another frame is needed even if
    // the tick has stopped meanwhile.
    if (pendingColumns_ > 0)
        startRepaintTimer();
    // The value panel of a steady trace shows the run's values too: its texts are renewed ten
    // times a second while samples come, and the run has lasted the whole plot.
    steadyShown_ = pendingColumns_ == 0 && steadyAcrossPlot(now);
    // A panel that is already dimmed has nothing left to wait for; the next sample set wakes the
    // picture through appendSamples.
    if (!stale)
        watchForStaleness();

    if (panelShown) {
        // Bars and texts follow the values, so they are drawn over the foreground rather than into
        // it, and that layer can be reused.
        paintValuePanelBars(painter, panelLayout_, readout_, channelColours_, stale);
        paintValueTexts(painter, ratio, stale);
    }
}

// ---- Mouse: move and resize -----------------------------------------------------------------

TransparentPlotLabel::ResizeEdges TransparentPlotLabel::hitTestEdges(QPoint p) const
{
    // Grip and corner are 6 and 16 pixels at scale 1. In a plot of 300 by 200 the point (10, 3) is
    // near the top and within 16 of the left side, so it gives Top and Left; (100, 3) gives Top
    // alone. Away from the border the result is empty, which mousePressEvent's callers treat as a
    // move.
    const UiScale scale = UiScale::forWidget(this);
    const int grip = UiScale::scaled(6, scale);
    const int corner = UiScale::scaled(16, scale);
    const int w = width();
    const int h = height();
    const bool nearX = p.x() < grip || p.x() >= w - grip;
    const bool nearY = p.y() < grip || p.y() >= h - grip;
    ResizeEdges edges;
    if (!nearX && !nearY)
        return edges;
    // Corners catch up to `corner` pixels along each edge.
    if (p.x() < grip || (nearY && p.x() < corner))
        edges |= Left;
    else if (p.x() >= w - grip || (nearY && p.x() >= w - corner))
        edges |= Right;
    if (p.y() < grip || (nearX && p.y() < corner))
        edges |= Top;
    else if (p.y() >= h - grip || (nearX && p.y() >= h - corner))
        edges |= Bottom;
    return edges;
}

void TransparentPlotLabel::updateResizeCursor(ResizeEdges edges)
{
    if (edges == ResizeEdges())
        unsetCursor();
    else if (edges == (Top | Left) || edges == (Right | Bottom))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Top | Right) || edges == (Left | Bottom))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges == ResizeEdges(Left) || edges == ResizeEdges(Right))
        setCursor(Qt::SizeHorCursor);
    else
        setCursor(Qt::SizeVerCursor);
}

void TransparentPlotLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    // The whole drag is worked out from these press values and not from the previous step, so
    // rounding does not add up and a drag held at a limit follows the pointer again exactly.
    pressGeometry_ = frameGeometry();
    pressPlotSize_ = plotSize_;
    pressGlobalPos_ = event->globalPosition().toPoint();
    pressEdges_ = hitTestEdges(event->position().toPoint());
    updateResizeCursor(pressEdges_);
    // Becomes Dragging only when the window has really moved or changed size. The release reports
    // Changed or Unchanged by that.
    dragState_ = DragState::Pressed;
    event->accept();
}

void TransparentPlotLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (dragState_ == DragState::Idle) {
        updateResizeCursor(hitTestEdges(event->position().toPoint()));
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    event->accept();
    // Measured in global coordinates, because the window itself moves under the pointer.
    const QPoint delta = event->globalPosition().toPoint() - pressGlobalPos_;
    if (pressEdges_ == ResizeEdges()) {
        const QPoint target = pressGeometry_.topLeft() + delta;
        // A press that has not moved the window remains a plain click.
        if (target == pos())
            return;
        move(target);
        dragState_ = DragState::Dragging;
        return;
    }
    resizeFromDrag(delta);
}

void TransparentPlotLabel::resizeFromDrag(QPoint delta)
{
    const UiScale scale = UiScale::forWidget(this);
    const QSize minimum = UiScale::scaledSize(QSizeF(kMinPlotSide, kMinPlotSide), scale);
    const QSize maximum = UiScale::scaledSize(QSizeF(kMaxPlotSide, kMaxPlotSide), scale);
    // Exclusive right and bottom; the edge that is not grabbed stays where it was.
    int left = pressGeometry_.left();
    // Computed from the width because QRect::right() lies one pixel further in.
    int right = pressGeometry_.left() + pressGeometry_.width();
    int top = pressGeometry_.top();
    int bottom = pressGeometry_.top() + pressGeometry_.height();
    // The limits are expressed from the fixed right edge. With edges at 100 and 400 and a minimum
    // width of 50, a pull of 300 to the right asks for 400 and is held at 350.
    if (pressEdges_ & Left)
        left = std::clamp(left + delta.x(), right - maximum.width(), right - minimum.width());
    else if (pressEdges_ & Right)
        right = std::clamp(right + delta.x(), left + minimum.width(), left + maximum.width());
    if (pressEdges_ & Top)
        top = std::clamp(top + delta.y(), bottom - maximum.height(), bottom - minimum.height());
    else if (pressEdges_ & Bottom)
        bottom = std::clamp(bottom + delta.y(), top + minimum.height(), top + maximum.height());
    const QRect rect(left, top, right - left, bottom - top);
    if (rect == frameGeometry())
        return;
    // Turns window pixels back into the unscaled size: 300 pixels at a factor of 1.5 are stored as
    // 200. A factor of zero or less would spoil the division, so 1 is used instead.
    const double factor = scale.combined > 0.0 ? scale.combined : 1.0;
    plotSize_ = QSizeF(rect.width() / factor, rect.height() / factor);
    // setFixedSize has pinned the minimum and maximum to the old size, and setGeometry would be
    // held to them. They are opened first and pinned to the new size afterwards.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setGeometry(rect);
    setFixedSize(rect.size());
    applyScaledSize(false);
    dragState_ = DragState::Dragging;
}

void TransparentPlotLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    if (dragState_ != DragState::Idle)
        endDrag(dragState_ == DragState::Dragging ? Changed : Unchanged);
    updateResizeCursor(hitTestEdges(event->position().toPoint()));
    event->accept();
}

void TransparentPlotLabel::endDrag(DragOutcome outcome)
{
    // Reset before the signal, so that a receiver which hides the plot does not make hideEvent
    // report the same drag a second time.
    dragState_ = DragState::Idle;
    emit userDragEnded(outcome, pos());
}

// ---- Other events ---------------------------------------------------------------------------

bool TransparentPlotLabel::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Move) {
        // Moved onto a screen of another scale: take that scale's size once the move settled.
        QTimer::singleShot(0, this, [this] {
            // The timer has this widget as its context, so Qt drops the call if the widget is
            // destroyed first. A window that already has the right size is left alone.
            if (QWindow* window = windowHandle();
                window != nullptr && scaledPlotSize(UiScale::forWidget(this)) != window->size())
                applyScaledSize(false);
        });
    } else if (type == QEvent::UngrabMouse) {
        // The mouse was taken away in the middle of a drag. One that the release has already ended
        // is Idle by now and is not reported again.
        if (dragState_ != DragState::Idle)
            endDrag(Cancelled);
    } else if (type == QEvent::ScreenChangeInternal || type == vantorel::widgets::kDevicePixelRatioChangeEvent) {
        applyScaledSize(true);
        emit screenContextChanged();
        // Again once the window system has finished moving the window to its new screen.
        QTimer::singleShot(0, this, [this] {
            applyScaledSize(false);
            emit screenContextChanged();
        });
    }
    return QLabel::event(event);
}

void TransparentPlotLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    // The scale may have changed while the plot was hidden, so the size is brought up to date
    // before painting starts.
    applyScaledSize(false);
    shown_ = true;
    // If there is nothing to show yet, the first tick stops itself again.
    startRepaintTimer();
}

void TransparentPlotLabel::hideEvent(QHideEvent* event)
{
    QLabel::hideEvent(event);
    // No release can be counted on once the window is hidden, so an open drag is closed here as
    // cancelled.
    if (dragState_ != DragState::Idle)
        endDrag(Cancelled);
    shown_ = false;
    stopRepaintTimer();
    staleWatch_.stop();
    // No samples are taken while hidden, so what was shown before would not join up with what
    // comes later.
    forgetSamples();
}

void TransparentPlotLabel::forgetSamples()
{
    renderer_.setChannelCount(channels_.size());
    readout_.setChannelCount(channels_.size());
    // With no run values the plot cannot count as steady until a new run has filled it.
    runValues_.clear();
    steadyShown_ = false;
    pendingColumns_ = 0;
}

void TransparentPlotLabel::closeEvent(QCloseEvent* event)
{
    emit closeRequested();
    QLabel::closeEvent(event);
}

// ---- Context menu ---------------------------------------------------------------------------

QString TransparentPlotLabel::channelDisplayName(std::size_t index) const
{
    // Counted from one for the reader: index 0 without a name is shown as "Channel 1".
    const QString& name = channels_[index].name;
    return name.isEmpty() ? tr("Channel %1").arg(index + 1) : name;
}

void TransparentPlotLabel::addTraceColourMenu(QMenu& menu)
{
    QMenu* colours = menu.addMenu(tr("Trace Colors"));
    colours->setObjectName(QStringLiteral("overlayTraceColorsMenu"));
    colours->setToolTipsVisible(true);
    const int iconSide = style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const QString name = channelDisplayName(i);
        QPixmap swatch(iconSide, iconSide);
        swatch.fill(channelColours_[i]);
        QAction* action = colours->addAction(QIcon(swatch), name + QStringLiteral("..."));
        action->setIconVisibleInMenu(true);
        action->setToolTip(tr("Choose the color for %1.").arg(name));
        connect(action, &QAction::triggered, this, [this, i, name] {
            const QColor chosen = QColorDialog::getColor(channelColours_[i], this, tr("%1 Color").arg(name),
                                                         QColorDialog::DontUseNativeDialog);
            if (!chosen.isValid())
                return;
            // The colour is set before the signal goes out, so a receiver finds the new one in
            // place. Choosing the present colour again still sends the signal.
            setChannelColor(i, chosen);
            emit userChannelColorChosen();
        });
    }
    menu.addSeparator();
}

// Asks for both limits before it applies either, so cancelling the second dialog leaves the range
// as it was. A pair such as 5 and 5 is refused by setYAxisRange, and no signal follows.
void TransparentPlotLabel::chooseYAxisRange()
{
    bool ok = false;
    const double min = QInputDialog::getDouble(this, QStringLiteral("Y-Axis Min"),
                                               QStringLiteral("Enter minimum Y value:"), yMin_, -1000000.0, 1000000.0,
                                               2, &ok, Qt::WindowFlags(), 1.0);
    if (!ok)
        return;
    const double max = QInputDialog::getDouble(this, QStringLiteral("Y-Axis Max"),
                                               QStringLiteral("Enter maximum Y value:"), yMax_, -1000000.0, 1000000.0,
                                               2, &ok, Qt::WindowFlags(), 1.0);
    if (ok && setYAxisRange(min, max))
        emit userYAxisRangeChosen();
}

void TransparentPlotLabel::chooseBackgroundColour()
{
    // The fill's alpha is backgroundAlpha, so that is the alpha the dialog offers and sets.
    QColor offered = backgroundColour_;
    offered.setAlpha(backgroundAlpha_);
    const QColor chosen = QColorDialog::getColor(offered, this, QStringLiteral("Select Background Color"),
                                                 QColorDialog::ShowAlphaChannel);
    if (!chosen.isValid())
        return;
    // Colour and opacity are stored apart: a choice with alpha 128 gives an opaque
    // backgroundColour_ and a backgroundAlpha_ of 128.
    QColor opaque = chosen;
    opaque.setAlpha(255);
    setBackgroundColor(opaque);
    setBackgroundAlpha(chosen.alpha());
}

void TransparentPlotLabel::choosePlotSize()
{
    bool ok = false;
    // The dialogs work in whole unscaled pixels, so a width of 213.3 left by a drag is offered as
    // 213. Cancelling either one changes nothing.
    const int width = QInputDialog::getInt(this, QStringLiteral("Plot Width"), QStringLiteral("Enter width in pixels:"),
                                           static_cast<int>(plotSize_.width()), 50, 4000, 10, &ok);
    if (!ok)
        return;
    const int height = QInputDialog::getInt(this, QStringLiteral("Plot Height"),
                                            QStringLiteral("Enter height in pixels:"),
                                            static_cast<int>(plotSize_.height()), 50, 4000, 10, &ok);
    if (!ok)
        return;
    plotSize_ = QSizeF(width, height);
    applyScaledSize(false);
    emit screenContextChanged();
    // Marks the size as the user's own choice; setPlotSize sends only screenContextChanged.
    emit userPlotSizeChosen();
}

void TransparentPlotLabel::chooseTraceWidth()
{
    // The unscaled width: offering the scaled pen width would grow the line on every OK.
    bool ok = false;
    const int chosen = QInputDialog::getInt(this, QStringLiteral("Trace Pixel Width"),
                                            QStringLiteral("Enter width in pixels:"), qRound(traceWidth_), 1,
                                            kMaxTraceWidth, 1, &ok);
    if (!ok)
        return;
    const double width = std::clamp(chosen, 1, kMaxTraceWidth);
    // The same width again needs no new background.
    if (std::abs(width - traceWidth_) < 0.001)
        return;
    traceWidth_ = width;
    // Works out the pen width from the new trace width.
    applyScaledSize(false);
}

void TransparentPlotLabel::chooseDisplayDelay()
{
    bool ok = false;
    const int delay = QInputDialog::getInt(this, QStringLiteral("Display Delay"),
                                           QStringLiteral("Delay in milliseconds (this session):"),
                                           static_cast<int>(renderer_.displayDelayMs()), 0,
                                           static_cast<int>(OverlayTraceRenderer::kMaxDisplayDelayMs), 1, &ok);
    if (!ok)
        return;
    const int64_t before = renderer_.displayDelayMs();
    renderer_.setDisplayDelay(delay);
    // Another delay shifts the time shown at the right edge, so a trace that had come to rest may
    // have to scroll again.
    if (renderer_.displayDelayMs() != before && shown_ && !renderer_.isCaughtUp(clock_()))
        startRepaintTimer();
    // Repaints in any case, and the paint decides anew whether the picture is steady at the
    // shifted time.
    update();
}

void TransparentPlotLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    if (!channels_.empty())
        addTraceColourMenu(menu);
    connect(menu.addAction(QStringLiteral("Set Y-Axis Range...")), &QAction::triggered, this,
            &TransparentPlotLabel::chooseYAxisRange);
    connect(menu.addAction(QStringLiteral("Set Background Color")), &QAction::triggered, this,
            &TransparentPlotLabel::chooseBackgroundColour);
    connect(menu.addAction(QStringLiteral("Set Plot Size...")), &QAction::triggered, this,
            &TransparentPlotLabel::choosePlotSize);
    connect(menu.addAction(QStringLiteral("Set Trace Pixel Width...")), &QAction::triggered, this,
            &TransparentPlotLabel::chooseTraceWidth);
    connect(menu.addAction(QStringLiteral("Set Display Delay...")), &QAction::triggered, this,
            &TransparentPlotLabel::chooseDisplayDelay);
    menu.addSeparator();
    // The panel needs a name for each channel, so without them the entry is not offered at all.
    if (allChannelsNamed()) {
        QAction* values = menu.addAction(tr("Show Values"));
        values->setCheckable(true);
        values->setChecked(valuesShown_);
        connect(values, &QAction::toggled, this, [this](bool checked) {
            if (checked == valuesShown_)
                return;
            valuesShown_ = checked;
            // The panel's readout has to settle even if the trace stands still; frameTick() stops
            // the tick once it has.
            if (checked && shown_)
                startRepaintTimer();
            update();
        });
    }
    // Goes through close(), so closeEvent announces the wish with closeRequested before the plot
    // disappears.
    connect(menu.addAction(QStringLiteral("Hide Widget")), &QAction::triggered, this, &QWidget::close);
    // Blocks until the menu closes but runs an event loop of its own, so samples and repaints go
    // on meanwhile. The menu lives on the stack and is gone when this returns.
    menu.exec(event->globalPos());
}
