/*
 * Checks where the overlay plot windows are put, first through a built main window and then
 * through two geometry helpers on their own. The window tests give the three plots one common
 * size, store positions where a case needs them, and mostly pass made-up screens to place(), so
 * the expected points follow from arithmetic and not from the monitor. The first screen of a list
 * is the anchor. Plots are handled in show order: one without a usable stored position avoids the
 * spots already taken, while stored positions that fit are kept even if they overlap.
 */
#include "ui/overlay_placement.h"

#include "ui/diagnostics/transparent_plot_label.h"
#include "window_shell_fixture.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

namespace {

using vantorel::overlays::freeOverlayPositions;
using vantorel::overlays::OverlayScreenCandidate;
using Definition = VantorelMainWindowTestAccess::Definition;
using Moves = std::vector<std::pair<TransparentPlotLabel*, QPoint>>;

UiScale scaleOf(double combined)
{
    UiScale scale;
    scale.combined = combined;
    return scale;
}

OverlayScreenCandidate screenAt(int x, int y, int w, int h, double scale = 1.0)
{
    return {QRect(x, y, w, h), scaleOf(scale)};
}

// Three plots of 200 x 100 logical pixels, in show order FFB, Slip Angles, Pedals.
class PlacementTest : public WindowShellFixture
{
protected:
    // build() has to come first, since the overlay definitions are read from the window it makes.
    void SetUp() override
    {
        build();
        QTest::qWait(0); // the first visibility pass
        for (const Definition& d : Access::overlayDefinitions(*window))
            d.plot->setPlotSize(QSizeF(200, 100));
    }

    std::vector<Definition> all() const { return Access::overlayDefinitions(*window); }
    TransparentPlotLabel* plot(int i) const { return all()[static_cast<std::size_t>(i)].plot; }

    void storePosition(int i, QPoint p) { broker->store()->setValue(*all()[static_cast<std::size_t>(i)].positionKey, p); }

    // Returns one point per plot in show order, whatever the order of the moves. (-1, -1) stands
    // for a plot that got no move, so an expected position must not be that point.
    std::vector<QPoint> place(const std::vector<OverlayScreenCandidate>& screens, int margin = 16, int gap = 8)
    {
        std::vector<QPoint> points;
        const Moves moves = Access::placeOverlayWindows(*window, all(), screens, margin, gap);
        for (int i = 0; i < 3; ++i) {
            const auto found = std::find_if(moves.begin(), moves.end(), [&](const auto& m) { return m.first == plot(i); });
            points.push_back(found == moves.end() ? QPoint(-1, -1) : found->second);
        }
        return points;
    }
};

TEST_F(PlacementTest, NothingStoredStacksDownTheRightEdgeAtTheAnchorsScale)
{
    struct Case
    {
        double userScale;
        int margin;
        int gap;
    };
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // Margin and gap grow with the user scale but do not shrink in step with it: at 0.5 the 24 and
    // 12 of scale 1 become 16 and 8, not 12 and 6.
    for (const Case c : {Case{1.0, 24, 12}, Case{2.0, 48, 24}, Case{0.5, 16, 8}}) {
        SCOPED_TRACE(c.userScale);
        UiScale::setUserScale(c.userScale);
        Access::layoutOverlayWindows(*window);
        const QSize size = plot(0)->scaledPlotSize(UiScale::forScreen(screen));
        ASSERT_EQ(size, QSize(qRound(200 * c.userScale), qRound(100 * c.userScale)));
        int y = area.y() + c.margin;
        for (int i = 0; i < 3; ++i) {
            // The right edge is x + width because QRect::right() is one pixel less.
            EXPECT_EQ(plot(i)->pos(), QPoint(area.x() + area.width() - c.margin - size.width(), y)) << i;
            y += size.height() + c.gap;
        }
    }
    // The user scale is static and outlives the fixture, so it is put back for the tests that
    // follow.
    UiScale::setUserScale(1.0);
}

TEST_F(PlacementTest, StoredPositionsThatFitStayAndOthersMoveTheLeast)
{
    const std::vector<OverlayScreenCandidate> screens{screenAt(0, 0, 1000, 800), screenAt(1000, 0, 1000, 800, 2.0)};
    storePosition(0, {100, 100});  // fits the anchor
    storePosition(1, {1500, 500}); // fits the second screen at its scale 2 (400 x 200)
    // The right edge would be 950 + 200 = 1150, so x drops to 1000 - 200 = 800. The bottom is
    // exactly 800, so y stays.
    storePosition(2, {950, 700});  // partly off the anchor: the least move into it
    EXPECT_EQ(place(screens), (std::vector<QPoint>{{100, 100}, {1500, 500}, {800, 700}}));

    // At scale 2 the same window no longer fits where 200 x 100 would: it moves in by the least.
    storePosition(1, {1700, 500});
    // 1700 + 400 ends at 2100, past the screen's edge at 2000, so x becomes 1600.
    EXPECT_EQ(place(screens)[1], QPoint(1600, 500));

    // Moved onto a spot another one took before it: the nearest free spot instead.
    storePosition(1, {150, 150});
    // From (0, 120) the way up to (0, 0) is 120 pixels and ends touching the first plot's top. The
    // way down would be 130, to y = 250, below the second plot.
    storePosition(2, {-50, 120}); // adjusted to (0, 120), which overlaps FFB's kept (100, 100)
    const std::vector<QPoint> points = place(screens);
    EXPECT_EQ(points[0], QPoint(100, 100));
    EXPECT_EQ(points[1], QPoint(150, 150)) << "kept positions may overlap each other";
    EXPECT_EQ(points[2], QPoint(0, 0)) << "the nearest spot clear of both kept ones";
}

// On the 500 x 260 screen the column is at x = 500 - 16 - 200 = 284, with tops at 16 and 16 + 100
// + 8 = 124. A third top at 232 would end at 332, so it is limited to 260 - 16 - 100 = 144 and the
// window goes left until it touches the column, at x = 84. A screen 300 wide has no such space
// beside its column.
TEST_F(PlacementTest, AFullColumnGoesToTheNearestFreeSpotThenTheNextScreenAndOverlapsLast)
{
    // Room for a second column on the anchor.
    EXPECT_EQ(place({screenAt(0, 0, 500, 260)}), (std::vector<QPoint>{{284, 16}, {284, 124}, {84, 144}}));
    // No room left on the anchor: the next screen's default spot.
    EXPECT_EQ(place({screenAt(0, 0, 300, 260), screenAt(300, 0, 400, 300)}),
              (std::vector<QPoint>{{84, 16}, {84, 124}, {484, 16}}));
    // No room anywhere: the anchor's default spot, overlapping.
    EXPECT_EQ(place({screenAt(0, 0, 300, 260), screenAt(300, 0, 0, 0)}),
              (std::vector<QPoint>{{84, 16}, {84, 124}, {84, 144}}));
}

TEST_F(PlacementTest, EmptyScreensOfferNothingAndTooBigWindowsGoToTheTopLeftCorner)
{
    // The empty anchor is passed over, so the column starts on the second screen at x = 2000 - 16
    // - 200 = 1784.
    EXPECT_EQ(place({screenAt(100, 100, 0, 0), screenAt(1000, 0, 1000, 800)}),
              (std::vector<QPoint>{{1784, 16}, {1784, 124}, {1784, 232}}));
    // With nothing but an empty screen, its corner is still the answer for all three plots,
    // without margin or gap.
    EXPECT_EQ(place({screenAt(100, 100, 0, 0)}), (std::vector<QPoint>{{100, 100}, {100, 100}, {100, 100}}));

    for (const Definition& d : all())
        d.plot->setPlotSize(QSizeF(4000, 4000));
    // The plots with nothing stored go to the anchor's corner, here at a negative x.
    const std::vector<OverlayScreenCandidate> small{screenAt(-500, 0, 500, 400), screenAt(0, 0, 1000, 800)};
    storePosition(2, {100, 100}); // the top-left of the second screen, which contains it
    EXPECT_EQ(place(small), (std::vector<QPoint>{{-500, 0}, {-500, 0}, {0, 0}}));
    EXPECT_TRUE(place({}).front() == QPoint(-1, -1)) << "no screens, no moves";
}

TEST_F(PlacementTest, AHeldWindowIsAnObstacleAndIsNotMoved)
{
    TransparentPlotLabel* held = plot(0);
    // This is the default first spot on the screen used below: 1000 - 16 - 200 = 784.
    held->move(784, 16);
    held->show();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), held->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(held, &press);
    ASSERT_EQ(held->dragState(), TransparentPlotLabel::DragState::Pressed);

