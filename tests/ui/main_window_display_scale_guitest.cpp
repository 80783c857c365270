/*
 * Checks the global display scale end to end: a requested factor goes in through apply(), and the
 * cases read back the application font, the user scale, the spin box, a registered layout and the
 * width of a panel toggle. The fixture builds a real window after fixing the font and the user
 * scale, then registers a layout with known margins, so expected sizes can be worked out by hand.
 * Font and user scale belong to the process, so tear-down has to put them back after the window is
 * gone.
 */
#include "ui/vantorel_main_window.h"

#include "app/appearance/ui_scale.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "support/log_lines.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFont>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Access = VantorelMainWindowTestAccess;

// Each case starts from a 9 pt application font that no scale has touched yet and a user scale
// of 1, and puts both back at its end: they are process-wide.
class DisplayScaleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedFont = QApplication::font();
        QFont base = savedFont;
        base.setPointSizeF(9.0);
        QApplication::setFont(base);
        // Drops a base font left by an earlier case; the next scaling then measures from the 9 pt
        // font set just above.
        Access::forgetDisplayScaleBaseFont();
        UiScale::setUserScale(1.0);
        window = parts.makeWindow(parts.completeBundle());
        spinBox = window->findChild<QDoubleSpinBox*>(QStringLiteral("globalDisplayScaleDoubleSpinBox"));
        slider = window->findChild<QSlider*>(QStringLiteral("globalDisplayScaleHorizontalSlider"));
        // A fatal failure here skips the test body, so the cases may use both pointers without
        // checking them. TearDown() still runs.
        ASSERT_TRUE(spinBox && slider);
        // A layout of the test's own, with known margins and spacing, measured against a base
        // scale of 1 so that the layout factor is the user scale.
        holder.setLayout(layout);
        // Four different margins tell the sides apart and show rounding: at 0.4 the 3 becomes 1.2
        // and then 1, while the 0 stays 0 at any factor.
        layout->setContentsMargins(10, 1, 3, 0);
        layout->setSpacing(6);
        // Dividing the user scale out leaves the window's own part. If combined is 1.5 at user
        // scale 1, the base is 1.5, and a user scale of 2 gives 3.0 / 1.5 = 2.
        Access::setBaseUiScale(*window, UiScale::forWidget(window.get()).combined / UiScale::userScale());
        Access::registerLayoutMetrics(*window, layout);
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        // The window goes first, so that restoring the scale and the font below meets no live
        // widgets of this case.
        window.reset();
        UiScale::setUserScale(1.0);
        QApplication::setFont(savedFont);
        Access::forgetDisplayScaleBaseFont();
    }

    void apply(double scale) { Access::applyGlobalDisplayScale(*window, scale); }
    QMargins margins() const { return layout->contentsMargins(); }
    // The slew panel's toggle, given a width no fit can give, so that a fit shows.
    QPushButton* unfittedToggle() const
    {
        auto* toggle = window->findChild<QPushButton*>(QStringLiteral("advancedSlewParametersPushButton"));
        // A fixed width sets the minimum and the maximum alike, so minimumWidth() reads 1 until a
        // fit writes something larger.
        toggle->setFixedWidth(1);
        return toggle;
    }

    QFont savedFont;
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
    QDoubleSpinBox* spinBox = nullptr;
    QSlider* slider = nullptr;
    QWidget holder;
    // setLayout() hands this to holder, which deletes it. It hangs under holder and not under the
    // window, so a search of the window's children does not find it.
    QVBoxLayout* layout = new QVBoxLayout;
};

TEST_F(DisplayScaleTest, TheScaleIsClampedAndShownInTheSpinBox)
{
    const struct
    {
        // Finite requests are held between 0.1 and 5.0, so -3 ends at 0.1. NaN and infinity go to
        // 1.0 instead of a limit. The rows share one window, so each starts from the scale the row
        // before it left.
        double requested;
        double applied;
    } cases[] = {{7.0, 5.0}, {0.01, 0.1}, {std::numeric_limits<double>::quiet_NaN(), 1.0}, {-3.0, 0.1},
                 {std::numeric_limits<double>::infinity(), 1.0}, {2.5, 2.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        apply(c.requested);
        EXPECT_DOUBLE_EQ(UiScale::userScale(), c.applied);
        EXPECT_DOUBLE_EQ(spinBox->value(), c.applied);
        EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), std::max(9.0 * c.applied, 1.0));
    }
}

TEST_F(DisplayScaleTest, FontSizesFollowTheBaseFontNeverTheLastScale)
{
    apply(0.1); // 0.9 pt is raised to the 1 pt floor
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 1.0);
    // 9 x 1.25 = 11.25. Scaling the current 1 pt font instead would give 1.25.
    apply(1.25);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 11.25);
    apply(1.0);
    EXPECT_EQ(QApplication::font().pointSizeF(), 9.0);
}

TEST_F(DisplayScaleTest, PixelSizedBaseFontRoundsHalfAwayFromZero)
{
    QFont pixels = QApplication::font();
    pixels.setPixelSize(13);
    QApplication::setFont(pixels);
    // The pixel-sized font has no point size to scale, and it becomes the base only once the
    // earlier one is forgotten.
    Access::forgetDisplayScaleBaseFont();
    apply(1.5);
    EXPECT_EQ(QApplication::font().pixelSize(), 20); // lround(19.5)
    apply(0.05); // clamped to 0.1: 1.3 px rounds to 1
    EXPECT_EQ(QApplication::font().pixelSize(), 1);
}

