/*
 * Checks the steering cue from its formula to the screen. The first tests hold the free functions
 * to worked values: angle folding, cue shape, state text, period fallback and the pulsed curve,
 * which is compared with the engine's own modulator. The CuePlots fixture then wires a presenter
 * to real controls, changes one control at a time and reads the curves, bands and markers from the
 * two plots. The last tests pass records to the readout, which feeds an overlay with samples and
 * writes the newest record to labels once their page is visible.
 */
#include "ui/diagnostics/under_oversteer_presenter.h"

#include "ui/diagnostics/transparent_plot_label.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

TEST(CueMath, FoldsSlipAnglesIntoPlusMinusNinety)
{
    // The size is folded and the sign of the input kept. 100 is 80 short of a half turn and gives
    // 80; -170 is 10 short of it and gives -10; 350 is 10 short of a full turn and gives +10, not
    // -10.
    const std::pair<double, double> cases[] = {{100, 80}, {-170, -10}, {270, 90}, {350, 10}, {-45, -45}, {720, 0}};
    for (const auto& [in, out] : cases)
        EXPECT_DOUBLE_EQ(foldSlipAngle(in), out) << in;
}

TEST(CueMath, ShapeAndStateText)
{
    // 0.15 lies inside the dead zone, so the result is exactly zero. At -1 the smooth onset has
    // caught up with the full curve, -0.25 * tanh(1.5) or about -0.226, with the sign of the
    // input.
    EXPECT_EQ(cueShape(0.25, 1.5, true, 0.15), 0.0);
    EXPECT_DOUBLE_EQ(cueShape(0.25, 1.5, true, -1.0), -0.25 * std::tanh(1.5));
    EXPECT_DOUBLE_EQ(cueShape(1.0, 1.0, false, 0.2), std::tanh(0.2)); // no smooth onset: jumps at the edge
    // States 0 and 2 put a word before the number and state 3 shows the number alone. Three
    // decimals are kept, so 0.1234 becomes 0.123.
    EXPECT_EQ(underOversteerStateText(0, 0.5), QStringLiteral("UNDER 0.500"));
    EXPECT_EQ(underOversteerStateText(2, -1.25), QStringLiteral("OVER -1.250"));
    EXPECT_EQ(underOversteerStateText(3, 0.1234), QStringLiteral("0.123"));
}

