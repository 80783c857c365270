// The live band energies on a laid-out view with its clock driven by hand: the first frame, the
// attack and release smoothing, the falling peaks, the level axis, the repaint throttle, the
// bands above a measured cut and the heat palette's colours.

#include "eq_graph_pixels.h"
#include "eq_graph_test_access.h"
#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using Access = EqGraphViewTestAccess;

class EqEnergiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(900, 400);
        view.show();
        Access::setClockMs(view, [this] { return nowMs; });
        view.setBands({2.0, 10.0, 40.0}, {0.0, 0.0, 0.0});
    }

    void frame(double linear, int64_t stepMs = 10)
    {
        nowMs += stepMs;
        view.setBandEnergies(QList<double>(view.centersHz().size(), linear));
    }

    EqGraphView view;
    int64_t nowMs = 1000;
};

TEST_F(EqEnergiesTest, TheFirstFrameSetsLevelsPeaksAndTheAxis)
{
    frame(0.1);
    EXPECT_TRUE(view.bandEnergyEnabled());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(view.bandLevelDb()[i], -20.0, 1e-9);
        EXPECT_NEAR(view.bandPeakDb()[i], -20.0, 1e-9);
    }
    EXPECT_NEAR(view.levelRangeMinDb(), -46.0, 1e-9);
    EXPECT_NEAR(view.levelRangeMaxDb(), -14.0, 1e-9);
    EXPECT_FALSE(view.heatStrip().isNull());
    EXPECT_FALSE(view.levelCurvePath().isEmpty());
    EXPECT_FALSE(view.peakMarkersPath().isEmpty());
    // The level curve is on an axis of its own, which its label names.
    EXPECT_TRUE(Access::levelLabelShown(view));
    EXPECT_EQ(Access::levelLabelText(view), QStringLiteral("energy -46 to -14 dB"));
    EXPECT_TRUE(view.plotRect().contains(Access::levelLabelRect(view)));

    view.setBandEnergies({0.1, 0.1}); // wrong length: ignored
    EXPECT_EQ(view.bandLevelDb().size(), 3);

    view.clearBandEnergies();
    EXPECT_TRUE(view.bandLevelDb().isEmpty());
    EXPECT_TRUE(view.heatStrip().isNull());
    EXPECT_TRUE(view.levelCurvePath().isEmpty());
    EXPECT_TRUE(view.peakMarkersPath().isEmpty());
    EXPECT_FALSE(Access::levelLabelShown(view));
}

// The level label's text is laid out and drawn once per text and laid from there: the pixels of
// drawing it straight, after its text changes too.
TEST_F(EqEnergiesTest, TheLevelLabelShowsAsDrawnStraightAndFollowsItsText)
{
    const auto picture = [this] {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(1.0);
        static_cast<QWidget&>(view).render(&image);
        return image;
    };
    QGraphicsSimpleTextItem* text = Access::levelLabelTextItem(view);
    QStringList texts;
    for (const double linear : {0.1, 0.001}) {
        SCOPED_TRACE(linear);
        for (int i = 0; i < 50; ++i)
            frame(linear, 40);
        ASSERT_TRUE(Access::levelLabelShown(view));
        // Twice: the curve's hairlines are laid from their images from the second paint on.
        picture();
        const QImage laid = picture();
        text->setCacheMode(QGraphicsItem::NoCache);
        const QImage straight = picture();
        text->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
        EXPECT_LE(worstChannelDifference(laid, straight, Access::levelLabelRect(view).toAlignedRect()), 1);
        texts << Access::levelLabelText(view);
    }
    EXPECT_NE(texts.first(), texts.last());
}

