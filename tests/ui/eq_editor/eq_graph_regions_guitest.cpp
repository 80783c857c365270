/*
 * Checks which names of frequency regions appear along the top of the EQ graph, where they stand
 * and how they behave. The layout tests call layoutRegionLabels directly with a hand-made map from
 * anchor frequency to x, so a collision can be staged to the pixel. The table test reads the
 * region tables behind that layout. The view tests show an EqGraphView without a window on screen,
 * change its size or timing, send it mouse moves and judge the outcome by its labels, its hover
 * readout and the pixels of a rendered picture.
 */
#include "eq_graph_gallery/eq_graph_scene.h"
#include "eq_graph_pixels.h"
#include "eq_graph_test_access.h"
#include "ui/eq_editor/eq_frequency_regions.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <map>

namespace {

QStringList texts(const QList<RegionLabel>& labels)
{
    QStringList out;
    for (const RegionLabel& label : labels)
        out << label.text;
    return out;
}

// The result points into the caller's list, so it holds only while that list lives unchanged. It
// is nullptr when no label carries the text, which is how tests see that a label was dropped.
const RegionLabel* labelNamed(const QList<RegionLabel>& labels, const QString& text)
{
    for (const RegionLabel& label : labels) {
        if (label.text == text)
            return &label;
    }
    return nullptr;
}

// Demands at least 8 px between neighbours, less 1e-9 for rounding. It takes the list to run from
// left to right, and a list of fewer than two labels passes with nothing compared.
void expectApart(const QList<RegionLabel>& labels)
{
    for (qsizetype i = 1; i < labels.size(); ++i)
        EXPECT_GE(labels[i].rect.left(), labels[i - 1].rect.right() + 8.0 - 1e-9) << labels[i].text.toStdString();
}

// ---- layout on a hand-made frequency scale ----

class RegionLayout : public testing::Test
{
protected:
    QFont font{QStringLiteral("DejaVu Sans"), 10};
    QFontMetricsF metrics{font};
    QRectF plot{0.0, 0.0, 1000.0, 200.0}; // labels between x 2 and 998
    // Read with at(), which throws for a missing key, so a test must give an x for each anchor the
    // layout asks about.
    std::map<double, double> xOfAnchor;