    // The second plot wants the held window's spot and takes the nearest free one, touching its
    // bottom edge at 16 + 100 = 116 with no gap. The third follows in the column with the gap
    // again: 116 + 100 + 8 = 224.
    EXPECT_EQ(place({screenAt(0, 0, 1000, 800)}), (std::vector<QPoint>{{-1, -1}, {784, 116}, {784, 224}}));
    held->hide(); // ends the press
    EXPECT_EQ(held->dragState(), TransparentPlotLabel::DragState::Idle);
}

TEST(OverlayFreeSpots, TouchingIsFreeAndQtsInclusiveEdgesAreKept)
{
    const QRect rect(0, 0, 100, 100);
    const std::vector<QRect> occupied{QRect(0, 0, 50, 50)};
    // Nearest to the clamped start (0, 0) first; equal distances keep the x-major order.
    EXPECT_EQ(freeOverlayPositions({0, 0}, {50, 50}, rect, occupied),
              (std::vector<QPoint>{{0, 50}, {50, 0}, {50, 50}}));
    // One pixel more and nothing is left: clearing the occupied square needs an offset of 50, but
    // 50 + 51 is past 100.
    EXPECT_TRUE(freeOverlayPositions({0, 0}, {51, 51}, rect, occupied).empty());
    // The start is clamped to (20, 20), the last place where 30 fits into 10 to 50. (20, 10) and
    // (10, 20) are equally near, and the one that keeps the start's x comes first.
    EXPECT_EQ(freeOverlayPositions({70, 70}, {30, 30}, QRect(10, 10, 40, 40), {}),
              (std::vector<QPoint>{{20, 20}, {20, 10}, {10, 20}, {10, 10}}));
}

TEST(OverlaySizeFit, OnlyAUsableSizeNoLargerThanTheRectangleFits)
{
    // The rectangle lies away from the origin, so a check that mixed up its position and its size
    // would show.
    const QRect rect(-300, 40, 200, 100);
    const struct
    {
        QSize size;
        bool fits;
    } cases[] = {
        {{0, 100}, false},   {{200, 0}, false},   {{-1, 50}, false}, {{200, 100}, true},
        {{201, 100}, false}, {{200, 101}, false}, {{1, 1}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantorel::overlays::sizeFitsRect(c.size, rect), c.fits) << c.size.width() << " x " << c.size.height();
    // A zero width is refused even where the rectangle is just as narrow, so equal sizes alone are
    // not enough.
    EXPECT_FALSE(vantorel::overlays::sizeFitsRect({0, 100}, QRect(0, 0, 0, 100)));
}

} // namespace