// A band dragged near the plot's right end, where the level curve's label stands: wherever the
// node and its gain label go, the label moves along the edge clear of every handle, and reads.
TEST_F(EqEnergiesTest, TheLevelLabelKeepsClearOfTheHandlesAndTheirGainLabels)
{
    view.setGainAxisRangeDb(-12.0, 14.0);
    view.setFrequencyRange(0.5, 48.0);
    view.setBands({2.0, 10.0, 30.0, 40.0}, {1.0, -2.0, 3.0, 5.0});
    view.setEditBandsEnabled(true);
    frame(0.1);
    ASSERT_TRUE(Access::levelLabelShown(view));
    const auto send = [this](QEvent::Type type, QPointF scenePos, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF pos = view.mapFromScene(scenePos);
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, held, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    };
    const auto expectClear = [this] {
        ASSERT_TRUE(Access::levelLabelShown(view));
        const QRectF label = Access::levelLabelRect(view);
        EXPECT_TRUE(view.plotRect().contains(label));
        for (const EqGraphView::HandleItem* handle : view.handles()) {
            const QRectF node = handle->mapRectToScene(EqGraphView::HandleItem::nodeRect());
            EXPECT_FALSE(node.intersects(label)) << "band " << handle->bandIndex();
            if (!handle->labelRect().isEmpty()) {
                EXPECT_FALSE(handle->mapRectToScene(handle->labelRect()).intersects(label))
                    << "band " << handle->bandIndex() << "'s " << handle->labelText().toStdString();
            }
        }
    };
    const QRectF plot = view.plotRect();
    send(QEvent::MouseButtonPress, view.handles().at(3)->scenePos(), Qt::LeftButton, Qt::LeftButton);
    for (const double hz : {40.0, 43.0, 45.0, 46.5, 48.0}) {
        for (double y = plot.top(); y <= plot.bottom(); y += 6.0) {
            send(QEvent::MouseMove, QPointF(view.frequencyToX(hz), y), Qt::NoButton, Qt::LeftButton);
            SCOPED_TRACE(testing::Message() << hz << " Hz, " << view.gainsDb()[3] << " dB");
            expectClear();
        }
    }
    send(QEvent::MouseButtonRelease, view.handles().at(3)->scenePos(), Qt::LeftButton, Qt::NoButton);
    // Levels that move the curve's end along the edge, with the band left at the top.
    for (const double level : {0.9, 0.3, 0.05, 0.01}) {
        for (int step = 0; step < 20; ++step)
            frame(level, 50);
        SCOPED_TRACE(level);
        expectClear();
    }
}

// Over the brightest part of the strip the 1 px response curve keeps a dark edge on both sides,
// so it stays the clearest line of the graph.
TEST_F(EqEnergiesTest, TheResponseCurveKeepsADarkEdgeOverTheStrip)
{
    view.setPreviewTiming({10'000'000, 48.0, 48.0, 1, eqRateDescriptorForLimit(48.0)});
    view.setBandEnergyEnabled(true);
    view.setBands({2.0, 10.0, 40.0}, {4.5, 4.5, 4.5}); // between the 3 and 6 dB lines
    frame(1.0, 50);
    ASSERT_FALSE(view.heatStrip().isNull());
    QImage image(view.size(), QImage::Format_ARGB32);
    static_cast<QWidget&>(view).render(&image);
    const int x = static_cast<int>(view.frequencyToX(5.0));
    const int y = static_cast<int>(view.gainToY(4.5));
    const auto brightness = [&image, x](int row) { return qGray(image.pixel(x, row)); };
    int core = y;
    for (int row = y - 1; row <= y + 2; ++row)
        core = brightness(row) > brightness(core) ? row : core;
    // The darkest row within 3 px on each side of the curve's brightest, against the strip 7 px away.
    for (const int side : {-1, 1}) {
        int edge = 255;
        for (int d = 1; d <= 3; ++d)
            edge = std::min(edge, brightness(core + side * d));
        const int strip = brightness(core + side * 7);
        EXPECT_LT(edge, strip * 2 / 3) << "edge " << edge << ", strip " << strip;
        EXPECT_GT(brightness(core), edge + 60) << "the curve over its edge";
    }
}

// The energies' 40 ms step moves the heat strip, a layer of its own: the grid, axes and labels
// are not drawn again. Clearing energies that are not there, as every drain does while the EQ
// is off, changes nothing at all.
TEST_F(EqEnergiesTest, TheEnergiesStepLeavesTheGridAsDrawnAndAnEmptyClearChangesNothing)
{
    QImage image(view.size(), QImage::Format_ARGB32);
    const auto paint = [&] {
        QCoreApplication::processEvents();
        static_cast<QWidget&>(view).render(&image);
    };
    frame(0.1);
    paint();
    const int builds = Access::grid(view)->imageBuilds();
    const QImage before = image;
    for (int step = 0; step < 10; ++step) {
        const qint64 strip = view.heatStrip().cacheKey();
        frame(step % 2 == 0 ? 0.9 : 0.01, 40);
        EXPECT_NE(view.heatStrip().cacheKey(), strip);
        paint();
    }
    EXPECT_EQ(Access::grid(view)->imageBuilds(), builds);
    EXPECT_NE(image, before) << "the strip moved";

    view.clearBandEnergies();
    paint();
    QSignalSpy changed(view.scene(), &QGraphicsScene::changed);
    for (int drain = 0; drain < 100; ++drain)
        view.clearBandEnergies();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
}