    // The descriptor is dereferenced unchecked, so limitHz must have a table: 48, 96 and 192 do,
    // 50 does not.
    QList<RegionLabel> layOut(double limitHz)
    {
        const EqRateDescriptor* descriptor = eqRateDescriptorForLimit(limitHz);
        return layoutRegionLabels(*descriptor, plot, metrics, 12.0, 0.5, limitHz,
                                  [this](double hz) { return xOfAnchor.at(hz); });
    }
};

TEST_F(RegionLayout, LowerRanksWinACollisionThenLowerAnchors)
{
    // "Weight" and "Road" share a spot, as do "Pulse" and "ABS/Curb".
    xOfAnchor = {{1.2, 100.0}, {4.5, 104.0}, {12.0, 400.0}, {22.0, 700.0}, {35.0, 702.0}};
    // "Texture" stands alone at 400 and is placed in any case. "Weight" at 100 beats "Road" at
    // 104, but "ABS/Curb" at 702 beats "Pulse" at 700 although its anchor is the higher one: rank
    // is weighed before frequency.
    const QList<RegionLabel> labels = layOut(48.0);
    EXPECT_EQ(texts(labels), (QStringList{"Weight", "Texture", "ABS/Curb"}));
    expectApart(labels);
    EXPECT_EQ(labelNamed(labels, "ABS/Curb")->rect.left(), 702.0);
    // The index counts in the region table, not among the placed labels: 4 here, although the
    // label is third in the list.
    EXPECT_EQ(labelNamed(labels, "ABS/Curb")->regionIndex, 4);
}

TEST_F(RegionLayout, ALabelAtTheRightEdgeIsPushedInside)
{
    // An anchor at 995 leaves 3 px before the limit of 998, so "ABS/Curb" must slide left until
    // its right edge meets 998.
    xOfAnchor = {{1.2, 10.0}, {4.5, 200.0}, {12.0, 400.0}, {22.0, 600.0}, {35.0, 995.0}};
    const QList<RegionLabel> labels = layOut(48.0);
    ASSERT_EQ(texts(labels), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS/Curb"}));
    EXPECT_DOUBLE_EQ(labels.last().rect.right(), 998.0);
    EXPECT_DOUBLE_EQ(labels.first().rect.top(), 12.0);
    EXPECT_DOUBLE_EQ(labels.first().rect.height(), metrics.height());
}

TEST_F(RegionLayout, TheShortNameTakesACrowdedPlaceAndThePlacedLabelStepsLeftForIt)
{
    // The widths come from the same metrics the layout uses, so the staged overlap is exact
    // whichever font the system supplies.
    const double wAbs = metrics.horizontalAdvance(QStringLiteral("ABS"));
    const double wFizz = metrics.horizontalAdvance(QStringLiteral("Fizz"));
    const double right = 998.0;
    // "ABS" reaches 3 px into the gap before where "Fizz" must stand against the right edge.
    const double absX = right - wFizz - 8.0 - wAbs + 3.0;
    // "Fizz" has its anchor at 997, 1 px from the limit, and is pushed left to 998 - wFizz. "ABS"
    // then ends 3 px too far right and has to give way by those 3 px.
    xOfAnchor = {{1.2, 10.0}, {4.5, 200.0}, {12.0, 400.0}, {22.0, 600.0}, {35.0, absX}, {68.0, right - 1.0}};
    const QList<RegionLabel> labels = layOut(96.0);
    // The 96 Hz table calls the last region "Fizz/Curb"; the label falls back to the short "Fizz"
    // because the full name does not fit.
    ASSERT_EQ(texts(labels), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS", "Fizz"}));
    EXPECT_DOUBLE_EQ(labelNamed(labels, "ABS")->rect.left(), right - wFizz - 8.0 - wAbs);
    EXPECT_DOUBLE_EQ(labelNamed(labels, "Fizz")->rect.left(), right - wFizz);
    expectApart(labels);

    // "ABS" would have to leave its own anchor behind: it stays and "Fizz" goes.
    xOfAnchor[35.0] = right - wFizz - 8.0 + 1.0;
    // Now "ABS" starts 1 px beyond where it would have to end. Making room would shift it by wAbs
    // + 1, more than its own width, so the label already placed wins and the newcomer is dropped.
    const QList<RegionLabel> crowded = layOut(96.0);
    EXPECT_EQ(labelNamed(crowded, "Fizz"), nullptr);
    EXPECT_EQ(labelNamed(crowded, "ABS")->rect.left(), right - wFizz - 8.0 + 1.0);
}

TEST_F(RegionLayout, AnchorsOutsideTheDrawnRangeGetNoLabel)
{
    xOfAnchor = {{1.2, 10.0}, {4.5, 200.0}, {12.0, 400.0}, {22.0, 600.0}, {35.0, 800.0}};
    const EqRateDescriptor& descriptor = *eqRateDescriptorForLimit(48.0);
    // The drawn range is 2 to 30 Hz instead of the fixture's 0.5 Hz up to the limit. The x values
    // all lie inside the plot, so only the frequency test can remove 1.2 Hz and 35 Hz.
    const QList<RegionLabel> labels = layoutRegionLabels(descriptor, plot, metrics, 12.0, 2.0, 30.0,
                                                         [this](double hz) { return xOfAnchor.at(hz); });
    EXPECT_EQ(texts(labels), (QStringList{"Road", "Texture", "Pulse"}));
}

TEST(RegionTables, EachRateEntryHasItsRegions)
{
    const auto names = [](double limitHz) {
        QStringList out;
        const EqRateDescriptor* d = eqRateDescriptorForLimit(limitHz);
        for (std::size_t i = 0; i < d->count; ++i)
            out << regionText(d->regions[i].name);
        return out;
    };
    // "Curb" is joined to the last region of whichever table is used, so "ABS" and "Fizz" stand
    // alone once a higher region follows them.
    EXPECT_EQ(names(48.0), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS/Curb"}));
    EXPECT_EQ(names(96.0), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS", "Fizz/Curb"}));
    EXPECT_EQ(names(192.0), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS", "Fizz", "Tingle/Curb"}));
    // The lookup does not round to a near limit: 50 Hz finds nothing rather than the 48 Hz table.
    EXPECT_EQ(eqRateDescriptorForLimit(50.0), nullptr);
}

// ---- the view ----

class EqGraphRegions : public testing::Test
{
protected:
    void SetUp() override
    {
        eqgallery::setUpDefaultScene(view);
        // Must be set before show(): the view then counts as visible, and is laid out as such,
        // without a window appearing.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
    }

    void hover(QPointF scenePos)
    {
        const QPointF pos = view.mapFromScene(scenePos);
        // The move goes to the viewport, where a QGraphicsView takes its mouse input, and carries
        // no button, so it is a hover and not a drag. sendEvent delivers it before returning, so
        // the result can be checked at once.
        QMouseEvent event(QEvent::MouseMove, pos, view.viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }

    QImage picture()
    {
        QImage image(view.size(), QImage::Format_ARGB32);
        image.setDevicePixelRatio(1.0);
        // QGraphicsView has a render() of its own that draws the scene and hides the widget's. The
        // cast picks QWidget::render, which paints the view as it appears.
        static_cast<QWidget&>(view).render(&image);
        return image;
    }

    void setTiming(double limitHz)
    {
        // The period belongs to an update rate of limitHz / 0.48: 48 Hz gives 10,000,000 ns (100
        // Hz), 192 Hz gives 2,500,000 ns (400 Hz).
        view.setPreviewTiming({.periodNs = static_cast<int64_t>(480'000'000.0 / limitHz),
                               .cutFrequencyHz = limitHz,
                               .maxFrequencyHz = limitHz,
                               .source = 1,
                               .rateDescriptor = eqRateDescriptorForLimit(limitHz)});
    }

    EqGraphView view;
};

TEST_F(EqGraphRegions, TheStartUpSceneNamesEveryRegionAlongThePlotTop)
{
    const QList<RegionLabel>& labels = view.regionLabels();
    ASSERT_EQ(texts(labels), (QStringList{"Weight", "Road", "Texture", "Pulse", "ABS/Curb"}));
    expectApart(labels);
    EXPECT_DOUBLE_EQ(labels.first().rect.top(), view.plotRect().top() + 12.0);
    EXPECT_DOUBLE_EQ(labels.first().rect.left(), view.frequencyToX(1.2));

    // A faster rate takes its own table.
    setTiming(192.0);
    EXPECT_NE(labelNamed(view.regionLabels(), "Tingle/Curb"), nullptr);
    EXPECT_EQ(labelNamed(view.regionLabels(), "ABS/Curb"), nullptr);
}

// The labels are drawn once into layers and laid from them on every paint: the pixels of drawing
// them straight, to a level of rounding, after a new layout too.
TEST_F(EqGraphRegions, TheLabelsLaidFromTheirLayerShowAsDrawnStraight)
{
    // The second width forces a new layout, so a layer kept from the first one would show as a
    // difference.
    for (const int width : {900, 700}) {
        SCOPED_TRACE(width);
        view.resize(width, 320);
        ASSERT_FALSE(view.regionLabels().isEmpty());
        // The curve's hairlines are laid from their images from the second paint on.
        picture();
        const QImage actual = picture();
        const QImage expected = EqGraphViewTestAccess::withRegionLabelsDrawnStraight(view);
        EXPECT_LE(worstChannelDifference(actual, expected), 1);
    }
}

TEST_F(EqGraphRegions, NoLabelsWithoutATableOrRoomAboveTheStatusBadge)
{
    // Same period and limits as setTiming(48.0), but with no rateDescriptor, so the lack of a
    // table is the only cause for the empty list.
    view.setPreviewTiming({.periodNs = 10'000'000, .cutFrequencyHz = 48.0, .maxFrequencyHz = 48.0, .source = 1});
    EXPECT_TRUE(view.regionLabels().isEmpty());

    setTiming(48.0);
    // Proves the labels are back, so that the empty list below can only come from the reduced
    // height.
    ASSERT_FALSE(view.regionLabels().isEmpty());
    view.resize(900, 110);
    EXPECT_TRUE(view.regionLabels().isEmpty());
}

TEST_F(EqGraphRegions, ANarrowViewKeepsTheLowerRanks)
{
    view.resize(330, 320);
    const QList<RegionLabel>& labels = view.regionLabels();
    // With too little width for all five, "ABS/Curb" survives on its rank although it is the last
    // in frequency order.
    EXPECT_LT(labels.size(), 5);
    EXPECT_NE(labelNamed(labels, "ABS/Curb"), nullptr);
    expectApart(labels);
}

TEST_F(EqGraphRegions, HoveringALabelPrefixesTheReadoutWithItsRegion)
{
    const RegionLabel* road = labelNamed(view.regionLabels(), "Road");
    ASSERT_NE(road, nullptr);
    hover(road->rect.center());
    ASSERT_TRUE(view.hoverTip()->isVisible());
    // Only the start is compared, since the usual readout follows the region's two lines.
    EXPECT_TRUE(view.hoverTip()->text().startsWith(
        "Road (2-8 Hz, anchor 4.5 Hz)\n"
        "Broader road and suspension movements, such as a rise or dip through a corner.\n"))
        << view.hoverTip()->text().toStdString();
    EXPECT_EQ(view.hoveredRegion(), 1);

    // Same x, so the same frequency, but in the middle of the plot: the region counts as hovered
    // only over its label, not anywhere in its band.
    hover(QPointF(road->rect.center().x(), view.plotRect().center().y()));
    EXPECT_FALSE(view.hoverTip()->text().startsWith("Road"));
    EXPECT_EQ(view.hoveredRegion(), std::nullopt);
}

TEST_F(EqGraphRegions, AHoveredLabelThatMovesOrGoesEndsTheReadoutAtOnce)
{
    hover(labelNamed(view.regionLabels(), "Road")->rect.center());
    ASSERT_TRUE(view.hoverTip()->isVisible());
    view.resize(700, 320); // "Road" moves
    EXPECT_FALSE(view.hoverTip()->isVisible());
    EXPECT_EQ(view.hoveredRegion(), std::nullopt);

    // The resize laid the labels out anew, so "Road" has to be looked up again before it can be
    // hovered.
    hover(labelNamed(view.regionLabels(), "Road")->rect.center());
    ASSERT_TRUE(view.hoverTip()->isVisible());
    // "Road" is in the 96 Hz table too; the readout ends although a label of that name remains.
    setTiming(96.0); // another table
    EXPECT_FALSE(view.hoverTip()->isVisible());

    // An unrelated rebuild that leaves the label where it was keeps the readout.
    hover(labelNamed(view.regionLabels(), "Road")->rect.center());
    view.rebuildRegionLabels();
    EXPECT_TRUE(view.hoverTip()->isVisible());
}

TEST_F(EqGraphRegions, TheReadoutAndHandlesShowThroughTheLabels)
{
    // A spot of a label's background that no letter covers: its widened left margin.
    const auto margin = [](const RegionLabel* label) { return label->rect.topLeft().toPoint() + QPoint(-1, 2); };
    const auto darkLabel = [](QRgb c) { return qRed(c) < 30 && qGreen(c) < 30 && qBlue(c) < 30; };
    const RegionLabel* road = labelNamed(view.regionLabels(), "Road");
    ASSERT_NE(road, nullptr);
    // A baseline: the spot is dark while nothing lies over it, so a bright pixel there later must
    // come from the item drawn on top.
    ASSERT_TRUE(darkLabel(picture().pixel(margin(road))));

    // The readout, raised over the label by a pointer just below it.
    hover(QPointF(road->rect.left() - 4.0, road->rect.bottom() + 20.0));
    ASSERT_TRUE(view.hoverTip()->isVisible());
    ASSERT_TRUE(view.hoverTip()->sceneBoundingRect().contains(margin(road)));
    EXPECT_GT(qRed(picture().pixel(margin(road))), 100) << "the readout is hidden under the label";

    // A band moved under "Texture", its gain lifting the node into the strip.
    const QPointF middle = labelNamed(view.regionLabels(), "Texture")->rect.center();
    QList<double> centers = view.centersHz();
    centers[2] = view.frequencyAtX(middle.x());
    double gain = 0.0;
    // Inverts gainToY by trial: of the gains from -12 to 14 dB in steps of 0.05, it keeps the one
    // whose y lies nearest the label's middle.
    for (double g = -12.0; g <= 14.0; g += 0.05) {
        if (std::abs(view.gainToY(g) - middle.y()) < std::abs(view.gainToY(gain) - middle.y()))
            gain = g;
    }
    view.setBands(centers, {3.0, -2.0, gain, 6.0});
    const QPointF node = view.handles().at(2)->scenePos();
    // Without this the colour check below could pass with the handle lying clear of the label.
    ASSERT_TRUE(labelNamed(view.regionLabels(), "Texture")->rect.contains(node));
    EXPECT_GT(qBlue(picture().pixel(view.mapFromScene(node))), 180) << "the handle is hidden under the label";
}

} // namespace
