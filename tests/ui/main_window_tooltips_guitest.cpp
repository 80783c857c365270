// The built window's labels and tooltips: catalogue texts with the live limits of their controls.

#include "main_window_fixture.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolTip>
#include <QHelpEvent>
#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// The expected strings spell out the limits, so this test changes whenever a control's range or
// its catalogue text does. One gain text is compared against the spin box, its slider and its
// label.
TEST(MainWindowTooltips, CatalogueTextsCarryTheControlsLimits)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    const auto tipOf = [&window](const char* name) {
        // A widget that cannot be found yields "(missing)", so a renamed control fails the text
        // comparison with a readable value instead of a null dereference.
        const auto* widget = window->findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr ? widget->toolTip() : QStringLiteral("(missing)");
    };

    const QString gain = QStringLiteral(
        "Overall force strength (0.01 to 5x). Strong forces round off softly toward your wheel's maximum; if long "
        "corners feel full but flat, try lowering it.");
    EXPECT_EQ(tipOf("overallGainDoubleSpinBox"), gain);
    EXPECT_EQ(tipOf("overallGainHorizontalSlider"), gain) << "the slider shows its spin box's limits";
    EXPECT_EQ(tipOf("overallGainLabel"), gain) << "a label explains its buddy";
    // The first 26 characters end at the first digit of the upper limit: the lower limit 2 is
    // pinned, the rest of the text is left open.
    EXPECT_EQ(tipOf("eqBandSpinBox").left(26), QStringLiteral("Number of EQ bands (2 to 1"));
    EXPECT_EQ(tipOf("steeringWheelValueLabel"), tipOf("steeringWheelIconLabel"));
    EXPECT_EQ(tipOf("crashDurationSpinBox"),
              QStringLiteral("How long the force stays faded after a crash before it returns (500 to 10000 ms)."));

    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    // Qt hands an unanswered tooltip event on to the parent widget, so a text on the tab widget
    // itself would also appear over its pages. The text sits on the tab bar instead.
    EXPECT_TRUE(tabs->toolTip().isEmpty());
    EXPECT_TRUE(tabs->tabBar()->toolTip().startsWith(QStringLiteral("Switch between force-feedback setup")));
    // indexOf gives -1 for a page it does not hold, and tabText(-1) is empty, so a lost page fails
    // the next expectation.
    const int underOver = tabs->indexOf(window->findChild<QWidget*>(QStringLiteral("underOversteerTab")));
    // Qt draws the doubled ampersand as one; tabText returns the raw form.
    EXPECT_EQ(tabs->tabText(underOver), QStringLiteral("Under/Over Steer && Crash Protection"));
    EXPECT_FALSE(tabs->tabToolTip(underOver).isEmpty());
    // A page that scrolls is the tab's page all the same.
    const int settings = tabs->indexOf(window->findChild<QWidget*>(QStringLiteral("settingsScrollArea")));
    EXPECT_EQ(tabs->tabText(settings), QStringLiteral("Settings"));
    EXPECT_EQ(tabs->tabToolTip(settings),
              QStringLiteral("LMU game settings, display, data checks, profiles from telemetry and privacy."));
    for (const QWidget* page = window->findChild<QWidget*>(QStringLiteral("settingsTab")); page != tabs;
         page = page->parentWidget()) {
        // Stops the walk if the page is missing or does not sit below the tab widget; the next
        // line would otherwise dereference null.
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->toolTip().isEmpty()) << "a page is described by its tab: " << page->objectName().toStdString();
    }

    auto* bandsLabel = window->findChild<QLabel*>(QStringLiteral("eqBandsLabel"));
    ASSERT_NE(bandsLabel, nullptr);
    EXPECT_EQ(bandsLabel->text(), QStringLiteral("Auto Calculate EQ Bands"));
}

} // namespace

namespace {

// The calibration state may be cut short on screen: its tooltip leads with the whole text.
TEST(MainWindowTooltips, TheCalibrationStateTooltipCarriesTheFullStateAboveTheExplanation)
{
    MainWindowParts parts;
    const auto window = parts.makeWindow(parts.completeBundle());
    auto* state = window->findChild<QLabel*>(QStringLiteral("calibrationStateLabel"));
    ASSERT_NE(state, nullptr);
    window->show();
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), state->mapToGlobal(QPoint(1, 1)));
    EXPECT_TRUE(QCoreApplication::sendEvent(state, &help));
    // The label's own toolTip() holds the explanation alone. Both parts are escaped because the
    // shown text is rich text, where a "<" in the state would be read as markup.
    EXPECT_EQ(QToolTip::text(), QStringLiteral("<qt>%1<br><br>%2</qt>")
                                    .arg(state->text().toHtmlEscaped(), state->toolTip().toHtmlEscaped()));
    QToolTip::hideText();
}

} // namespace
