/*
 * Drives the plot overlay as a user and its owner would, with mouse events, the context menu and
 * its dialogs, samples, showing and hiding, and checks the signals, the repaint timer and the
 * painted picture. The plots whose time matters read a clock that the tests move by hand, while
 * the event loop runs in real time, so steps of now stand beside real waits. A hidden plot takes
 * no samples, so a plot is shown before it is fed. The picture test at the end compares a plot
 * painted before a change with one that got the change before its first paint.
 */
#include "ui/diagnostics/transparent_plot_label.h"

#include "support/image_difference.h"
#include "support/modal_handler.h"
#include "support/numbers.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QColorDialog>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using testsupport::ModalHandler;

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    // The counter does not own the widget. Qt removes an event filter when the filter object is
    // destroyed, so either of the two may go first.
    explicit PaintCounter(QWidget* widget)
    {
        widget->installEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints.
        return false;
    }
};

// The clock starts at 80 s and not at zero, so samples can be stamped a second earlier and stay
// positive.
constexpr int64_t kLabelT0 = 80'000 * kMs;

class TransparentPlotLabelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plot = std::make_unique<TransparentPlotLabel>();
        // Reads now at each call, so adding to now moves the plot's time on. The lambda points
        // into the fixture, which must outlive the plot.
        plot->setClockForTesting([this] { return now; });
        plot->setChannels({{QStringLiteral("Input"), QColor()}, {QStringLiteral("Output"), QColor()}});
    }

    void TearDown() override
    {
        // The plot goes before the scale is put back, so it does not live through the change. The
        // scale is shared by the whole process: left at 2.0, it would double the sizes in the
        // tests that follow.
        plot.reset();
        UiScale::setUserScale(1.0);
    }

    void showPlot()
    {
        plot->move(200, 200);
        plot->show();
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
    }

    // Sends a left-button event at a point in the plot's own coordinates. The global point is
    // worked out from where the window is at that moment, so after a drag has moved the window the
    // same local point is another place on the screen.
    void send(QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
    {
        const QPoint global = plot->mapToGlobal(local);
        // Qt reports a move without a causing button; the buttons held down go in buttons.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(plot.get(), &event);
    }

    // Opens the context menu and hands it to chooser, which picks an entry or closes it.
    void withContextMenu(const std::function<void(QMenu&)>& chooser, const std::function<void(QWidget*)>& dialog = {})
    {
        // Tells the popups apart by their order: the first must be the menu, a later one is the
        // dialog its entry opened.
        int seen = 0;
        ModalHandler handler([&](QWidget* popup) {
            if (seen++ == 0) {
                auto* menu = qobject_cast<QMenu*>(popup);
                // Leaves only the handler's lambda, not the test.
                ASSERT_NE(menu, nullptr);
                // Outside the handler's own timer call, so that the dialog an entry opens is
                // handled in turn.
                QTimer::singleShot(0, menu, [&chooser, menu] { chooser(*menu); });
            } else if (dialog) {
                dialog(popup);
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), plot->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(plot.get(), &event);
        // Runs the event loop while the handler and the callbacks it refers to are still alive.
        QTest::qWait(50);
    }

    // Picks the entry by keyboard. The text must match exactly, the dots at its end included.
    // Without a match the menu is closed after the failure is recorded, or it would stay open with
    // nobody to answer it.
    static void choose(QMenu& menu, const QString& text)
    {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                menu.setActiveAction(action);
                QTest::keyClick(&menu, Qt::Key_Return);
                return;
            }
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
        menu.close();
    }

    int64_t now = kLabelT0;
    std::unique_ptr<TransparentPlotLabel> plot;
};

TEST_F(TransparentPlotLabelTest, StartsAsAFramelessTranslucentWindowWithTheDefaultLook)
{
    const Qt::WindowFlags flags = plot->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // Qt's window types share bits, so the type is masked out and compared as a whole; testing for
    // single flags could mislead.
    EXPECT_NE(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_FALSE(plot->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(plot->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(plot->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(plot->backgroundColor(), QColor(Qt::blue));
    // The alpha is kept apart from the colour, which reads as plain opaque blue above.
    EXPECT_EQ(plot->backgroundAlpha(), 128);
    EXPECT_EQ(plot->upperLimitLineColor(), QColor(Qt::magenta));
    EXPECT_EQ(plot->lowerLimitLineColor(), QColor(Qt::cyan));
    EXPECT_TRUE(plot->axisLabelsAlwaysShown());
    EXPECT_EQ(plot->size(), QSize(500, 150));
    // Channels without a colour take the palette's.
    EXPECT_EQ(plot->channels()[0].color, QColor(0xff, 0, 0));
    EXPECT_EQ(plot->channels()[1].color, QColor(0xff, 0xff, 0));
}

TEST_F(TransparentPlotLabelTest, SettersRefuseWhatTheyCannotShow)
{
    // A range without height cannot be scaled to pixels.
    EXPECT_FALSE(plot->setYAxisRange(1.0, 1.0));
    // Both ends are finite, but their distance of 2e308 is beyond the largest double, about
    // 1.8e308, and would become infinite.
    EXPECT_FALSE(plot->setYAxisRange(-1e308, 1e308));
    EXPECT_EQ(plot->yMin(), -1.0);
    EXPECT_TRUE(plot->setYAxisRange(-1e6, 1e6));
    EXPECT_EQ(plot->readout().yMax(), 1e6);

    // Values outside 0 to 255 are clamped, not refused.
    plot->setBackgroundAlpha(300);
    EXPECT_EQ(plot->backgroundAlpha(), 255);
    plot->setBackgroundAlpha(-5);
    EXPECT_EQ(plot->backgroundAlpha(), 0);
    // An invalid colour is ignored here, while for a channel further down it means the default
    // colour.
    plot->setBackgroundColor(QColor());
    EXPECT_EQ(plot->backgroundColor(), QColor(Qt::blue));

    plot->setChannelColor(1, QColor(Qt::green));
    // There is no channel 7; the call must leave the two that exist as they are.
    plot->setChannelColor(7, QColor(Qt::green));
    EXPECT_EQ(plot->channels()[1].color, QColor(Qt::green));
    plot->setChannelColor(1, QColor()); // back to the default
    EXPECT_EQ(plot->channels()[1].color, QColor(0xff, 0xff, 0));

    // An empty list is refused and the old channels stay.
    plot->setChannels({});
    EXPECT_EQ(plot->channels().size(), 2u);
    QSignalSpy sized(plot.get(), &TransparentPlotLabel::screenContextChanged);
    // A default QSizeF is invalid. It must neither resize the plot nor send the signal, unlike the
    // real size after it.
    plot->setPlotSize(QSizeF());
    EXPECT_EQ(sized.count(), 0);
    plot->setPlotSize(QSizeF(300, 100));
    EXPECT_EQ(sized.count(), 1);
    EXPECT_EQ(plot->size(), QSize(300, 100));
}

TEST_F(TransparentPlotLabelTest, PressAndReleaseWithoutMovingIsUnchanged)
{
    showPlot();
    QSignalSpy ended(plot.get(), &TransparentPlotLabel::userDragEnded);
    // In a plot of 500 by 150 this point is far from the edges, so the press starts a move and not
    // a resize.
    send(QEvent::MouseButtonPress, QPoint(100, 70), Qt::LeftButton);
    EXPECT_EQ(plot->dragState(), TransparentPlotLabel::DragState::Pressed);
    send(QEvent::MouseButtonRelease, QPoint(100, 70), Qt::NoButton);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].value<TransparentPlotLabel::DragOutcome>(), TransparentPlotLabel::Unchanged);
    // The signal's second argument is the window's position, here the one it had all along.
    EXPECT_EQ(ended[0][1].toPoint(), plot->pos());

    // A move is Changed.
    const QPoint start = plot->pos();
    send(QEvent::MouseButtonPress, QPoint(100, 70), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(130, 90), Qt::LeftButton);
    // The window has moved by (30, 20), so local (100, 70) is now the very screen point the mouse
    // was moved to. The release therefore adds no further movement.
    send(QEvent::MouseButtonRelease, QPoint(100, 70), Qt::NoButton);
    ASSERT_EQ(ended.count(), 2);
    EXPECT_EQ(ended[1][0].value<TransparentPlotLabel::DragOutcome>(), TransparentPlotLabel::Changed);
    EXPECT_EQ(plot->pos(), start + QPoint(30, 20));
}

TEST_F(TransparentPlotLabelTest, ADragEndedByHidingIsCancelledAndItsResizeCanBeTakenBack)
{
    showPlot();
    QSignalSpy ended(plot.get(), &TransparentPlotLabel::userDragEnded);
    send(QEvent::MouseButtonPress, QPoint(498, 70), Qt::LeftButton); // the right edge
    // 100 pixels to the left take the width from 500 to 400.
    send(QEvent::MouseMove, QPoint(398, 70), Qt::LeftButton);
    EXPECT_EQ(plot->dragState(), TransparentPlotLabel::DragState::Dragging);
    EXPECT_EQ(plot->plotSize(), QSizeF(400, 150));
    // The button is still down. Hiding has to end the drag itself, with its own outcome, since the
    // release may go elsewhere.
    plot->hide();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].value<TransparentPlotLabel::DragOutcome>(), TransparentPlotLabel::Cancelled);
    EXPECT_EQ(plot->dragState(), TransparentPlotLabel::DragState::Idle);

    QSignalSpy context(plot.get(), &TransparentPlotLabel::screenContextChanged);
    // Hiding ends the drag but keeps its size; taking the resize back is a step of its own.
    plot->revertDragResize();
    EXPECT_EQ(plot->plotSize(), QSizeF(500, 150));
    EXPECT_EQ(plot->size(), QSize(500, 150));
    EXPECT_EQ(context.count(), 1);
    plot->revertDragResize();
    EXPECT_EQ(context.count(), 1) << "nothing left to take back";
}

TEST_F(TransparentPlotLabelTest, ResizingFromTheLeftStopsAtTheScaledMinimumWithTheRightEdgeFixed)
{
    UiScale::setUserScale(2.0);
    // The plot was built at scale 1.0 in SetUp, so it has to be told to take its size again: 500
    // becomes 1000 pixels.
    plot->refreshScaledSize();
    showPlot();
    const QRect before = plot->frameGeometry();
    ASSERT_EQ(before.width(), 1000);
    send(QEvent::MouseButtonPress, QPoint(2, 150), Qt::LeftButton);
    EXPECT_EQ(plot->cursor().shape(), Qt::SizeHorCursor);
    // Moves the mouse 1500 pixels to the right in a window 1000 wide, well past its right edge.
    // Followed blindly, the width would be negative.
    send(QEvent::MouseMove, QPoint(2 + 1500, 150), Qt::LeftButton);
    const QRect after = plot->frameGeometry();
    EXPECT_EQ(after.width(), 100) << "scaled 50";
    // The window must move right by just the 900 pixels it loses, or the right edge would drift
    // while the width is held at its minimum.
    EXPECT_EQ(after.left() + after.width(), before.left() + before.width());
    // The plot's size is kept unscaled: 100 pixels at scale 2.0 are 50. The height does not take
    // part in a drag of the left edge.
    EXPECT_EQ(plot->plotSize(), QSizeF(50, 150));
    send(QEvent::MouseButtonRelease, QPoint(2, 150), Qt::NoButton);
}

TEST_F(TransparentPlotLabelTest, EdgesAndCornersShowTheirCursors)
{
    showPlot();
    struct Case
    {
        QPoint at;
        Qt::CursorShape shape;
    };
    // A corner reaches some way along its edges: (12, 2) and (497, 10) already get a diagonal
    // cursor. Opposite corners share one, so the top left and the bottom right expect the same
    // shape.
    for (const Case& c : {Case{QPoint(3, 70), Qt::SizeHorCursor}, Case{QPoint(250, 147), Qt::SizeVerCursor},
                          Case{QPoint(12, 2), Qt::SizeFDiagCursor}, Case{QPoint(490, 147), Qt::SizeFDiagCursor},
                          Case{QPoint(497, 10), Qt::SizeBDiagCursor}, Case{QPoint(250, 70), Qt::ArrowCursor}}) {
        // No button is held, so this is hovering and must not start a drag.
        send(QEvent::MouseMove, c.at, Qt::NoButton);
        EXPECT_EQ(plot->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
}

TEST_F(TransparentPlotLabelTest, AxisLabelsOfAZeroToOneRange)
{
    plot->setYAxisRange(0.0, 1.0);
    plot->setAxisLabelsAlwaysShown(false);
    showPlot();
    // Painting is what lays out the axis labels, so the plot is grabbed before their rectangles
    // are read, here and after the next change.
    plot->grab();
    ASSERT_EQ(plot->axisLabelRects().size(), 1u) << "only the top label";
    EXPECT_LT(plot->axisLabelRects()[0].top(), 30);
    // The label has no decimals to spare: "1", not "1.0".
    EXPECT_EQ(plot->readout().axisLabelText(1.0), QStringLiteral("1"));

    plot->setAxisLabelsAlwaysShown(true);
    plot->grab();
    // In a range from 0 to 1 the zero line is the bottom edge, so a zero label would lie on the
    // bottom one.
    ASSERT_EQ(plot->axisLabelRects().size(), 2u) << "top and bottom, no zero label";
    EXPECT_GT(plot->axisLabelRects()[1].bottom(), 120);
}

TEST_F(TransparentPlotLabelTest, AnUnnamedChannelHidesShowValues)
{
    showPlot();
    QStringList entries;
    withContextMenu([&entries](QMenu& menu) {
        for (QAction* action : menu.actions())
            entries << action->text();
        menu.close();
    });
    EXPECT_TRUE(entries.contains(QStringLiteral("Show Values")));

    // One channel without a name is enough to take the entry away.
    plot->setChannels({{QStringLiteral("Input"), QColor()}, {QString(), QColor()}});
    entries.clear();
    QStringList colours;
    withContextMenu([&](QMenu& menu) {
        for (QAction* action : menu.actions()) {
            entries << action->text();
            // The submenu is found by its object name, so its visible title may change.
            if (action->menu() != nullptr && action->menu()->objectName() == QStringLiteral("overlayTraceColorsMenu")) {
                for (QAction* colour : action->menu()->actions())
                    colours << colour->text();
            }
        }
        menu.close();
    });
    EXPECT_FALSE(entries.contains(QStringLiteral("Show Values")));
    EXPECT_TRUE(entries.contains(QStringLiteral("Hide Widget")));
    // The unnamed channel is listed by its place, counted from one.
    EXPECT_EQ(colours, (QStringList{QStringLiteral("Input..."), QStringLiteral("Channel 2...")}));
}

TEST_F(TransparentPlotLabelTest, TheTraceWidthDialogOffersTheUnscaledWidth)
{
    UiScale::setUserScale(2.0);
    plot->refreshScaledSize();
    // The default width of 2 times the scale of 2.0.
    EXPECT_EQ(plot->tracePenWidth(), 4);
    showPlot();
    int offered = 0;
    withContextMenu([](QMenu& menu) { choose(menu, QStringLiteral("Set Trace Pixel Width...")); },
                    [&offered](QWidget* dialog) {
                        auto* input = qobject_cast<QInputDialog*>(dialog);
                        ASSERT_NE(input, nullptr);
                        // The dialog must show the unscaled 2. Were it to show the 4 pixels drawn,
                        // each OK without a change would double the line.
                        offered = input->intValue();
                        input->accept();
                    });
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(plot->traceWidth(), 2.0) << "OK without a change keeps the line";
    EXPECT_EQ(plot->tracePenWidth(), 4);

    withContextMenu([](QMenu& menu) { choose(menu, QStringLiteral("Set Trace Pixel Width...")); },
                    [](QWidget* dialog) {
                        auto* input = qobject_cast<QInputDialog*>(dialog);
                        ASSERT_NE(input, nullptr);
                        input->setIntValue(5);
                        input->accept();
                    });
    // The number entered is taken as unscaled, so 5 is drawn 10 pixels wide.
    EXPECT_EQ(plot->traceWidth(), 5.0);
    EXPECT_EQ(plot->tracePenWidth(), 10);
}

TEST_F(TransparentPlotLabelTest, TheBackgroundDialogSetsTheBackgroundAlpha)
{
    showPlot();
    QColor offered;
    withContextMenu([](QMenu& menu) { choose(menu, QStringLiteral("Set Background Color")); },
                    [&offered](QWidget* dialog) {
                        auto* colours = qobject_cast<QColorDialog*>(dialog);
                        ASSERT_NE(colours, nullptr);
                        offered = colours->currentColor();
                        // The fourth number is the alpha. The plot takes it apart from the colour,
                        // which is why the two are checked separately below.
                        colours->setCurrentColor(QColor(10, 20, 30, 40));
                        colours->accept();
                    });
    // Colour and alpha are put together for the dialog: the default blue with 128.
    EXPECT_EQ(offered, QColor(0, 0, 255, 128));
    EXPECT_EQ(plot->backgroundColor(), QColor(10, 20, 30));
    EXPECT_EQ(plot->backgroundAlpha(), 40);
}

TEST_F(TransparentPlotLabelTest, AnIdleOverlayStopsItsTimer)
{
    showPlot();
    plot->appendSamples(now, {0.2, 0.3});
    plot->appendSamples(now + 10 * kMs, {0.3, 0.4});
    now += 10 * kMs;
    ASSERT_TRUE(plot->isRepaintTimerActive());
    // Real time passes while now stands still, so the samples stay ahead of the display time
    // however long this waits.
    QTest::qWait(100);
    EXPECT_TRUE(plot->isRepaintTimerActive()) << "the samples have not reached the display time";

    now += 2000 * kMs; // caught up, and the panel has dimmed
    // One paint may leave columns pending, so the plot is painted until none is left. The limit of
    // 100 turns a plot that never catches up into a failure instead of a hang.
    for (int i = 0; i < 100 && plot->pendingColumns() > 0; ++i)
        plot->grab();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !plot->isRepaintTimerActive(); }, 5000));

    plot->appendSamples(now, {0.1, 0.1});
    EXPECT_TRUE(plot->isRepaintTimerActive()) << "a sample wakes it";
    plot->hide();
    EXPECT_FALSE(plot->isRepaintTimerActive());
}