TEST(CueMath, UnusablePeriodsFallBackToFourHundredHertz)
{
    // Periods are in nanoseconds and 2,500,000 of them make 400 Hz. Zero and negative values are
    // unusable, and so are 30 ms (about 33 Hz) and 50 microseconds (20 kHz), while 1 ms passes
    // unchanged.
    for (int64_t period : {int64_t{0}, int64_t{-1}, int64_t{30'000'000}, int64_t{50'000}})
        EXPECT_EQ(cuePeriodOrDefault(period), 2'500'000) << period;
    EXPECT_EQ(cuePeriodOrDefault(1'000'000), 1'000'000);
    CuePulseSettings triangle{1, 0.5, false};
    // One point per engine step over one second: 1 / 0.0025 is 400 steps, and the starting point
    // makes 401.
    EXPECT_EQ(buildModulatedCueCurve(1.0, 1.0, true, triangle, 2'500'000).size(), 401);
}

TEST(CueMath, ThePulsedCurveIsTheEnginesModulatorStepByStep)
{
    CuePulseSettings square{2, 1.0, false};
    const QList<QPointF> points = buildModulatedCueCurve(1.0, 2.0, true, square, 2'500'000);
    // One modulator walks the points in order, with one period of 0.0025 s per call, just as the
    // engine would meet them. A new modulator for each point would lose the phase built up by the
    // earlier calls.
    fp::PulseModulator engine;
    for (const QPointF& p : points) {
        const double s = cueShape(1.0, 2.0, true, p.x());
        // Where the shape is zero the modulator is not called at all, so its phase stands still
        // across the dead zone. Calling it there and multiplying by zero would shift the pulses
        // that follow.
        const double expected = s == 0.0 ? 0.0 : s * engine.gain(2, 1.0, false, p.x(), 0.0025);
        ASSERT_DOUBLE_EQ(p.y(), expected) << p.x();
    }
    // A full-depth square pulse drops some steps outside the dead zone to 0.
    int zeros = 0;
    // Points within 0.2 of the centre are left out, because the dead zone makes them zero without
    // any pulse.
    for (const QPointF& p : points)
        zeros += std::fabs(p.x()) > 0.2 && p.y() == 0.0 ? 1 : 0;
    EXPECT_GT(zeros, 0);
}

// Two plots and a full set of controls around one presenter, already drawn once and connected. A
// test changes a control and reads the plot straight away, since the widgets' signals reach the
// presenter directly.
class CuePlots : public ::testing::Test
{
protected:
    CuePlots()
    {
        // The order of the items matters: the tests choose a feel by index, with 0 for smooth, 1
        // for triangle, 2 for square and 3 for sine.
        for (QComboBox* combo : {&usFeel, &osFeel})
            combo->addItems({QStringLiteral("Smooth"), QStringLiteral("Triangle Pulse"), QStringLiteral("Square Pulse"),
                             QStringLiteral("Sine Pulse")});
        // The range comes first because a spin box clamps a value to its range, and the default
        // range has no negative numbers.
        for (QDoubleSpinBox* box : {&usGain, &usConst, &osGain, &osConst, &usWeight, &osWeight, &slipRef})
            box->setRange(-100, 100);
        usGain.setValue(0.5);
        usConst.setValue(1.5);
        osGain.setValue(0.7);
        osConst.setValue(2.0);
        slipRef.setValue(5.0);
        presenter = std::make_unique<UnderOversteerPresenter>(
            &usPlot, &osPlot, &usGain, &usConst, &osGain, &osConst, &usWeight, &osWeight, &usTexture, &osTexture,
            &usSmooth, &osSmooth, &usFeel, &osFeel, &assist, &slipRef, QStringLiteral("understeerCurve"),
            QStringLiteral("oversteerCurve"), nullptr);
        // The starting values are set before the controls are connected, so the first drawing has
        // to be asked for here. After connectControls a changed control redraws by itself.
        presenter->refreshCuePlots();
        presenter->connectControls();
    }

    SimplePlotWidget usPlot;
    SimplePlotWidget osPlot;
    QDoubleSpinBox usGain, usConst, osGain, osConst, usWeight, osWeight, slipRef;
    QCheckBox usTexture, osTexture, usSmooth, osSmooth, assist;
    QComboBox usFeel, osFeel;
    // Declared last, so it is destroyed first, while the widgets it holds pointers to still exist.
    std::unique_ptr<UnderOversteerPresenter> presenter;
};

TEST_F(CuePlots, SmoothAfterAPulseDropsTheBaseCurve)
{
    EXPECT_EQ(usPlot.curveNames(), QStringList{QStringLiteral("understeerCurve")});
    // A pulsed feel draws two curves: the modulated one under the plain name and the unmodulated
    // shape, faint and grey, under the name with "_base". Going back to smooth has to remove the
    // second one, not merely stop updating it.
    usFeel.setCurrentIndex(1);
    EXPECT_EQ(usPlot.curveNames(), (QStringList{QStringLiteral("understeerCurve"), QStringLiteral("understeerCurve_base")}));
    EXPECT_EQ(usPlot.curve(QStringLiteral("understeerCurve"))->points.size(), 401);
    EXPECT_EQ(usPlot.curve(QStringLiteral("understeerCurve_base"))->color, QColor(200, 200, 200, 120));
    usFeel.setCurrentIndex(0);
    EXPECT_EQ(usPlot.curveNames(), QStringList{QStringLiteral("understeerCurve")});
    // The smooth curve has a fixed 500 points, while the pulsed one above follows the update
    // period and had 401.
    EXPECT_EQ(usPlot.curve(QStringLiteral("understeerCurve"))->points.size(), 500);
}

TEST_F(CuePlots, UpdateRateRedrawsOnlyOnAChange)
{
    // A pulsed feel is needed here, because its curve is the one whose points depend on the update
    // period.
    osFeel.setCurrentIndex(3);
    presenter->setUpdateRate(0);
    EXPECT_EQ(presenter->updatePeriodNs(), 2'500'000);
    // Taking the curve away by hand makes a redraw visible: if the presenter drew again, the curve
    // would be back.
    osPlot.removeCurve(QStringLiteral("oversteerCurve"));
    presenter->setUpdateRate(30'000'000); // the same effective period: no redraw
    EXPECT_EQ(osPlot.curve(QStringLiteral("oversteerCurve")), nullptr);
    presenter->setUpdateRate(1'000'000);
    ASSERT_NE(osPlot.curve(QStringLiteral("oversteerCurve")), nullptr);
    // At 1 ms a second holds 1000 steps, and with the starting point that makes 1001.
    EXPECT_EQ(osPlot.curve(QStringLiteral("oversteerCurve"))->points.size(), 1001);
}

TEST_F(CuePlots, CountersteerAssistBandsAndEdgeMarkers)
{
    assist.setChecked(true);
    EXPECT_TRUE(osPlot.markers().isEmpty());
    // The bands mirror each other about zero, from 0.2775 to 0.32 on the right. With a slip
    // reference of 5 there are no edge markers; lowering it to 0.5 adds one at -1 and one at +1
    // and leaves two bands in place.
    ASSERT_EQ(osPlot.bands().size(), 2);
    EXPECT_NEAR(osPlot.bands()[0].x0, -0.32, 1e-12);
    EXPECT_NEAR(osPlot.bands()[0].x1, -0.2775, 1e-12);
    EXPECT_NEAR(osPlot.bands()[1].x0, 0.2775, 1e-12);
    EXPECT_NEAR(osPlot.bands()[1].x1, 0.32, 1e-12);
    EXPECT_EQ(osPlot.bands()[1].color, QColor(120, 170, 255, 72));
    slipRef.setValue(0.5);
    ASSERT_EQ(osPlot.markers().size(), 2);
    EXPECT_DOUBLE_EQ(osPlot.markers()[0].position, -1.0);
    EXPECT_DOUBLE_EQ(osPlot.markers()[1].position, 1.0);
    EXPECT_EQ(osPlot.markers()[0].orientation, 1);
    EXPECT_EQ(osPlot.markers()[0].color, QColor(120, 170, 255));
    EXPECT_EQ(osPlot.bands().size(), 2);
    // Switching the assist off must clear both kinds of decoration, whatever the slip reference
    // is.
    assist.setChecked(false);
    EXPECT_TRUE(osPlot.markers().isEmpty());
    EXPECT_TRUE(osPlot.bands().isEmpty());
}

TEST(SlipReadout, FeedsTheOverlayAndWritesTheNewestRecord)
{
    QWidget page;
    // The page owns the labels and deletes them. It is shown before the updates because texts are
    // written to a visible page.
    auto* speedLabel = new QLabel(&page);
    QLabel& speed = *speedLabel;
    QLabel& front = *new QLabel(&page);
    QLabel& rear = *new QLabel(&page);
    QLabel& state = *new QLabel(&page);
    QLabel& force = *new QLabel(&page);
    page.show();
    speed.setText(QStringLiteral("-"));
    TransparentPlotLabel overlay;
    overlay.setChannels({{QStringLiteral("Front"), Qt::cyan}, {QStringLiteral("Rear"), Qt::red}});
    overlay.show(); // a hidden overlay takes nothing
    UnderOversteerReadout readout(&speed, &front, &rear, &state, &force, &overlay);
    fp::UnderOversteerRecord r;
    r.time = 42;
    r.speed = 30.5;
    r.frontSignedSlip = 100;
    r.rearSignedSlip = -170;
    r.state = static_cast<fp::SteerState>(3);
    r.intensity = 0.25;
    r.signedCue = -0.125;
    // The two arguments are independent: the list of records goes to the overlay and the optional
    // one to the labels. With no newest record the overlay still takes its sample and the labels
    // keep their text.
    readout.update({r}, std::nullopt);
    EXPECT_EQ(speed.text(), QStringLiteral("-"));
    const SampleBracket newest = overlay.renderer().sampleBracket(42);
    ASSERT_TRUE(newest.found);
    EXPECT_EQ(newest.firstTime, 42);
    // The overlay receives folded angles in channel order, so 100 and -170 arrive as 80 and -10.
    EXPECT_EQ(std::vector<double>(newest.firstValues, newest.firstValues + newest.valueCount),
              (std::vector<double>{80.0, -10.0}));
    readout.update({r}, r);
    EXPECT_EQ(speed.text(), QStringLiteral("30.500"));
    EXPECT_EQ(front.text(), QStringLiteral("80.000"));
    EXPECT_EQ(rear.text(), QStringLiteral("-10.000"));
    EXPECT_EQ(state.text(), QStringLiteral("0.250"));
    EXPECT_EQ(force.text(), QStringLiteral("-0.125"));
    // Every target may be null. There is nothing to compare afterwards; the update just has to get
    // through.
    UnderOversteerReadout bare(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    bare.update({r}, r);
}

// A page nobody sees gets no text; shown, it gets the newest record at once.
TEST(SlipReadout, AHiddenPageIsWrittenOnlyWhenShownAndThenWithTheNewestRecord)
{
    QWidget window;
    auto* page = new QWidget(&window);
    auto* speed = new QLabel(QStringLiteral("-"), page);
    auto* state = new QLabel(QStringLiteral("-"), page);
    window.show();
    // The page is hidden inside a shown window, so showing it again makes it visible at once and
    // the readout can react within that call.
    page->hide();
    UnderOversteerReadout readout(speed, nullptr, nullptr, state, nullptr, nullptr);
    fp::UnderOversteerRecord r;
    r.speed = 10.0;
    r.state = static_cast<fp::SteerState>(2);
    // Two records arrive while the page is hidden. The second replaces the first, so the 10.0 must
    // not appear later.
    readout.update({}, r);
    r.speed = 12.5;
    r.intensity = 0.5;
    readout.update({}, r);
    EXPECT_EQ(speed->text(), QStringLiteral("-"));
    EXPECT_EQ(state->text(), QStringLiteral("-"));

    page->show();
    EXPECT_EQ(speed->text(), QStringLiteral("12.500"));
    EXPECT_EQ(state->text(), QStringLiteral("OVER 0.500"));
    // The text is overwritten by hand so that a needless second write on the next show would be
    // noticed.
    speed->setText(QStringLiteral("-"));
    page->hide();
    page->show();
    EXPECT_EQ(speed->text(), QStringLiteral("-")) << "nothing waited: a later show writes nothing";
    r.speed = 3.0;
    readout.update({}, r);
    EXPECT_EQ(speed->text(), QStringLiteral("3.000")) << "seen: written at once";
}

} // namespace