// A view no one sees (hidden, in the tray, or its window minimised) takes no frames; seen again,
// its first frame sets the levels at once, as a first frame does, and draws.
TEST_F(EqEnergiesTest, AnUnseenViewTakesNoFramesAndCatchesUpInOneWhenSeen)
{
    frame(1.0);
    for (const bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "hidden");
        const QList<double> shown = view.bandLevelDb();
        if (minimised)
            view.showMinimized();
        else
            view.hide();
        EXPECT_FALSE(view.seenByUser());
        frame(0.01);
        frame(0.01);
        EXPECT_EQ(view.bandLevelDb(), shown);
        view.showNormal();
        ASSERT_TRUE(view.seenByUser());
        const qint64 strip = view.heatStrip().cacheKey();
        frame(minimised ? 1.0 : 0.01);
        EXPECT_NEAR(view.bandLevelDb()[0], minimised ? 0.0 : -40.0, 1e-9);
        EXPECT_NE(view.heatStrip().cacheKey(), strip) << "drawn at once";
    }
}

// Whether the view is seen is worked out as its window or page changes: a page behind another,
// the window minimised and back, and after the view moved to another window, that one minimised.
TEST(EqGraphSeen, FollowsThePageTheWindowAndAMoveToAnotherWindow)
{
    QWidget first;
    first.setAttribute(Qt::WA_DontShowOnScreen);
    auto* pages = new QStackedWidget(&first);
    auto* view = new EqGraphView;
    pages->addWidget(view);
    pages->addWidget(new QWidget);
    first.show();
    EXPECT_TRUE(view->seenByUser());
    pages->setCurrentIndex(1);
    EXPECT_FALSE(view->seenByUser());
    pages->setCurrentIndex(0);
    EXPECT_TRUE(view->seenByUser());
    first.showMinimized();
    EXPECT_FALSE(view->seenByUser());
    first.showNormal();
    EXPECT_TRUE(view->seenByUser());

    QWidget second;
    second.setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(&second);
    layout->addWidget(view);
    EXPECT_FALSE(view->seenByUser());
    view->show(); // a widget moved out of a shown window is hidden until shown again
    second.show();
    EXPECT_TRUE(view->seenByUser());
    second.showMinimized();
    EXPECT_FALSE(view->seenByUser());
    first.showMinimized();
    first.showNormal();
    EXPECT_FALSE(view->seenByUser()) << "the first window no longer holds the view";
    second.showNormal();
    EXPECT_TRUE(view->seenByUser());
}

TEST_F(EqEnergiesTest, LevelsRiseFastFallSlowAndPeaksHoldThenFallFaster)
{
    frame(1.0); // 0 dB
    frame(0.01); // -40 dB: 8 % of the gap
    EXPECT_NEAR(view.bandLevelDb()[0], -3.2, 1e-9);
    const double peak1 = view.bandPeakDb()[0];
    frame(0.01);
    const double peak2 = view.bandPeakDb()[0];
    frame(0.01);
    const double peak3 = view.bandPeakDb()[0];
    EXPECT_GT(peak1, peak2);
    EXPECT_GT(peak1 - 0.0, 0.0 - 0.1) << "the peak holds near the top at first";
    EXPECT_GT(peak2 - peak3, peak1 - peak2) << "the fall speeds up";
    EXPECT_NEAR(-peak1, 60.0 * 0.01 * 0.01, 1e-9);

    const double level = view.bandLevelDb()[0];
    frame(1.0); // rising: 80 % of the gap, the peak lifted with it
    EXPECT_NEAR(view.bandLevelDb()[0], level + (0.0 - level) * 0.8, 1e-9);
    EXPECT_NEAR(view.bandPeakDb()[0], std::max(view.bandLevelDb()[0], view.bandPeakDb()[0]), 1e-9);
}