// Qt counts an animation's time in int milliseconds: a tick that has run for a day starts its
// count again rather than run on towards the overflow, and goes on ticking.
TEST_F(TransparentPlotLabelTest, AFrameTickADayOldStartsItsCountAgain)
{
    showPlot();
    plot->appendSamples(now, {0.2, 0.3});
    plot->appendSamples(now + 10 * kMs, {0.3, 0.4});
    ASSERT_TRUE(plot->isRepaintTimerActive());
    // The tick is reached as a child object of the plot, through its Qt base class.
    auto* tick = plot->findChild<QAbstractAnimation*>();
    ASSERT_NE(tick, nullptr);
    // A day is 86'400'000 ms. An int ends at 2'147'483'647, which is a little under 25 days.
    tick->setCurrentTime(24 * 60 * 60 * 1000);
    EXPECT_TRUE(plot->isRepaintTimerActive());
    // The count must be back near zero while the timer still reports itself active.
    EXPECT_LT(tick->currentTime(), 1000);
}

// An idle engine sends a frame of zero force every 10 ms. Once zeros fill the plot the picture no
// longer changes: the frames wake nothing, until the samples stop (the panel dims once) or a
// value changes.
TEST_F(TransparentPlotLabelTest, FramesThatRepeatTheValuesAcrossThePlotRepaintNothing)
{
    showPlot();
    PaintCounter paints(plot.get());
    // Each frame comes 10 ms after the last by the tests' clock. Events are processed after each,
    // so a paint that a frame asks for can happen there and then.
    const auto frames = [this](int count, double value) {
        for (int i = 0; i < count; ++i) {
            plot->appendSamples(now, {value, value});
            now += 10 * kMs;
            QCoreApplication::processEvents();
        }
    };
    // Half a second of changing values, the drive that must scroll out before the plot can be
    // steady.
    for (int i = 0; i < 50; ++i) {
        plot->appendSamples(now, {0.01 * i, -0.01 * i});
        now += 10 * kMs;
    }
    // One second of zeros is not enough to push it out; with the 600 frames after it there are
    // seven.
    frames(100, 0.0);
    EXPECT_FALSE(plot->showsSteadyTrace()) << "the drive still scrolls across the plot";
    frames(600, 0.0);
    // The paint that shows the plot full of zeros is the last one.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !plot->isRepaintTimerActive(); }, 5000));
    EXPECT_TRUE(plot->showsSteadyTrace());
    EXPECT_GT(paints.count, 0);

    paints.count = 0;
    frames(300, 0.0);
    QTest::qWait(50);
    EXPECT_EQ(paints.count, 0);
    EXPECT_FALSE(plot->isRepaintTimerActive());

    // The frames stop: one paint dims the value panel.
    now += 600 * kMs;
    // The clock now stands more than 600 ms after the last sample, and no new one comes, so the
    // plot has to paint without being fed.
    ASSERT_TRUE(QTest::qWaitFor([&paints] { return paints.count > 0; }, 5000));
    EXPECT_TRUE(plot->readout().isStale(now));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !plot->isRepaintTimerActive(); }, 5000));
    paints.count = 0;
    // A real wait with the clock standing still: a tick left running would show up as a paint.
    QTest::qWait(600);
    EXPECT_EQ(paints.count, 0) << "a dimmed steady panel waits for samples";

    // They resume: the panel lights up again; a new value moves the trace.
    plot->appendSamples(now, {0.0, 0.0});
    // The value is the same zero as before, but the dimmed panel has to be drawn bright again, so
    // this sample does wake the plot.
    EXPECT_TRUE(plot->isRepaintTimerActive());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !plot->isRepaintTimerActive(); }, 5000));
    EXPECT_FALSE(plot->readout().isStale(now));
    plot->appendSamples(now + 10 * kMs, {0.4, 0.0});
    // Checked before any paint: the sample itself ends the steady state.
    EXPECT_FALSE(plot->showsSteadyTrace());
    EXPECT_TRUE(plot->isRepaintTimerActive());
}

