// The built window's labels and tooltips: catalogue texts with the live limits of their controls.

#include "main_window_fixture.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowTooltips, CatalogueTextsCarryTheControlsLimits)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    const auto tipOf = [&window](const char* name) {
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr ? widget->toolTip() : QStringLiteral("(missing)");
    };

    const QString gain = QStringLiteral(
        "Overall force strength (0.01 to 5x). Strong forces round off softly toward your wheel's maximum; if long "
        "corners feel full but flat, try lowering it.");
    EXPECT_EQ(tipOf("overallGainDoubleSpinBox"), gain);
    EXPECT_EQ(tipOf("overallGainHorizontalSlider"), gain) << "the slider shows its spin box's limits";
    EXPECT_EQ(tipOf("overallGainLabel"), gain) << "a label explains its buddy";
    EXPECT_EQ(tipOf("eqBandSpinBox").left(26), QStringLiteral("Number of EQ bands (2 to 1"));
    EXPECT_EQ(tipOf("steeringWheelValueLabel"), tipOf("steeringWheelIconLabel"));
    EXPECT_EQ(tipOf("crashDurationSpinBox"),
              QStringLiteral("How long the force stays faded after a crash before it returns (500 to 10000 ms)."));

    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(tabs->toolTip().isEmpty());
    EXPECT_TRUE(tabs->tabBar()->toolTip().startsWith(QStringLiteral("Switch between force-feedback setup")));
    const int underOver = tabs->indexOf(window->findChild<QWidget*>(QStringLiteral("underOversteerTab")));
    EXPECT_EQ(tabs->tabText(underOver), QStringLiteral("Under/Over Steer && Crash Protection"));
    EXPECT_FALSE(tabs->tabToolTip(underOver).isEmpty());

    auto* bandsLabel = window->findChild<QLabel*>(QStringLiteral("eqBandsLabel"));
    ASSERT_NE(bandsLabel, nullptr);
    EXPECT_EQ(bandsLabel->text(), QStringLiteral("Auto Calculate EQ Bands"));
}

} // namespace