TEST_F(DisplayScaleTest, ADifferenceWithinTheToleranceLeavesTheSpinBox)
{
    QSignalSpy changes(spinBox, &QDoubleSpinBox::valueChanged);
    apply(1.00005);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_DOUBLE_EQ(spinBox->value(), 1.0);
    EXPECT_DOUBLE_EQ(UiScale::userScale(), 1.00005);
}

// The spin box keeps two decimals: setting it calls the operation once more, nested, with its
// rounded value; the outer call then finishes with its own.
TEST_F(DisplayScaleTest, TheNestedCallThroughTheSpinBoxRunsOnce)
{
    QSignalSpy changes(spinBox, &QDoubleSpinBox::valueChanged);
    QPushButton* toggle = unfittedToggle();
    apply(1.234);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_DOUBLE_EQ(changes[0][0].toDouble(), 1.23);
    const int fitted = toggle->minimumWidth();
    EXPECT_GT(fitted, 1) << "the panel toggles were fitted again";
    Access::updatePanelModeTexts(*window);
    EXPECT_EQ(toggle->minimumWidth(), fitted) << "the last fit used the final font";
    // The nested call writes the user scale after the outer one did, so 1.23 stays. The font is
    // the other way round: the outer call sets it after the spin box, which leaves 9 x 1.234 =
    // 11.106 pt.
    EXPECT_DOUBLE_EQ(UiScale::userScale(), 1.23);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 9.0 * 1.234);
}

TEST_F(DisplayScaleTest, LayoutsScaleFromTheirCapturedMetrics)
{
    apply(2.0);
    EXPECT_EQ(margins(), QMargins(20, 2, 6, 0));
    EXPECT_EQ(layout->spacing(), 12);
    apply(0.4); // 1 x 0.4 rounds to 0; 10 x 0.4 = 4
    EXPECT_EQ(margins(), QMargins(4, 0, 1, 0));
    EXPECT_EQ(layout->spacing(), 2);
    // The margin of 1 had shrunk to 0, from which no factor could bring it back; the captured
    // metrics can.
    apply(1.0);
    EXPECT_EQ(margins(), QMargins(10, 1, 3, 0));
    EXPECT_EQ(layout->spacing(), 6);
}

TEST_F(DisplayScaleTest, ABaseScaleOfZeroOrBelowMeansFactorOne)
{
    for (const double base : {0.0, -1.0}) {
        SCOPED_TRACE(base);
        Access::setBaseUiScale(*window, base);
        // The font still doubles to 18 pt, since it does not depend on the base scale; the layout
        // keeps its captured sizes.
        apply(2.0);
        EXPECT_EQ(margins(), QMargins(10, 1, 3, 0));
        EXPECT_EQ(layout->spacing(), 6);
        EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 18.0);
        apply(1.0);
    }
}

TEST_F(DisplayScaleTest, WhileTheSliderIsHeldOnlyTheFontFollows)
{
    QPushButton* toggle = unfittedToggle();
    slider->setSliderDown(true);
    apply(2.0);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 18.0);
    EXPECT_EQ(margins(), QMargins(10, 1, 3, 0));
    EXPECT_EQ(toggle->minimumWidth(), 1) << "no fit while held";

    // apply(2.0) left 2.0 in the spin box, so the release has that value to work from, and layouts
    // and toggles catch up here.
    slider->setSliderDown(false); // the release applies the spin box's value once more, whole
    EXPECT_EQ(margins(), QMargins(20, 2, 6, 0));
    EXPECT_GT(toggle->minimumWidth(), 1);
}

TEST_F(DisplayScaleTest, RegistrationSkipsNullDuplicatesAndDeletedLayouts)
{
    const std::size_t before = Access::layoutMetrics(*window).size();
    Access::registerLayoutMetrics(*window, nullptr);
    Access::registerLayoutMetrics(*window, layout);
    EXPECT_EQ(Access::layoutMetrics(*window).size(), before);

    auto* gone = new QVBoxLayout;
    Access::registerLayoutMetrics(*window, gone);
    EXPECT_EQ(Access::layoutMetrics(*window).size(), before + 1);
    delete gone;
    // The entry stays in the list with its pointer cleared, so code that walks the list has to
    // test for null.
    EXPECT_EQ(Access::layoutMetrics(*window).back().layout, nullptr);
    apply(2.0); // passed over
    EXPECT_EQ(margins(), QMargins(20, 2, 6, 0));
}

TEST_F(DisplayScaleTest, CaptureRegistersTheCentralLayoutFirstThenEveryLayoutOnce)
{
    Access::captureLayoutMetrics(*window);
    const auto& metrics = Access::layoutMetrics(*window);
    ASSERT_FALSE(metrics.empty());
    EXPECT_EQ(metrics.front().layout, window->centralWidget()->layout());
    // The fixture's layout was registered earlier but is no child of the window, so the counts
    // agree only if the capture starts its list afresh.
    EXPECT_EQ(metrics.size(), static_cast<std::size_t>(window->findChildren<QLayout*>().size()));
    EXPECT_EQ(Access::baseUiScale(*window) > 0.0, true);
}

} // namespace