// A hidden overlay (its box unticked) takes no samples, paints nothing and runs no timer; hiding
// it forgets what it had. Shown again, it takes and paints what comes.
TEST_F(TransparentPlotLabelTest, AHiddenOverlayTakesNothingUntilShown)
{
    showPlot();
    plot->appendSamples(now, {0.5, 0.5});
    now += 10 * kMs;
    // Makes sure there is something to forget before the plot is hidden.
    ASSERT_EQ(plot->renderer().sampleCount(), 1u);
    plot->hide();
    EXPECT_EQ(plot->renderer().sampleCount(), 0u);
    PaintCounter paints(plot.get());
    for (int i = 0; i < 300; ++i) {
        // The values change from sample to sample, so the silence cannot come from the rule that
        // repeated values repaint nothing.
        plot->appendSamples(now, {0.01 * (i % 7), 0.2});
        now += 10 * kMs;
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_EQ(paints.count, 0);
    EXPECT_FALSE(plot->isRepaintTimerActive());
    EXPECT_EQ(plot->renderer().sampleCount(), 0u);
    // The readout is cleared as well and shows a dash instead of the last value.
    EXPECT_EQ(plot->readout().valueText(0), QStringLiteral("-"));

    plot->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
    plot->appendSamples(now, {0.3, 0.2});
    EXPECT_EQ(plot->renderer().sampleCount(), 1u);
    EXPECT_TRUE(plot->isRepaintTimerActive());
    EXPECT_TRUE(QTest::qWaitFor([&paints] { return paints.count > 0; }, 5000));
}

// The overlays share one frame tick: one that stops, hides or goes away leaves the others
// animating.
TEST_F(TransparentPlotLabelTest, OverlaysShareOneTickThatOutlivesAnyOfThem)
{
    showPlot();
    auto other = std::make_unique<TransparentPlotLabel>();
    other->setClockForTesting([this] { return now; });
    other->setChannels({{QStringLiteral("Front"), QColor()}, {QStringLiteral("Rear"), QColor()}});
    other->move(200, 400);
    other->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other.get()));
    PaintCounter otherPaints(other.get());
    const auto feed = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // Also called after plot has been reset, when only the other overlay is left to feed.
            if (plot)
                plot->appendSamples(now, {0.01 * (i % 9), 0.1});
            other->appendSamples(now, {0.02 * (i % 5), -0.1});
            now += 10 * kMs;
        }
    };
    feed(20);
    ASSERT_TRUE(plot->isRepaintTimerActive());
    ASSERT_TRUE(other->isRepaintTimerActive());

    plot->hide();
    // Each overlay reports on itself: this one is off although the shared tick still runs for the
    // other.
    EXPECT_FALSE(plot->isRepaintTimerActive());
    EXPECT_TRUE(other->isRepaintTimerActive());
    plot->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot.get()));
    feed(20);
    plot.reset(); // gone while it still had frames to show
    // Set to zero after the first plot is gone, so only paints made without it count.
    otherPaints.count = 0;
    feed(20);
    // At least two paints, since a single one could come from one request and would not show that
    // the tick goes on.
    EXPECT_TRUE(QTest::qWaitFor([&otherPaints] { return otherPaints.count >= 2; }, 5000));

    // Caught up and quiet: the tick stops, and a sample starts it again.
    now += 2000 * kMs;
    // Paints the columns still pending, with a limit as in the idle test above, so that the tick
    // has no work left.
    for (int i = 0; i < 100 && other->pendingColumns() > 0; ++i)
        other->grab();
    EXPECT_TRUE(QTest::qWaitFor([&other] { return !other->isRepaintTimerActive(); }, 5000));
    other->appendSamples(now, {0.3, 0.3});
    EXPECT_TRUE(other->isRepaintTimerActive());
}