TEST_F(EqEnergiesTest, FramesEveryTenMillisecondsRepaintEveryFortyAndMeasuredCutsDropHighBands)
{
    frame(0.1);
    const QPainterPath drawn = view.levelCurvePath();
    frame(0.11); // 10 ms later: levels move, the axis does not, the overlay waits
    EXPECT_EQ(view.levelCurvePath(), drawn);
    frame(0.11);
    frame(0.11);
    EXPECT_EQ(view.levelCurvePath(), drawn);
    frame(0.11); // 40 ms since the last repaint
    EXPECT_NE(view.levelCurvePath(), drawn);
    // A frame that moves the level axis waits for the step as well.
    const QPainterPath stepped = view.levelCurvePath();
    const qint64 stripKey = view.heatStrip().cacheKey();
    const double axisTop = view.levelRangeMaxDb();
    frame(0.9);
    EXPECT_GT(view.levelRangeMaxDb(), axisTop + 0.5);
    EXPECT_EQ(view.levelCurvePath(), stepped);
    EXPECT_EQ(view.heatStrip().cacheKey(), stripKey);
    frame(0.9, 30);
    EXPECT_NE(view.levelCurvePath(), stepped);
    EXPECT_NE(view.heatStrip().cacheKey(), stripKey);

    // Source 0 with a 48 Hz cut on a 192 Hz range: the band above rests at the axis floor.
    view.setPreviewTiming({2'500'000, 48.0, 192.0, 0, eqRateDescriptorForLimit(192.0)});
    view.setBandEnergyEnabled(true);
    view.setBands({2.0, 10.0, 120.0}, {0.0, 0.0, 0.0});
    ASSERT_EQ(view.centersHz().back(), 120.0);
    EXPECT_EQ(view.energyBandCount(), 2);
    frame(0.5, 50);
    EXPECT_EQ(view.bandLevelDb()[2], view.levelRangeMinDb());
    const QImage strip = view.heatStrip().toImage();
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(qAlpha(strip.pixel(strip.width() - 1, 0)), 0) << "transparent above the cut";
    EXPECT_GT(qAlpha(strip.pixel(0, 0)), 0);
}

// Where each pixel of the strip reads the levels is kept between steps: after the bands move,
// the axis switches or the plot widens, the strip is the one a fresh view draws for the same levels.
TEST_F(EqEnergiesTest, TheStripFollowsBandsAxisAndWidthAsAFreshViewDrawsIt)
{
    frame(0.1);
    const QList<double> levels{-12.0, -30.0, -21.0};
    const auto stripOf = [&levels](EqGraphView& graph) {
        graph.setLevelRange(-40.0, -6.0);
        Access::setBandLevels(graph, levels);
        Access::markHeatStripDirty(graph);
        graph.rebuildHeatStrip();
        return graph.heatStrip().toImage();
    };
    struct Change
    {
        const char* what;
        QList<double> centresHz;
        bool logAxis;
        int width;
    };
    const Change changes[] = {
        {"the bands moved", {1.0, 12.0, 30.0}, true, 900},
        {"a linear axis", {1.0, 12.0, 30.0}, false, 900},
        {"a wider plot", {1.0, 12.0, 30.0}, false, 1100},
        {"back to the first", {2.0, 10.0, 40.0}, true, 900},
    };
    const QImage first = stripOf(view);
    for (const Change& change : changes) {
        view.resize(change.width, 400);
        view.setLogFrequencyAxis(change.logAxis);
        view.setBands(change.centresHz, {0.0, 0.0, 0.0});
        const QImage kept = stripOf(view);
        EqGraphView fresh;
        fresh.setAttribute(Qt::WA_DontShowOnScreen);
        fresh.resize(change.width, 400);
        fresh.show();
        fresh.setLogFrequencyAxis(change.logAxis);
        fresh.setBands(change.centresHz, {0.0, 0.0, 0.0});
        fresh.setBandEnergyEnabled(true);
        EXPECT_EQ(kept, stripOf(fresh)) << change.what;
        if (change.width == 1100) {
            EXPECT_NE(kept.width(), first.width());
        }
    }
    EXPECT_EQ(stripOf(view), first);
}

TEST(HeatPalette, MixesInOklabLikeAnIndependentConversion)
{
    // Endpoints come back as given but for the truncation of the last step.
    const QColor from = mixOklab(QColor(0, 0, 80), QColor(0, 180, 255), 0.0, 180);
    const QColor to = mixOklab(QColor(0, 0, 80), QColor(0, 180, 255), 1.0, 180);
    EXPECT_NEAR(from.blue(), 80, 1);
    EXPECT_NEAR(to.green(), 180, 1);
    EXPECT_NEAR(to.blue(), 255, 1);
    EXPECT_EQ(to.alpha(), 180);
    // Reference from the published Oklab matrices, computed apart: white is L 1, a 0, b 0.
    const Oklab white = srgbToOklab(QColor(255, 255, 255));
    EXPECT_NEAR(white.l, 1.0, 1e-4);
    EXPECT_NEAR(white.a, 0.0, 1e-4);
    EXPECT_NEAR(white.b, 0.0, 1e-4);
    const Oklab red = srgbToOklab(QColor(255, 0, 0));
    EXPECT_NEAR(red.l, 0.62796, 1e-4);
    EXPECT_NEAR(red.a, 0.22486, 1e-4);
    EXPECT_NEAR(red.b, 0.12585, 1e-4);
    // Black to white through Oklab: L 0.5 is a mid grey of 99, not the sRGB midpoint 127.
    const QColor grey = mixOklab(Qt::black, Qt::white, 0.5, 255);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_NEAR(grey.red(), 99, 1);
}

} // namespace