TEST_F(TransparentPlotLabelTest, AScreenChangeIsReportedTwice)
{
    showPlot();
    QSignalSpy context(plot.get(), &TransparentPlotLabel::screenContextChanged);
    // Qt's own event for a widget that reaches another screen. Sent by hand, it needs no second
    // monitor.
    QEvent change(QEvent::ScreenChangeInternal);
    QApplication::sendEvent(plot.get(), &change);
    EXPECT_EQ(context.count(), 1);
    // The second report comes later, from the event loop, and not within the call that delivered
    // the event.
    EXPECT_TRUE(QTest::qWaitFor([&context] { return context.count() == 2; }, 2000));
}

TEST_F(TransparentPlotLabelTest, ClosingOnlyHidesAndTellsTheOwner)
{
    showPlot();
    QSignalSpy closed(plot.get(), &TransparentPlotLabel::closeRequested);
    plot->close();
    // The plot object survives its closing; the signal leaves it to the owner to act on it.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(plot->isVisible());
}

// The title, the panel's fill, names and tracks and its value texts are drawn once and kept: after
// each change the kept picture equals that of a plot given the change before its first paint.
struct PlotChange
{
    // Put into the trace, so a failure names the change it belongs to.
    const char* name;
    // Runs on a plot already painted and on one not painted yet, so it has to work on both and
    // lead to the same settings.
    std::function<void(TransparentPlotLabel&)> apply;
    int64_t laterMs;   // how long after the first paint the change comes
    double laterValue; // the samples that come in between; NaN: none
};

class TransparentPlotLabelPictureTest : public ::testing::Test
{
protected:
    void TearDown() override { UiScale::setUserScale(1.0); }

    // Paints until no column is pending and returns the last picture, since an earlier one could
    // lack part of the trace. Both pictures get the same pixel format, so their channels can be
    // compared directly.
    static QImage settledPicture(TransparentPlotLabel& plot)
    {
        QImage picture = plot.grab().toImage();
        for (int i = 0; i < 100 && plot.pendingColumns() > 0; ++i)
            picture = plot.grab().toImage();
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // A plot fed a second of samples before start, as they arrive. The newest is at the display
    // time at start, so the trace stands still when they stop. Shown, for a hidden plot takes no
    // samples, but not yet painted: that waits for the events of its showing.
    std::unique_ptr<TransparentPlotLabel> plotAt(int64_t start)
    {
        auto plot = std::make_unique<TransparentPlotLabel>();
        plot->setClockForTesting([this] { return now; });
        plot->setTitle(QStringLiteral("FFB"));
        plot->setChannels({{QStringLiteral("Input"), QColor()}, {QStringLiteral("Output"), QColor()}});
        plot->move(200, 200);
        plot->show();
        // In steps of 2.5 ms up to, but not including, 24 ms before start, the newest of these 391
        // samples lies 25 ms before it.
        feed(*plot, start - 1000 * kMs, start - 24 * kMs, 0.25);
        return plot;
    }

    // plotAt() has already called show(); what counts here is the wait, which runs the events and
    // so allows the first paint.
    static void show(TransparentPlotLabel& plot)
    {
        plot.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&plot));
    }

    // The end is exclusive, so from equal to to feeds nothing. The second channel mirrors the
    // first, so the two traces differ.
    static void feed(TransparentPlotLabel& plot, int64_t from, int64_t to, double value)
    {
        for (int64_t t = from; t < to; t += 2'500'000)
            plot.appendSamples(t, {value, -value});
    }

    int64_t now = kLabelT0;
};

TEST_F(TransparentPlotLabelPictureTest, AKeptPictureFollowsEveryChange)
{
    const QColor green(0, 200, 0);
    // The first six changes come at once: with 0 ms in between, the feed below has an empty span
    // and their 0.0 is never used. The last two apply nothing and let time pass, one with new
    // samples and one without.
    const std::vector<PlotChange> changes{
        {"channel colour", [green](TransparentPlotLabel& p) { p.setChannelColor(0, green); }, 0, 0.0},
        {"background", [](TransparentPlotLabel& p) { p.setBackgroundColor(QColor(230, 230, 230)); }, 0, 0.0},
        {"title", [](TransparentPlotLabel& p) { p.setTitle(QStringLiteral("Pedals")); }, 0, 0.0},
        {"range", [](TransparentPlotLabel& p) { p.setYAxisRange(-0.5, 2.0); }, 0, 0.0},
        {"size", [](TransparentPlotLabel& p) { p.setPlotSize(QSizeF(420, 190)); }, 0, 0.0},
        {"value format", [](TransparentPlotLabel& p) { p.setValueFormat(PlotValueFormat::percent()); }, 0, 0.0},
        {"new values", [](TransparentPlotLabel&) {}, 400, 0.75}, // whole columns at 1, 1.25 and 2
        {"stale values", [](TransparentPlotLabel&) {}, 700, kNaN},
    };
    for (const PlotChange& change : changes) {
        SCOPED_TRACE(change.name);
        const int64_t start = kLabelT0;
        const int64_t end = start + change.laterMs * kMs;
        now = start;
        auto kept = plotAt(start);
        show(*kept);
        // The picture is thrown away. This paint fills what the plot keeps, so that the change
        // after it has something old to replace.
        settledPicture(*kept);
        now = end;
        if (!std::isnan(change.laterValue))
            feed(*kept, start, end, change.laterValue);
        change.apply(*kept);
        const QImage changed = settledPicture(*kept);

        // Back to start, so the second plot is built and fed on the same timeline as the first.
        // From here the steps are the same, except that nothing is painted before the change.
        now = start;
        auto fresh = plotAt(start);
        now = end;
        if (!std::isnan(change.laterValue))
            feed(*fresh, start, end, change.laterValue);
        // Applied before show() lets events run, so the first paint already has the new settings.
        change.apply(*fresh);
        show(*fresh);
        const QImage expected = settledPicture(*fresh);
        // The trace of a plot painted twice may differ from one painted once by its rounding.
        EXPECT_LE(testsupport::largestChannelDifference(changed, expected), 2);
    }
}

} // namespace
